#pragma once
// The 80-bit extended-precision layout (sign, 15-bit exponent, 64-bit
// significand with an explicit integer bit), built by hand so that files keep
// the same bytes on every processor.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace arv {

using TExtendedBytes = std::array<uint8_t, 10>;  // lowest byte first

// Exact: every double has an extended value.
TExtendedBytes ToExtended(double v);
// Rounded to the nearest double; nullopt for a pseudo-denormal, pseudo-NaN or
// unnormal pattern that no processor produces.
std::optional<double> FromExtended(std::span<const uint8_t, 10> bytes);

// The 10 bytes as 20 upper-case hexadecimal digits, and back (nullopt unless
// the text is exactly 20 hexadecimal digits of a valid value).
std::string ExtendedToHex(double v);
std::optional<double> HexToExtended(std::string_view text);

}  // namespace arv
