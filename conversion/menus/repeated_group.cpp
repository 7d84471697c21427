// A closed group of pictures kept to be written again.

#include "conversion/menus/repeated_group.h"

#include <algorithm>
#include <cstdint>

#include "platform/byte_order.h"

namespace arv {

namespace {

// The MPEG-2 group-of-pictures start code; the 32-bit time code word follows it directly.
constexpr uint8_t kGroupStart[] = {0x00, 0x00, 0x01, 0xB8};
constexpr size_t kNoTimeCode = SIZE_MAX;

// Where the group header's time code starts in data (the four bytes after its
// start code), or kNoTimeCode.
size_t TimeCodeAt(std::span<const uint8_t> data) {
    const auto it =
        std::search(data.begin(), data.end(), std::begin(kGroupStart), std::end(kGroupStart));
    // When the start code is absent, search returns the end and the distance is 0. Either way,
    // fewer than 8 bytes from the match means there is no room for the start code plus its 4-byte
    // time code.
    if (data.end() - it < 8)
        return kNoTimeCode;
    return static_cast<size_t>(it - data.begin()) + 4;
}

// Bit 31 of the time code word is the drop-frame flag.
constexpr bool DropFrame(uint32_t code) {
    return (code >> 31) != 0;
}

// The time code's pictures from midnight (non-drop counting).
int64_t PicturesOf(uint32_t code, int rate) {
    // The time code word holds hours in 5 bits from bit 26, minutes in 6 from bit 20, a marker bit
    // at 19, seconds in 6 from bit 13 and pictures in 6 from bit 7. At rate 25, 00:00:01 picture 3
    // gives 28.
    const int64_t hours = (code >> 26) & 31, minutes = (code >> 20) & 63;
    const int64_t seconds = (code >> 13) & 63, pictures = (code >> 7) & 63;
    return ((hours * 60 + minutes) * 60 + seconds) * rate + pictures;
}

// code with its time moved to count pictures; the closed and broken flags kept.
uint32_t WithPictures(uint32_t code, int64_t count, int rate) {
    const int64_t day = int64_t{24} * 3600 * rate;
    // This wraps the count into one day, negative counts included: at rate 25, -1 becomes
    // 2,159,999, which is 23:59:59 picture 24.
    count = ((count % day) + day) % day;
    const auto seconds = static_cast<uint32_t>(count / rate);
    const auto pictures = static_cast<uint32_t>(count % rate);
    // The marker bit is set and bit 31 (drop frame) ends up clear, since hours stay below 24; the
    // low 7 bits keep the closed and broken flags.
    return ((seconds / 3600) << 26) | (((seconds / 60) % 60) << 20) | (1u << 19) |
           ((seconds % 60) << 13) | (pictures << 7) | (code & 0x7Fu);
}

}  // namespace

TRepeatedGroup::TRepeatedGroup(int64_t from, int frame_rate)
    : from_(from), frame_rate_(frame_rate) {}

// Before the group starts, packets are ignored until a key packet at or after from_ opens it.
// After that, the next key packet only records the end and is not kept; once complete, nothing
// more is taken.
void TRepeatedGroup::Keep(std::span<const uint8_t> data, int64_t picture, bool key) {
    if (Complete())
        return;
    if (first_ < 0) {
        if (!key || picture < from_)
            return;
        first_ = picture;
    } else if (key) {
        end_ = picture;
        return;
    }
    // Display numbers are stored relative to the group's first picture, so repeats need not change
    // them.
    packets_.push_back(TPacket{{data.begin(), data.end()}, picture - first_});
}

bool TRepeatedGroup::Repeatable() const {
    // Exactly one packet per picture is required.
    if (!Complete() || frame_rate_ <= 0 || packets_.size() != static_cast<size_t>(Length()))
        return false;
    std::vector<bool> seen(static_cast<size_t>(Length()));
    for (const TPacket& p : packets_) {
        if (p.picture < 0 || p.picture >= Length() || seen[static_cast<size_t>(p.picture)])
            return false;
        seen[static_cast<size_t>(p.picture)] = true;
    }
    // The first packet in coding order is the key picture carrying the group header.
    const std::span<const uint8_t> opening = packets_.front().data;
    const size_t at = TimeCodeAt(opening);
    return at != kNoTimeCode && !DropFrame(GetBE32(opening.data() + at));
}

// The caller must check Repeatable first, since this reads the time code without checking it was
// found. Example: with first_ 100 and first 112, the header's time code moves forward 12 pictures.
std::vector<TRepeatedGroup::TPacket> TRepeatedGroup::MovedTo(int64_t first) const {
    std::vector<TPacket> moved = packets_;
    std::vector<uint8_t>& opening = moved.front().data;
    const size_t at = TimeCodeAt(opening);
    const uint32_t code = GetBE32(opening.data() + at);
    PutBE32(opening.data() + at,
            WithPictures(code, PicturesOf(code, frame_rate_) + first - first_, frame_rate_));
    return moved;
}

}  // namespace arv
