/*
 * Checks the UTF-8 helpers: decoding to UTF-32, counting and splitting by characters, encoding
 * code points, and validating whole texts. Counts passed to Utf8Left, Utf8After and Utf8Offset are
 * in characters; Utf8Offset returns the matching byte offset. Malformed input decodes to
 * kReplacementCharacter instead of failing, while IsValidUtf8 rejects the same kinds of damage.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace arv::platform {
namespace {

TEST(Utf8Test, DecodesEveryLength) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, e acute, euro, emoji
    // One character of each encoded length, from one to four bytes, decodes to one code point
    // each: ten bytes give a length of 4, and encoding again gives the same bytes.
    EXPECT_EQ(Utf8ToUtf32(text), (std::u32string{U'A', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(Utf8Length(text), 4u);
    EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(text)), text);
}

TEST(Utf8Test, MalformedBytesCountAsOneCharacterEach) {
    struct Case {
        std::string text;
        std::u32string expected;
    };
    // A sequence cut short gives one replacement per byte: the two bytes before 'b' give two. An
    // overlong or surrogate sequence gives a single replacement for the whole sequence.
    const Case cases[] = {
        {"\xFF"
         "a",
         {kReplacementCharacter, U'a'}},
        {"\xC3", {kReplacementCharacter}},  // truncated at the end
        {"\xE2\x82"
         "b",
         {kReplacementCharacter, kReplacementCharacter, U'b'}},
        {"\xC0\xAF", {kReplacementCharacter}},      // overlong form
        {"\xED\xA0\x80", {kReplacementCharacter}},  // surrogate
        {"\x80", {kReplacementCharacter}},          // stray continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf32(c.text), c.expected) << c.text.size();
}

TEST(Utf8Test, LeftAndAfterSplitOnCharacters) {
    const std::string text = "\xC3\xA9t\xC3\xA9";  // ete with accents
    EXPECT_EQ(Utf8Left(text, 1), "\xC3\xA9");
    EXPECT_EQ(Utf8After(text, 1), "t\xC3\xA9");
    // A count past the end takes the whole text for Utf8Left and leaves nothing for Utf8After.
    EXPECT_EQ(Utf8Left(text, 10), text);
    EXPECT_EQ(Utf8After(text, 10), "");
    // The first character takes two bytes and 't' takes one, so two characters end at byte 3.
    EXPECT_EQ(Utf8Offset(text, 2), 3u);
}

TEST(Utf8Test, EncodesInvalidCodePointsAsReplacement) {
    std::string out;
    // 0x110000 lies past the last Unicode code point and 0xD800 is a surrogate. Each must be
    // written as the replacement character.
    AppendUtf8(out, 0x110000);
    AppendUtf8(out, 0xD800);
    EXPECT_EQ(Utf8ToUtf32(out), (std::u32string{kReplacementCharacter, kReplacementCharacter}));
}

TEST(Utf8Test, ValidityOfWholeTexts) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBD", true},       // U+FFFD written as such
        {"caf\xE9", false},           // CP1252 e-acute
        {"\xC3", false},              // cut off at the end
        {"\xC0\xAF", false},          // overlong slash
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE6\x97", false},          // cut off inside a character
        {"\x82\xA0\x82\xA2", false},  // Shift-JIS kana
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace arv::platform
