#pragma once
// Dates and times as text by a Delphi-style pattern.

#include <string>
#include <string_view>

#include "core/log_consts.h"

namespace arv {

// Tokens: yyyy yy mm m dd d (month and day; "m"/"mm" right after an hour
// token mean minutes) hh h nn n ss s zzz z, "am/pm" and text in quotes; every
// other character is copied.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

}  // namespace arv
