#pragma once
// The 16-entry colour table of a DVD title while it is being built: subpicture
// pixels name its entries. Entries are only appended, so an index stays valid.

#include <array>
#include <cstdint>
#include <span>

#include "core/stt_color.h"

namespace arv {

class TDVDPalette {
  public:
    static constexpr int kMaxEntries = 16;

    int Count() const { return count_; }
    // Appends the colour unless the table is full or holds its red, green and
    // blue already (transparency is not part of a palette colour).
    void AddColor(TSttColor colour);
    // The first entry with the colour's red, green and blue, or -1.
    int FindColor(TSttColor colour) const;
    // The entry nearest in squared RGB distance (the lower index on a tie); 0
    // when the table is empty.
    int FindNearest(TSttColor colour) const;
    // The entry as stored (index taken modulo 16).
    TSttColor GetColor(int index) const { return entries_[static_cast<size_t>(index) & 15]; }
    // 16 little-endian 32-bit entries, entry 0 first; the table is then full.
    void LoadEntries(std::span<const uint8_t, 64> source);
    void LoadEntries(const std::array<TSttColor, 16>& source);
    void Clear() { count_ = 0; }

  private:
    std::array<TSttColor, kMaxEntries> entries_{};
    uint8_t count_ = 0;
};

}  // namespace arv
