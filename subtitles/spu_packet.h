#pragma once
// A subpicture unit on its way to the multiplexer, with its timing (90 kHz
// units). The packet either owns its unit (text subtitles, re-laid units) or
// borrows it from the frame that keeps it (VobSub units, menus); a borrowed
// unit must outlive the packet.

#include <cstdint>
#include <span>
#include <vector>

#include "core/log_consts.h"

namespace arv {

class TSpuPacket {
  public:
    // The unit's bytes: the owned copy or the borrowed range.
    std::span<const uint8_t> Data() const { return owned_.empty() ? borrowed_ : owned_; }
    int Size() const { return static_cast<int>(Data().size()); }
    bool OwnsData() const { return !owned_.empty(); }

    void Own(std::vector<uint8_t> unit);
    void Borrow(std::span<const uint8_t> unit);
    void Clear();

    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int stream_index = 0;
    bool key = false;
    int64_t position = -1;  // the unit's place in its file; -1 when it has none

  private:
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> borrowed_;
};

// The packet owns a copy of the unit: pts = dts = start ms x 90, duration ms x 90.
void FillOwnedSpuPacket(TSpuPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                        int64_t duration_ms, int stream_index);

// The packet borrows the unit: key flag, pts = dts = start ms x 90, duration
// ms x 90, position = the unit's place in its file.
void FillBorrowedSpuPacket(TSpuPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                           int64_t duration_ms, int stream_index, int64_t position);

// Re-lays the packet's unit for another frame height; the packet then owns the
// new unit. False, with the packet unchanged, when the unit cannot be re-laid
// (logged).
[[nodiscard]] bool ResizeSpuPacket(TSpuPacket& packet, int source_height, int target_height,
                                   const TLogMessageEvent& on_log = {});
[[nodiscard]] bool ResizeSpuPacketByStandard(TSpuPacket& packet, bool target_above_480,
                                             const TLogMessageEvent& on_log = {});

}  // namespace arv
