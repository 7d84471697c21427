#pragma once
// Small text helpers of the subtitle readers.

#include <string>
#include <string_view>
#include <vector>

namespace arv {

// Without the control characters and blanks (code 32 and below) at both ends.
std::string_view Trim(std::string_view s);
// The text from 1-based position `from`, at most `count` characters (bytes).
std::string_view Copy(std::string_view s, size_t from, size_t count = std::string_view::npos);
// True when s starts with prefix, letter case ignored (ASCII).
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix);
bool SameAsciiIgnoringCase(std::string_view a, std::string_view b);

}  // namespace arv
