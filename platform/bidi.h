#pragma once
// Right-to-left text order (the Unicode bidirectional algorithm, by FriBidi):
// the embedding level of each character of a line, and the visual order of
// runs of one level. Even levels read left to right, odd ones right to left.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace arv::platform {

// Levels of one line, the paragraph's direction taken from its first strong
// character (left to right when it has none). Whitespace at the end of the line
// gets the paragraph's level, as the algorithm asks for a line's end.
std::vector<std::uint8_t> BidiLevels(std::u32string_view line);

// The runs of a line left to right on screen: indexes into `run_levels`, which
// holds each run's level in logical order.
std::vector<std::size_t> VisualRunOrder(std::span<const std::uint8_t> run_levels);

}  // namespace arv::platform
