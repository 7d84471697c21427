/*
 * Checks the UTF-8 and UTF-16 conversions: round trips, including a character outside the basic
 * plane stored as a surrogate pair; U+FFFD replacements for invalid, truncated, overlong or
 * lone-surrogate input; the big-endian byte layout; and prefixes that stop short of a split pair.
 */
#include <gtest/gtest.h>

#include "core/utf16.h"

namespace arv {
namespace {

TEST(Utf16, RoundTrips) {
    for (std::string text : {"", "plain", "café", "日本語", "𝄞 clef", "mixed é 日 𝄞"})
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << text;
    EXPECT_EQ(Utf8ToUtf16("𝄞"), std::u16string(u"\xD834\xDD1E"));
}

TEST(Utf16, BadInputBecomesReplacement) {
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");  // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD");        // overlong: never a NUL
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Utf16, BigEndianUnits) {
    unsigned char buf[4];
    PutUtf16BE(buf, u"A\u00E9");
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'A');
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0xE9);
    EXPECT_EQ(GetUtf16BE(buf, 2), u"A\u00E9");
}

TEST(Utf16, PrefixNeverEndsInsideAPair) {
    const std::u16string clef =
        u"ab\xD834\xDD1E"
        u"c";  // a, b, U+1D11E, c
    const struct {
        size_t max;
        std::u16string_view want;
    } cases[] = {{0, u""}, {2, u"ab"}, {3, u"ab"}, {4, u"ab\xD834\xDD1E"}, {9, clef}};
    for (const auto& c : cases)
        EXPECT_EQ(Utf16Prefix(clef, c.max), c.want) << c.max;
}

}  // namespace
}  // namespace arv
