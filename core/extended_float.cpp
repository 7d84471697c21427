// The 80-bit extended-precision layout, built by hand.

#include "core/extended_float.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace arv {

namespace {
constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint16_t kExtendedMaxExponent = 0x7FFF;
// Extended values store the leading integer bit explicitly at bit 63; doubles leave it implied.
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

// Either letter case is accepted; any other character gives -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
}  // namespace

TExtendedBytes ToExtended(double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);

    uint16_t outExponent = 0;
    uint64_t significand = 0;
    // An all-ones exponent keeps the fraction, so infinity stays a zero fraction and a NaN keeps
    // its payload bits.
    if (exponent == 0x7FF) {  // infinity or NaN
        outExponent = kExtendedMaxExponent;
        // Shifting by 11 puts the double's 52 fraction bits at bits 62..11, just below the integer
        // bit.
        significand = kIntegerBit | (fraction << 11);
    } else if (exponent != 0) {
        // Rebiasing keeps the value. For example, 1.0 has exponent 1023, which becomes 16383, with
        // significand 0x8000000000000000.
        outExponent = static_cast<uint16_t>(exponent - kDoubleBias + kExtendedBias);
        significand = kIntegerBit | (fraction << 11);
    } else if (fraction != 0) {
        // A double denormal is a normal extended number: shift the leading one
        // up to the integer bit.
        const int shift = std::countl_zero(fraction);
        significand = fraction << shift;
        // For example, the smallest denormal (fraction 1) gets shift 63 and exponent
        // 1-1023-52+63-63+16383 = 15309. Since 2^(15309-16383) = 2^-1074, the value is unchanged.
        outExponent = static_cast<uint16_t>(1 - kDoubleBias - 52 + 63 - shift + kExtendedBias);
    }
    // Zero leaves exponent and significand at 0, so only the sign bit is set, which keeps -0.0
    // apart from 0.0.
    TExtendedBytes out{};
    // The significand is stored lowest byte first in bytes 0..7; the exponent and sign follow in
    // bytes 8 and 9.
    for (int i = 0; i < 8; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(significand >> (8 * i));
    const uint16_t top = static_cast<uint16_t>(outExponent | (negative ? 0x8000 : 0));
    out[8] = static_cast<uint8_t>(top);
    out[9] = static_cast<uint8_t>(top >> 8);
    return out;
}

std::optional<double> FromExtended(std::span<const uint8_t, 10> bytes) {
    uint64_t significand = 0;
    // Reading from byte 7 down to byte 0 makes byte 7 the most significant.
    for (int i = 7; i >= 0; --i)
        significand = (significand << 8) | bytes[static_cast<size_t>(i)];
    const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
    const bool negative = (top & 0x8000) != 0;
    const int exponent = top & kExtendedMaxExponent;
    const bool integerBit = (significand & kIntegerBit) != 0;

    double magnitude = 0;
    if (exponent == kExtendedMaxExponent) {
        if (!integerBit)
            return std::nullopt;  // pseudo-infinity / pseudo-NaN
        // Shifting out the integer bit leaves the fraction: zero gives infinity, and anything else
        // gives a quiet NaN (its payload is not kept).
        magnitude = (significand << 1) == 0 ? std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::quiet_NaN();
    } else if (exponent == 0) {
        // With exponent 0 a set integer bit is a pseudo-denormal; a clear one is a true denormal
        // or zero.
        if (integerBit)
            return std::nullopt;  // pseudo-denormal
        // Denormals of this size are far below the smallest double.
        magnitude = significand == 0
                        ? 0.0
                        : std::ldexp(static_cast<double>(significand), 1 - kExtendedBias - 63);
    } else {
        if (!integerBit)
            return std::nullopt;  // unnormal
        // Converting the 64-bit significand to double rounds it to 53 bits. An exponent beyond the
        // double range makes ldexp give infinity or underflow toward zero.
        magnitude = std::ldexp(static_cast<double>(significand), exponent - kExtendedBias - 63);
    }
    // The sign is applied last, so -0.0 and negative infinity come back signed.
    return negative ? -magnitude : magnitude;
}

std::string ExtendedToHex(double v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(20);
    // Byte 0 is written first. For example, 1.0 gives "0000000000000080FF3F".
    for (uint8_t b : ToExtended(v)) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::optional<double> HexToExtended(std::string_view text) {
    // The length is checked first, so the digit loop never reads past the text.
    if (text.size() != 20)
        return std::nullopt;
    TExtendedBytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return FromExtended(bytes);
}

}  // namespace arv
