#pragma once
// BCD digits and playback times as DVD structures store them.

#include <cstdint>

namespace arv::dvd {

// Two BCD digits in one byte (tens in the high nibble).
inline uint8_t ToBcd(unsigned v) {
    return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}
inline unsigned FromBcd(uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

// 4-byte playback time: hours, minutes, seconds in BCD, then the frames in BCD
// in bits 5-0 with the rate code in bits 7-6 (0x40 = 25 fps, 0xC0 = 30 fps).
inline void StoreBcdTime(uint8_t* p, uint32_t frames, unsigned rate) {
    unsigned digits = frames % rate;
    uint32_t s = frames / rate;
    p[0] = ToBcd(s / 3600);
    p[1] = ToBcd((s / 60) % 60);
    p[2] = ToBcd(s % 60);
    p[3] = static_cast<uint8_t>(ToBcd(digits) + (rate == 25 ? 0x40 : 0xC0));
}

}  // namespace arv::dvd
