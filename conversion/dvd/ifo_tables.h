#pragma once
// One class per IFO table: its byte layout, an empty table of a given shape
// (Build), its fields, and on Attach its own length worked out from its header.
// Attach checks every count and offset against the bytes it may read and
// answers false (the table stays empty) when the table does not fit.

#include <memory>
#include <span>
#include <vector>

#include "conversion/dvd/ifo_part.h"

namespace arv {

// Title search pointer table TT_SRPT of the video manager.
class TVMG_PTT_SRPT_Table : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
    // n titles, one per title set: 1 angle, 1 chapter, title set i + 1, title 1.
    void Build(int titles);

    int GetTitleCount() const { return GetBE16(0); }
    void SetTitleCount(int n) { SetBE16(0, static_cast<uint32_t>(n)); }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }
    void SetTitleType(int n, uint8_t v) { SetByte(Entry(n), v); }
    void SetAngleCount(int n, uint8_t v) { SetByte(Entry(n) + 1, v); }
    int GetChapterCount(int n) const { return GetBE16(Entry(n) + 2); }
    void SetChapterCount(int n, int v) { SetBE16(Entry(n) + 2, static_cast<uint32_t>(v)); }
    int GetVtsNumber(int n) const { return GetByte(Entry(n) + 6); }
    void SetVtsNumber(int n, uint8_t v) { SetByte(Entry(n) + 6, v); }
    int GetVtsTitleNumber(int n) const { return GetByte(Entry(n) + 7); }
    void SetVtsTitleNumber(int n, uint8_t v) { SetByte(Entry(n) + 7, v); }
    uint32_t GetVtsStartSector(int n) const { return GetBE32(Entry(n) + 8); }
    void SetVtsStartSector(int n, uint32_t v) { SetBE32(Entry(n) + 8, v); }

  private:
    static size_t Entry(int n) { return 8 + 12 * static_cast<size_t>(n); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// Part-of-title search table of a title set.
class TVTS_PTT_SRPT_Table : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
    // All parts belong to the first title: part i = PGC 1, program i + 1.
    void Build(int titles, int parts);

    int GetTitleCount() const { return GetBE16(0); }
    void SetTitleCount(int n) { SetBE16(0, static_cast<uint32_t>(n)); }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }
    uint32_t GetTitleOffset(int t) const { return GetBE32(8 + 4 * static_cast<size_t>(t)); }
    void SetTitleOffset(int t, uint32_t v) { SetBE32(8 + 4 * static_cast<size_t>(t), v); }
    // Part i of the first title's list.
    void SetPgcNumber(int part, int pgc) { SetBE16(Part(part), static_cast<uint32_t>(pgc)); }
    int GetPgcNumber(int part) const { return GetBE16(Part(part)); }
    void SetProgramNumber(int part, int p) { SetBE16(Part(part) + 2, static_cast<uint32_t>(p)); }
    int GetProgramNumber(int part) const { return GetBE16(Part(part) + 2); }

  private:
    size_t Part(int part) const {
        return 8 + 4 * static_cast<size_t>(GetTitleCount()) + 4 * static_cast<size_t>(part);
    }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// One program chain. Never rounded to a sector: it lives inside a PGC table.
class TPGC_Table : public TIfoPart {
  public:
    static constexpr int kHeaderSize = 236;

    using TIfoPart::TIfoPart;
    // Byte length of a PGC of that shape, as the PGC-table builders lay it out.
    static int32_t Length(int programs, int cells, int commands);
    // Writes the counts and places the command table, program map, cell playback
    // and cell position tables one after another from byte 236 (offset 0 when empty).
    void Layout(int programs, int cells, int commands);
    // The first-play PGC: one pre-command, jump to title 1.
    void BuildFirstPlay();

    int GetProgramCount() const { return GetByte(2); }
    void SetProgramCount(int n) { SetByte(2, static_cast<uint8_t>(n)); }
    int GetCellCount() const { return GetByte(3); }
    void SetCellCount(int n) { SetByte(3, static_cast<uint8_t>(n)); }
    void SetPlaybackTime(uint32_t frames) { SetBcdTime(4, frames); }
    // The playback time as a fraction of a day.
    double GetPlaybackDuration() const;
    void SetProhibitedOps(uint32_t ops) { SetBE32(8, ops); }
    uint16_t GetAudioControl(int n) const { return GetBE16(12 + 2 * Index(n, 8)); }
    void SetAudioControl(int n, uint16_t v) { SetBE16(12 + 2 * Index(n, 8), v); }
    uint32_t GetSubpictureControl() const { return GetBE32(28); }
    void SetSubpictureControl(int n, uint32_t v) { SetBE32(28 + 4 * Index(n, 32), v); }
    // Colour n from 0x00BBGGRR (red in the low byte); read back as 0x00RRGGBB.
    void SetPaletteColor(int n, uint32_t color);
    uint32_t GetPaletteColor(int n) const;

    int GetCommandTableOffset() const { return GetBE16(228); }
    void SetCommandTableOffset(int v) { SetBE16(228, static_cast<uint32_t>(v)); }
    int GetProgramMapOffset() const { return GetBE16(230); }
    void SetProgramMapOffset(int v) { SetBE16(230, static_cast<uint32_t>(v)); }
    int GetCellPlaybackOffset() const { return GetBE16(232); }
    void SetCellPlaybackOffset(int v) { SetBE16(232, static_cast<uint32_t>(v)); }
    int GetCellPositionOffset() const { return GetBE16(234); }
    void SetCellPositionOffset(int v) { SetBE16(234, static_cast<uint32_t>(v)); }

    int GetPreCommandCount() const { return GetBE16(Commands()); }
    void SetPreCommandCount(int n);
    int GetPostCommandCount() const { return GetBE16(Commands() + 2); }
    void SetPostCommandCount(int n);
    int GetCellCommandCount() const { return GetBE16(Commands() + 4); }
    void SetCellCommandCount(int n);
    int GetCommandEndByte() const { return GetBE16(Commands() + 6); }
    void SetCommandEndByte(int v) { SetBE16(Commands() + 6, static_cast<uint32_t>(v)); }
    // Addresses of the 8-byte command slots.
    uint8_t* GetPreCommand(int n) const { return Field(CommandSlot(n), 8); }
    uint8_t* GetPostCommand(int n) const { return Field(CommandSlot(GetPreCommandCount() + n), 8); }
    uint8_t* GetCellCommand(int n) const {
        return Field(CommandSlot(GetPreCommandCount() + GetPostCommandCount() + n), 8);
    }
    void SetPreCommand(int n, std::span<const uint8_t, 8> command);

    // program is 0-based, cell is the 1-based entry cell number.
    void SetProgramEntryCell(int program, int cell);
    int GetProgramEntryCell(int program) const;

    // Cells are 0-based.
    void SetCellCategory(int cell, uint8_t v) { SetByte(Playback(cell), v); }
    void SetCellStillTime(int cell, uint8_t v) { SetByte(Playback(cell) + 2, v); }
    void SetCellPlaybackTime(int cell, uint32_t frames) { SetBcdTime(Playback(cell) + 4, frames); }
    void SetCellFirstSector(int cell, uint32_t v) { SetBE32(Playback(cell) + 8, v); }
    uint32_t GetCellFirstSector(int cell) const { return GetBE32(Playback(cell) + 8); }
    void SetCellLastVobuStart(int cell, uint32_t v) { SetBE32(Playback(cell) + 16, v); }
    uint32_t GetCellLastVobuStart(int cell) const { return GetBE32(Playback(cell) + 16); }
    void SetCellLastEndSector(int cell, uint32_t v) { SetBE32(Playback(cell) + 20, v); }
    uint32_t GetCellLastSector(int cell) const { return GetBE32(Playback(cell) + 20); }
    void SetCellVobId(int cell, uint16_t v) { SetBE16(Position(cell), v); }
    int GetCellVobId(int cell) const { return GetBE16(Position(cell)); }
    void SetCellId(int cell, uint8_t v) { SetByte(Position(cell) + 3, v); }
    int GetCellId(int cell) const { return GetByte(Position(cell) + 3); }

  private:
    static size_t Index(int n, int count);
    size_t Commands() const;
    size_t CommandSlot(int n) const { return Commands() + 8 + 8 * static_cast<size_t>(n); }
    void WriteCommandEndByte();
    size_t Playback(int cell) const;
    size_t Position(int cell) const;

  protected:
    int64_t Measure() override;
};

// Base of the two tables that hold PGCs: the list of PGCs attached inside them.
class TPgcListTable : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
    int GetPgcCount() const { return static_cast<int>(pgc_list_.size()); }
    TPGC_Table& GetPgcByIndex(int i) const;
    void Detach() override;

  protected:
    // Creates a PGC at `offset` of this buffer; raises EIfoError when it does not fit.
    TPGC_Table& AddPgc(uint64_t offset);
    std::vector<std::unique_ptr<TPGC_Table>> pgc_list_;
};

// Title PGC table VTS_PGCIT.
class TTitle_Program_Chain_Table : public TPgcListTable {
  public:
    using TPgcListTable::TPgcListTable;
    void Build(std::span<const int> programs, std::span<const int> cells,
               std::span<const int> commands);

    TPGC_Table& GetPgc(int p) const { return GetPgcByIndex(p); }
    int GetStoredPgcCount() const { return GetBE16(0); }
    void SetPgcCount(int n) { SetBE16(0, static_cast<uint32_t>(n)); }
    uint32_t GetPgcOffset(int p) const { return GetBE32(12 + 8 * static_cast<size_t>(p)); }
    void SetPgcOffset(int p, uint32_t v) { SetBE32(12 + 8 * static_cast<size_t>(p), v); }
    uint32_t GetPgcCategory(int p) const { return GetBE32(8 + 8 * static_cast<size_t>(p)); }
    void SetPgcCategory(int p, uint32_t v) { SetBE32(8 + 8 * static_cast<size_t>(p), v); }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// PGCI unit table of the menus of a VMG or a VTS.
class TMenu_Program_Chain_Table : public TPgcListTable {
  public:
    using TPgcListTable::TPgcListTable;
    // The per-PGC arrays run over all units' PGCs in order.
    void Build(std::span<const int> pgcs_per_unit, std::span<const int> programs,
               std::span<const int> cells, std::span<const int> commands);

    TPGC_Table& GetPgc(int unit, int p) const;
    int GetLuCount() const { return GetBE16(0); }
    void SetLuCount(int n) { SetBE16(0, static_cast<uint32_t>(n)); }
    uint32_t GetLuOffset(int u) const { return GetBE32(12 + 8 * static_cast<size_t>(u)); }
    void SetLuOffset(int u, uint32_t v) { SetBE32(12 + 8 * static_cast<size_t>(u), v); }
    std::string GetLuLanguage(int u) const {
        return GetLanguageCode(8 + 8 * static_cast<size_t>(u));
    }
    void SetLuLanguage(int u, std::string_view code) {
        SetLanguageCode(8 + 8 * static_cast<size_t>(u), code);
    }
    void SetLuMenuExistence(int u, uint8_t v) { SetByte(11 + 8 * static_cast<size_t>(u), v); }
    int GetLuPgcCount(int u) const { return GetBE16(GetLuOffset(u)); }
    void SetLuPgcCount(int u, int n) { SetBE16(GetLuOffset(u), static_cast<uint32_t>(n)); }
    void SetLuEndAddress(int u, uint32_t v) { SetBE32(GetLuOffset(u) + 4, v); }
    uint32_t GetPgcOffset(int u, int p) const {
        return GetBE32(GetLuOffset(u) + 12 + 8 * static_cast<size_t>(p));
    }
    void SetPgcOffset(int u, int p, uint32_t v) {
        SetBE32(GetLuOffset(u) + 12 + 8 * static_cast<size_t>(p), v);
    }
    void SetPgcCategory(int u, int p, uint8_t v) {
        SetByte(GetLuOffset(u) + 8 + 8 * static_cast<size_t>(p), v);
    }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// Time map table VTS_TMAPT.
class TTime_Map : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
    // One map per element, with that many entries.
    void Build(std::span<const int> entry_counts);

    int GetMapCount() const { return GetBE16(0); }
    uint32_t GetMapOffset(int m) const { return GetBE32(8 + 4 * static_cast<size_t>(m)); }
    int GetEntryCount(int m) const { return GetBE16(GetMapOffset(m) + 2); }
    void SetTimeUnit(int m, uint8_t seconds) { SetByte(GetMapOffset(m), seconds); }
    int GetTimeUnit(int m) const { return GetByte(GetMapOffset(m)); }
    void SetEntry(int m, int i, uint32_t sector) { SetBE32(EntryAt(m, i), sector); }
    uint32_t GetEntry(int m, int i) const { return GetBE32(EntryAt(m, i)); }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }

  private:
    size_t EntryAt(int m, int i) const { return GetMapOffset(m) + 4 + 4 * static_cast<size_t>(i); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

class TIfo;

// Title set attribute table VMG_VTS_ATRT.
class TVMG_VTS_ATRT_Table : public TIfoPart {
  public:
    static constexpr int kRecordSize = 776;

    using TIfoPart::TIfoPart;
    // One record per title set IFO: its category and its attribute blocks.
    void Build(std::span<const TIfo* const> title_sets);

    int GetCount() const { return GetBE16(0); }
    void SetCount(int n) { SetBE16(0, static_cast<uint32_t>(n)); }
    uint32_t GetVtsAttrOffset(int v) const { return GetBE32(8 + 4 * static_cast<size_t>(v)); }
    void SetVtsAttrOffset(int v, uint32_t o) { SetBE32(8 + 4 * static_cast<size_t>(v), o); }
    void SetVtsAttrEndByte(int v, uint32_t e) { SetBE32(GetVtsAttrOffset(v), e); }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// Cell address table C_ADT.
class TCell_Address_Table : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
    // n entries; the VOB id count is set separately.
    void Build(int entries);

    int GetVobCount() const { return GetBE16(0); }
    void SetVobCount(int n) { SetBE16(0, static_cast<uint32_t>(n)); }
    // Entries the end byte covers.
    int GetEntryCount() const;
    void SetCellVobId(int e, uint16_t v) { SetBE16(Entry(e), v); }
    int GetCellVobId(int e) const { return GetBE16(Entry(e)); }
    void SetCellId(int e, uint8_t v) { SetByte(Entry(e) + 2, v); }
    int GetCellId(int e) const { return GetByte(Entry(e) + 2); }
    void SetCellStartSector(int e, uint32_t v) { SetBE32(Entry(e) + 4, v); }
    uint32_t GetCellStartSector(int e) const { return GetBE32(Entry(e) + 4); }
    void SetCellLastSector(int e, uint32_t v) { SetBE32(Entry(e) + 8, v); }
    uint32_t GetCellLastSector(int e) const { return GetBE32(Entry(e) + 8); }
    uint32_t GetEndAddress() const { return GetBE32(4); }
    void SetEndAddress(uint32_t v) { SetBE32(4, v); }

  private:
    static size_t Entry(int e) { return 8 + 12 * static_cast<size_t>(e); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// VOBU address map.
class TVOBU_Address_Map : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
    void Build(int entries);

    int GetCount() const;
    void SetVobuSector(int i, uint32_t v) { SetBE32(4 + 4 * static_cast<size_t>(i), v); }
    uint32_t GetVobuSector(int i) const { return GetBE32(4 + 4 * static_cast<size_t>(i)); }
    uint32_t GetEndAddress() const { return GetBE32(0); }
    void SetEndAddress(uint32_t v) { SetBE32(0, v); }

  protected:
    bool RoundsToSector() const override { return true; }
    int64_t Measure() override;
};

// Read with a loaded VMG, never built or written.
class TVMG_PTL_MAIT_Table : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
};
class TVMG_TXTDT_MG_Table : public TIfoPart {
  public:
    using TIfoPart::TIfoPart;
};

}  // namespace arv
