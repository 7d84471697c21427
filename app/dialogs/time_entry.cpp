// Durations the user types, shown as "MM:SS" and read back.
#include "app/dialogs/time_entry.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/various_utils.h"

namespace arv::app {

namespace {

int64_t NumberOr0(std::string_view text) {
    const std::string trimmed = Trim(text);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || value < 0)
        return 0;
    // Far beyond any movie; keeps the products below from overflowing.
    return std::min<int64_t>(value, int64_t{1} << 40);
}

}  // namespace

std::string FormatTimeEntry(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

int64_t ParseTimeEntry(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return NumberOr0(text) * 60;
    return NumberOr0(text.substr(0, colon)) * 60 + NumberOr0(text.substr(colon + 1));
}

}  // namespace arv::app
