/*
 * Checks how byte text is cut into lines: which bytes end a line in 8-bit text, how a byte order
 * mark picks UTF-8 or UTF-16 and adds the Unicode separators, and how a missing file is reported.
 */
#include "subtitles/line_reader.h"

#include <gtest/gtest.h>

#include "core/stream.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// Views the string's bytes as the span SplitTextLines reads.
TTextLines Split(std::string_view s) {
    return SplitTextLines(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

using Lines = std::vector<std::string>;

TEST(LineReader, BreaksOfEightBitText) {
    // CR LF, LF, CR, VT and FF each end a line; a final break adds no empty line, and without a
    // mark U+2028 stays inside the line.
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\vb\fc", {"a", "b", "c"}},
        {"\n", {""}},
        {"", {}},
        {"caf\xE9\r\n", {"caf\xE9"}},  // bytes kept for the style's code page
        {"x\xE2\x80\xA8y", {"x\xE2\x80\xA8y"}},
    };
    for (const auto& c : cases) {
        auto r = Split(c.text);
        EXPECT_EQ(r.Lines, c.lines) << c.text;
        EXPECT_FALSE(r.IsUnicode());
    }
}

TEST(LineReader, Utf8WithMarkBreaksAtUnicodeSeparators) {
    auto r = Split("\xEF\xBB\xBFx\xE2\x80\xA8y\xE2\x80\xA9z\r\n");
    EXPECT_EQ(r.Encoding, TTextEncoding::Utf8);
    EXPECT_EQ(r.Lines, (Lines{"x", "y", "z"}));
}

TEST(LineReader, Utf16Surrogates) {
    // U+1F600 as a pair, then a lone high surrogate.
    const uint8_t le[] = {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0x0A, 0x00, 0x3D, 0xD8, 0x41, 0x00};
    // FF FE marks little-endian; D83D DE00 join into U+1F600, and the lone D83D before 'A' becomes
    // U+FFFD.
    auto r = SplitTextLines(le);
    EXPECT_EQ(r.Encoding, TTextEncoding::Utf16LE);
    EXPECT_EQ(r.Lines, (Lines{"\xF0\x9F\x98\x80",
                              "\xEF\xBF\xBD"
                              "A"}));
}

// The wide files are made by iconv from the same text.
TEST(LineReader, WideFilesMatchIconv) {
    ARV_REQUIRE_TOOL("iconv");
    test::TempDir dir;
    const std::string text =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\nÉté à Noël — ça\u2028va\r\n\r\nΩ\n";
    // U+2028 splits "ça" from "va", the blank line is kept and the closing LF adds no line.
    const Lines expected = {"1", "00:00:01,000 --> 00:00:02,000", "Été à Noël — ça", "va", "", "Ω"};
    test::WriteFile(dir / "in.txt", text);
    struct Case {
        const char* charset;
        std::string bom;
        TTextEncoding enc;
    } cases[] = {{"UTF-16LE", "\xFF\xFE", TTextEncoding::Utf16LE},
                 {"UTF-16BE", "\xFE\xFF", TTextEncoding::Utf16BE}};
    for (const auto& c : cases) {
        auto conv = test::Run({"iconv", "-f", "UTF-8", "-t", c.charset, (dir / "in.txt").string()});
        ASSERT_EQ(conv.exit_code, 0) << conv.output;
        // iconv writes no mark for UTF-16LE or UTF-16BE, so it is put in front here.
        test::WriteFile(dir / "wide.srt", c.bom + conv.output);
        auto r = ReadTextLines(dir / "wide.srt");
        EXPECT_EQ(r.Encoding, c.enc);
        EXPECT_EQ(r.Lines, expected) << c.charset;
    }
}

TEST(LineReader, MissingFileThrows) {
    EXPECT_THROW(ReadTextLines("/nonexistent/file.srt"), EFOpenError);
}

}  // namespace
}  // namespace arv
