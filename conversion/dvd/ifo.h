#pragma once
// A DVD-Video information file (VIDEO_TS.IFO or VTS_nn_0.IFO, and their BUP
// copies) as one byte buffer with its management-table fields and its tables.

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "conversion/dvd/ifo_part.h"
#include "conversion/dvd/ifo_tables.h"
#include "conversion/dvd/ifo_video_attributes.h"

namespace arv {

class TIfo : public TIfoPart {
  public:
    // Larger IFO files do not occur on discs; refusing them keeps a damaged or
    // foreign file from being read whole into memory.
    static constexpr int64_t kMaxIfoSize = 16 * 1024 * 1024;

    TIfo();

    // Opens the file (its name matched ignoring case when the exact name is
    // missing, as on copied discs), takes the title set number from the "nn" of
    // VTS_nn_0.IFO, and loads it. Raises the file stream's errors.
    int64_t LoadFromFile(const std::filesystem::path& file_name);
    // Creates or empties the file and writes the buffer.
    void SaveToFile(const std::filesystem::path& file_name);

    // Reads the stream from its position to its end and attaches the tables.
    // Returns the bytes read, or 0 when a table could not be attached (LoadError).
    int64_t LoadFromStream(TStream& stream) override;
    void SetFrameRate(int rate) override;

    bool IsValid() const;
    bool IsVts() const;
    bool LoadError() const { return load_error_; }
    // Why the last load failed, in English; empty after a good load.
    const std::string& LoadErrorText() const { return load_error_text_; }
    int TitleSetNumber() const { return title_set_number_; }
    void SetTitleSetNumber(int n) { title_set_number_ = n; }
    const std::filesystem::path& FileName() const { return file_name_; }

    // Assemble a new file from stand-alone tables; any may be null.
    void BuildVts(const TVTS_PTT_SRPT_Table* ptt_srpt, const TTitle_Program_Chain_Table* pgcit,
                  const TVOBU_Address_Map* title_vobu_admap,
                  const TCell_Address_Table* title_cell_adt,
                  const TVOBU_Address_Map* menu_vobu_admap,
                  const TCell_Address_Table* menu_cell_adt, const TTime_Map* time_map,
                  const TMenu_Program_Chain_Table* menu_pgci_ut);
    void BuildVmg(const TVMG_PTT_SRPT_Table* tt_srpt, const TVMG_VTS_ATRT_Table* vts_atrt,
                  const TMenu_Program_Chain_Table* menu_pgci_ut,
                  const TVOBU_Address_Map* menu_vobu_admap,
                  const TCell_Address_Table* menu_cell_adt);

    // A playing time estimated from the VOBU count, as a fraction of a day.
    double GetEstimatedDuration() const;

    // Management table fields.
    void SetIdentifier(bool is_vts);
    uint32_t GetSetLastSector() const { return GetBE32(0x0C); }
    void SetSetLastSector(uint32_t v) { SetBE32(0x0C, v); }
    uint32_t GetIfoLastSector() const { return GetBE32(0x1C); }
    void SetIfoLastSector(uint32_t v) { SetBE32(0x1C, v); }
    void SetRegionMask(uint8_t v) { SetByte(0x23, v); }
    void SetVolumeCount(int n) { SetBE16(0x26, static_cast<uint32_t>(n)); }
    void SetVolumeNumber(int n) { SetBE16(0x28, static_cast<uint32_t>(n)); }
    void SetDiscSide(uint8_t v) { SetByte(0x2A, v); }
    int GetTitleSetCount() const { return GetBE16(0x3E); }
    void SetTitleSetCount(int n) { SetBE16(0x3E, static_cast<uint32_t>(n)); }
    void SetProviderId(std::string_view id);
    void SetMatLastByte(uint32_t v) { SetBE32(0x80, v); }
    uint32_t GetFirstPlayPgcOffset() const { return GetBE32(0x84); }
    void SetFirstPlayPgcOffset(uint32_t v) { SetBE32(0x84, v); }
    uint32_t GetMenuVobsSector() const { return GetBE32(0xC0); }
    void SetMenuVobsSector(uint32_t v) { SetBE32(0xC0, v); }
    uint32_t GetTtSrptOrVobsSector() const { return GetBE32(0xC4); }
    void SetTtSrptOrVobsSector(uint32_t v) { SetBE32(0xC4, v); }
    uint32_t GetPgciUtOrPttSrptSector() const { return GetBE32(0xC8); }
    void SetPgciUtOrPttSrptSector(uint32_t v) { SetBE32(0xC8, v); }
    uint32_t GetPtlMaitOrPgcitSector() const { return GetBE32(0xCC); }
    void SetPtlMaitOrPgcitSector(uint32_t v) { SetBE32(0xCC, v); }
    uint32_t GetVtsAtrtOrMenuPgciUtSector() const { return GetBE32(0xD0); }
    void SetVtsAtrtOrMenuPgciUtSector(uint32_t v) { SetBE32(0xD0, v); }
    uint32_t GetTxtdtOrTmaptSector() const { return GetBE32(0xD4); }
    void SetTxtdtOrTmaptSector(uint32_t v) { SetBE32(0xD4, v); }
    uint32_t GetMenuCellAdtSector() const { return GetBE32(0xD8); }
    void SetMenuCellAdtSector(uint32_t v) { SetBE32(0xD8, v); }
    uint32_t GetMenuVobuAdmapSector() const { return GetBE32(0xDC); }
    void SetMenuVobuAdmapSector(uint32_t v) { SetBE32(0xDC, v); }
    uint32_t GetTitleCellAdtSector() const { return GetBE32(0xE0); }
    void SetTitleCellAdtSector(uint32_t v) { SetBE32(0xE0, v); }
    uint32_t GetTitleVobuAdmapSector() const { return GetBE32(0xE4); }
    void SetTitleVobuAdmapSector(uint32_t v) { SetBE32(0xE4, v); }

    // The 18 parts.
    TPGC_Table& FirstPlayPgc() { return first_play_pgc_; }
    TVMG_PTT_SRPT_Table& VmgTtSrpt() { return vmg_tt_srpt_; }
    TMenu_Program_Chain_Table& VmgMenuPgciUt() { return vmg_menu_pgci_ut_; }
    TVMG_PTL_MAIT_Table& VmgPtlMait() { return vmg_ptl_mait_; }
    TVMG_VTS_ATRT_Table& VmgVtsAtrt() { return vmg_vts_atrt_; }
    TVMG_TXTDT_MG_Table& VmgTxtdtMg() { return vmg_txtdt_mg_; }
    TCell_Address_Table& VmgMenuCellAdt() { return vmg_menu_cell_adt_; }
    TVOBU_Address_Map& VmgMenuVobuAdmap() { return vmg_menu_vobu_admap_; }
    TIFOVideoAttributes& MenuAttributes() { return menu_attributes_; }
    TVTS_PTT_SRPT_Table& VtsPttSrpt() { return vts_ptt_srpt_; }
    TTitle_Program_Chain_Table& VtsPgcit() { return vts_pgcit_; }
    TMenu_Program_Chain_Table& VtsMenuPgciUt() { return vts_menu_pgci_ut_; }
    TTime_Map& VtsTimeMap() { return vts_time_map_; }
    TCell_Address_Table& VtsMenuCellAdt() { return vts_menu_cell_adt_; }
    TVOBU_Address_Map& VtsMenuVobuAdmap() { return vts_menu_vobu_admap_; }
    TCell_Address_Table& VtsCellAdt() { return vts_cell_adt_; }
    TVOBU_Address_Map& VtsVobuAdmap() { return vts_vobu_admap_; }
    TIFOVideoAttributes& TitleAttributes() { return title_attributes_; }
    // For IFOs loaded from a stream: the name they are known by.
    void SetFileName(std::filesystem::path name) { file_name_ = std::move(name); }

  protected:
  private:
    bool Fail(std::string text);
    void DetachParts();
    struct TPlacement {
        size_t field;  // management-table field that receives the table's sector
        const TIfoPart* table;
    };
    // A new buffer: management table, then the given tables sector by sector in order.
    void LayOutTables(bool is_vts, std::initializer_list<TPlacement> tables);
    void CopyTableToSector(uint32_t sector, const TIfoPart* table);
    uint32_t PlaceTable(uint32_t& position, const TIfoPart* table);

    // In creation order.
    TPGC_Table first_play_pgc_{this};
    TVMG_PTT_SRPT_Table vmg_tt_srpt_{this};
    TMenu_Program_Chain_Table vmg_menu_pgci_ut_{this};
    TVMG_PTL_MAIT_Table vmg_ptl_mait_{this};
    TVMG_VTS_ATRT_Table vmg_vts_atrt_{this};
    TVMG_TXTDT_MG_Table vmg_txtdt_mg_{this};
    TCell_Address_Table vmg_menu_cell_adt_{this};
    TVOBU_Address_Map vmg_menu_vobu_admap_{this};
    TIFOVideoAttributes menu_attributes_{this};
    TVTS_PTT_SRPT_Table vts_ptt_srpt_{this};
    TTitle_Program_Chain_Table vts_pgcit_{this};
    TMenu_Program_Chain_Table vts_menu_pgci_ut_{this};
    TTime_Map vts_time_map_{this};
    TCell_Address_Table vts_menu_cell_adt_{this};
    TVOBU_Address_Map vts_menu_vobu_admap_{this};
    TCell_Address_Table vts_cell_adt_{this};
    TVOBU_Address_Map vts_vobu_admap_{this};
    TIFOVideoAttributes title_attributes_{this};
    std::array<TIfoPart*, 18> parts_;

    std::filesystem::path file_name_;
    int title_set_number_ = 0;
    bool load_error_ = false;
    std::string load_error_text_;
};

}  // namespace arv
