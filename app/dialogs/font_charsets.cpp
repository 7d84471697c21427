// The font dialog's character sets with their samples, a face's sets, HTML colours.
#include "app/dialogs/font_charsets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/font_match.h"
#include "platform/utf8.h"

namespace arv::app {

namespace {

// These two numbers match the DEFAULT_CHARSET and SYMBOL_CHARSET entries of the table below.
constexpr int kDefaultCharset = 1;
constexpr int kSymbolCharset = 2;

// The table's order is the order in which CharsetsOfFace reports the sets a face offers.
constexpr std::array<TCharsetInfo, 19> kCharsets = {{
    {"ANSI_CHARSET", 0, "AaBbYyZz"},
    {"DEFAULT_CHARSET", 1, "AaBbYyZz"},
    {"SYMBOL_CHARSET", 2, "Symbol"},
    {"SHIFTJIS_CHARSET", 128, "Aaあぁアァ亜宇"},
    {"HANGEUL_CHARSET", 129, "가나다AaBbYyZz"},
    {"GB2312_CHARSET", 134, "微软中文软件"},
    {"CHINESEBIG5_CHARSET", 136, "中文字型範例"},
    {"OEM_CHARSET", 255, "AaBbøñý"},
    {"JOHAB_CHARSET", 130, "가나다AaBbYyZz"},
    {"HEBREW_CHARSET", 177, "AaBbנסשת"},
    {"ARABIC_CHARSET", 178, "AaBbابجدهوز"},
    {"GREEK_CHARSET", 161, "AaBbΑαΒβ"},
    {"TURKISH_CHARSET", 162, "AaBbĞğŞş"},
    {"VIETNAMESE_CHARSET", 163, "AaBbƠơƯư"},
    {"THAI_CHARSET", 222, "AaBbอักษรไทย"},
    {"EASTEUROPE_CHARSET", 238, "AaBbÁáÔô"},
    {"RUSSIAN_CHARSET", 204, "AaBbБбФф"},
    {"MAC_CHARSET", 77, "AaBbYyZz"},
    {"BALTIC_CHARSET", 186, "AaBbYyZz"},
}};

}  // namespace

std::span<const TCharsetInfo> CharsetTable() {
    return kCharsets;
}

const TCharsetInfo* FindCharset(int number) {
    // A linear scan that returns the first entry with that number. Each number appears once in the
    // table.
    for (const TCharsetInfo& set : kCharsets)
        if (set.number == number)
            return &set;
    return nullptr;
}

std::vector<int> CharsetsOfFace(std::string_view family) {
    std::vector<int> offered;
    for (const TCharsetInfo& set : kCharsets) {
        // The default set is skipped, so it is never offered.
        if (set.number == kDefaultCharset)
            continue;
        // Symbol faces put their glyphs at U+F020..U+F0FF.
        const std::u32string wanted = set.number == kSymbolCharset
                                          ? std::u32string{U'\uF041', U'\uF061'}
                                          : platform::Utf8ToUtf32(set.sample);
        // A set is offered when the face can show the code points of its sample (or of the two
        // symbol-area characters).
        if (platform::FaceHasCharacters(family, wanted))
            offered.push_back(set.number);
    }
    return offered;
}

std::string HtmlColour(uint32_t rgb) {
    // Eight bytes hold '#', six digits and the terminator. Each channel is masked to 0–255, so
    // 0x1E90FF gives "#1E90FF".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF,
                  rgb & 0xFF);
    return text;
}

std::optional<uint32_t> ReadHtmlColour(std::string_view text) {
    // Only one leading '#' is removed; "##1E90FF" then fails the length check.
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // Exactly six hexadecimal digits are required: "fff" is rejected, while "#00ff80" is accepted.
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), is_hex))
        return std::nullopt;
    uint32_t rgb = 0;
    // The text was already checked, so the parse cannot fail. Six digits fit in 24 bits, and lower
    // case works: "ff8000" gives 0xFF8000.
    std::from_chars(text.data(), text.data() + text.size(), rgb, 16);
    return rgb;
}

}  // namespace arv::app
