#pragma once
// Times written in subtitle files, read as whole milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arv {

// Decimal digits only (no sign, no blanks); nullopt when there are none or
// when the value does not fit.
std::optional<int64_t> ReadDecimal(std::string_view text);

// "hh:nn:ss,zzz" (a "." may stand for the ","; seconds and milliseconds may be
// left out; blanks around the text are skipped): nullopt when it does not read
// or a part is out of range (hours 0..23, minutes and seconds 0..59,
// milliseconds 0..999).
std::optional<int64_t> ReadSrtTime(std::string_view text);

// Milliseconds as SRT writes them: "hh:nn:ss,zzz" (hours grow past 99).
std::string FormatSrtTime(int64_t ms);

// "h:mm:ss.cc", exactly 10 characters: hours, minutes, seconds and hundredths
// (a part that does not read counts 0); any other length gives 0.
int64_t ReadSsaTime(std::string_view text);

}  // namespace arv
