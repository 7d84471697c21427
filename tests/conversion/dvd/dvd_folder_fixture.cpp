/*
 * Writes a minimal DVD-Video folder for outside readers to check. It holds one title set with one
 * program chain, whose cells each map to their own run of sectors in a VOB made of padding packs,
 * and a video manager that points at that title set. WriteDvdFolder first builds the title set's
 * tables and assembles them into the VTS IFO. It then sizes the video manager and patches in where
 * the title set begins, because that sector depends on the manager's own size. Each IFO is saved
 * twice, as IFO and BUP, with the same bytes.
 */
#include "dvd_folder_fixture.h"

#include <fstream>

#include "conversion/dvd/ifo.h"
#include "conversion/dvd/ifo_commands.h"

namespace arv::test {

namespace {

// Writes GetSize bytes from GetData, so the IFO and its BUP on disc are byte-identical.
void Save(const TIfo& ifo, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ifo.GetData()), ifo.GetSize());
}

// Menus get only coding mode, standard, and zero aspect and resolution; titles also get two audio
// and two subpicture streams with languages.
void FillTitleAttributes(TIFOVideoAttributes& a, const DvdFolderSpec& spec, bool menu) {
    a.SetCodingMode(1);
    a.SetVideoStandard(spec.pal ? 1 : 0);
    a.SetAspectRatio(menu ? 0 : 3);
    a.SetResolution(menu ? 0 : spec.resolution);
    if (menu)
        return;
    a.SetAudioCount(2);
    const char* audio_languages[] = {"en", "de"};
    for (int n = 0; n < 2; ++n) {
        uint8_t* attr = a.GetAudioAttr(n);
        attr[0] = 0x04;            // AC3, language present
        attr[1] = n == 0 ? 1 : 5;  // 48 kHz; 2 and 6 channels
        // Audio records lie 8 bytes apart from offset 4, with the language 2 bytes in, so stream
        // 0's code goes at offset 6 and stream 1's at 14.
        a.SetLanguageCode(4 + 8 * n + 2, audio_languages[n]);
    }
    a.SetSubpictureCount(2);
    const char* sub_languages[] = {"en", "fr"};
    for (int n = 0; n < 2; ++n) {
        a.GetSubpictureAttr(n)[0] = 0x01;
        // Subpicture records lie 6 bytes apart from offset 86, so the codes go at offsets 88 and
        // 94.
        a.SetLanguageCode(86 + 6 * n + 2, sub_languages[n]);
    }
}

}  // namespace

std::filesystem::path WriteDvdFolder(const std::filesystem::path& root, const DvdFolderSpec& spec) {
    const std::filesystem::path dir = root / "VIDEO_TS";
    std::filesystem::create_directories(dir);
    const int rate = spec.pal ? 25 : 30;
    const int cells = spec.cells;
    // Only whole 8-byte commands count: 20 bytes give 2 commands, and the last 4 bytes are left
    // out.
    const int commands = static_cast<int>(spec.title_pre_commands.size() / 8);

    // Title set.
    TVTS_PTT_SRPT_Table ptt;
    ptt.Build(1, cells);
    TTitle_Program_Chain_Table pgcit;
    pgcit.SetFrameRate(rate);
    // One program chain with one program per cell, so the defaults give 3 programs, 3 cells and
    // the command count above.
    const int programs_v[] = {cells}, cells_v[] = {cells}, commands_v[] = {commands};
    pgcit.Build(programs_v, cells_v, commands_v);
    TPGC_Table& pgc = pgcit.GetPgc(0);
    // With the defaults this is 3 × 250 = 750 frames, the sum of the cell times set in the loop
    // below.
    pgc.SetPlaybackTime(static_cast<uint32_t>(cells * spec.cell_frames));
    pgc.SetAudioControl(0, 0x8000);
    pgc.SetAudioControl(1, 0x8100);
    pgc.SetSubpictureControl(0, 0x80000000);
    pgc.SetSubpictureControl(1, 0x81010101);
    for (int n = 0; n < 16; ++n)
        pgc.SetPaletteColor(n, spec.palette[static_cast<size_t>(n)]);
    if (commands > 0) {
        pgc.SetPreCommandCount(commands);
        for (int n = 0; n < commands; ++n)
            pgc.SetPreCommand(
                n, std::span<const uint8_t, 8>(spec.title_pre_commands.data() + 8 * n, 8));
    }
    TCell_Address_Table cadt;
    cadt.Build(cells);
    cadt.SetVobCount(1);
    TVOBU_Address_Map vobus;
    vobus.Build(cells);
    // Cell c takes cell_sectors sectors from c × cell_sectors; with 10 per cell, cell 1 (0-based)
    // is sectors 10 to 19. Each cell is a single VOBU starting at its first sector, which is why
    // its last VOBU start equals that sector and the VOBU map gets one entry per cell. Program c
    // enters at cell c + 1 because cell numbers and ids are 1-based, and every cell is in VOB 1.
    for (int c = 0; c < cells; ++c) {
        const auto first = static_cast<uint32_t>(c * spec.cell_sectors);
        const auto last = first + static_cast<uint32_t>(spec.cell_sectors) - 1;
        pgc.SetProgramEntryCell(c, c + 1);
        pgc.SetCellPlaybackTime(c, static_cast<uint32_t>(spec.cell_frames));
        pgc.SetCellFirstSector(c, first);
        pgc.SetCellLastVobuStart(c, first);
        pgc.SetCellLastEndSector(c, last);
        pgc.SetCellVobId(c, 1);
        pgc.SetCellId(c, static_cast<uint8_t>(c + 1));
        cadt.SetCellVobId(c, 1);
        cadt.SetCellId(c, static_cast<uint8_t>(c + 1));
        cadt.SetCellStartSector(c, first);
        cadt.SetCellLastSector(c, last);
        vobus.SetVobuSector(c, first);
    }
    TTime_Map tmap;
    const int entries[] = {0};
    tmap.Build(entries);
    tmap.SetTimeUnit(0, 10);

    TIfo vts;
    vts.SetFrameRate(rate);
    vts.BuildVts(&ptt, &pgcit, &vobus, &cadt, nullptr, nullptr, &tmap, nullptr);
    FillTitleAttributes(vts.MenuAttributes(), spec, true);
    FillTitleAttributes(vts.TitleAttributes(), spec, false);
    const uint32_t vts_ifo_sectors = static_cast<uint32_t>(vts.GetSize() / 2048);
    const uint32_t vob_sectors = static_cast<uint32_t>(cells * spec.cell_sectors);
    // The title VOB follows the IFO directly and the BUP follows the VOB, so the set's last sector
    // is IFO + VOB + BUP − 1; a 3-sector IFO and 30 VOB sectors give 2 × 3 + 30 − 1 = 35.
    vts.SetTtSrptOrVobsSector(vts_ifo_sectors);
    vts.SetSetLastSector(2 * vts_ifo_sectors + vob_sectors - 1);

    // Video manager.
    TVMG_PTT_SRPT_Table tt;
    tt.Build(1);
    tt.SetTitleType(0, 0x3C);
    // One chapter per cell.
    tt.SetChapterCount(0, cells);
    TVMG_VTS_ATRT_Table atrt;
    const TIfo* sets[] = {&vts};
    atrt.Build(sets);
    TIfo vmg;
    vmg.SetFrameRate(rate);
    vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
    FillTitleAttributes(vmg.MenuAttributes(), spec, true);
    const uint32_t vmg_sectors = static_cast<uint32_t>(vmg.GetSize() / 2048);
    // The manager has no menu VOB, so it ends after its IFO and BUP.
    vmg.SetSetLastSector(2 * vmg_sectors - 1);
    // The title set starts on the disc after the video manager's IFO and BUP.
    const uint32_t tt_at = vmg.GetTtSrptOrVobsSector() * 2048;
    // tt_at turns the title table's sector into a byte offset; the value written is the sector
    // just past the manager's IFO and BUP, e.g. 4 for a 2-sector IFO. It can only be written after
    // BuildVmg, because it depends on the manager's size.
    vmg.SetBE32(tt_at + 8 + 8, 2 * vmg_sectors);

    Save(vmg, dir / "VIDEO_TS.IFO");
    Save(vmg, dir / "VIDEO_TS.BUP");
    Save(vts, dir / "VTS_01_0.IFO");
    Save(vts, dir / "VTS_01_0.BUP");
    const std::vector<uint8_t> vob = MakeVob(spec);
    std::ofstream(dir / "VTS_01_1.VOB", std::ios::binary)
        .write(reinterpret_cast<const char*>(vob.data()), static_cast<std::streamsize>(vob.size()));
    return dir;
}

std::vector<uint8_t> MakeVob(const DvdFolderSpec& spec) {
    // Sized to the same sector total the IFO gives the VOB: 3 × 10 × 2048 = 61440 bytes with the
    // defaults.
    std::vector<uint8_t> vob(static_cast<size_t>(spec.cells * spec.cell_sectors) * 2048, 0);
    // Each sector a pack header and a padding packet.
    for (size_t s = 0; s < vob.size() / 2048; ++s) {
        uint8_t* p = vob.data() + s * 2048;
        const uint8_t pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
        std::copy(std::begin(pack), std::end(pack), p);
        // After the 14-byte pack header come a packet start code and a length of 2048 − 20 = 2028,
        // which counts the bytes from offset 20 to the end of the sector, all set to 0xFF.
        p[14] = 0;
        p[15] = 0;
        p[16] = 1;
        p[17] = 0xBE;
        p[18] = (2048 - 20) >> 8;
        p[19] = (2048 - 20) & 0xFF;
        std::fill(p + 20, p + 2048, 0xFF);
    }
    return vob;
}

}  // namespace arv::test
