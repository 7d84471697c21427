#pragma once
// Style colours: 0xTTRRGGBB, the top byte being transparency (0 opaque, 255
// fully transparent).

#include <cstdint>

namespace arv {

using TSttColor = uint32_t;

constexpr TSttColor MakeSttColor(uint8_t r, uint8_t g, uint8_t b, uint8_t t) {
    return (static_cast<uint32_t>(t) << 24) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(g) << 8) | b;
}
// Drawing colours have the same layout: the value passes unchanged.
constexpr uint32_t SttColorToColor32(TSttColor c) {
    return c;
}

constexpr uint8_t SttRed(TSttColor c) {
    return static_cast<uint8_t>(c >> 16);
}
constexpr uint8_t SttGreen(TSttColor c) {
    return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t SttBlue(TSttColor c) {
    return static_cast<uint8_t>(c);
}
constexpr uint8_t SttTransparency(TSttColor c) {
    return static_cast<uint8_t>(c >> 24);
}
constexpr uint8_t SttOpacity(TSttColor c) {
    return static_cast<uint8_t>(255 - (c >> 24));
}
constexpr uint32_t SttRgb(TSttColor c) {
    return c & 0x00FFFFFFu;
}

}  // namespace arv
