/*
 * Maps write positions to timing slots: the constructor fixes the sectors per slot, and each Reach
 * call returns only the slots newly passed since the previous call.
 */
#include "engine/write_timing_slots.h"

#include <algorithm>

namespace arv::engine {

TWriteTimingSlots::TWriteTimingSlots(uint32_t totalSectors, uint32_t slotCount)
    : slot_count_(std::max<uint32_t>(slotCount, 1)) {
    sectors_per_slot_ = totalSectors / slot_count_;
}

std::optional<TSlotRange> TWriteTimingSlots::Reach(uint32_t position) {
    if (!Enabled())
        return std::nullopt;
    // For example, 1000 sectors and 3 slots give 333 per slot, so position 999 gives 3, which is
    // clamped to slot 2.
    const uint32_t slot = std::min(position / sectors_per_slot_, slot_count_ - 1);
    if (int64_t(slot) <= last_slot_)
        return std::nullopt;
    TSlotRange range{uint32_t(last_slot_ + 1), slot};
    last_slot_ = int32_t(slot);
    return range;
}

}  // namespace arv::engine
