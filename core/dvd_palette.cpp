// The 16-entry colour table of a DVD title being built.

#include "core/dvd_palette.h"

#include "core/byte_order.h"

namespace arv {

void TDVDPalette::AddColor(TSttColor colour) {
    // Duplicates are judged by FindColor on red, green and blue only. A colour offered to a full
    // table is dropped without notice.
    if (count_ < kMaxEntries && FindColor(colour) < 0)
        entries_[count_++] = colour;
}

int TDVDPalette::FindColor(TSttColor colour) const {
    for (int i = 0; i < count_; ++i)
        if (SttRgb(entries_[static_cast<size_t>(i)]) == SttRgb(colour))
            return i;
    return -1;
}

int TDVDPalette::FindNearest(TSttColor colour) const {
    int best = 0;
    // Starting at INT64_MAX lets the first entry always win. The strict < keeps the lower index on
    // a tie.
    int64_t best_distance = INT64_MAX;
    for (int i = 0; i < count_; ++i) {
        TSttColor e = entries_[static_cast<size_t>(i)];
        // int{} widens the channel before the subtraction, so the difference can be negative.
        int64_t dr = int{SttRed(e)} - SttRed(colour);
        int64_t dg = int{SttGreen(e)} - SttGreen(colour);
        int64_t db = int{SttBlue(e)} - SttBlue(colour);
        int64_t d = dr * dr + dg * dg + db * db;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

void TDVDPalette::LoadEntries(std::span<const uint8_t, 64> source) {
    // Entry i comes from bytes 4i..4i+3.
    for (size_t i = 0; i < 16; ++i)
        entries_[i] = GetLE32(&source[i * 4]);
    count_ = 16;
}

void TDVDPalette::LoadEntries(const std::array<TSttColor, 16>& source) {
    entries_ = source;
    count_ = 16;
}

}  // namespace arv
