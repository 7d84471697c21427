#pragma once
// The write timing a stream client asks for: the run is cut into a number of
// equal slots, and the time at which writing first reached each slot goes into
// the client's array. The slot of a written sector is always an index into that
// array: sectors past the last whole slot (the run is rounded up to whole blocks)
// belong to the last slot.

#include <cstdint>
#include <optional>

namespace arv::engine {

struct TSlotRange {
    uint32_t first = 0;
    uint32_t last = 0;  // inclusive
};

class TWriteTimingSlots {
  public:
    // `slotCount` below 1 counts as 1.
    TWriteTimingSlots(uint32_t totalSectors, uint32_t slotCount);

    uint32_t SectorsPerSlot() const { return sectors_per_slot_; }
    uint32_t SlotCount() const { return slot_count_; }
    // No timing when the run has fewer sectors than slots.
    bool Enabled() const { return sectors_per_slot_ > 0; }
    int32_t LastSlot() const { return last_slot_; }

    // The slots a block starting at `position` reaches first, within the array;
    // nullopt when it reaches none that was not stored yet.
    std::optional<TSlotRange> Reach(uint32_t position);

  private:
    uint32_t sectors_per_slot_;
    uint32_t slot_count_;
    int32_t last_slot_ = -1;
};

}  // namespace arv::engine
