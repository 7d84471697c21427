/*
 * Exercises the IFO model from the byte level up: TIfoPart's typed accessors, BCD times, language
 * codes and bounds checks, then the video attribute bit fields, then TIfo building title sets and
 * video managers from table objects. Built IFOs are saved to memory streams or files and loaded
 * back. Each test therefore checks both the layout the builders choose and what the loader
 * recovers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "conversion/dvd/ifo.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

std::vector<uint8_t> Bytes(const TIfoPart& part) {
    return {part.GetData(), part.GetData() + part.GetSize()};
}

TEST(IfoPart, BcdTimesAtBothRates) {
    TIfoPart part;
    part.SetSize(8);
    part.SetFrameRate(25);
    part.SetBcdTime(0, 90000);
    // The frame rate in force at each SetBcdTime call decides the encoding. The four bytes written
    // at 25 fps keep their PAL code after the switch to 30.
    part.SetFrameRate(30);
    part.SetBcdTime(4, 29);
    EXPECT_EQ(Bytes(part), (std::vector<uint8_t>{0x01, 0, 0, 0x40, 0, 0, 0, 0xE9}));
    part.SetBcdTime(0, 30 * 3723 + 7);  // 1:02:03 frame 7
    EXPECT_EQ(Bytes(part)[0], 0x01);
    EXPECT_EQ(Bytes(part)[1], 0x02);
    EXPECT_EQ(Bytes(part)[2], 0x03);
    EXPECT_EQ(Bytes(part)[3], 0xC7);
}

TEST(IfoPart, FrameRateOtherThan25Or30IsRefusedAndKept) {
    TIfoPart part;
    // A refused rate throws EIfoError with the exact message below and keeps the previous rate, so
    // the part still reports PAL.
    part.SetFrameRate(25);
    try {
        part.SetFrameRate(24);
        FAIL();
    } catch (const EIfoError& e) {
        EXPECT_STREQ(e.what(), "Invalid Frame Per Second value 24 - Only 25 or 30 allowed");
    }
    EXPECT_EQ(part.FrameRate(), 25);
    EXPECT_TRUE(part.IsPal());
}

TEST(IfoPart, LanguageCodesAndBounds) {
    TIfoPart part;
    part.SetSize(6);
    // Codes are stored lower-case. A one-letter code writes two zero bytes, a three-letter code
    // keeps its first two letters, and zero bytes read back as an empty code.
    part.SetLanguageCode(0, "E");
    part.SetLanguageCode(2, "EN");
    part.SetLanguageCode(4, "Deu");
    EXPECT_EQ(Bytes(part), (std::vector<uint8_t>{0, 0, 'e', 'n', 'd', 'e'}));
    EXPECT_EQ(part.GetLanguageCode(0), "");
    EXPECT_EQ(part.GetLanguageCode(2), "en");
    // A 4-byte read at offset 4 runs past the 6-byte end, and offset 6 is one past the last byte;
    // both throw EIfoError.
    EXPECT_THROW(part.GetBE32(4), EIfoError);
    EXPECT_THROW(part.SetByte(6, 1), EIfoError);
    TIfoPart empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_THROW(empty.GetByte(0), EIfoError);
}

TEST(IfoPart, SetSizeKeepsOwnedBytesAndZeroesNewOnes) {
    TIfoPart part;
    EXPECT_FALSE(part.SetSize(0));
    EXPECT_TRUE(part.SetSize(2));
    part.SetBE16(0, 0xABCD);
    part.SetSize(4);
    EXPECT_TRUE(part.OwnsData());
    EXPECT_EQ(Bytes(part), (std::vector<uint8_t>{0xAB, 0xCD, 0, 0}));
}

TEST(IfoVideoAttributes, FieldsAndTheResolutionBits) {
    TIFOVideoAttributes a;
    a.SetSize(TIFOVideoAttributes::kBlockSize);
    a.SetCodingMode(1);
    a.SetVideoStandard(1);
    a.SetAspectRatio(3);
    a.SetFilmFlag(true);
    EXPECT_EQ(a.GetByte(0), 0x5C);
    EXPECT_EQ(a.GetByte(1), 0x01);
    a.SetFilmFlag(false);
    EXPECT_EQ(a.GetByte(1), 0x00);
    struct Case {
        uint8_t byte1;
        int standard, width, height;
    };
    // Bits 3-2 of the second byte, where DVD players read the picture size.
    for (const Case& c : {Case{0x00, 1, 720, 576}, Case{0x04, 1, 704, 576}, Case{0x08, 0, 352, 480},
                          Case{0x0C, 0, 352, 240}, Case{0x0C, 1, 352, 288}, Case{0x18, 1, 352, 576},
                          Case{0x00, 2, 0, 0}}) {
        // Width and height depend on both the byte 1 bits and the video standard. 0x0C gives
        // 352x240 under standard 0 but 352x288 under standard 1, and standard 2 gives 0x0.
        a.SetByte(1, c.byte1);
        a.SetVideoStandard(c.standard);
        EXPECT_EQ(a.GetWidth(), c.width) << int(c.byte1);
        EXPECT_EQ(a.GetHeight(), c.height) << int(c.byte1);
    }
    a.SetResolution(1);
    EXPECT_EQ(a.GetByte(1) & 0x0C, 0x04);

    a.SetAudioCount(1);
    uint8_t* audio = a.GetAudioAttr(0);
    audio[0] = 0x04;
    audio[1] = 0x15;
    // Offset 4 + 2 holds audio entry 0's language code. It reads back only while the entry's first
    // byte is non-zero, as the empty result after clearing that byte shows.
    a.SetLanguageCode(4 + 2, "de");
    EXPECT_EQ(a.GetAudioChannels(0), 6);
    EXPECT_EQ(a.GetAudioSampleRate(0), 1);
    EXPECT_EQ(a.GetAudioLanguage(0), "de");
    audio[0] = 0;
    EXPECT_EQ(a.GetAudioLanguage(0), "");
    EXPECT_EQ(a.GetSubpictureLanguage(3), " ");
    a.GetSubpictureAttr(3)[0] = 1;
    // 86 + 18 + 2 addresses subpicture entry 3's language. Before that entry's first byte is set,
    // its language reads as a single space, not as empty.
    a.SetLanguageCode(86 + 18 + 2, "fr");
    EXPECT_EQ(a.GetSubpictureLanguage(3), "fr");
    EXPECT_THROW(a.GetAudioAttr(8), EIfoError);
    EXPECT_THROW(a.GetSubpictureAttr(32), EIfoError);
}

// A small title set: PTT table, title PGC table and the address maps.
void BuildSmallVts(TIfo& ifo, bool pal) {
    // One title with two parts, one PGC built from 2 programs, 2 cells and 1 command, ten VOBUs
    // and two cell addresses. The four tables passed as nullptr are left out.
    TVTS_PTT_SRPT_Table ptt;
    ptt.Build(1, 2);
    TTitle_Program_Chain_Table pgcit;
    const int programs[] = {2}, cells[] = {2}, commands[] = {1};
    pgcit.Build(programs, cells, commands);
    TVOBU_Address_Map vobus;
    vobus.Build(10);
    TCell_Address_Table cadt;
    cadt.Build(2);
    ifo.BuildVts(&ptt, &pgcit, &vobus, &cadt, nullptr, nullptr, nullptr, nullptr);
    ifo.TitleAttributes().SetVideoStandard(pal ? 1 : 0);
}

TEST(Ifo, BuildVtsPlacesTablesSectorBySector) {
    TIfo ifo;
    BuildSmallVts(ifo, true);
    EXPECT_TRUE(ifo.IsValid());
    EXPECT_TRUE(ifo.IsVts());
    // Sector 0 holds the header. The PTT, PGC, cell address and VOBU map tables follow one sector
    // each, from 1 to 4, and the absent menu table reads 0. Five sectors make 10240 bytes.
    EXPECT_EQ(ifo.GetPgciUtOrPttSrptSector(), 1u);
    EXPECT_EQ(ifo.GetPtlMaitOrPgcitSector(), 2u);
    EXPECT_EQ(ifo.GetVtsAtrtOrMenuPgciUtSector(), 0u);
    EXPECT_EQ(ifo.GetTitleCellAdtSector(), 3u);
    EXPECT_EQ(ifo.GetTitleVobuAdmapSector(), 4u);
    EXPECT_EQ(ifo.GetSize(), 5 * 2048);
    EXPECT_EQ(ifo.GetIfoLastSector(), 4u);
    EXPECT_EQ(ifo.GetByte(0x21), 0x11);
    EXPECT_EQ(ifo.GetBE32(0x80), 2047u);

    TMemoryStream file;
    ifo.SaveToStream(file);
    file.SetPosition(0);
    TIfo loaded;
    EXPECT_EQ(loaded.LoadFromStream(file), 5 * 2048);
    ASSERT_TRUE(loaded.IsValid()) << loaded.LoadErrorText();
    EXPECT_EQ(loaded.FrameRate(), 25);
    EXPECT_EQ(loaded.VtsPgcit().FrameRate(), 25);
    EXPECT_EQ(loaded.VtsVobuAdmap().GetCount(), 10);
    EXPECT_EQ(loaded.VtsPgcit().GetPgcCount(), 1);
    EXPECT_EQ(loaded.VtsPgcit().GetPgc(0).GetCellCount(), 2);
    EXPECT_EQ(loaded.VtsPttSrpt().GetSize(), 2048);
    EXPECT_TRUE(loaded.VtsTimeMap().IsEmpty());  // field 0: empty, not an error
    EXPECT_EQ(loaded.VtsTimeMap().GetSize(), 0);
    // A BCD time written afterwards carries the PAL code.
    TPGC_Table& pgc = loaded.VtsPgcit().GetPgc(0);
    pgc.SetPlaybackTime(25);
    EXPECT_EQ(pgc.GetByte(7), 0x40);
    // GetEstimatedDuration is in days, hence the factor 86400: ten VOBUs of 12 frames at 25 fps
    // give 4.8 s.
    EXPECT_NEAR(loaded.GetEstimatedDuration() * 86400, 10 * 12 / 25.0, 1e-9);
}

TEST(Ifo, BuildVmgWithFirstPlayPgc) {
    TVMG_PTT_SRPT_Table tt;
    tt.Build(1);
    TIfo vts;
    BuildSmallVts(vts, false);
    TVMG_VTS_ATRT_Table atrt;
    const TIfo* sets[] = {&vts};
    atrt.Build(sets);
    TIfo vmg;
    vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
    EXPECT_TRUE(vmg.IsValid());
    EXPECT_FALSE(vmg.IsVts());
    EXPECT_EQ(vmg.GetTtSrptOrVobsSector(), 1u);
    EXPECT_EQ(vmg.GetVtsAtrtOrMenuPgciUtSector(), 2u);
    // The first-play PGC starts at byte 1024, and the value at 0x80 is 1024 + 236 + 15 = 1275. The
    // PGC's pre-command occupies bytes 1268 to 1275.
    EXPECT_EQ(vmg.GetFirstPlayPgcOffset(), 1024u);
    EXPECT_EQ(vmg.GetBE32(0x80), 1024u + 236 + 15);
    EXPECT_EQ(vmg.GetByte(0x23), 0x40);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vmg.GetData() + 0x40), 12), "ARV SOFTWARE");
    const uint8_t jump[] = {0x30, 0x02, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(vmg.GetData() + 1024 + 244, vmg.GetData() + 1024 + 252),
              std::vector<uint8_t>(jump, jump + 8));

    TMemoryStream file;
    vmg.SaveToStream(file);
    file.SetPosition(0);
    TIfo loaded;
    ASSERT_GT(loaded.LoadFromStream(file), 0);
    ASSERT_TRUE(loaded.IsValid()) << loaded.LoadErrorText();
    EXPECT_EQ(loaded.VmgTtSrpt().GetTitleCount(), 1);
    EXPECT_EQ(loaded.FirstPlayPgc().GetPreCommandCount(), 1);
    EXPECT_EQ(loaded.VmgVtsAtrt().GetCount(), 1);
    EXPECT_TRUE(loaded.TitleAttributes().IsEmpty());
}

TEST(Ifo, ValidityRules) {
    TIfo ifo;
    BuildSmallVts(ifo, false);
    ifo.SetByte(0x20, 1);
    EXPECT_FALSE(ifo.IsValid());
    // A short file is not valid and attaches nothing.
    TMemoryStream shortfile(std::vector<uint8_t>(2047, 0));
    TIfo loaded;
    // A 2047-byte file, one byte short of a sector, is read in full but not accepted, and its
    // tables stay empty.
    EXPECT_EQ(loaded.LoadFromStream(shortfile), 2047);
    EXPECT_FALSE(loaded.IsValid());
    EXPECT_TRUE(loaded.VtsPgcit().IsEmpty());
    EXPECT_TRUE(loaded.MenuAttributes().IsEmpty());
}

TEST(Ifo, OversizedFileIsRefusedWithoutReadingIt) {
    TMemoryStream big;
    big.SetSize(TIfo::kMaxIfoSize + 1);
    TIfo ifo;
    // A stream one byte over kMaxIfoSize gives 0 bytes read, a load error and a "too large"
    // message.
    EXPECT_EQ(ifo.LoadFromStream(big), 0);
    EXPECT_TRUE(ifo.LoadError());
    EXPECT_FALSE(ifo.IsValid());
    EXPECT_NE(ifo.LoadErrorText().find("too large"), std::string::npos);
}

TEST(Ifo, FilesByNameIgnoringCase) {
    test::TempDir dir("arv-ifo");
    TIfo vts;
    BuildSmallVts(vts, false);
    vts.SaveToFile(dir / "vts_03_0.ifo");
    EXPECT_EQ(vts.FileName(), dir / "vts_03_0.ifo");
    std::filesystem::copy_file(dir / "vts_03_0.ifo", dir / "VTS_03_0.BUP");
    TIfo loaded;
    // Lookup by name ignores case: VTS_03_0.IFO finds vts_03_0.ifo, and FileName reports the name
    // on disk. The title set number 3 comes from the name, for the BUP as well.
    EXPECT_EQ(loaded.LoadFromFile(dir / "VTS_03_0.IFO"), vts.GetSize());
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_EQ(loaded.TitleSetNumber(), 3);
    EXPECT_EQ(loaded.FileName(), dir / "vts_03_0.ifo");
    TIfo bup;
    bup.LoadFromFile(dir / "VTS_03_0.BUP");
    EXPECT_EQ(bup.TitleSetNumber(), 3);

    TIfo missing;
    EXPECT_THROW(missing.LoadFromFile(dir / "VIDEO_TS.IFO"), EFOpenError);
    TIfo vmg;
    // A VMG built with no tables still saves, and VIDEO_TS.IFO loads as title set 0.
    vmg.BuildVmg(nullptr, nullptr, nullptr, nullptr, nullptr);
    vmg.SaveToFile(dir / "VIDEO_TS.IFO");
    TIfo vmg_loaded;
    vmg_loaded.LoadFromFile(dir / "VIDEO_TS.IFO");
    EXPECT_EQ(vmg_loaded.TitleSetNumber(), 0);
}

}  // namespace
}  // namespace arv
