#pragma once
// The DVD-Video navigation pack: PCI and DSI packets of private stream 2. The
// pack and system headers before it come from TMPEG2_program_pack.

#include <array>
#include <cstdint>

#include "core/stream.h"

namespace arv {

class TMPEG2_Nav_Pack {
  public:
    static constexpr int kPciSize = 979;
    static constexpr int kDsiSize = 1017;
    // PCI and DSI packets with their headers: the rest of a pack after its
    // pack and system headers.
    static constexpr int kPacketsSize = 2010;

    TMPEG2_Nav_Pack() { Clear(); }
    void Clear();
    void SetFrameRate(int rate) { frame_rate_ = rate < 26 ? 25 : 30; }
    int FrameRate() const { return frame_rate_; }

    // PCI general information (LBN also in the DSI).
    void SetNavPackLbn(uint32_t lbn);
    void SetUserOps(uint32_t ops) { Pci32(8, ops); }
    void SetVobuStartPtm(uint32_t ptm) { Pci32(12, ptm); }
    void SetVobuEndPtm(uint32_t ptm) { Pci32(16, ptm); }
    void SetVobuSeqEndPtm(uint32_t ptm) { Pci32(20, ptm); }
    // BCD cell elapsed time at the pack's frame rate, in the PCI and the DSI.
    void SetCellElapsedTime(uint32_t frames);

    // Highlight information.
    void SetHighlightStatus(int status);
    void SetHighlightStart(uint32_t ptm) { Pci32(98, ptm); }
    void SetHighlightEnd(uint32_t ptm) { Pci32(102, ptm); }
    void SetButtonSelectEnd(uint32_t ptm) { Pci32(106, ptm); }
    void SetButtonGroupCount(int n);
    void SetGroup1Display(int type);
    void SetGroup2Display(int type);
    void SetGroup3Display(int type);
    void SetButtonOffset(uint8_t n) { pci_[112] = n; }
    void SetButtonCount(uint8_t n) { pci_[113] = n; }
    void SetNumericButtonCount(uint8_t n) { pci_[114] = n; }
    void SetForcedSelectButton(uint8_t n) { pci_[116] = n; }
    void SetForcedActionButton(uint8_t n) { pci_[117] = n; }
    uint8_t* GetButtonColorTable() { return pci_.data() + 118; }

    // Button b (0..35).
    void SetButtonColor(int b, int color);
    void SetButtonXStart(int b, int x);
    void SetButtonXEnd(int b, int x);
    void SetButtonAutoAction(int b, bool on);
    void SetButtonYStart(int b, int y);
    void SetButtonYEnd(int b, int y);
    void SetButtonUp(int b, int n) { Six(b, 6, n); }
    void SetButtonDown(int b, int n) { Six(b, 7, n); }
    void SetButtonLeft(int b, int n) { Six(b, 8, n); }
    void SetButtonRight(int b, int n) { Six(b, 9, n); }
    uint8_t* GetButtonCommand(int b) { return Button(b) + 10; }

    // DSI general information.
    void SetNavPackScr(uint32_t scr) { Dsi32(0, scr); }
    void SetVobuEndAddress(uint32_t a) { Dsi32(8, a); }
    void SetFirstRefEnd(uint32_t a) { Dsi32(12, a); }
    void SetSecondRefEnd(uint32_t a) { Dsi32(16, a); }
    void SetThirdRefEnd(uint32_t a) { Dsi32(20, a); }
    void SetVobId(uint16_t id);
    void SetCellId(uint8_t id) { dsi_[27] = id; }
    void SetVobVideoStartPtm(uint32_t ptm) { Dsi32(44, ptm); }
    void SetVobVideoEndPtm(uint32_t ptm) { Dsi32(48, ptm); }
    // 21 BE32 slots each: next video VOBU, 19 forward pointers (longest interval
    // first), next VOBU; previous VOBU, 19 backward pointers (shortest first),
    // previous video VOBU.
    uint8_t* GetForwardPointers() { return dsi_.data() + 234; }
    uint8_t* GetBackwardPointers() { return dsi_.data() + 318; }
    void SetForwardPointer(int i, uint32_t v) { Dsi32(234 + 4 * Slot(i, 21), v); }
    void SetBackwardPointer(int i, uint32_t v) { Dsi32(318 + 4 * Slot(i, 21), v); }
    void SetAudioSync(int n, uint16_t offset);
    uint16_t GetAudioSync(int n) const;
    void SetSubpictureSync(int n, uint32_t address) { Dsi32(418 + 4 * Slot(n, 32), address); }

    // Writes the PCI and DSI packets (2010 bytes).
    void WriteTo(TStream& stream) const;
    // From a stream positioned after the 00 00 01 BF of the PCI packet; returns
    // the bytes consumed (2 for a PCI packet of length 0). Lengths that reach
    // past the end of the 2048-byte pack are cut to it.
    int ReadFrom(TStream& stream);

    const std::array<uint8_t, kPciSize>& Pci() const { return pci_; }
    const std::array<uint8_t, kDsiSize>& Dsi() const { return dsi_; }
    int PciLength() const { return pci_length_; }
    int DsiLength() const { return dsi_length_; }
    uint8_t Substream() const { return substream_; }

  private:
    static size_t Slot(int i, int count);
    void Pci32(size_t at, uint32_t v);
    void Dsi32(size_t at, uint32_t v);
    uint8_t* Button(int b);
    void Six(int b, size_t at, int n);

    std::array<uint8_t, kPciSize> pci_{};
    std::array<uint8_t, kDsiSize> dsi_{};
    int pci_length_ = 0;
    int dsi_length_ = 0;
    uint8_t substream_ = 0;
    int frame_rate_ = 25;
};

}  // namespace arv
