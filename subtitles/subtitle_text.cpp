// Small text helpers of the subtitle readers.

#include "subtitles/subtitle_text.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace arv {

// Positions count from 1: Copy("abcdef", 2, 3) is "bcd". A `from` of 0, or one past the end, gives
// empty text, and substr clamps `count` to what remains.
std::string_view Copy(std::string_view s, size_t from, size_t count) {
    if (from == 0 || from - 1 >= s.size())
        return {};
    return s.substr(from - 1, count);
}

std::string Decode8BitText(std::string_view bytes, uint32_t code_page) {
    if (code_page == platform::CP_UTF8 && !platform::IsValidUtf8(bytes))
        code_page = platform::CP_ACP;
    // The given page is tried first, then the ANSI page. If both throw, code page 1252 is used,
    // and its errors are not caught here.
    for (uint32_t cp : {code_page, platform::CP_ACP}) {
        try {
            return platform::CodePageToUtf8(bytes, cp, true);
        } catch (const platform::ECodePageError&) {
        }
    }
    return platform::CodePageToUtf8(bytes, 1252, true);
}

}  // namespace arv
