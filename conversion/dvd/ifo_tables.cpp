#include "conversion/dvd/ifo_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "conversion/dvd/big_endian.h"
#include "conversion/dvd/ifo.h"
#include "conversion/dvd/ifo_commands.h"

namespace arv {

using namespace dvd;

namespace {

// True when `length` bytes at `offset` lie inside `available` bytes.
bool Fits(size_t available, uint64_t offset, uint64_t length) {
    return offset <= available && length <= available - offset;
}

int64_t Sum(std::span<const int> values) {
    int64_t total = 0;
    for (int v : values)
        total += v;
    return total;
}

}  // namespace

// ---- TVMG_PTT_SRPT_Table ----

bool TVMG_PTT_SRPT_Table::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    if (!Fits(available, 0, 8)) {
        Detach();
        return false;
    }
    const int64_t computed = 12 * int64_t{LoadBE16(address)} + 8;
    if (computed > static_cast<int64_t>(available)) {
        Detach();
        return false;
    }
    if (GetEndAddress() >= computed)
        SetEndAddress(static_cast<uint32_t>(computed - 1));
    SetAttachedSize(int64_t{GetEndAddress()} + 1);
    return true;
}

void TVMG_PTT_SRPT_Table::Build(int titles) {
    SetSize(12 * titles + 8);
    SetTitleCount(titles);
    SetEndAddress(static_cast<uint32_t>(GetSize() - 1));
    for (int i = 0; i < titles; ++i) {
        SetAngleCount(i, 1);
        SetChapterCount(i, 1);
        SetVtsNumber(i, static_cast<uint8_t>(i + 1));
        SetVtsTitleNumber(i, 1);
    }
}

// ---- TVTS_PTT_SRPT_Table ----

bool TVTS_PTT_SRPT_Table::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    auto fail = [this] {
        Detach();
        return false;
    };
    if (!Fits(available, 0, 8))
        return fail();
    const uint64_t length = uint64_t{LoadBE32(address + 4)} + 1;
    const uint64_t titles = LoadBE16(address);
    const uint64_t list_start = 8 + 4 * titles;
    if (length > available || list_start > length)
        return fail();
    for (uint64_t t = 0; t < titles; ++t) {
        uint64_t offset = LoadBE32(address + 8 + 4 * t);
        if (offset < list_start || !Fits(length, offset, 4))
            return fail();
    }
    SetAttachedSize(static_cast<int64_t>(length));
    return true;
}

void TVTS_PTT_SRPT_Table::Build(int titles, int parts) {
    SetSize(4 * titles + 4 * parts + 8);
    SetTitleCount(titles);
    SetEndAddress(static_cast<uint32_t>(GetSize() - 1));
    if (titles > 0)
        SetTitleOffset(0, static_cast<uint32_t>(4 * titles + 8));
    for (int i = 0; i < parts; ++i) {
        SetPgcNumber(i, 1);
        SetProgramNumber(i, i + 1);
    }
}

// ---- TPGC_Table ----

int32_t TPGC_Table::Length(int programs, int cells, int commands) {
    int32_t length = kHeaderSize;
    if (commands > 0)
        length += 8 + 8 * commands;
    if (programs > 0)
        length += (programs + 1) & ~1;
    if (cells > 0)
        length += 28 * cells;
    return length;
}

bool TPGC_Table::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    auto fail = [this] {
        Detach();
        return false;
    };
    if (available < static_cast<size_t>(kHeaderSize))
        return fail();
    const int programs = address[2];
    const int cells = address[3];
    int commands = 0;
    if (size_t at = LoadBE16(address + 228)) {
        if (!Fits(available, at, 8))
            return fail();
        commands = LoadBE16(address + at) + LoadBE16(address + at + 2) + LoadBE16(address + at + 4);
        if (!Fits(available, at + 8, 8 * uint64_t(commands)))
            return fail();
    }
    size_t at = LoadBE16(address + 230);
    if (programs > 0 && at && !Fits(available, at, programs))
        return fail();
    at = LoadBE16(address + 232);
    if (cells > 0 && at && !Fits(available, at, 24 * cells))
        return fail();
    at = LoadBE16(address + 234);
    if (cells > 0 && at && !Fits(available, at, 4 * cells))
        return fail();
    const int32_t length = Length(programs, cells, commands);
    if (static_cast<size_t>(length) > available)
        return fail();
    SetAttachedSize(length, false);
    return true;
}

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
    SetCommandTableOffset(kHeaderSize);
    SetPreCommandCount(1);
    uint8_t jump[8];
    CmdJumpTT(jump, 1, 0, 0);
    SetPreCommand(0, jump);
    SetSizeField(Length(0, 0, 1));
}

double TPGC_Table::GetPlaybackDuration() const {
    const uint8_t* t = Field(4, 4);
    const double rate = (t[3] & 0x80) ? 30 : 25;
    return FromBcd(t[0]) / 24.0 + FromBcd(t[1]) / 1440.0 + FromBcd(t[2]) / 86400.0 +
           FromBcd(t[3] & 0x3F) / (86400.0 * rate);
}

size_t TPGC_Table::Index(int n, int count) {
    if (n < 0 || n >= count)
        throw EIfoError("PGC entry number out of range");
    return static_cast<size_t>(n);
}

void TPGC_Table::SetPaletteColor(int n, uint32_t color) {
    const double r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    // Halves round to even, as the colour tables of existing discs were made.
    double y = std::nearbyint((0.2989 * r + 0.5866 * g + 0.1145 * b) * 219 / 255 + 16);
    double cr = std::nearbyint((0.5 * r - 0.41869 * g - 0.08131 * b) * 223 / 255) + 128;
    double cb = std::nearbyint((-0.16874 * r - 0.33126 * g + 0.5 * b) * 223 / 255) + 128;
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
    const double g = 1.7047 * y - 0.1952 * b - 0.5647 * r;
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
    };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

size_t TPGC_Table::Commands() const {
    const int at = GetCommandTableOffset();
    if (at == 0)
        throw EIfoError("The PGC has no command table");
    return static_cast<size_t>(at);
}

void TPGC_Table::WriteCommandEndByte() {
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
    SetByte(static_cast<size_t>(GetProgramMapOffset()) + Index(program, GetProgramCount()),
            static_cast<uint8_t>(cell));
}

int TPGC_Table::GetProgramEntryCell(int program) const {
    return GetByte(static_cast<size_t>(GetProgramMapOffset()) + Index(program, GetProgramCount()));
}

size_t TPGC_Table::Playback(int cell) const {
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

TPGC_Table* TPgcListTable::AddPgc(size_t offset) {
    if (IsEmpty() || offset >= Limit())
        return nullptr;
    auto pgc = std::make_unique<TPGC_Table>(Owner());
    pgc->SetFrameRate(FrameRate());
    if (!pgc->Attach(GetData() + offset, Limit() - offset))
        return nullptr;
    pgc_list_.push_back(std::move(pgc));
    return pgc_list_.back().get();
}

bool TTitle_Program_Chain_Table::Attach(uint8_t* address, size_t available) {
    pgc_list_.clear();
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    auto fail = [this] {
        pgc_list_.clear();
        Detach();
        return false;
    };
    if (!Fits(available, 0, 8))
        return fail();
    const int count = LoadBE16(address);
    if (!Fits(available, 8, 8 * uint64_t(count)))
        return fail();
    int64_t computed = 8 * int64_t{count} + 8;
    for (int p = 0; p < count; ++p) {
        TPGC_Table* pgc = AddPgc(GetPgcOffset(p));
        if (!pgc)
            return fail();
        computed += pgc->GetSize();
    }
    if (computed > static_cast<int64_t>(available))
        return fail();
    if (GetEndAddress() >= computed)
        SetEndAddress(static_cast<uint32_t>(computed - 1));
    SetAttachedSize(int64_t{GetEndAddress()} + 1);
    return true;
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
    SetSize(static_cast<int32_t>(size));
    SetPgcCount(static_cast<int>(count));
    SetEndAddress(static_cast<uint32_t>(size - 1));
    uint32_t at = 8 * static_cast<uint32_t>(count) + 8;
    for (size_t p = 0; p < count; ++p) {
        const int i = static_cast<int>(p);
        SetPgcCategory(i, p == 0 ? 0x81000000u : static_cast<uint32_t>(p + 1) << 24);
        SetPgcOffset(i, at);
        AddPgc(at)->Layout(programs[p], cells[p], commands[p]);
        at += static_cast<uint32_t>(TPGC_Table::Length(programs[p], cells[p], commands[p]));
    }
}

bool TMenu_Program_Chain_Table::Attach(uint8_t* address, size_t available) {
    pgc_list_.clear();
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    auto fail = [this] {
        pgc_list_.clear();
        Detach();
        return false;
    };
    if (!Fits(available, 0, 8))
        return fail();
    const int units = LoadBE16(address);
    if (!Fits(available, 8, 8 * uint64_t(units)))
        return fail();
    int64_t computed = 8 * int64_t{units} + 8;
    std::set<size_t> seen;
    for (int u = 0; u < units; ++u) {
        const size_t unit = GetLuOffset(u);
        if (!Fits(available, unit, 8))
            return fail();
        const int pgcs = LoadBE16(address + unit);
        if (!Fits(available, unit + 8, 8 * uint64_t(pgcs)))
            return fail();
        computed += 8 * int64_t{pgcs} + 8;
        for (int p = 0; p < pgcs; ++p) {
            const uint64_t at = unit + uint64_t{GetPgcOffset(u, p)};
            TPGC_Table* pgc = at < available ? AddPgc(static_cast<size_t>(at)) : nullptr;
            if (!pgc)
                return fail();
            // Two search pointers to one PGC list it twice but count it once.
            if (seen.insert(static_cast<size_t>(at)).second)
                computed += pgc->GetSize();
        }
    }
    if (computed > static_cast<int64_t>(available))
        return fail();
    if (GetEndAddress() >= computed)
        SetEndAddress(static_cast<uint32_t>(computed - 1));
    SetAttachedSize(int64_t{GetEndAddress()} + 1);
    return true;
}

void TMenu_Program_Chain_Table::Build(std::span<const int> pgcs_per_unit,
                                      std::span<const int> programs, std::span<const int> cells,
                                      std::span<const int> commands) {
    const size_t total = static_cast<size_t>(Sum(pgcs_per_unit));
    if (programs.size() != total || cells.size() != total || commands.size() != total)
        throw EIfoError("PGC shape lists differ in length");
    pgc_list_.clear();
    const size_t units = pgcs_per_unit.size();
    int64_t size = 8 * int64_t(units) + 8;
    for (size_t u = 0; u < units; ++u)
        size += 8 * int64_t{pgcs_per_unit[u]} + 8;
    for (size_t k = 0; k < total; ++k)
        size += TPGC_Table::Length(programs[k], cells[k], commands[k]);
    SetSize(static_cast<int32_t>(size));
    SetLuCount(static_cast<int>(units));
    SetEndAddress(static_cast<uint32_t>(size - 1));
    uint32_t unit_at = 8 * static_cast<uint32_t>(units) + 8;
    size_t k = 0;
    for (size_t uu = 0; uu < units; ++uu) {
        const int u = static_cast<int>(uu);
        const int pgcs = pgcs_per_unit[uu];
        SetLuLanguage(u, "en");
        SetLuMenuExistence(u, 0x80);
        SetLuOffset(u, unit_at);
        SetLuPgcCount(u, pgcs);
        uint32_t pgc_at = 8 * static_cast<uint32_t>(pgcs) + 8;
        for (int p = 0; p < pgcs; ++p, ++k) {
            SetPgcCategory(u, p, p == 0 ? 0x83 : 0);
            SetPgcOffset(u, p, pgc_at);
            AddPgc(unit_at + pgc_at)->Layout(programs[k], cells[k], commands[k]);
            pgc_at += static_cast<uint32_t>(TPGC_Table::Length(programs[k], cells[k], commands[k]));
        }
        SetLuEndAddress(u, pgc_at - 1);
        unit_at += pgc_at;
    }
}

TPGC_Table& TMenu_Program_Chain_Table::GetPgc(int unit, int p) const {
    int index = p;
    for (int u = 0; u < unit; ++u)
        index += GetLuPgcCount(u);
    return GetPgcByIndex(index);
}

// ---- TTime_Map ----

bool TTime_Map::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    auto fail = [this] {
        Detach();
        return false;
    };
    if (!Fits(available, 0, 8))
        return fail();
    const int maps = LoadBE16(address);
    if (!Fits(available, 8, 4 * uint64_t(maps)))
        return fail();
    int64_t computed = 8 + 4 * int64_t{maps};
    for (int m = 0; m < maps; ++m) {
        const uint64_t at = GetMapOffset(m);
        if (!Fits(available, at, 4))
            return fail();
        const uint64_t entries = LoadBE16(address + at + 2);
        if (!Fits(available, at + 4, 4 * entries))
            return fail();
        computed += static_cast<int64_t>(4 * entries + 4);
    }
    if (computed > static_cast<int64_t>(available))
        return fail();
    if (GetEndAddress() >= computed)
        SetEndAddress(static_cast<uint32_t>(computed - 1));
    SetAttachedSize(int64_t{GetEndAddress()} + 1);
    return true;
}

void TTime_Map::Build(std::span<const int> entry_counts) {
    const auto maps = static_cast<uint32_t>(entry_counts.size());
    int64_t size = 8 + 4 * int64_t{maps};
    for (int e : entry_counts)
        size += 4 * int64_t{e} + 4;
    SetSize(static_cast<int32_t>(size));
    SetBE16(0, maps);
    SetEndAddress(static_cast<uint32_t>(size - 1));
    uint32_t at = 8 + 4 * maps;
    for (uint32_t m = 0; m < maps; ++m) {
        SetBE32(8 + 4 * m, at);
        SetBE16(at + 2, static_cast<uint32_t>(entry_counts[m]));
        at += 4 * static_cast<uint32_t>(entry_counts[m]) + 4;
    }
}

// ---- TVMG_VTS_ATRT_Table ----

bool TVMG_VTS_ATRT_Table::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    auto fail = [this] {
        Detach();
        return false;
    };
    if (!Fits(available, 0, 8))
        return fail();
    const uint64_t length = uint64_t{GetEndAddress()} + 1;
    const int count = GetCount();
    if (length > available || !Fits(length, 8, 4 * uint64_t(count)))
        return fail();
    for (int v = 0; v < count; ++v) {
        const uint64_t at = GetVtsAttrOffset(v);
        if (!Fits(length, at, 8) || !Fits(length, at, uint64_t{LoadBE32(address + at)} + 1))
            return fail();
    }
    SetAttachedSize(static_cast<int64_t>(length));
    return true;
}

void TVMG_VTS_ATRT_Table::Build(std::span<const TIfo* const> title_sets) {
    const auto count = static_cast<uint32_t>(title_sets.size());
    SetSize(static_cast<int32_t>(780 * count + 8));
    SetCount(static_cast<int>(count));
    SetEndAddress(static_cast<uint32_t>(GetSize() - 1));
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t at = 4 * count + kRecordSize * v + 8;
        SetVtsAttrOffset(static_cast<int>(v), at);
        SetBE32(at, kRecordSize - 1);
        std::memcpy(Field(at + 4, 4), title_sets[v]->Field(0x22, 4), 4);
        std::memcpy(Field(at + 8, 768), title_sets[v]->Field(0x100, 768), 768);
    }
}

// ---- TCell_Address_Table ----

bool TCell_Address_Table::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    const uint64_t length = Fits(available, 0, 8) ? uint64_t{LoadBE32(address + 4)} + 1 : 0;
    if (length < 8 || length > available) {
        Detach();
        return false;
    }
    SetAttachedSize(static_cast<int64_t>(length));
    return true;
}

void TCell_Address_Table::Build(int entries) {
    SetSize(12 * entries + 8);
    SetEndAddress(static_cast<uint32_t>(GetSize() - 1));
}

int TCell_Address_Table::GetEntryCount() const {
    if (IsEmpty())
        return 0;
    return static_cast<int>((int64_t{GetEndAddress()} + 1 - 8) / 12);
}

// ---- TVOBU_Address_Map ----

bool TVOBU_Address_Map::Attach(uint8_t* address, size_t available) {
    TIfoPart::Attach(address, available);
    if (!address)
        return true;
    const uint64_t length = Fits(available, 0, 4) ? uint64_t{LoadBE32(address)} + 1 : 0;
    if (length < 4 || length > available) {
        Detach();
        return false;
    }
    SetAttachedSize(static_cast<int64_t>(length));
    return true;
}

void TVOBU_Address_Map::Build(int entries) {
    SetSize(4 * entries + 4);
    SetEndAddress(static_cast<uint32_t>(GetSize() - 1));
}

int TVOBU_Address_Map::GetCount() const {
    if (IsEmpty())
        return 0;
    return static_cast<int>((int64_t{GetEndAddress()} + 1) / 4 - 1);
}

}  // namespace arv
