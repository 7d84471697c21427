#pragma once
// Text comparison without regard to case, through Unicode case folding. The
// lengths (as UTF-16 text) are compared first, so "ß" never equals "SS".

#include <string_view>

namespace arv {

bool SameTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace arv
