// One class per IFO table: layout, building and checked attaching.

#include "conversion/dvd/ifo_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "conversion/dvd/bcd_time.h"
#include "conversion/dvd/ifo.h"
#include "conversion/dvd/ifo_commands.h"
#include "core/byte_order.h"

namespace arv {

using namespace dvd;

namespace {

int64_t Sum(std::span<const int> values) {
    // Totals in 64 bits so that many large counts cannot overflow an int.
    int64_t total = 0;
    for (int v : values)
        total += v;
    return total;
}

}  // namespace

// ---- TVMG_PTT_SRPT_Table ----

int64_t TVMG_PTT_SRPT_Table::Measure() {
    // An 8-byte header plus 12 bytes per title; for example, 3 titles give 44, and the end byte at
    // 4 is clamped to at most 43.
    return ClampEndByte(4, 12 * int64_t{GetTitleCount()} + 8);
}

void TVMG_PTT_SRPT_Table::Build(int titles) {
    // Each title starts with one angle and one chapter, and points to title 1 of title set i+1.
    SetSizeWithEndByte(12 * titles + 8, 4);
    SetTitleCount(titles);
    for (int i = 0; i < titles; ++i) {
        SetAngleCount(i, 1);
        SetChapterCount(i, 1);
        SetVtsNumber(i, static_cast<uint8_t>(i + 1));
        SetVtsTitleNumber(i, 1);
    }
}

// ---- TVTS_PTT_SRPT_Table ----

int64_t TVTS_PTT_SRPT_Table::Measure() {
    const auto length = static_cast<uint64_t>(LengthFromEndByte(4, 8));
    // The title offset list follows the 8-byte header. Each offset must point past that list and
    // leave 4 bytes inside the table.
    const uint64_t list_start = 8 + 4 * uint64_t{static_cast<uint32_t>(GetTitleCount())};
    Check(list_start <= length);
    for (int t = 0; t < GetTitleCount(); ++t) {
        const uint64_t offset = GetTitleOffset(t);
        Check(offset >= list_start && offset + 4 <= length);
    }
    return static_cast<int64_t>(length);
}

void TVTS_PTT_SRPT_Table::Build(int titles, int parts) {
    // Header, one 4-byte offset per title and one 4-byte entry per part; for example, 1 title and
    // 3 parts give 24 bytes.
    SetSizeWithEndByte(4 * titles + 4 * parts + 8, 4);
    SetTitleCount(titles);
    // Only the first title's offset is written, pointing just past the offset list. Parts are
    // numbered program i+1 of PGC 1.
    if (titles > 0)
        SetTitleOffset(0, static_cast<uint32_t>(4 * titles + 8));
    for (int i = 0; i < parts; ++i) {
        SetPgcNumber(i, 1);
        SetProgramNumber(i, i + 1);
    }
}

// ---- TPGC_Table ----

int32_t TPGC_Table::Length(int programs, int cells, int commands) {
    // The header, then 8 bytes of command counts plus 8 per command, one program-map byte per
    // program rounded up to even, and 28 bytes per cell (24 playback and 4 position). For example,
    // 3 programs, 3 cells and 2 commands add 24 + 4 + 84.
    int32_t length = kHeaderSize;
    if (commands > 0)
        length += 8 + 8 * commands;
    if (programs > 0)
        length += (programs + 1) & ~1;
    if (cells > 0)
        length += 28 * cells;
    return length;
}

int64_t TPGC_Table::Measure() {
    Need(0, kHeaderSize);
    const int programs = GetProgramCount();
    const int cells = GetCellCount();
    int commands = 0;
    if (const size_t at = static_cast<size_t>(GetCommandTableOffset())) {
        // The table's three 16-bit counts (pre, post, cell) give the number of 8-byte commands
        // that follow its 8-byte head.
        commands = GetBE16(at) + GetBE16(at + 2) + GetBE16(at + 4);
        Need(at + 8, 8 * uint64_t(commands));
    }
    // Program and cell tables are checked only when both their count and their offset are nonzero.
    // The answer is rebuilt from the counts, not from the stored offsets.
    if (programs > 0 && GetProgramMapOffset())
        Need(static_cast<size_t>(GetProgramMapOffset()), static_cast<uint64_t>(programs));
    if (cells > 0 && GetCellPlaybackOffset())
        Need(static_cast<size_t>(GetCellPlaybackOffset()), 24 * uint64_t(cells));
    if (cells > 0 && GetCellPositionOffset())
        Need(static_cast<size_t>(GetCellPositionOffset()), 4 * uint64_t(cells));
    return Length(programs, cells, commands);
}

// Places the parts in the same order Length counts them, so the size field agrees with the
// offsets. For example, 1 command puts the program map at kHeaderSize + 16.
void TPGC_Table::Layout(int programs, int cells, int commands) {
    SetProgramCount(programs);
    SetCellCount(cells);
    int at = kHeaderSize;
    SetCommandTableOffset(commands > 0 ? at : 0);
    if (commands > 0)
        at += 8 + 8 * commands;
    SetProgramMapOffset(programs > 0 ? at : 0);
    if (programs > 0)
        at += (programs + 1) & ~1;
    SetCellPlaybackOffset(cells > 0 ? at : 0);
    if (cells > 0)
        at += 24 * cells;
    SetCellPositionOffset(cells > 0 ? at : 0);
    SetSizeField(Length(programs, cells, commands));
}

void TPGC_Table::BuildFirstPlay() {
    SetPlaybackTime(0);
    // The command table sits right after the header. SetPreCommandCount needs that offset already
    // set, since it writes through Commands().
    SetCommandTableOffset(kHeaderSize);
    SetPreCommandCount(1);
    uint8_t jump[8];
    CmdJumpTT(jump, 1, 0, 0);
    SetPreCommand(0, jump);
    SetSizeField(Length(0, 0, 1));
}

// Answers days: hours/24, minutes/1440, seconds/86400, and frames over 86400 × rate. Bit 7 of the
// frame byte picks 30 fps, otherwise 25, and its low 6 bits are the frame count.
double TPGC_Table::GetPlaybackDuration() const {
    const uint8_t* t = Field(4, 4);
    const double rate = (t[3] & 0x80) ? 30 : 25;
    return FromBcd(t[0]) / 24.0 + FromBcd(t[1]) / 1440.0 + FromBcd(t[2]) / 86400.0 +
           FromBcd(t[3] & 0x3F) / (86400.0 * rate);
}

size_t TPGC_Table::Index(int n, int count) {
    // Rejects indexes outside 0..count-1 before they become byte offsets.
    if (n < 0 || n >= count)
        throw EIfoError("PGC entry number out of range");
    return static_cast<size_t>(n);
}

void TPGC_Table::SetPaletteColor(int n, uint32_t color) {
    // Takes red in the low byte, then green, then blue. For example, white 0xFFFFFF gives Y = 255
    // × 219/255 + 16 = 235 and both chroma values 128.
    const double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    // Halves round to even, as the colour tables of existing discs were made.
    double y = std::nearbyint((0.2989 * r + 0.5866 * g + 0.1145 * b) * 219 / 255 + 16);
    double cr = std::nearbyint((0.5 * r - 0.41869 * g - 0.08131 * b) * 223 / 255) + 128;
    double cb = std::nearbyint((-0.16874 * r - 0.33126 * g + 0.5 * b) * 223 / 255) + 128;
    // Sixteen palette entries of 4 bytes start at byte 164; each is a zero byte followed by Y, Cr
    // and Cb.
    uint8_t* entry = Field(164 + 4 * Index(n, 16), 4);
    entry[0] = 0;
    entry[1] = static_cast<uint8_t>(std::clamp(y, 16.0, 235.0));
    entry[2] = static_cast<uint8_t>(std::clamp(cr, 16.0, 239.0));
    entry[3] = static_cast<uint8_t>(std::clamp(cb, 16.0, 239.0));
}

uint32_t TPGC_Table::GetPaletteColor(int n) const {
    const uint8_t* entry = Field(164 + 4 * Index(n, 16), 4);
    const double y = entry[1], cr = entry[2], cb = entry[3];
    const double r = y + 1.4022 * (cr - 128);
    const double b = y + 1.771 * (cb - 128);
    // Green is solved from the luma sum once r and b are known.
    const double g = 1.7047 * y - 0.1952 * b - 0.5647 * r;
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
    };
    // Packs red into bits 16-23, green into 8-15 and blue into the low byte.
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

size_t TPGC_Table::Commands() const {
    const int at = GetCommandTableOffset();
    if (at == 0)
        throw EIfoError("The PGC has no command table");
    return static_cast<size_t>(at);
}

void TPGC_Table::WriteCommandEndByte() {
    // The end byte is counted from the command table start: 8 header bytes plus 8 per command,
    // minus one. Each count setter rewrites it so it follows every change.
    SetCommandEndByte((GetPreCommandCount() + GetPostCommandCount() + GetCellCommandCount()) * 8 +
                      7);
}

void TPGC_Table::SetPreCommandCount(int n) {
    SetBE16(Commands(), static_cast<uint32_t>(n));
    WriteCommandEndByte();
}

void TPGC_Table::SetPostCommandCount(int n) {
    SetBE16(Commands() + 2, static_cast<uint32_t>(n));
    WriteCommandEndByte();
}

void TPGC_Table::SetCellCommandCount(int n) {
    SetBE16(Commands() + 4, static_cast<uint32_t>(n));
    WriteCommandEndByte();
}

void TPGC_Table::SetPreCommand(int n, std::span<const uint8_t, 8> command) {
    std::memcpy(GetPreCommand(n), command.data(), 8);
}

void TPGC_Table::SetProgramEntryCell(int program, int cell) {
    // The program map holds one byte per program: the number of the cell where that program
    // begins.
    SetByte(static_cast<size_t>(GetProgramMapOffset()) + Index(program, GetProgramCount()),
            static_cast<uint8_t>(cell));
}

int TPGC_Table::GetProgramEntryCell(int program) const {
    return GetByte(static_cast<size_t>(GetProgramMapOffset()) + Index(program, GetProgramCount()));
}

size_t TPGC_Table::Playback(int cell) const {
    // Playback entries are 24 bytes each and position entries 4 bytes each, both indexed by
    // 0-based cell with a range check.
    return static_cast<size_t>(GetCellPlaybackOffset()) + 24 * Index(cell, GetCellCount());
}

size_t TPGC_Table::Position(int cell) const {
    return static_cast<size_t>(GetCellPositionOffset()) + 4 * Index(cell, GetCellCount());
}

// ---- PGC lists ----

TPGC_Table& TPgcListTable::GetPgcByIndex(int i) const {
    if (i < 0 || i >= GetPgcCount())
        throw EIfoError("PGC number out of range");
    return *pgc_list_[static_cast<size_t>(i)];
}

void TPgcListTable::Detach() {
    pgc_list_.clear();
    TIfoPart::Detach();
}

TPGC_Table& TPgcListTable::AddPgc(uint64_t offset) {
    // The PGC's window runs from its offset to this table's end and inherits the frame rate. A PGC
    // that does not fit raises, which fails the surrounding Measure or Build.
    Check(!IsEmpty() && offset < Limit());
    auto pgc = std::make_unique<TPGC_Table>(Owner());
    pgc->SetFrameRate(FrameRate());
    Check(pgc->Attach(GetData() + offset, Limit() - static_cast<size_t>(offset)));
    pgc_list_.push_back(std::move(pgc));
    return *pgc_list_.back();
}

int64_t TTitle_Program_Chain_Table::Measure() {
    // The list is rebuilt on every Measure, so re-attaching never keeps stale PGCs. Each search
    // entry is 8 bytes; for example, 2 PGCs of 236 bytes give 8 + 16 + 472 = 496.
    pgc_list_.clear();
    const int count = GetStoredPgcCount();
    Need(8, 8 * uint64_t(count));
    int64_t computed = 8 * int64_t{count} + 8;
    for (int p = 0; p < count; ++p)
        computed += AddPgc(GetPgcOffset(p)).GetSize();
    return ClampEndByte(4, computed);
}

void TTitle_Program_Chain_Table::Build(std::span<const int> programs, std::span<const int> cells,
                                       std::span<const int> commands) {
    const size_t count = programs.size();
    if (cells.size() != count || commands.size() != count)
        throw EIfoError("PGC shape lists differ in length");
    pgc_list_.clear();
    int64_t size = 8 * int64_t(count) + 8;
    for (size_t p = 0; p < count; ++p)
        size += TPGC_Table::Length(programs[p], cells[p], commands[p]);
    SetSizeWithEndByte(size, 4);
    SetPgcCount(static_cast<int>(count));
    uint32_t at = 8 * static_cast<uint32_t>(count) + 8;
    for (size_t p = 0; p < count; ++p) {
        const int i = static_cast<int>(p);
        // The first PGC's category is 0x81000000; the others carry p+1 in the top byte. The PGCs
        // are packed back to back after the search table.
        SetPgcCategory(i, p == 0 ? 0x81000000u : static_cast<uint32_t>(p + 1) << 24);
        SetPgcOffset(i, at);
        AddPgc(at).Layout(programs[p], cells[p], commands[p]);
        at += static_cast<uint32_t>(TPGC_Table::Length(programs[p], cells[p], commands[p]));
    }
}

int64_t TMenu_Program_Chain_Table::Measure() {
    pgc_list_.clear();
    const int units = GetLuCount();
    Need(8, 8 * uint64_t(units));
    int64_t computed = 8 * int64_t{units} + 8;
    std::set<uint64_t> seen;
    for (int u = 0; u < units; ++u) {
        // PGC offsets are stored relative to the start of their language unit, hence the addition.
        const uint64_t unit = GetLuOffset(u);
        const int pgcs = GetLuPgcCount(u);
        Need(unit + 8, 8 * uint64_t(pgcs));
        computed += 8 * int64_t{pgcs} + 8;
        for (int p = 0; p < pgcs; ++p) {
            const uint64_t at = unit + GetPgcOffset(u, p);
            const TPGC_Table& pgc = AddPgc(at);
            // Two search pointers to one PGC list it twice but count it once.
            if (seen.insert(at).second)
                computed += pgc.GetSize();
        }
    }
    return ClampEndByte(4, computed);
}

void TMenu_Program_Chain_Table::Build(std::span<const int> pgcs_per_unit,
                                      std::span<const int> programs, std::span<const int> cells,
                                      std::span<const int> commands) {
    // The shape lists run over all PGCs of all units in order, so each must have exactly the sum
    // of pgcs_per_unit entries.
    const size_t total = static_cast<size_t>(Sum(pgcs_per_unit));
    if (programs.size() != total || cells.size() != total || commands.size() != total)
        throw EIfoError("PGC shape lists differ in length");
    pgc_list_.clear();
    const size_t units = pgcs_per_unit.size();
    // The table head, an 8-byte search entry per unit, and per unit an 8-byte head plus 8 bytes
    // per PGC, then all PGC lengths.
    int64_t size = 8 * int64_t(units) + 8;
    for (size_t u = 0; u < units; ++u)
        size += 8 * int64_t{pgcs_per_unit[u]} + 8;
    for (size_t k = 0; k < total; ++k)
        size += TPGC_Table::Length(programs[k], cells[k], commands[k]);
    SetSizeWithEndByte(size, 4);
    SetLuCount(static_cast<int>(units));
    uint32_t unit_at = 8 * static_cast<uint32_t>(units) + 8;
    size_t k = 0;
    for (size_t uu = 0; uu < units; ++uu) {
        const int u = static_cast<int>(uu);
        const int pgcs = pgcs_per_unit[uu];
        // Every unit is marked English with menu existence 0x80, and the first PGC of each unit
        // gets category 0x83.
        SetLuLanguage(u, "en");
        SetLuMenuExistence(u, 0x80);
        SetLuOffset(u, unit_at);
        SetLuPgcCount(u, pgcs);
        uint32_t pgc_at = 8 * static_cast<uint32_t>(pgcs) + 8;
        for (int p = 0; p < pgcs; ++p, ++k) {
            SetPgcCategory(u, p, p == 0 ? 0x83 : 0);
            SetPgcOffset(u, p, pgc_at);
            AddPgc(unit_at + pgc_at).Layout(programs[k], cells[k], commands[k]);
            pgc_at += static_cast<uint32_t>(TPGC_Table::Length(programs[k], cells[k], commands[k]));
        }
        // The unit's end address is its last byte relative to the unit start; the next unit begins
        // right after it.
        SetLuEndAddress(u, pgc_at - 1);
        unit_at += pgc_at;
    }
}

TPGC_Table& TMenu_Program_Chain_Table::GetPgc(int unit, int p) const {
    // Turns (unit, p) into a flat index by adding the PGC counts of the earlier units. This
    // matches the order Measure and Build fill pgc_list_, one entry per search pointer.
    int index = p;
    for (int u = 0; u < unit; ++u)
        index += GetLuPgcCount(u);
    return GetPgcByIndex(index);
}

// ---- TTime_Map ----

int64_t TTime_Map::Measure() {
    const int maps = GetMapCount();
    Need(8, 4 * uint64_t(maps));
    // Header 8 bytes plus a 4-byte offset per map; each map adds a 4-byte head and 4 bytes per
    // entry, with the entries checked right after that head.
    int64_t computed = 8 + 4 * int64_t{maps};
    for (int m = 0; m < maps; ++m) {
        const int entries = GetEntryCount(m);
        Need(uint64_t{GetMapOffset(m)} + 4, 4 * uint64_t(entries));
        computed += 4 * int64_t{entries} + 4;
    }
    return ClampEndByte(4, computed);
}

void TTime_Map::Build(std::span<const int> entry_counts) {
    const auto maps = static_cast<uint32_t>(entry_counts.size());
    int64_t size = 8 + 4 * int64_t{maps};
    for (int e : entry_counts)
        size += 4 * int64_t{e} + 4;
    SetSizeWithEndByte(size, 4);
    SetBE16(0, maps);
    // Maps follow the offset list back to back, each count in bytes 2-3 of its head. For example,
    // counts {2, 3} give size 44 and offsets 16 and 28.
    uint32_t at = 8 + 4 * maps;
    for (uint32_t m = 0; m < maps; ++m) {
        SetBE32(8 + 4 * m, at);
        SetBE16(at + 2, static_cast<uint32_t>(entry_counts[m]));
        at += 4 * static_cast<uint32_t>(entry_counts[m]) + 4;
    }
}

// ---- TVMG_VTS_ATRT_Table ----

int64_t TVMG_VTS_ATRT_Table::Measure() {
    const auto length = static_cast<uint64_t>(LengthFromEndByte(4, 8));
    Check(8 + 4 * uint64_t(GetCount()) <= length);
    for (int v = 0; v < GetCount(); ++v) {
        const uint64_t at = GetVtsAttrOffset(v);
        // Each record's first 4 bytes hold its own end byte, which must stay within the table.
        Check(at + 8 <= length && at + uint64_t{GetBE32(at)} + 1 <= length);
    }
    return static_cast<int64_t>(length);
}

void TVMG_VTS_ATRT_Table::Build(std::span<const TIfo* const> title_sets) {
    const auto count = static_cast<uint32_t>(title_sets.size());
    SetSizeWithEndByte(780 * int64_t{count} + 8, 4);
    SetCount(static_cast<int>(count));
    for (uint32_t v = 0; v < count; ++v) {
        // Records follow the offset list back to back. Each copies 4 bytes at 0x22 and 768 bytes
        // at 0x100 from its title set IFO.
        const uint32_t at = 4 * count + kRecordSize * v + 8;
        SetVtsAttrOffset(static_cast<int>(v), at);
        SetBE32(at, kRecordSize - 1);
        std::memcpy(Field(at + 4, 4), title_sets[v]->Field(0x22, 4), 4);
        std::memcpy(Field(at + 8, 768), title_sets[v]->Field(0x100, 768), 768);
    }
}

// ---- TCell_Address_Table ----

int64_t TCell_Address_Table::Measure() {
    return LengthFromEndByte(4, 8);
}

void TCell_Address_Table::Build(int entries) {
    SetSizeWithEndByte(12 * entries + 8, 4);
}

int TCell_Address_Table::GetEntryCount() const {
    if (IsEmpty())
        return 0;
    // Entries are 12 bytes after an 8-byte header; for example, end byte 43 gives (44 − 8)/12 = 3.
    // An empty table answers 0.
    return static_cast<int>((int64_t{GetEndAddress()} + 1 - 8) / 12);
}

// ---- TVOBU_Address_Map ----

int64_t TVOBU_Address_Map::Measure() {
    return LengthFromEndByte(0, 4);
}

void TVOBU_Address_Map::Build(int entries) {
    SetSizeWithEndByte(4 * entries + 4, 0);
}

int TVOBU_Address_Map::GetCount() const {
    if (IsEmpty())
        return 0;
    // End byte at 0, one 4-byte header, then 4 bytes per entry; for example, end byte 15 gives
    // 16/4 − 1 = 3.
    return static_cast<int>((int64_t{GetEndAddress()} + 1) / 4 - 1);
}

}  // namespace arv
