/*
 * Reads and writes 16-, 32- and 64-bit integers at a byte pointer in little-endian, big-endian or
 * ISO 9660 both-byte-order form, with each wider width built from two calls on its halves, and
 * rounds byte counts up to 2048-byte sectors. No function checks bounds: the caller supplies 2, 4
 * or 8 bytes, and 4 or 8 bytes for the both-order forms.
 */
#pragma once
// Little-endian, big-endian and both-endian numbers in disc structures.

#include <cstdint>

namespace arv::image {

inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    // The low half goes first, so 0x12345678 is written as 78 56 34 12.
    PutLE16(p, static_cast<uint16_t>(v));
    PutLE16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
    PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    PutBE16(p, static_cast<uint16_t>(v >> 16));
    PutBE16(p + 2, static_cast<uint16_t>(v));
}
// ISO 9660 "both byte orders": the little-endian copy, then the big-endian one.
inline void PutBoth16(uint8_t* p, uint16_t v) {
    PutLE16(p, v);
    PutBE16(p + 2, v);
}
inline void PutBoth32(uint8_t* p, uint32_t v) {
    PutLE32(p, v);
    PutBE32(p + 4, v);
}

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return GetLE16(p) | (static_cast<uint32_t>(GetLE16(p + 2)) << 16);
}
inline uint64_t GetLE64(const uint8_t* p) {
    return GetLE32(p) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32);
}
inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(GetBE16(p)) << 16) | GetBE16(p + 2);
}

inline constexpr uint32_t kSectorSize = 2048;

// Bytes rounded up to whole sectors.
inline constexpr uint64_t SectorsOf(uint64_t bytes) {
    // Adding 2047 before dividing rounds up: 2049 bytes give 2 sectors, and 0 bytes give 0.
    return (bytes + kSectorSize - 1) / kSectorSize;
}

}  // namespace arv::image
