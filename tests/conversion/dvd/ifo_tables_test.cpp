/*
 * Checks the IFO table classes in two ways: each table's Build is compared with its byte layout,
 * offsets and setters, and its Attach is given hand-damaged buffers that it must refuse or cut
 * back. A VTS file built from every table is then saved and loaded through TIfo after fixed
 * mutations, truncations and seeded random byte changes. A damaged load must return 0, set
 * LoadError and name the broken table. An accepted load must let each cell, VOBU and cell-address
 * read stay inside the data or raise EIfoError.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "conversion/dvd/ifo.h"
#include "core/byte_order.h"

namespace arv {
namespace {

TEST(IfoTables, VmgTitleSearchPointers) {
    TVMG_PTT_SRPT_Table tt;
    tt.Build(2);
    // Two titles at 12 bytes each plus the 8-byte header give 32 bytes, so the last byte sits at
    // 31.
    EXPECT_EQ(tt.GetSize(), 32);
    EXPECT_EQ(tt.GetEndAddress(), 31u);
    EXPECT_EQ(tt.GetVtsNumber(1), 2);
    EXPECT_EQ(tt.GetVtsTitleNumber(1), 1);
    EXPECT_EQ(tt.GetByte(9), 1);  // angles
    // An end byte claiming more than 12 x titles + 8 bytes is cut on attach.
    std::vector<uint8_t> buf(4096, 0);
    std::copy(tt.GetData(), tt.GetData() + tt.GetSize(), buf.begin());
    // Overwrites the end byte field at offset 4 with 3000, far past 8 + 12 x 2.
    PutBE32(buf.data() + 4, 3000);
    TVMG_PTT_SRPT_Table attached;
    ASSERT_TRUE(attached.Attach(buf.data(), buf.size()));
    EXPECT_EQ(attached.GetEndAddress(), 31u);
    // The end address is cut back to 31 while the size reads as one 2048-byte sector, and the
    // table does not own the caller's buffer.
    EXPECT_EQ(attached.GetSize(), 2048);
    EXPECT_FALSE(attached.OwnsData());
    // More titles than the buffer holds: refused.
    PutBE16(buf.data(), 1000);
    EXPECT_FALSE(attached.Attach(buf.data(), buf.size()));
    // A refused Attach leaves the table empty rather than keeping the earlier attach.
    EXPECT_TRUE(attached.IsEmpty());
}

TEST(IfoTables, VtsPartOfTitleTable) {
    TVTS_PTT_SRPT_Table ptt;
    ptt.Build(1, 3);
    // One title with three parts: an 8-byte header and one 4-byte title offset make 12, then 4
    // bytes for each part, so the parts start at offset 12.
    EXPECT_EQ(ptt.GetSize(), 4 + 12 + 8);
    EXPECT_EQ(ptt.GetTitleOffset(0), 12u);
    EXPECT_EQ(ptt.GetPgcNumber(2), 1);
    EXPECT_EQ(ptt.GetProgramNumber(2), 3);
    std::vector<uint8_t> buf(ptt.GetData(), ptt.GetData() + ptt.GetSize());
    TVTS_PTT_SRPT_Table attached;
    EXPECT_TRUE(attached.Attach(buf.data(), buf.size()));
    // Offset 8 holds the first title offset; 400 points past the table's end byte.
    PutBE32(buf.data() + 8, 400);  // title offset past the end byte
    EXPECT_FALSE(attached.Attach(buf.data(), buf.size()));
    // Restores the built title offset so only the end byte is wrong in the next attach.
    PutBE32(buf.data() + 8, 12);
    PutBE32(buf.data() + 4, 1000);  // end byte past the buffer
    EXPECT_FALSE(attached.Attach(buf.data(), buf.size()));
}

TEST(IfoTables, TitlePgcTableLayout) {
    TTitle_Program_Chain_Table pgcit;
    const int programs[] = {3, 1}, cells[] = {3, 1}, commands[] = {5, 0};
    pgcit.Build(programs, cells, commands);
    // The terms sum to 372: a 236-byte header, a command table of 8 + 5 x 8, a program map of 3
    // bytes padded to 4, then 24 bytes of playback data and 4 of position data per cell.
    EXPECT_EQ(TPGC_Table::Length(3, 3, 5), 8 + 8 + 236 + 48 + 4 + 72 + 12 - 16);
    // 8 bytes of header and 2 x 8 of search pointers, then the 372-byte PGC and the second PGC
    // with no commands, one program and one cell.
    EXPECT_EQ(pgcit.GetSize(), 16 + 8 + 372 + 236 + 2 + 28);
    TPGC_Table& pgc = pgcit.GetPgc(0);
    // Each part follows the previous one: 236 + 48 = 284, 284 + 4 = 288, 288 + 3 x 24 = 360, and
    // 360 + 3 x 4 ends at 372.
    EXPECT_EQ(pgc.GetCommandTableOffset(), 236);
    EXPECT_EQ(pgc.GetProgramMapOffset(), 284);
    EXPECT_EQ(pgc.GetCellPlaybackOffset(), 288);
    EXPECT_EQ(pgc.GetCellPositionOffset(), 360);
    // The first PGC follows the 8-byte header and the two 8-byte search pointers.
    EXPECT_EQ(pgcit.GetPgcOffset(0), 24u);
    EXPECT_EQ(pgcit.GetPgcCategory(0), 0x81000000u);
    EXPECT_EQ(pgcit.GetPgcCategory(1), 0x02000000u);
    TPGC_Table& second = pgcit.GetPgc(1);
    // With no commands the command table offset stays 0 and the program map moves up to 236.
    EXPECT_EQ(second.GetCommandTableOffset(), 0);
    EXPECT_EQ(second.GetProgramMapOffset(), 236);
    // Reading a command count where there is no command table raises EIfoError.
    EXPECT_THROW(second.GetPreCommandCount(), EIfoError);

    pgc.SetPreCommandCount(2);
    pgc.SetPostCommandCount(3);
    // Two pre and three post commands fill the 8 + 5 x 8 = 48-byte command table, whose last byte
    // is 47.
    EXPECT_EQ(pgc.GetCommandEndByte(), 5 * 8 + 7);
    pgc.SetProgramEntryCell(2, 3);
    pgc.SetCellFirstSector(2, 77);
    pgc.SetCellVobId(2, 1);
    pgc.SetCellId(2, 3);
    // Program 3's entry cell lands in the program map at 284 + 2, and cell 2's VOB id and cell id
    // in its 4-byte position entry at 360 + 8.
    EXPECT_EQ(pgc.GetByte(284 + 2), 3);
    EXPECT_EQ(pgc.GetCellFirstSector(2), 77u);
    EXPECT_EQ(pgc.GetBE16(360 + 8), 1);
    EXPECT_EQ(pgc.GetByte(360 + 11), 3);
    // Only cells 0 to 2 exist, so index 3 raises EIfoError.
    EXPECT_THROW(pgc.SetCellId(3, 1), EIfoError);

    // Attach works the same length out again.
    std::vector<uint8_t> buf(pgcit.GetData(), pgcit.GetData() + pgcit.GetSize());
    TTitle_Program_Chain_Table attached;
    ASSERT_TRUE(attached.Attach(buf.data(), buf.size()));
    EXPECT_EQ(attached.GetPgcCount(), 2);
    // Attach works the first PGC's 372 bytes out from its own counts, and the last table is sized
    // to end at the buffer's end.
    EXPECT_EQ(attached.GetPgc(0).GetSize(), 372);
    EXPECT_EQ(attached.GetSize(),
              static_cast<int32_t>(buf.size()));  // last table: not past the buffer
}

TEST(IfoTables, MenuPgcTableCountsASharedPgcOnce) {
    TMenu_Program_Chain_Table menu;
    const int per_unit[] = {2}, programs[] = {1, 1}, cells[] = {1, 1}, commands[] = {1, 1};
    menu.Build(per_unit, programs, cells, commands);
    menu.GetPgcByIndex(0).SetPreCommandCount(1);
    menu.GetPgcByIndex(1).SetPreCommandCount(1);
    // Both PGCs have the same counts, so one length covers each.
    const int32_t pgc_len = TPGC_Table::Length(1, 1, 1);
    // 8 bytes of header and one 8-byte unit pointer make 16, the unit's 8-byte header and two
    // 8-byte PGC pointers make 24, then the two PGCs.
    EXPECT_EQ(menu.GetSize(), 16 + 24 + 2 * pgc_len);
    EXPECT_EQ(menu.GetLuLanguage(0), "en");
    EXPECT_EQ(menu.GetByte(11), 0x80);
    EXPECT_EQ(menu.GetByte(16 + 8), 0x83);
    EXPECT_EQ(menu.GetByte(16 + 16), 0);
    EXPECT_EQ(menu.GetLuOffset(0), 16u);
    // PGC offsets count from the unit's start: the second PGC follows the 24-byte unit header and
    // the first PGC.
    EXPECT_EQ(menu.GetPgcOffset(0, 1), 24u + pgc_len);
    // Looking up by unit and number gives the same object as the flat index.
    EXPECT_EQ(&menu.GetPgc(0, 1), &menu.GetPgcByIndex(1));

    std::vector<uint8_t> buf(menu.GetData(), menu.GetData() + menu.GetSize());
    // Unit start 16, its 8-byte header, the first 8-byte pointer and 4 more reach the second
    // pointer's offset field; setting it to 24 makes both pointers share one PGC.
    PutBE32(buf.data() + 16 + 12 + 8, 24);  // second pointer to the first PGC
    TMenu_Program_Chain_Table attached;
    ASSERT_TRUE(attached.Attach(buf.data(), buf.size()));
    EXPECT_EQ(attached.GetPgcCount(), 2);
    // Both PGC entries view the same bytes, and the end address counts the shared PGC only once.
    EXPECT_EQ(attached.GetPgcByIndex(0).GetData(), attached.GetPgcByIndex(1).GetData());
    EXPECT_EQ(attached.GetEndAddress(), static_cast<uint32_t>(16 + 24 + pgc_len - 1));
}

TEST(IfoTables, PaletteRoundsHalvesToEvenAndClamps) {
    TPGC_Table pgc;
    // Only the header is needed, since the palette lies inside it.
    pgc.SetSize(TPGC_Table::kHeaderSize);
    pgc.SetPaletteColor(0, 0xFFFFFF);
    pgc.SetPaletteColor(1, 0x0000FF);  // pure red: red is the low byte
    // Entry 0 starts at 164 and each entry takes 4 bytes with a zero first byte; white comes out
    // as 0xEB with both colour bytes at 0x80.
    EXPECT_EQ(pgc.GetBE32(164), 0x00EB8080u);
    EXPECT_EQ(pgc.GetByte(169), 81);
    EXPECT_EQ(pgc.GetByte(170), 239);
    EXPECT_EQ(pgc.GetByte(171), 90);
    // Read back with red in the high byte, without undoing the studio range.
    EXPECT_EQ(pgc.GetPaletteColor(0), 0xEBDEEBu);
    EXPECT_EQ(pgc.GetPaletteColor(1), 0xED020Eu);
    // Only indices 0 to 15 exist.
    EXPECT_THROW(pgc.SetPaletteColor(16, 0), EIfoError);
}

TEST(IfoTables, PlaybackDurationAndFirstPlay) {
    TPGC_Table pgc;
    pgc.SetSize(300);
    pgc.SetFrameRate(25);
    // 3661 seconds at 25 frames each plus 5 frames is 3661.2 seconds.
    pgc.SetPlaybackTime(25 * 3661 + 5);
    // The duration is a fraction of a day, so multiplying by 86400 gives seconds.
    EXPECT_NEAR(pgc.GetPlaybackDuration() * 86400, 3661.2, 1e-6);
    pgc.BuildFirstPlay();
    EXPECT_EQ(pgc.GetCommandTableOffset(), 236);
    // First play puts one 8-byte command after the 8-byte command table header, so the last byte
    // is 15 and the command starts at 236 + 8 = 244.
    EXPECT_EQ(pgc.GetCommandEndByte(), 15);
    EXPECT_EQ(pgc.GetBE32(244), 0x30020000u);
    EXPECT_EQ(pgc.GetBE32(248), 0x00010000u);
}

TEST(IfoTables, MapsAndAddressTables) {
    TVOBU_Address_Map vobu;
    vobu.Build(10);
    // A 4-byte end field plus ten 4-byte sectors is 44 bytes, last byte 43.
    EXPECT_EQ(vobu.GetEndAddress(), 43u);
    EXPECT_EQ(vobu.GetCount(), 10);
    TCell_Address_Table cadt;
    cadt.Build(3);
    // 8 bytes of header plus 3 entries of 12 bytes.
    EXPECT_EQ(cadt.GetSize(), 44);
    EXPECT_EQ(cadt.GetEntryCount(), 3);
    cadt.SetCellLastSector(2, 99);
    // Entry 2 starts at 8 + 2 x 12 = 32 and its last sector lies 8 bytes into it.
    EXPECT_EQ(cadt.GetBE32(8 + 24 + 8), 99u);
    TTime_Map tmap;
    const int entries[] = {3, 2};
    tmap.Build(entries);
    // 8 bytes of header and two 4-byte map offsets, then map 0 with 4 + 3 x 4 bytes and map 1 with
    // 4 + 2 x 4.
    EXPECT_EQ(tmap.GetSize(), 16 + 16 + 12);
    EXPECT_EQ(tmap.GetMapOffset(1), 32u);
    EXPECT_EQ(tmap.GetEntryCount(1), 2);
    tmap.SetEntry(1, 1, 1234);
    // Entry 1 of map 1 sits at 32 + 4 + 4 = 40.
    EXPECT_EQ(tmap.GetBE32(40), 1234u);
    std::vector<uint8_t> buf(tmap.GetData(), tmap.GetData() + tmap.GetSize());
    // Offset 2 of map 1 holds its entry count.
    PutBE16(buf.data() + 32 + 2, 500);  // more entries than the buffer holds
    TTime_Map attached;
    EXPECT_FALSE(attached.Attach(buf.data(), buf.size()));
}

// Mutations of real IFO bytes: each gives a clear load error, never a read
// outside the file.
std::vector<uint8_t> BuildVtsBytes() {
    TVTS_PTT_SRPT_Table ptt;
    ptt.Build(1, 3);
    TTitle_Program_Chain_Table pgcit;
    const int programs[] = {3}, cells[] = {3}, commands[] = {2};
    pgcit.Build(programs, cells, commands);
    TMenu_Program_Chain_Table menu;
    const int per_unit[] = {1}, mprograms[] = {1}, mcells[] = {1}, mcommands[] = {1};
    menu.Build(per_unit, mprograms, mcells, mcommands);
    TVOBU_Address_Map vobus;
    vobus.Build(6);
    TCell_Address_Table cadt;
    cadt.Build(3);
    TTime_Map tmap;
    const int entries[] = {4};
    tmap.Build(entries);
    TIfo ifo;
    // The same VOBU map and cell address table serve as both the menu and the title tables.
    ifo.BuildVts(&ptt, &pgcit, &vobus, &cadt, &vobus, &cadt, &tmap, &menu);
    TMemoryStream out;
    ifo.SaveToStream(out);
    return out.Data();
}

TEST(IfoDamage, EachMutationIsALoadError) {
    const std::vector<uint8_t> good = BuildVtsBytes();
    {
        TMemoryStream s(good);
        TIfo ifo;
        // An undamaged copy must load in full, which returns its byte count, and be valid.
        ASSERT_EQ(ifo.LoadFromStream(s), static_cast<int64_t>(good.size()));
        ASSERT_TRUE(ifo.IsValid());
    }
    struct Mutation {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        const char* table;  // named in the error text
    };
    // Writes a 32-bit value at a fixed offset of the management table.
    auto be32 = [](size_t at, uint32_t v) {
        return [=](std::vector<uint8_t>& b) { PutBE32(b.data() + at, v); };
    };
    // Reads a table's sector from the pointer at field, multiplies by 2048 to reach the table, and
    // writes 16 bits at offset at inside it.
    auto be16_in_table = [](size_t field, size_t at, uint16_t v) {
        return [=](std::vector<uint8_t>& b) {
            PutBE16(b.data() + GetBE32(b.data() + field) * 2048 + at, v);
        };
    };
    auto be32_in_table = [](size_t field, size_t at, uint32_t v) {
        return [=](std::vector<uint8_t>& b) {
            PutBE32(b.data() + GetBE32(b.data() + field) * 2048 + at, v);
        };
    };
    // In the PGC table the one PGC starts at 16, after the header and one search pointer, so 16 +
    // 228 is its command table offset field and 16 + 236 its first command count.
    const Mutation mutations[] = {
        {"PTT sector past the end", be32(0xC8, 5000), "VTS_PTT_SRPT"},
        {"PTT sector huge", be32(0xC8, 0xFFFFFFFF), "VTS_PTT_SRPT"},
        {"PTT title offset outside", be32_in_table(0xC8, 8, 0x7FFFFFF0), "VTS_PTT_SRPT"},
        {"PTT title count huge", be16_in_table(0xC8, 0, 0xFFFF), "VTS_PTT_SRPT"},
        {"PGC count huge", be16_in_table(0xCC, 0, 0xFFFF), "VTS_PGCIT"},
        {"PGC offset outside", be32_in_table(0xCC, 12, 0xFFFFFF00), "VTS_PGCIT"},
        {"PGC command table outside", be16_in_table(0xCC, 16 + 228, 0xFFF0), "VTS_PGCIT"},
        {"PGC command count huge", be16_in_table(0xCC, 16 + 236, 0xFFFF), "VTS_PGCIT"},
        {"menu unit offset outside", be32_in_table(0xD0, 12, 0x10000000), "VTSM_PGCI_UT"},
        {"menu unit count huge", be16_in_table(0xD0, 0, 0x4000), "VTSM_PGCI_UT"},
        {"time map entries huge", be16_in_table(0xD4, 12 + 2, 0xFFFF), "VTS_TMAPT"},
        {"menu cell table end byte past file", be32_in_table(0xD8, 4, 0x00FFFFFF), "VTSM_C_ADT"},
        {"VOBU map end byte past file", be32_in_table(0xE4, 0, 0xFFFFFFFF), "VTS_VOBU_ADMAP"},
        {"VOBU map end byte too small", be32_in_table(0xE4, 0, 1), "VTS_VOBU_ADMAP"},
    };
    for (const Mutation& m : mutations) {
        // Each mutation starts from a fresh copy so only one fault is present.
        std::vector<uint8_t> bytes = good;
        m.apply(bytes);
        TMemoryStream s(bytes);
        TIfo ifo;
        EXPECT_EQ(ifo.LoadFromStream(s), 0) << m.what;
        EXPECT_TRUE(ifo.LoadError()) << m.what;
        EXPECT_FALSE(ifo.IsValid()) << m.what;
        // The error text must name the table the mutation hit.
        EXPECT_NE(ifo.LoadErrorText().find(m.table), std::string::npos)
            << m.what << ": " << ifo.LoadErrorText();
    }
    // Truncated copies: the last table no longer fits.
    for (size_t cut : {good.size() - 2048 + 20, good.size() - 2048 + 3, size_t{2048 * 3 + 5}}) {
        TMemoryStream s(std::vector<uint8_t>(good.begin(), good.begin() + cut));
        TIfo ifo;
        EXPECT_EQ(ifo.LoadFromStream(s), 0) << cut;
        EXPECT_TRUE(ifo.LoadError()) << cut;
    }
}

TEST(IfoDamage, VideoManagerMutationsAreLoadErrors) {
    TVMG_PTT_SRPT_Table tt;
    tt.Build(1);
    TIfo vts;
    // A VTS with no tables is enough to build the attribute table from.
    vts.BuildVts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    TVMG_VTS_ATRT_Table atrt;
    const TIfo* sets[] = {&vts};
    atrt.Build(sets);
    TIfo vmg;
    vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
    TMemoryStream out;
    vmg.SaveToStream(out);
    const std::vector<uint8_t> good = out.Data();
    struct Case {
        size_t at;
        uint32_t value;
        bool be16;
        const char* table;
    };
    // The cases take the title search table to start at sector 1 and the attribute table at sector
    // 2.
    const size_t tt_at = 2048, atrt_at = 4096;
    for (const Case& c :
         {Case{0x84, 0xFFFFFFF0, false, "first-play"},
          Case{0x84, static_cast<uint32_t>(good.size() - 100), false, "first-play"},
          Case{tt_at, 0xFFFF, true, "TT_SRPT"}, Case{0xC4, 3, false, "TT_SRPT"},
          Case{atrt_at + 8, 0x10000, false, "VTS_ATRT"},
          Case{atrt_at + 4, 0x7FFFFFFF, false, "VTS_ATRT"}, Case{atrt_at, 500, true, "VTS_ATRT"}}) {
        std::vector<uint8_t> bytes = good;
        // Count fields get a 16-bit write, the rest a 32-bit one.
        if (c.be16)
            PutBE16(bytes.data() + c.at, c.value);
        else
            PutBE32(bytes.data() + c.at, c.value);
        TMemoryStream s(bytes);
        TIfo ifo;
        EXPECT_EQ(ifo.LoadFromStream(s), 0) << c.table;
        EXPECT_TRUE(ifo.LoadError()) << c.table;
        EXPECT_NE(ifo.LoadErrorText().find(c.table), std::string::npos) << ifo.LoadErrorText();
    }
}

TEST(IfoDamage, RandomByteDamageNeverReadsOutsideTheFile) {
    const std::vector<uint8_t> good = BuildVtsBytes();
    // A fixed seed keeps every round repeatable.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        // From 1 to 8 damaged bytes per round.
        const int flips = 1 + round % 8;
        for (int i = 0; i < flips; ++i) {
            // Damage the management table's pointers and the tables' headers most.
            size_t at = (round % 3 == 0) ? 0xC0 + rng() % 0x30 : rng() % bytes.size();
            bytes[at] = static_cast<uint8_t>(rng());
        }
        // Every fifth round also truncates to at least 2048 bytes and less than the full size.
        if (round % 5 == 0)
            bytes.resize(2048 + rng() % (bytes.size() - 2048));
        TMemoryStream s(bytes);
        TIfo ifo;
        const int64_t result = ifo.LoadFromStream(s);
        if (ifo.LoadError()) {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(ifo.LoadErrorText().empty());
        }
        // Only accepted loads are walked.
        if (!ifo.IsValid())
            continue;
        // Walk what attached: every access stays inside the file or raises EIfoError.
        try {
            auto& pgcit = ifo.VtsPgcit();
            for (int p = 0; p < pgcit.GetPgcCount(); ++p) {
                auto& pgc = pgcit.GetPgc(p);
                for (int c = 0; c < pgc.GetCellCount(); ++c)
                    (void)pgc.GetCellFirstSector(c);
            }
            for (int i = 0; i < ifo.VtsVobuAdmap().GetCount(); ++i)
                (void)ifo.VtsVobuAdmap().GetVobuSector(i);
            for (int i = 0; i < ifo.VtsCellAdt().GetEntryCount(); ++i)
                (void)ifo.VtsCellAdt().GetCellLastSector(i);
        } catch (const EIfoError&) {
        }
    }
}

}  // namespace
}  // namespace arv
