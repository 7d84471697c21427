#pragma once
// Numbered places for the running instances of a program: instance N holds
// the exclusive named mutex "<name>#N" for its life, so the first free number
// is the index of a new instance and no free number means the limit is
// reached. The kernel frees a slot when its holder ends, also when killed.

#include <optional>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"

namespace arv::platform {

class InstanceSlot {
  public:
    // The lowest free slot below max_slots; nullopt when every one is held.
    [[nodiscard]] static std::optional<InstanceSlot> Claim(std::string_view name, int max_slots);
    // How many of the slots are held now (by any process, this one included).
    [[nodiscard]] static int CountHeld(std::string_view name, int max_slots);
    // Whether instance index runs now.
    [[nodiscard]] static bool IsHeld(std::string_view name, int index);

    // 0 for the first instance.
    int Index() const { return index_; }

  private:
    InstanceSlot(int index, NamedMutex lock) : index_(index), lock_(std::move(lock)) {}
    static std::string SlotName(std::string_view name, int index);

    int index_;
    NamedMutex lock_;
};

}  // namespace arv::platform
