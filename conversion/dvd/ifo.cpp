// A DVD-Video information file as one byte buffer with its fields and tables.

#include "conversion/dvd/ifo.h"

#include <cstring>

#include "core/format.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"
#include "core/wfile_stream.h"

namespace arv {

namespace {
constexpr std::string_view kVmgId = "DVDVIDEO-VMG";
constexpr std::string_view kVtsId = "DVDVIDEO-VTS";

// True only for a table that is present and not empty.
bool Given(const TIfoPart* table) {
    return table && !table->IsEmpty();
}
// The table's size rounded up to whole sectors.
uint32_t RoundedSize(const TIfoPart* table) {
    return AlignUp(static_cast<uint32_t>(table->GetSize()), kDvdSectorSize);
}
}  // namespace

// parts_ points at all 18 tables, so SetFrameRate and DetachParts reach each one.
TIfo::TIfo()
    : parts_{&first_play_pgc_,  &vmg_tt_srpt_,       &vmg_menu_pgci_ut_,    &vmg_ptl_mait_,
             &vmg_vts_atrt_,    &vmg_txtdt_mg_,      &vmg_menu_cell_adt_,   &vmg_menu_vobu_admap_,
             &menu_attributes_, &vts_ptt_srpt_,      &vts_pgcit_,           &vts_menu_pgci_ut_,
             &vts_time_map_,    &vts_menu_cell_adt_, &vts_menu_vobu_admap_, &vts_cell_adt_,
             &vts_vobu_admap_,  &title_attributes_} {}

void TIfo::SetFrameRate(int rate) {
    TIfoPart::SetFrameRate(rate);
    for (TIfoPart* part : parts_)
        part->SetFrameRate(rate);
}

void TIfo::DetachParts() {
    for (TIfoPart* part : parts_)
        part->Detach();
}

// Returns false so callers can return or assign its result directly.
bool TIfo::Fail(std::string text) {
    load_error_ = true;
    load_error_text_ = std::move(text);
    return false;
}

bool TIfo::IsValid() const {
    // Needs no load error, at least one full sector, a zero byte at 0x20, and one of the two
    // 12-byte identifiers at the start.
    if (load_error_ || IsEmpty() || GetSize() < kDvdSectorSize || GetByte(0x20) != 0)
        return false;
    std::string_view id(reinterpret_cast<const char*>(GetData()), 12);
    return id == kVmgId || id == kVtsId;
}

bool TIfo::IsVts() const {
    return !IsEmpty() && GetSize() >= 12 &&
           std::string_view(reinterpret_cast<const char*>(GetData()), 12) == kVtsId;
}

int64_t TIfo::LoadFromStream(TStream& stream) {
    load_error_ = false;
    load_error_text_.clear();
    DetachParts();
    // Takes everything from the stream's current position to its end.
    const int64_t size = stream.Size() - stream.Position();
    if (size > kMaxIfoSize) {
        SetSize(0);
        Fail(Format("The IFO file is too large (%d bytes)", {static_cast<long long>(size)}));
        return 0;
    }
    SetSize(0);
    SetSize(static_cast<int32_t>(std::max<int64_t>(size, 0)));
    if (size > 0)
        stream.ReadBuffer(std::span<uint8_t>(GetData(), static_cast<size_t>(size)));
    // An unrecognised file returns its size with no tables attached. Only the error text marks it;
    // load_error_ stays false.
    if (!IsValid()) {
        load_error_text_ = "Not a DVD-Video IFO file";
        return GetSize();
    }

    struct Placed {
        TIfoPart* part;
        size_t field;
        const char* name;
    };
    auto attach = [this](std::initializer_list<Placed> list) {
        for (const Placed& p : list) {
            // The field holds a sector number, which becomes a byte offset; for example, 3 becomes
            // 3 × kDvdSectorSize.
            const int64_t offset = int64_t{GetBE32(p.field)} * kDvdSectorSize;
            // Stops at the first table that fails, so later tables in the list are not attached.
            if (!p.part->AttachToParent(offset))
                return Fail(Format("The %s table of the IFO is damaged or lies outside the file",
                                   {p.name}));
        }
        return true;
    };

    bool ok;
    if (IsVts()) {
        menu_attributes_.AttachToParent(0x100);
        title_attributes_.AttachToParent(0x200);
        // Video standard 1 selects 25 frames per second; any other value selects 30.
        SetFrameRate(title_attributes_.GetVideoStandard() == 1 ? 25 : 30);
        ok = attach({{&vts_ptt_srpt_, 0xC8, "VTS_PTT_SRPT"},
                     {&vts_pgcit_, 0xCC, "VTS_PGCIT"},
                     {&vts_menu_pgci_ut_, 0xD0, "VTSM_PGCI_UT"},
                     {&vts_time_map_, 0xD4, "VTS_TMAPT"},
                     {&vts_menu_cell_adt_, 0xD8, "VTSM_C_ADT"},
                     {&vts_menu_vobu_admap_, 0xDC, "VTSM_VOBU_ADMAP"},
                     {&vts_cell_adt_, 0xE0, "VTS_C_ADT"},
                     {&vts_vobu_admap_, 0xE4, "VTS_VOBU_ADMAP"}});
    } else {
        menu_attributes_.AttachToParent(0x100);
        SetFrameRate(menu_attributes_.GetVideoStandard() == 1 ? 25 : 30);
        title_attributes_.Detach();
        ok = attach({{&vmg_tt_srpt_, 0xC4, "TT_SRPT"}});
        // The first-play PGC is found by a byte offset rather than a sector.
        if (ok && !first_play_pgc_.AttachToParent(GetFirstPlayPgcOffset()))
            ok = Fail("The first-play PGC of the IFO is damaged or lies outside the file");
        // Skipped once an earlier step has failed, so the first error text is kept.
        ok = ok && attach({{&vmg_menu_pgci_ut_, 0xC8, "VMGM_PGCI_UT"},
                           {&vmg_ptl_mait_, 0xCC, "PTL_MAIT"},
                           {&vmg_vts_atrt_, 0xD0, "VTS_ATRT"},
                           {&vmg_txtdt_mg_, 0xD4, "TXTDT_MG"},
                           {&vmg_menu_cell_adt_, 0xD8, "VMGM_C_ADT"},
                           {&vmg_menu_vobu_admap_, 0xDC, "VMGM_VOBU_ADMAP"}});
    }
    return ok ? GetSize() : 0;
}

void TIfo::SetIdentifier(bool is_vts) {
    std::memcpy(Field(0, 12), (is_vts ? kVtsId : kVmgId).data(), 12);
}

void TIfo::SetProviderId(std::string_view id) {
    uint8_t* p = Field(0x40, 32);
    std::memset(p, 0, 32);
    std::memcpy(p, id.data(), std::min<size_t>(id.size(), 32));
}

// Returns the sector at position and advances position by the table's rounded size. An absent
// table gets 0 and takes no room. For example, a 3000-byte table at 2048 gets sector 1 and moves
// position to 6144.
uint32_t TIfo::PlaceTable(uint32_t& position, const TIfoPart* table) {
    if (!Given(table))
        return 0;
    const uint32_t sector = position / kDvdSectorSize;
    position += RoundedSize(table);
    return sector;
}

void TIfo::CopyTableToSector(uint32_t sector, const TIfoPart* table) {
    // Sector 0 means PlaceTable left the table out.
    if (!Given(table) || sector == 0)
        return;
    const int64_t start = int64_t{sector} * kDvdSectorSize;
    if (start >= GetSize())
        return;
    // Copying and padding are clipped to the buffer's size.
    const size_t room = static_cast<size_t>(GetSize() - start);
    const size_t length = std::min<size_t>(static_cast<size_t>(table->GetSize()), room);
    std::memcpy(GetData() + start, table->GetData(), length);
    const size_t padded = std::min<size_t>(RoundedSize(table), room);
    std::memset(GetData() + start + length, 0, padded - length);
}

// Works in two passes. The first pass gives each table its sector and works out the total size, so
// the buffer is sized once. The second pass copies the tables in. Sector 0 always holds the
// management table.
void TIfo::LayOutTables(bool is_vts, std::initializer_list<TPlacement> tables) {
    DetachParts();
    load_error_ = false;
    load_error_text_.clear();
    SetSize(0);
    SetSize(kDvdSectorSize);
    SetIdentifier(is_vts);
    uint32_t position = kDvdSectorSize;
    for (const TPlacement& t : tables)
        SetBE32(t.field, PlaceTable(position, t.table));
    SetSize(static_cast<int32_t>(position));
    // The IFO's last sector is the index of its final sector, one less than the sector count.
    SetIfoLastSector(position / kDvdSectorSize - 1);
    SetByte(0x21, 0x11);
    for (const TPlacement& t : tables)
        CopyTableToSector(GetBE32(t.field), t.table);
    menu_attributes_.AttachToParent(0x100);
}

void TIfo::BuildVts(const TVTS_PTT_SRPT_Table* ptt_srpt, const TTitle_Program_Chain_Table* pgcit,
                    const TVOBU_Address_Map* title_vobu_admap,
                    const TCell_Address_Table* title_cell_adt,
                    const TVOBU_Address_Map* menu_vobu_admap,
                    const TCell_Address_Table* menu_cell_adt, const TTime_Map* time_map,
                    const TMenu_Program_Chain_Table* menu_pgci_ut) {
    LayOutTables(true, {{0xC8, ptt_srpt},
                        {0xCC, pgcit},
                        {0xD0, menu_pgci_ut},
                        {0xD4, time_map},
                        {0xD8, menu_cell_adt},
                        {0xDC, menu_vobu_admap},
                        {0xE0, title_cell_adt},
                        {0xE4, title_vobu_admap}});
    // The management table fills exactly the first sector.
    SetMatLastByte(2047);
    title_attributes_.AttachToParent(0x200);
}

void TIfo::BuildVmg(const TVMG_PTT_SRPT_Table* tt_srpt, const TVMG_VTS_ATRT_Table* vts_atrt,
                    const TMenu_Program_Chain_Table* menu_pgci_ut,
                    const TVOBU_Address_Map* menu_vobu_admap,
                    const TCell_Address_Table* menu_cell_adt) {
    // The parental management and text data tables are never written.
    LayOutTables(false, {{0xC4, tt_srpt},
                         {0xC8, menu_pgci_ut},
                         {0xD0, vts_atrt},
                         {0xD8, menu_cell_adt},
                         {0xDC, menu_vobu_admap}});
    SetRegionMask(0x40);
    SetVolumeCount(1);
    SetVolumeNumber(1);
    SetDiscSide(1);
    SetTitleSetCount(1);
    SetProviderId("ARV SOFTWARE");

    // The first-play PGC lives inside sector 0 at byte 1024, and the management table's last byte
    // is extended to cover it.
    SetFirstPlayPgcOffset(1024);
    first_play_pgc_.SetFrameRate(FrameRate());
    first_play_pgc_.AttachToParent(1024);
    first_play_pgc_.BuildFirstPlay();
    SetMatLastByte(1024 + static_cast<uint32_t>(first_play_pgc_.GetSize()) - 1);
}

int64_t TIfo::LoadFromFile(const std::filesystem::path& file_name) {
    std::filesystem::path name = file_name;
    if (!WideFileExists(name)) {
        // Falls back to a name that matches ignoring case; if none is found, the original name is
        // opened.
        if (auto found = ResolveNameIgnoringCase(name.parent_path(), name.filename().string()))
            name = *found;
    }
    TWFileStream stream(name, fmOpenRead | fmShareDenyWrite);
    file_name_ = name;
    const std::string base = name.filename().string();
    title_set_number_ = 0;
    // Reads the two characters 8th and 7th from the end. For "VTS_05_0.IFO" these are '0' and '5',
    // giving 5. For "VIDEO_TS.IFO" they are not digits, so the number stays 0.
    if (base.size() >= 8) {
        const char hi = base[base.size() - 8], lo = base[base.size() - 7];
        if (hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9')
            title_set_number_ = (hi - '0') * 10 + (lo - '0');
    }
    return LoadFromStream(stream);
}

void TIfo::SaveToFile(const std::filesystem::path& file_name) {
    TWFileStream stream(file_name, fmCreate);
    file_name_ = file_name;
    SaveToStream(stream);
}

double TIfo::GetEstimatedDuration() const {
    const bool vts = IsVts();
    const TVOBU_Address_Map& map = vts ? vts_vobu_admap_ : vmg_menu_vobu_admap_;
    const TIFOVideoAttributes& attributes = vts ? title_attributes_ : menu_attributes_;
    const double vobus = map.GetCount();
    const bool pal = !attributes.IsEmpty() && attributes.GetVideoStandard() == 1;
    // Assumes 12 frames per VOBU at 25 fps (0.48 s) or 15 frames at 29.97 fps. For example, 1000
    // PAL VOBUs give 480 s, or about 0.00556 of a day.
    const double seconds = pal ? vobus * 12 / 25 : vobus * 15 / 29.97;
    return seconds / 86400.0;
}

}  // namespace arv
