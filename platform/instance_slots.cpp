// Numbered places for a program's running instances, held by named mutexes.

#include "platform/instance_slots.h"

namespace arv::platform {

// Slot index 2 of "arv" becomes "arv#2". Claim, CountHeld and IsHeld all build names here, so they
// always probe the same lock file for an index.
std::string InstanceSlot::SlotName(std::string_view name, int index) {
    return std::string(name) + "#" + std::to_string(index);
}

// Tries indices from 0 upward, so a new instance gets the lowest free number, including one freed
// by an ended holder. With max_slots of 0 or less the loop never runs and nullopt is returned.
std::optional<InstanceSlot> InstanceSlot::Claim(std::string_view name, int max_slots) {
    for (int i = 0; i < max_slots; ++i)
        if (auto lock = NamedMutex::TryAcquire(SlotName(name, i)))
            return InstanceSlot(i, std::move(*lock));
    return std::nullopt;
}

// Each index is probed with a brief exclusive lock, so the count can be stale by the time it is
// returned.
int InstanceSlot::CountHeld(std::string_view name, int max_slots) {
    int held = 0;
    for (int i = 0; i < max_slots; ++i)
        held += IsHeld(name, i) ? 1 : 0;
    return held;
}

bool InstanceSlot::IsHeld(std::string_view name, int index) {
    return NamedMutex::IsHeld(SlotName(name, index));
}

}  // namespace arv::platform
