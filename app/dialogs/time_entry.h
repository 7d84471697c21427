#pragma once
// Durations the user types (chapter positions, a movie's length): shown as
// "MM:SS" (total minutes, two-digit seconds); "M:S" reads as M x 60 + S, a
// bare number as minutes, a part that is not a number as 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace arv::app {

std::string FormatTimeEntry(int64_t seconds);
int64_t ParseTimeEntry(std::string_view text);

}  // namespace arv::app
