// Writing VIDEO_TS.IFO and the title sets' VTS_nn_0.IFO with their BUP copies.

#include "conversion/dvd/ifo_writer.h"

#include <array>
#include <memory>
#include <vector>

#include "conversion/dvd/ifo.h"
#include "conversion/dvd/ifo_commands.h"
#include "conversion/dvd/ifo_tables.h"
#include "core/format.h"
#include "core/wfile_stream.h"

namespace arv {

namespace {

using Command = std::array<uint8_t, 8>;

// Palette entries are 0xTTRRGGBB; the PGC colour setter takes red in the low byte.
uint32_t ToColorRef(TSttColor c) {
    // Red goes to bits 0-7, green to bits 8-15 and blue to bits 16-23, and the top byte is
    // dropped. Example: red 0x10, green 0x20, blue 0x30 gives 0x00302010.
    return SttRed(c) | SttGreen(c) << 8 | static_cast<uint32_t>(SttBlue(c)) << 16;
}

void SaveIfo(const TIfo& ifo, const std::filesystem::path& folder, const std::string& base) {
    // The same bytes are written twice, to base.IFO and then base.BUP, and each file is created
    // anew.
    for (const char* ext : {".IFO", ".BUP"}) {
        TWFileStream out(folder / (base + ext), fmCreate);
        ifo.SaveToStream(out);
    }
}

void FillVideoAttributes(TIFOVideoAttributes& a, const TVobuCollection& c, bool film) {
    // Standard 1 is chosen only for 25 fps, which GetHeight reads as 576 lines; any other rate
    // gives standard 0 (480 lines). A wide collection gets aspect 3, otherwise 0.
    a.SetCodingMode(1);
    a.SetAspectRatio(c.wide ? 3 : 0);
    a.SetVideoStandard(c.frame_rate == 25 ? 1 : 0);
    a.SetFilmFlag(film);
}

void FillStreamAttributes(TIFOVideoAttributes& a, const TVobuCollection& c) {
    // GetAudioAttr and GetSubpictureAttr throw EIfoError when a count goes past 8 audio or 32
    // subpicture records.
    a.SetAudioCount(c.audio_count);
    for (int n = 0; n < c.audio_count; ++n)
        c.GetAudioAttributes(n, a.GetAudioAttr(n));
    a.SetSubpictureCount(c.SubpictureCount());
    for (int s = 0; s < c.SubpictureCount(); ++s)
        c.GetSubpictureAttributes(s, a.GetSubpictureAttr(s));
}

// Audio and subpicture stream controls and the 16 colours of a PGC.
void FillPgcStreams(TPGC_Table& pgc, const TVobuCollection& c) {
    for (int n = 0; n < c.audio_count; ++n)
        pgc.SetAudioControl(n, c.GetAudioStreamControl(n));
    // Only streams marked present get a subpicture control, so the slots of absent streams keep
    // their built value.
    for (int s = 0; s < TVobuCollection::kMaxSubpictures; ++s)
        if (c.subpicture_present[s])
            pgc.SetSubpictureControl(s, c.GetSubpictureStreamControl(s));
    for (int i = 0; i < 16; ++i)
        pgc.SetPaletteColor(i, ToColorRef(c.palette.GetColor(i)));
}

void SetPreCommands(TPGC_Table& pgc, const std::vector<Command>& pre) {
    // The count is written before the commands; post and cell command slots are addressed after
    // the pre-command count, so this must run before those slots are written.
    pgc.SetPreCommandCount(static_cast<int>(pre.size()));
    for (size_t i = 0; i < pre.size(); ++i)
        pgc.SetPreCommand(static_cast<int>(i), pre[i]);
}

void FillCellTables(const TVobuCollection& c, TVOBU_Address_Map& map, TCell_Address_Table& cells) {
    // The VOBU map gets one start sector per VOBU in collection order, and the cell address table
    // gets one entry per cell.
    map.Build(c.GetVobuCount());
    for (int i = 0; i < c.GetVobuCount(); ++i)
        map.SetVobuSector(i, c.GetVobu(i).start_sector);
    cells.Build(static_cast<int>(c.cells.size()));
    for (size_t i = 0; i < c.cells.size(); ++i) {
        const TCell& cell = c.cells[i];
        int e = static_cast<int>(i);
        cells.SetCellVobId(e, static_cast<uint16_t>(cell.vob_id));
        cells.SetCellId(e, static_cast<uint8_t>(cell.cell_id));
        cells.SetCellStartSector(e, cell.first_sector);
        cells.SetCellLastSector(e, cell.last_sector);
    }
    // The VOB count is the last cell's vob_id, so cells must end with the highest VOB id; it is 0
    // when there are no cells.
    cells.SetVobCount(c.cells.empty() ? 0 : c.cells.back().vob_id);
}

void FillCellPlayback(TPGC_Table& pgc, int index, const TCell& cell, int rate) {
    // The duration is in 90 kHz ticks and is multiplied before dividing, so fractions of a second
    // survive. Example: 180000 ticks at rate 25 give 50 frames.
    pgc.SetCellPlaybackTime(index, static_cast<uint32_t>(cell.duration * rate / 90000));
    pgc.SetCellFirstSector(index, cell.first_sector);
    pgc.SetCellLastVobuStart(index, cell.last_vobu_start_sector);
    pgc.SetCellLastEndSector(index, cell.last_sector);
    pgc.SetCellVobId(index, static_cast<uint16_t>(cell.vob_id));
    pgc.SetCellId(index, static_cast<uint8_t>(cell.cell_id));
}

// The title set's time map: one entry per time unit (none for a short title).
bool FillTitleTimeMap(const TVobuCollection& c, TTime_Map& time_map) {
    time_map.SetFrameRate(c.frame_rate);
    const TTimeMapEntries entries = c.BuildTimeMap(4);
    // With no entries the caller passes no time map to BuildVts.
    if (entries.entries.empty())
        return false;
    // One map whose length is the entry count; Build takes a span, hence the one-element array.
    const int count[] = {static_cast<int>(entries.entries.size())};
    time_map.Build(count);
    time_map.SetTimeUnit(0, static_cast<uint8_t>(entries.unit));
    for (size_t i = 0; i < entries.entries.size(); ++i)
        time_map.SetEntry(0, static_cast<int>(i), entries.entries[i]);
    return true;
}

// The title's PGC: one program per cell; pre-commands GPRM3 = 1, GPRM0 = title
// number (SPRM4), the forced subpicture; post-commands GPRM3 = 0 and the way back.
void FillTitlePgc(const TVobuCollection& c, const TMenuSet* menus, int title_count,
                  const TIfoParametersContext& params, TTitle_Program_Chain_Table& pgcit) {
    const int rate = c.frame_rate;
    const int cells = static_cast<int>(c.cells.size());
    std::vector<Command> pre(2), post(2);
    CmdSetGprm(pre[0], 1, 3, 1);
    CmdSetGprmFromRegister(pre[1], 0x84, 0, 1);
    // A negative forced_subpicture means none, and then there are only two pre-commands.
    if (c.forced_subpicture >= 0) {
        pre.emplace_back();
        CmdSetStn(pre.back(), false, true, 0, 0, 0, static_cast<uint8_t>(c.forced_subpicture), 0,
                  false, true);
    }
    CmdSetGprm(post[0], 0, 3, 1);
    if (menus) {
        // PGC numbers follow FillMenuPgcs: PGC 1 leads back to the menu, and page_count +
        // title_count + 3 is the sequential-play dispatcher. Example: 2 pages and 3 titles give
        // PGC 8.
        int pgc = params.SequentialPlay ? menus->page_count + title_count + 3 : 1;
        CmdCallSsVmgmPgc(post[1], static_cast<uint16_t>(pgc), 1, 0, 0);
    } else {
        // Without menus, first play reads GPRM0 to pick the next title.
        CmdCallSsFirstPlay(post[1], 1, 0, 0);
    }
    pgcit.SetFrameRate(rate);
    // The command count is pre plus post, so Build reserves slots for both.
    const int programs[] = {cells}, cell_counts[] = {cells},
              commands[] = {static_cast<int>(pre.size() + post.size())};
    pgcit.Build(programs, cell_counts, commands);
    TPGC_Table& pgc = pgcit.GetPgc(0);
    SetPreCommands(pgc, pre);
    // This comes after SetPreCommands because GetPostCommand places post slots after the
    // pre-command count.
    pgc.SetPostCommandCount(static_cast<int>(post.size()));
    for (size_t i = 0; i < post.size(); ++i)
        std::copy(post[i].begin(), post[i].end(), pgc.GetPostCommand(static_cast<int>(i)));
    pgc.SetPlaybackTime(static_cast<uint32_t>(c.GetTotalFrames()));
    FillPgcStreams(pgc, c);
    for (int k = 0; k < cells; ++k) {
        // Program k enters at 1-based cell k + 1, so each cell is one chapter, matching the
        // chapter count in FillTitleSearch.
        pgc.SetProgramEntryCell(k, k + 1);
        const TCell& cell = c.cells[static_cast<size_t>(k)];
        // A cell that opens a VOB starts a new clock; chapter cells inside a VOB play seamlessly.
        const bool opens_vob = k == 0 || cell.vob_id != c.cells[static_cast<size_t>(k - 1)].vob_id;
        pgc.SetCellCategory(k, opens_vob ? 2 : 8);
        FillCellPlayback(pgc, k, cell, rate);
    }
}

// The title set's menu stub: back to the disc menu, or to first play without one.
void FillTitleSetMenuStub(int rate, bool with_menus, TMenu_Program_Chain_Table& vtsm) {
    vtsm.SetFrameRate(rate);
    // One unit holding one PGC, with no programs or cells and a single command slot.
    const int pgcs[] = {1}, programs[] = {0}, cell_counts[] = {0}, commands[] = {1};
    vtsm.Build(pgcs, programs, cell_counts, commands);
    TPGC_Table& stub = vtsm.GetPgc(0, 0);
    stub.SetProhibitedOps(0x80BC1);
    Command back{};
    if (with_menus)
        CmdJumpSsVmgmPgc(back, 1, 0, 0);
    else
        back = {0x30, 0x06, 0, 0, 0, 0, 0, 0};  // JumpSS first play
    SetPreCommands(stub, {back});
}

// Writes one title set; returns the sectors it occupies on disc.
uint32_t WriteTitleSet(const std::filesystem::path& folder, int number, const TVobuCollection& c,
                       const TMenuSet* menus, int title_count, const TIfoParametersContext& params,
                       std::unique_ptr<TIfo>& ifo_out) {
    const int rate = c.frame_rate;
    TVOBU_Address_Map vobu_map;
    TCell_Address_Table cell_table;
    vobu_map.SetFrameRate(rate);
    cell_table.SetFrameRate(rate);
    FillCellTables(c, vobu_map, cell_table);
    TTime_Map time_map;
    const bool has_time_map = FillTitleTimeMap(c, time_map);
    TTitle_Program_Chain_Table pgcit;
    FillTitlePgc(c, menus, title_count, params, pgcit);
    TVTS_PTT_SRPT_Table ptt;
    ptt.Build(1, static_cast<int>(c.cells.size()));
    TMenu_Program_Chain_Table vtsm;
    FillTitleSetMenuStub(rate, menus != nullptr, vtsm);

    auto ifo = std::make_unique<TIfo>();
    ifo->SetFrameRate(rate);
    ifo->BuildVts(&ptt, &pgcit, &vobu_map, &cell_table, nullptr, nullptr,
                  has_time_map ? &time_map : nullptr, &vtsm);
    FillVideoAttributes(ifo->MenuAttributes(), c, false);
    FillVideoAttributes(ifo->TitleAttributes(), c, c.film);
    FillStreamAttributes(ifo->TitleAttributes(), c);
    // The title VOBs start in the sector right after the IFO.
    const uint32_t ifo_last = ifo->GetIfoLastSector();
    ifo->SetMenuVobsSector(0);
    ifo->SetTtSrptOrVobsSector(ifo_last + 1);
    // With ifo_last 3 and c.last_sector 999, the IFO fills sectors 0-3, the VOBs 4-1003 and the
    // BUP copy 1004-1007. So set_last is 1007 and the set takes 1008 sectors.
    const uint32_t set_last = ifo_last + 1 + c.last_sector + ifo_last + 1;
    ifo->SetSetLastSector(set_last);
    SaveIfo(*ifo, folder, Format("VTS_%.2d_0", {number}));
    ifo_out = std::move(ifo);
    return set_last + 1;
}

// Sectors a VMG of these tables will take, so the title set start sectors can be
// written into the TT_SRPT before it is placed.
uint32_t TableSectors(const TIfoPart* t) {
    // Rounds up to whole 2048-byte sectors: 2049 bytes take 2 sectors, and a null table takes
    // none.
    return t ? static_cast<uint32_t>((t->GetSize() + 2047) / 2048) : 0;
}

// The VMG's title search pointers: one title per title set.
void FillTitleSearch(std::span<const TVobuCollection* const> title_sets, bool with_menus,
                     TVMG_PTT_SRPT_Table& tt) {
    const int n = static_cast<int>(title_sets.size());
    tt.Build(n);
    for (int t = 0; t < n; ++t) {
        tt.SetTitleType(t, with_menus ? 0x3C : 0x14);
        // The chapter count equals the cell count, as in the title PGC's one program per cell.
        tt.SetChapterCount(t, static_cast<int>(title_sets[t]->cells.size()));
    }
}

// Title set start sectors, the first one at first.
void PlaceTitleSets(std::span<const uint32_t> vts_sectors, uint32_t first,
                    TVMG_PTT_SRPT_Table& tt) {
    // The start sectors form a running sum. Example: first 10 with sizes {1008, 500} gives starts
    // 10 and 1018.
    for (size_t t = 0; t < vts_sectors.size(); ++t) {
        tt.SetVtsStartSector(static_cast<int>(t), first);
        first += vts_sectors[t];
    }
}

// The menu's program chains: PGC 1 (the way back to the menu), one per page,
// one per title, and the two dispatchers (after a title; sequential play).
void FillMenuPgcs(const TMenuSet& menus, int n, TMenu_Program_Chain_Table& unit) {
    const TVobuCollection& m = *menus.store;
    const int pages = menus.page_count;
    // Kept at least 1, so the division and modulo in the back commands never divide by zero.
    const int per_page = std::max(1, menus.entries_per_page);
    std::vector<int> programs, cells, commands;
    auto add = [&](int p, int c, int k) {
        programs.push_back(p);
        cells.push_back(c);
        commands.push_back(k);
    };
    // PGC 1 holds two commands for each title after the first plus one final command: 2(n - 1) + 1
    // = 2n - 1.
    add(0, 0, 2 * n - 1);
    for (int p = 0; p < pages; ++p)
        add(1, 1, 0);
    // Title PGCs hold two commands each; the after-title dispatcher holds two, and the sequential
    // one holds n - 1 links plus loop and menu, so n + 1.
    for (int t = 0; t < n; ++t)
        add(0, 0, 2);
    add(0, 0, 2);
    add(0, 0, n + 1);
    unit.SetFrameRate(m.frame_rate);
    const int pgc_count[] = {static_cast<int>(programs.size())};
    unit.Build(pgc_count, programs, cells, commands);
    unit.SetPgcCategory(0, 0, 0x82);

    // Back to the menu: the button of the title after the one that ended.
    std::vector<Command> back;
    for (int l = 0; l + 1 < n; ++l) {
        const int next = l + 1;
        // The button number is passed multiplied by 1024. Example: per_page 4 and next 5 give page
        // 1, so PGC 3, and button 2, so value 2048.
        const int page = next / per_page;
        const int button = next % per_page + 1;
        Command go{}, hl{};
        CmdGotoIf(go, static_cast<uint8_t>(2 * l + 3), 0, static_cast<uint16_t>(l + 1), 3);
        CmdSetHlBtnnLinkPgcn(hl, static_cast<uint16_t>(page + 2),
                             static_cast<uint16_t>(button * 1024));
        back.push_back(go);
        back.push_back(hl);
    }
    Command to_first{};
    // The last command is button 1 on the first page, PGC 2.
    CmdSetHlBtnnLinkPgcn(to_first, 2, 1024);
    back.push_back(to_first);
    SetPreCommands(unit.GetPgc(0, 0), back);

    // Page p plays menu cell p; pages beyond the menu's cell count keep their built values.
    for (int p = 0; p < pages && p < static_cast<int>(m.cells.size()); ++p) {
        TPGC_Table& page = unit.GetPgc(0, 1 + p);
        page.SetProgramEntryCell(0, 1);
        page.SetCellStillTime(0, 255);
        page.SetCellCategory(0, 0);
        page.SetPlaybackTime(
            static_cast<uint32_t>(m.cells[static_cast<size_t>(p)].duration * m.frame_rate / 90000));
        FillCellPlayback(page, 0, m.cells[static_cast<size_t>(p)], m.frame_rate);
        FillPgcStreams(page, m);
    }
    for (int t = 0; t < n; ++t) {
        Command set{}, jump{};
        // Title t's PGC sets GPRM0 = t + 1, then jumps to title t + 1.
        CmdSetGprm(set, static_cast<uint16_t>(t + 1), 0, 1);
        CmdJumpTT(jump, static_cast<uint8_t>(t + 1), 0, 0);
        SetPreCommands(unit.GetPgc(0, 1 + pages + t), {set, jump});
    }
    {
        Command seq{}, menu{};
        // The after-title dispatcher (PGC pages + n + 2) links to the sequential dispatcher, PGC
        // pages + n + 3, and otherwise to PGC 1.
        CmdLinkPgcnIf(seq, static_cast<uint16_t>(pages + n + 3), 1, 1, 4);
        CmdLinkPgcnIf(menu, 1, 0, 0, 0);
        SetPreCommands(unit.GetPgc(0, 1 + pages + n), {seq, menu});
    }
    std::vector<Command> next;
    for (int o = 1; o < n; ++o) {
        Command c{};
        // Title PGC pages + o + 2 is the PGC of title o + 1, the title after title o.
        CmdLinkPgcnIf(c, static_cast<uint16_t>(pages + o + 2), static_cast<uint16_t>(o), 0, 2);
        next.push_back(c);
    }
    Command loop{}, menu{};
    // After these links it loops to PGC pages + 2, title 1, or returns to button 1 of the first
    // page.
    CmdLinkPgcnIf(loop, static_cast<uint16_t>(pages + 2), 1, 2, 4);
    CmdSetHlBtnnLinkPgcn(menu, 2, 1024);
    next.push_back(loop);
    next.push_back(menu);
    SetPreCommands(unit.GetPgc(0, 2 + pages + n), next);
}

// First play with menus: the play mode registers, then the first page or the
// first title.
std::vector<Command> FirstPlayWithMenus(const TMenuSet& menus,
                                        const TIfoParametersContext& params) {
    Command c0{}, c1{}, c2{}, c3{};
    // GPRM0 starts at 0, GPRM1 holds sequential play and GPRM2 holds loop play.
    CmdSetGprmMode(c0, 0, 0, 0, 0, false);
    CmdSetGprmMode(c1, 1, params.SequentialPlay ? 1 : 0, 0, 0, false);
    CmdSetGprmMode(c2, 2, params.LoopPlayback ? 1 : 0, 0, 0, false);
    // AutoPlay jumps to PGC page_count + 2, the first title's PGC; otherwise it jumps to PGC 1.
    CmdJumpSsVmgmPgc(c3, static_cast<uint16_t>(params.AutoPlay ? menus.page_count + 2 : 1), 0, 0);
    return {c0, c1, c2, c3};
}

// First play without menus. After title L the title's post-command comes back
// here with GPRM0 = L: title L + 1 follows, and after the last title 1 again
// (looping) or the end.
std::vector<Command> FirstPlayWithoutMenus(int n, const TIfoParametersContext& params) {
    std::vector<Command> first_play;
    first_play.reserve(static_cast<size_t>(2 * n + 1));
    // Example, n = 3 without looping: commands 1-3 go to 5, 6 and 7 for GPRM0 = 1, 2, 3. Commands
    // 4-6 jump to titles 1-3 and 7 exits, so GPRM0 = 0 falls through to title 1. With looping, two
    // gotos lead to commands 4 and 5, and after title 3 control falls through to command 3, title
    // 1.
    const int last_followed = params.LoopPlayback ? n - 1 : n;
    const int jump_base = params.LoopPlayback ? n : n + 1;
    for (int l = 1; l <= last_followed; ++l) {
        Command go{};
        CmdGotoIf(go, static_cast<uint8_t>(l + jump_base), 0, static_cast<uint16_t>(l), 2);
        first_play.push_back(go);
    }
    for (int t = 1; t <= n; ++t) {
        Command jump{};
        CmdJumpTT(jump, static_cast<uint8_t>(t), 0, 0);
        first_play.push_back(jump);
    }
    if (!params.LoopPlayback) {
        Command exit{};
        CmdExit(exit, 0, 0);
        first_play.push_back(exit);
    }
    return first_play;
}

// The VMG with the menu domain: its tables, then the title sets placed after
// the VMG's IFO, menu VOB and BUP.
void BuildVmgWithMenus(const TMenuSet& menus, std::span<const uint32_t> vts_sectors,
                       TVMG_PTT_SRPT_Table& tt, TVMG_VTS_ATRT_Table& atrt, TIfo& vmg) {
    const TVobuCollection& m = *menus.store;
    TVOBU_Address_Map menu_map;
    TCell_Address_Table menu_cells;
    FillCellTables(m, menu_map, menu_cells);
    TMenu_Program_Chain_Table unit;
    FillMenuPgcs(menus, static_cast<int>(vts_sectors.size()), unit);
    // One sector for the header plus each table rounded to sectors. This is worked out before
    // BuildVmg so that PlaceTitleSets can fill the start sectors into tt first.
    const uint32_t ifo_sectors = 1 + TableSectors(&tt) + TableSectors(&unit) + TableSectors(&atrt) +
                                 TableSectors(&menu_cells) + TableSectors(&menu_map);
    // The title sets follow the IFO, the menu VOB (m.last_sector + 1 sectors) and the BUP.
    // Example: ifo_sectors 5 and m.last_sector 99 give 110.
    PlaceTitleSets(vts_sectors, 2 * ifo_sectors + m.last_sector + 1, tt);
    vmg.BuildVmg(&tt, &atrt, &unit, &menu_map, &menu_cells);
    const uint32_t ifo_last = vmg.GetIfoLastSector();
    // With ifo_last 4 and m.last_sector 99 this gives 109, the sector before the first title set
    // when ifo_last + 1 equals ifo_sectors.
    vmg.SetSetLastSector(2 * ifo_last + m.last_sector + 2);
    vmg.SetMenuVobsSector(ifo_last + 1);
    FillVideoAttributes(vmg.MenuAttributes(), m, false);
    FillStreamAttributes(vmg.MenuAttributes(), m);
}

// The VMG without a menu domain: the title sets follow its IFO and BUP.
void BuildVmgWithoutMenus(const TVobuCollection& first, std::span<const uint32_t> vts_sectors,
                          TVMG_PTT_SRPT_Table& tt, TVMG_VTS_ATRT_Table& atrt, TIfo& vmg) {
    const uint32_t ifo_sectors = 1 + TableSectors(&tt) + TableSectors(&atrt);
    PlaceTitleSets(vts_sectors, 2 * ifo_sectors, tt);
    vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
    // The IFO is followed directly by its BUP, so the VMG ends one sector before the first title
    // set.
    vmg.SetSetLastSector(2 * ifo_sectors - 1);
    // The menu attributes come from the first title set even though there is no menu domain.
    FillVideoAttributes(vmg.MenuAttributes(), first, false);
}

// The first-play PGC lives in the VMG's first sector, after its 1024-byte header.
void FillFirstPlayPgc(const std::vector<Command>& first_play, int title_count, TIfo& vmg) {
    TPGC_Table& fp = vmg.FirstPlayPgc();
    const int count = static_cast<int>(first_play.size());
    // Header plus command table must fit in the 1024 bytes left in sector 0; the error message
    // reports the title count.
    if (1024 + TPGC_Table::Length(0, 0, count) > 2048)
        throw Exception(
            Format("Too many titles for the first-play program chain: %d", {title_count}));
    fp.Layout(0, 0, count);
    fp.SetPlaybackTime(0);
    SetPreCommands(fp, first_play);
    // The last byte counts the 1024-byte header, the 236-byte PGC header and the command table's
    // end byte.
    vmg.SetMatLastByte(
        static_cast<uint32_t>(1024 + TPGC_Table::kHeaderSize + fp.GetCommandEndByte()));
}

}  // namespace

int WriteIfoFiles(const std::filesystem::path& folder,
                  std::span<const TVobuCollection* const> title_sets, const TMenuSet* menus,
                  const TIfoParametersContext* parameters) {
    // Returns 0 without writing anything when there are no title sets, and 1 after writing
    // everything.
    if (title_sets.empty())
        return 0;
    const TIfoParametersContext& params = parameters ? *parameters : DefaultIfoParameters();
    // A menu set without a store counts as no menus.
    if (menus && !menus->store)
        menus = nullptr;
    const int n = static_cast<int>(title_sets.size());

    std::vector<std::unique_ptr<TIfo>> vts(static_cast<size_t>(n));
    std::vector<uint32_t> vts_sectors(static_cast<size_t>(n));
    // The title sets are written first, numbered from 1, because their IFOs and sector counts feed
    // the ATRT and the TT_SRPT placement.
    for (int t = 0; t < n; ++t)
        vts_sectors[t] = WriteTitleSet(folder, t + 1, *title_sets[t], menus, n, params, vts[t]);

    std::vector<const TIfo*> vts_list;
    for (const auto& v : vts)
        vts_list.push_back(v.get());
    TVMG_VTS_ATRT_Table atrt;
    atrt.Build(vts_list);
    TVMG_PTT_SRPT_Table tt;
    FillTitleSearch(title_sets, menus != nullptr, tt);

    TIfo vmg;
    vmg.SetFrameRate(title_sets[0]->frame_rate);
    std::vector<Command> first_play;
    if (menus) {
        BuildVmgWithMenus(*menus, vts_sectors, tt, atrt, vmg);
        first_play = FirstPlayWithMenus(*menus, params);
    } else {
        BuildVmgWithoutMenus(*title_sets[0], vts_sectors, tt, atrt, vmg);
        first_play = FirstPlayWithoutMenus(n, params);
    }
    vmg.SetTitleSetCount(n);
    // This runs after BuildVmg because the first-play PGC belongs to the built VMG.
    FillFirstPlayPgc(first_play, n, vmg);
    SaveIfo(vmg, folder, "VIDEO_TS");
    return 1;
}

}  // namespace arv
