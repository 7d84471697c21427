// Where subtitle lines may end: the Unicode line breaking rules (libunibreak)
// joined by the style's break characters, and the re-cut of long lines by a
// count of characters that keeps every character in every script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"
#include "subtitles/line_breaks.h"
#include "subtitles/subtitle_map.h"

namespace arv {
namespace {

// The text with a "|" after each character a line may end with.
std::string Marked(const std::string& utf8, const TBreakSet& extra = {}) {
    const std::u32string text = platform::Utf8ToUtf32(utf8);
    const std::vector<bool> breaks = LineBreakOpportunities(text, extra);
    std::u32string marked;
    for (size_t i = 0; i < text.size(); ++i) {
        marked += text[i];
        if (breaks[i])
            marked += U'|';
    }
    return platform::Utf32ToUtf8(marked);
}

TEST(LineBreaks, OpportunitiesInEveryScript) {
    struct Case {
        const char* name;
        std::string text;
        std::string marked;
    } cases[] = {
        {"words", "one two", "one |two"},
        {"a word alone", "unbreakable", "unbreakable"},
        {"ideographs", "今日は良い", "今|日|は|良|い"},
        {"ideographs and a full stop", "中文。好", "中|文。|好"},
        {"an address", "http://a.b/cd/ef", "http://|a.b/|cd/|ef"},
        {"a hyphen", "well-known", "well-|known"},
        {"a Hebrew space", "שלום לכם", "שלום |לכם"},
        {"no break before a closing mark", "a, b", "a, |b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Marked(c.text), c.marked) << c.name;
}

TEST(LineBreaks, StyleCharactersAddBreaksInLatinTextOnly) {
    const TBreakSet& style = TSubtitleMap::DefaultBreakSet();
    EXPECT_EQ(Marked("a,b.c", style), "a,|b.|c");
    // U+4E2D ends in 0x2D ("-") and U+4E3A in 0x3A (":"): ideographs are not
    // taken for the style's characters, they break by their own rules.
    EXPECT_EQ(Marked("中为", style), "中|为");
    EXPECT_EQ(Marked("ab", style), "ab");
}

std::vector<std::string> Cut(const std::string& text, E_Wrap_Style style, int limit) {
    return CutFlattenedLine(text, style, limit, TSubtitleMap::DefaultBreakSet());
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines)
        all += l;
    return all;
}

// A line of 60 ideographs cut at 40 characters: even lines between
// ideographs, no hyphen added, not a character lost or split.
TEST(LineBreaks, IdeographLinesAreCutEvenlyAndWhole) {
    std::string text;
    const std::string ideographs = "今日は良い天気です中文字幕";
    const std::u32string all = platform::Utf8ToUtf32(ideographs);
    std::u32string sixty;
    while (sixty.size() < 60)
        sixty += all[sixty.size() % all.size()];
    text = platform::Utf32ToUtf8(sixty);
    for (E_Wrap_Style style : {WS_SMART_EVEN, WS_TOP_WIDER, WS_EOL_WORDWRAP}) {
        const auto lines = Cut(text, style, 40);
        ASSERT_GE(lines.size(), 2u) << static_cast<int>(style);
        EXPECT_EQ(Joined(lines), text) << static_cast<int>(style);
        for (const auto& l : lines)
            EXPECT_LE(platform::Utf8ToUtf32(l).size(), 40u) << static_cast<int>(style);
    }
    // Even: two lines of about 30.
    const auto even = Cut(text, WS_SMART_EVEN, 40);
    ASSERT_EQ(even.size(), 2u);
    EXPECT_NEAR(static_cast<double>(platform::Utf8ToUtf32(even[0]).size()),
                static_cast<double>(platform::Utf8ToUtf32(even[1]).size()), 4.0);
}

// A Latin word longer than the line is still cut with a hyphen; a Thai run
// (no break the rules can find without a dictionary) is cut without one.
TEST(LineBreaks, WordsWithoutBreaksAreCutAtTheCount) {
    const auto latin = Cut("Supercalifragilisticexpialidocious", WS_EOL_WORDWRAP, 20);
    ASSERT_EQ(latin.size(), 2u);
    EXPECT_EQ(latin[0].back(), '-');
    EXPECT_EQ(latin[0].substr(0, latin[0].size() - 1) + latin[1],
              "Supercalifragilisticexpialidocious");
    const std::string thai = "ภาษาไทยเป็นภาษาที่ไม่มีการเว้นวรรคระหว่างคำเลย";
    const auto lines = Cut(thai, WS_EOL_WORDWRAP, 20);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Joined(lines), thai);
}

}  // namespace
}  // namespace arv
