// Text comparison without regard to case, by Unicode case folding.

#include "subtitles/text_case.h"

#include <glib.h>

#include "platform/utf8.h"

namespace arv {

namespace {
// Code points from U+10000 take two UTF-16 units, so "aé😀" counts 4.
size_t Utf16Length(std::string_view s) {
    size_t n = 0;
    for (char32_t c : platform::Utf8ToUtf32(s))
        n += c >= 0x10000 ? 2 : 1;
    return n;
}
}  // namespace

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (Utf16Length(a) != Utf16Length(b))
        return false;
    // g_utf8_casefold returns newly allocated strings, which are freed with g_free below.
    gchar* fa = g_utf8_casefold(a.data(), static_cast<gssize>(a.size()));
    gchar* fb = g_utf8_casefold(b.data(), static_cast<gssize>(b.size()));
    bool same = std::string_view(fa) == std::string_view(fb);
    g_free(fa);
    g_free(fb);
    return same;
}

}  // namespace arv
