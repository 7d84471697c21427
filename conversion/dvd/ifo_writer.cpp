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
    return SttRed(c) | SttGreen(c) << 8 | static_cast<uint32_t>(SttBlue(c)) << 16;
}

void SaveIfo(const TIfo& ifo, const std::filesystem::path& folder, const std::string& base) {
    for (const char* ext : {".IFO", ".BUP"}) {
        TWFileStream out(folder / (base + ext), fmCreate);
        ifo.SaveToStream(out);
    }
}

void FillVideoAttributes(TIFOVideoAttributes& a, const TVobuCollection& c, bool film) {
    a.SetCodingMode(1);
    a.SetAspectRatio(c.wide ? 3 : 0);
    a.SetVideoStandard(c.frame_rate == 25 ? 1 : 0);
    a.SetFilmFlag(film);
}

void FillStreamAttributes(TIFOVideoAttributes& a, const TVobuCollection& c) {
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
    for (int s = 0; s < TVobuCollection::kMaxSubpictures; ++s)
        if (c.subpicture_present[s])
            pgc.SetSubpictureControl(s, c.GetSubpictureStreamControl(s));
    for (int i = 0; i < 16; ++i)
        pgc.SetPaletteColor(i, ToColorRef(c.palette.GetColor(i)));
}

void SetPreCommands(TPGC_Table& pgc, const std::vector<Command>& pre) {
    pgc.SetPreCommandCount(static_cast<int>(pre.size()));
    for (size_t i = 0; i < pre.size(); ++i)
        pgc.SetPreCommand(static_cast<int>(i), pre[i]);
}

void FillCellTables(const TVobuCollection& c, TVOBU_Address_Map& map, TCell_Address_Table& cells) {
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
    cells.SetVobCount(c.cells.empty() ? 0 : c.cells.back().vob_id);
}

void FillCellPlayback(TPGC_Table& pgc, int index, const TCell& cell, int rate) {
    pgc.SetCellPlaybackTime(index, static_cast<uint32_t>(cell.duration * rate / 90000));
    pgc.SetCellFirstSector(index, cell.first_sector);
    pgc.SetCellLastVobuStart(index, cell.last_vobu_start_sector);
    pgc.SetCellLastEndSector(index, cell.last_sector);
    pgc.SetCellVobId(index, static_cast<uint16_t>(cell.vob_id));
    pgc.SetCellId(index, static_cast<uint8_t>(cell.cell_id));
}

// Writes one title set; returns the sectors it occupies on disc.
uint32_t WriteTitleSet(const std::filesystem::path& folder, int number, const TVobuCollection& c,
                       const TMenuSet* menus, int title_count, const TIfoParametersContext& params,
                       std::unique_ptr<TIfo>& ifo_out) {
    const int rate = c.frame_rate;
    const int cells = static_cast<int>(c.cells.size());

    TVOBU_Address_Map vobu_map;
    TCell_Address_Table cell_table;
    vobu_map.SetFrameRate(rate);
    cell_table.SetFrameRate(rate);
    FillCellTables(c, vobu_map, cell_table);

    TTime_Map time_map;
    time_map.SetFrameRate(rate);
    TTimeMapEntries entries = c.BuildTimeMap(4);
    const bool has_time_map = !entries.entries.empty();
    if (has_time_map) {
        const int count[] = {static_cast<int>(entries.entries.size())};
        time_map.Build(count);
        time_map.SetTimeUnit(0, static_cast<uint8_t>(entries.unit));
        for (size_t i = 0; i < entries.entries.size(); ++i)
            time_map.SetEntry(0, static_cast<int>(i), entries.entries[i]);
    }

    // Title PGC: pre-commands GPRM3 = 1, GPRM0 = title number (SPRM4), the forced
    // subpicture; post-commands GPRM3 = 0 and the way back.
    std::vector<Command> pre(2), post(2);
    CmdSetGprm(pre[0], 1, 3, 1);
    CmdSetGprmFromRegister(pre[1], 0x84, 0, 1);
    if (c.forced_subpicture >= 0) {
        pre.emplace_back();
        CmdSetStn(pre.back(), false, true, 0, 0, 0, static_cast<uint8_t>(c.forced_subpicture), 0,
                  false, true);
    }
    CmdSetGprm(post[0], 0, 3, 1);
    if (menus) {
        int pgc = params.SequentialPlay ? menus->page_count + title_count + 3 : 1;
        CmdCallSsVmgmPgc(post[1], static_cast<uint16_t>(pgc), 1, 0, 0);
    } else {
        CmdCallSsFirstPlay(post[1], 1, 0, 0);
    }
    TTitle_Program_Chain_Table pgcit;
    pgcit.SetFrameRate(rate);
    {
        const int programs[] = {cells}, cell_counts[] = {cells},
                  commands[] = {static_cast<int>(pre.size() + post.size())};
        pgcit.Build(programs, cell_counts, commands);
    }
    TPGC_Table& pgc = pgcit.GetPgc(0);
    SetPreCommands(pgc, pre);
    pgc.SetPostCommandCount(static_cast<int>(post.size()));
    for (size_t i = 0; i < post.size(); ++i)
        std::copy(post[i].begin(), post[i].end(), pgc.GetPostCommand(static_cast<int>(i)));
    pgc.SetPlaybackTime(static_cast<uint32_t>(c.GetTotalFrames()));
    FillPgcStreams(pgc, c);
    for (int k = 0; k < cells; ++k) {
        pgc.SetProgramEntryCell(k, k + 1);
        const TCell& cell = c.cells[static_cast<size_t>(k)];
        // A cell that opens a VOB starts a new clock; chapter cells inside a VOB play seamlessly.
        const bool opens_vob = k == 0 || cell.vob_id != c.cells[static_cast<size_t>(k - 1)].vob_id;
        pgc.SetCellCategory(k, opens_vob ? 2 : 8);
        FillCellPlayback(pgc, k, cell, rate);
    }

    TVTS_PTT_SRPT_Table ptt;
    ptt.Build(1, cells);

    // The title set's menu stub: back to the disc menu, or to first play without one.
    TMenu_Program_Chain_Table vtsm;
    vtsm.SetFrameRate(rate);
    {
        const int pgcs[] = {1}, programs[] = {0}, cell_counts[] = {0}, commands[] = {1};
        vtsm.Build(pgcs, programs, cell_counts, commands);
    }
    TPGC_Table& stub = vtsm.GetPgc(0, 0);
    stub.SetProhibitedOps(0x80BC1);
    Command back{};
    if (menus)
        CmdJumpSsVmgmPgc(back, 1, 0, 0);
    else
        back = {0x30, 0x06, 0, 0, 0, 0, 0, 0};  // JumpSS first play
    SetPreCommands(stub, {back});

    auto ifo = std::make_unique<TIfo>();
    ifo->SetFrameRate(rate);
    ifo->BuildVts(&ptt, &pgcit, &vobu_map, &cell_table, nullptr, nullptr,
                  has_time_map ? &time_map : nullptr, &vtsm);
    FillVideoAttributes(ifo->MenuAttributes(), c, false);
    FillVideoAttributes(ifo->TitleAttributes(), c, c.film);
    FillStreamAttributes(ifo->TitleAttributes(), c);
    const uint32_t ifo_last = ifo->GetIfoLastSector();
    ifo->SetMenuVobsSector(0);
    ifo->SetTtSrptOrVobsSector(ifo_last + 1);
    const uint32_t set_last = ifo_last + 1 + c.last_sector + ifo_last + 1;
    ifo->SetSetLastSector(set_last);
    SaveIfo(*ifo, folder, Format("VTS_%.2d_0", {number}));
    ifo_out = std::move(ifo);
    return set_last + 1;
}

// Sectors a VMG of these tables will take, so the title set start sectors can be
// written into the TT_SRPT before it is placed.
uint32_t TableSectors(const TIfoPart* t) {
    return t ? static_cast<uint32_t>((t->GetSize() + 2047) / 2048) : 0;
}

}  // namespace

int WriteIfoFiles(const std::filesystem::path& folder,
                  std::span<const TVobuCollection* const> title_sets, const TMenuSet* menus,
                  const TIfoParametersContext* parameters) {
    if (title_sets.empty())
        return 0;
    const TIfoParametersContext& params = parameters ? *parameters : DefaultIfoParameters();
    if (menus && !menus->store)
        menus = nullptr;
    const int n = static_cast<int>(title_sets.size());

    // 1. The title sets.
    std::vector<std::unique_ptr<TIfo>> vts(static_cast<size_t>(n));
    std::vector<uint32_t> vts_sectors(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t)
        vts_sectors[t] = WriteTitleSet(folder, t + 1, *title_sets[t], menus, n, params, vts[t]);

    // 2. Attribute table and title search pointers.
    std::vector<const TIfo*> vts_list;
    for (const auto& v : vts)
        vts_list.push_back(v.get());
    TVMG_VTS_ATRT_Table atrt;
    atrt.Build(vts_list);
    TVMG_PTT_SRPT_Table tt;
    tt.Build(n);
    for (int t = 0; t < n; ++t) {
        tt.SetTitleType(t, menus ? 0x3C : 0x14);
        tt.SetChapterCount(t, static_cast<int>(title_sets[t]->cells.size()));
    }

    const TVobuCollection& first = *title_sets[0];
    const int rate = first.frame_rate;
    TIfo vmg;
    vmg.SetFrameRate(rate);
    std::vector<Command> first_play;
    first_play.reserve(static_cast<size_t>(2 * n + 1));

    if (menus) {
        // 3. With menus.
        const TVobuCollection& m = *menus->store;
        const int pages = menus->page_count;
        const int per_page = std::max(1, menus->entries_per_page);
        TVOBU_Address_Map menu_map;
        TCell_Address_Table menu_cells;
        FillCellTables(m, menu_map, menu_cells);

        // PGC 1 (the way back to the menu), pages, titles, and the two dispatchers.
        std::vector<int> programs, cells, commands;
        auto add = [&](int p, int c, int k) {
            programs.push_back(p);
            cells.push_back(c);
            commands.push_back(k);
        };
        add(0, 0, 2 * n - 1);
        for (int p = 0; p < pages; ++p)
            add(1, 1, 0);
        for (int t = 0; t < n; ++t)
            add(0, 0, 2);
        add(0, 0, 2);
        add(0, 0, n + 1);
        TMenu_Program_Chain_Table unit;
        unit.SetFrameRate(m.frame_rate);
        const int pgc_count[] = {static_cast<int>(programs.size())};
        unit.Build(pgc_count, programs, cells, commands);
        unit.SetPgcCategory(0, 0, 0x82);

        std::vector<Command> back;
        for (int l = 0; l + 1 < n; ++l) {
            // The button of the title after title l + 1.
            const int next = l + 1;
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
        CmdSetHlBtnnLinkPgcn(to_first, 2, 1024);
        back.push_back(to_first);
        SetPreCommands(unit.GetPgc(0, 0), back);

        for (int p = 0; p < pages && p < static_cast<int>(m.cells.size()); ++p) {
            TPGC_Table& page = unit.GetPgc(0, 1 + p);
            page.SetProgramEntryCell(0, 1);
            page.SetCellStillTime(0, 255);
            page.SetCellCategory(0, 0);
            page.SetPlaybackTime(static_cast<uint32_t>(m.cells[static_cast<size_t>(p)].duration *
                                                       m.frame_rate / 90000));
            FillCellPlayback(page, 0, m.cells[static_cast<size_t>(p)], m.frame_rate);
            FillPgcStreams(page, m);
        }
        for (int t = 0; t < n; ++t) {
            Command set{}, jump{};
            CmdSetGprm(set, static_cast<uint16_t>(t + 1), 0, 1);
            CmdJumpTT(jump, static_cast<uint8_t>(t + 1), 0, 0);
            SetPreCommands(unit.GetPgc(0, 1 + pages + t), {set, jump});
        }
        {
            Command seq{}, menu{};
            CmdLinkPgcnIf(seq, static_cast<uint16_t>(pages + n + 3), 1, 1, 4);
            CmdLinkPgcnIf(menu, 1, 0, 0, 0);
            SetPreCommands(unit.GetPgc(0, 1 + pages + n), {seq, menu});
        }
        {
            std::vector<Command> next;
            for (int o = 1; o < n; ++o) {
                Command c{};
                CmdLinkPgcnIf(c, static_cast<uint16_t>(pages + o + 2), static_cast<uint16_t>(o), 0,
                              2);
                next.push_back(c);
            }
            Command loop{}, menu{};
            CmdLinkPgcnIf(loop, static_cast<uint16_t>(pages + 2), 1, 2, 4);
            CmdSetHlBtnnLinkPgcn(menu, 2, 1024);
            next.push_back(loop);
            next.push_back(menu);
            SetPreCommands(unit.GetPgc(0, 2 + pages + n), next);
        }

        // Title set start sectors: after the VMG's IFO, menu VOB and BUP.
        const uint32_t ifo_sectors = 1 + TableSectors(&tt) + TableSectors(&unit) +
                                     TableSectors(&atrt) + TableSectors(&menu_cells) +
                                     TableSectors(&menu_map);
        uint32_t start = 2 * ifo_sectors + m.last_sector + 1;
        for (int t = 0; t < n; ++t) {
            tt.SetVtsStartSector(t, start);
            start += vts_sectors[t];
        }
        vmg.BuildVmg(&tt, &atrt, &unit, &menu_map, &menu_cells);
        const uint32_t ifo_last = vmg.GetIfoLastSector();
        vmg.SetSetLastSector(2 * ifo_last + m.last_sector + 2);
        vmg.SetMenuVobsSector(ifo_last + 1);
        FillVideoAttributes(vmg.MenuAttributes(), m, false);
        FillStreamAttributes(vmg.MenuAttributes(), m);

        Command c0{}, c1{}, c2{}, c3{};
        CmdSetGprmMode(c0, 0, 0, 0, 0, false);
        CmdSetGprmMode(c1, 1, params.SequentialPlay ? 1 : 0, 0, 0, false);
        CmdSetGprmMode(c2, 2, params.LoopPlayback ? 1 : 0, 0, 0, false);
        CmdJumpSsVmgmPgc(c3, static_cast<uint16_t>(params.AutoPlay ? pages + 2 : 1), 0, 0);
        first_play = {c0, c1, c2, c3};
    } else {
        // 4. Without menus.
        const uint32_t ifo_sectors = 1 + TableSectors(&tt) + TableSectors(&atrt);
        uint32_t start = 2 * ifo_sectors;
        for (int t = 0; t < n; ++t) {
            tt.SetVtsStartSector(t, start);
            start += vts_sectors[t];
        }
        vmg.BuildVmg(&tt, &atrt, nullptr, nullptr, nullptr);
        vmg.SetSetLastSector(2 * ifo_sectors - 1);
        FillVideoAttributes(vmg.MenuAttributes(), first, false);

        // After title L the title's post-command comes back here with GPRM0 = L.
        if (params.LoopPlayback) {
            // Title L + 1 follows title L; after the last, title 1 again.
            for (int l = 1; l < n; ++l) {
                Command go{};
                CmdGotoIf(go, static_cast<uint8_t>(l + n), 0, static_cast<uint16_t>(l), 2);
                first_play.push_back(go);
            }
        } else {
            // Title L + 1 follows title L; after the last, playback stops.
            for (int l = 1; l <= n; ++l) {
                Command go{};
                CmdGotoIf(go, static_cast<uint8_t>(l + n + 1), 0, static_cast<uint16_t>(l), 2);
                first_play.push_back(go);
            }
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
    }
    vmg.SetTitleSetCount(n);

    TPGC_Table& fp = vmg.FirstPlayPgc();
    const int count = static_cast<int>(first_play.size());
    if (1024 + TPGC_Table::Length(0, 0, count) > 2048)
        throw Exception(Format("Too many titles for the first-play program chain: %d", {n}));
    fp.Layout(0, 0, count);
    fp.SetPlaybackTime(0);
    SetPreCommands(fp, first_play);
    vmg.SetMatLastByte(
        static_cast<uint32_t>(1024 + TPGC_Table::kHeaderSize + fp.GetCommandEndByte()));
    SaveIfo(vmg, folder, "VIDEO_TS");
    return 1;
}

}  // namespace arv
