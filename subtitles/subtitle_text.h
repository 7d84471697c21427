#pragma once
// Small text helpers of the subtitle readers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/various_utils.h"  // Trim, SameAsciiIgnoringCase

namespace arv {

// The text from 1-based position `from`, at most `count` characters (bytes).
std::string_view Copy(std::string_view s, size_t from, size_t count = std::string_view::npos);

// 8-bit text of a code page as UTF-8; bytes the page does not define become
// U+FFFD, and a page this system does not know falls back to the user's ANSI page.
// Under the UTF-8 page, text that is not well-formed UTF-8 is read in the ANSI
// page: such bytes come from a file written in it.
std::string Decode8BitText(std::string_view bytes, uint32_t code_page);

}  // namespace arv
