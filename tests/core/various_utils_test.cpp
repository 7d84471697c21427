/*
 * Tests the general helpers: ASCII-only case folding and comparison, wrapping wide text at break
 * characters, free disk space, comparing texts by their embedded numbers, byte-size and minute
 * formatting, alignment, minimum and byte swapping, the OS description, and trimming. Where a
 * system tool can give the expected answer (stat, sort -V, uname), the test first requires that
 * tool through ARV_REQUIRE_TOOL and then compares against its output.
 */
#include "core/various_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Marks each given byte in a break set; the cast to unsigned char keeps bytes above 127 from
// becoming negative indexes.
TBreakSet Breaks(std::string_view chars) {
    TBreakSet set;
    for (char c : chars)
        set.set(static_cast<unsigned char>(c));
    return set;
}

TEST(VariousUtils, LowerCaseAsciiChar) {
    EXPECT_EQ(LowerCaseAsciiChar('A'), 'a');
    EXPECT_EQ(LowerCaseAsciiChar('Z'), 'z');
    EXPECT_EQ(LowerCaseAsciiChar('a'), 'a');
    EXPECT_EQ(LowerCaseAsciiChar('@'), '@');
    EXPECT_EQ(LowerCaseAsciiChar('['), '[');
    // A byte above 127 is left as it is, because it is not an ASCII letter.
    EXPECT_EQ(LowerCaseAsciiChar('\xC4'), '\xC4');
}

// Only ASCII letters lose their case: '@' and '`' sit beside the letter
// ranges, and bytes of UTF-8 text compare as they are.
TEST(VariousUtils, SameAsciiIgnoringCase) {
    struct Case {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"VIDEO_TS.IFO", "video_ts.ifo", true},
        {"[V4 Styles+]", "[v4 styles+]", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false},
        {"OFF", "0FF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameAsciiIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(VariousUtils, WrapWideTextCases) {
    // Each case gives a wanted width and a maximum; when no usable break exists, the line is cut
    // and ends with a hyphen, and blanks around both parts are dropped, as "  short  " shows.
    struct Case {
        const char32_t* text;
        int width;
        int maximum;
        const char32_t* line;
        const char32_t* rest;
    } cases[] = {
        {U"one two three", 5, 8, U"one two", U"three"},  // forward wins in turn two
        {U"one two three", 5, 6, U"one", U"two three"},  // forward limited, back wins
        {U"abcdefghij", 4, 9, U"abcd-", U"efghij"},      // no break: hard cut
        {U"  short  ", 9, 9, U"short", U""},             // width = length: all
        {U"a b", 10, 10, U"a b", U""},
        {U"héllo wörld", 5, 8, U"héllo", U"wörld"},  // positions count characters
        {U"abc def", 0, 10, U"abc", U"def"},         // width 0 still finds a break
        {U"abcdef", 0, 0, U"a-", U"bcdef"},          // and cuts one character without
        {U"abcdef", -3, -3, U"a-", U"bcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::u32string text = c.text, line;
        // The remainder is written back into text, which lets callers loop until it is empty.
        WrapWideText(text, Breaks(" "), c.width, line, c.maximum);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(VariousUtils, WrapWideTextLowEightBitsCountAsBreak) {
    // U+0120 has the low byte of a space.
    std::u16string text = u"ab\u0120cdefgh", line;
    // The break character stays at the end of the line here, while an ASCII space at a break is
    // trimmed away.
    WrapWideText(text, Breaks(" "), 4, line, 8);
    EXPECT_EQ(line, u"ab\u0120");
    EXPECT_EQ(text, u"cdefgh");
}

TEST(VariousUtils, WrapWideTextBackStaysInsideItsWindow) {
    struct Case {
        const char32_t* text;
        int target;
        int maximum;
        const char32_t* line;
        const char32_t* rest;
    } cases[] = {
        {U"aa bb cc dd ee", 4, 9, U"aa bb cc", U"dd ee"},  // nearest break at or below 9
        {U"aaaaaa bb cc", 4, 6, U"aaaaa-", U"a bb cc"},    // break at 7 is above maximum
        {U"a bbbbbbbbbb", 1, 8, U"a", U"bbbbbbbbbb"},      // window 1..8: the space at 2
        {U"abc", 1, 5, U"abc", U""},                       // maximum >= length: all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::u32string text = c.text, line;
        // Breaks are sought only in a window below maximum whose lower end is derived from target;
        // when none lies inside it, the text is cut hard and a hyphen is added.
        WrapWideTextBack(text, Breaks(" "), c.target, line, c.maximum);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(text, c.rest);
    }
    // Lower bound 2 * 5 - 8 = 2: the space at 1 is outside, so a hard cut at 6.
    std::u32string text = U" abcdefghijk", line;
    WrapWideTextBack(text, Breaks(" "), 5, line, 8);
    EXPECT_EQ(line, U" abcde-");
}

TEST(VariousUtils, WrappingLoopsAlwaysEnd) {
    // Callers cut until the text is empty; degenerate widths must still progress.
    for (int width : {-5, 0, 1, 2}) {
        for (bool back : {false, true}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " back " << back);
            std::u32string text = U"abcdefghijklmnop qrst", line;
            int lines = 0;
            // The cap of 100 lines turns a call that never shortens the text into a test failure
            // instead of a hang.
            while (!text.empty() && lines < 100) {
                if (back)
                    WrapWideTextBack(text, Breaks(" "), width, line, width);
                else
                    WrapWideText(text, Breaks(" "), width, line, width);
                ++lines;
            }
            EXPECT_TRUE(text.empty());
            EXPECT_LT(lines, 100);
        }
    }
}

TEST(VariousUtils, DiskFreeBytesAgreesWithStat) {
    ARV_REQUIRE_TOOL("stat");
    TempDir dir;
    auto judge = test::Run({"stat", "-f", "-c", "%a %S", dir.path().string()});
    ASSERT_EQ(judge.exit_code, 0);
    std::istringstream in(judge.output);
    int64_t blocks = 0, block_size = 0;
    in >> blocks >> block_size;
    // stat -f prints the free blocks available to ordinary users (%a) and the block size (%S);
    // their product is the expected byte count.
    const int64_t expected = blocks * block_size;
    const int64_t slack = 512LL << 20;  // other programs write meanwhile
    // A path that does not exist yet must still report the free space of the file system that
    // holds the temporary folder.
    for (fs::path p : {dir.path(), dir / "not" / "yet" / "made"}) {
        SCOPED_TRACE(p.string());
        EXPECT_NEAR(static_cast<double>(GetDiskFreeBytes(p)), static_cast<double>(expected),
                    static_cast<double>(slack));
    }
    // A path through a regular file still answers for its folder.
    test::WriteFile(dir / "plain", "x");
    EXPECT_NEAR(static_cast<double>(GetDiskFreeBytes(dir / "plain" / "sub")),
                static_cast<double>(expected), static_cast<double>(slack));
    EXPECT_GT(GetDiskFreeBytes(""), 0);
}

TEST(VariousUtils, CompareNumberedTextCases) {
    // The result is the difference of the first unequal numbers, 95 - 100 = -5, not just a sign.
    EXPECT_EQ(CompareNumberedText("2.0.0.95", "2.0.0.100"), -5);
    EXPECT_EQ(CompareNumberedText("2.0.0.95", "2.0.0.95"), 0);
    EXPECT_EQ(CompareNumberedText("2.0", "2.0.0.0"), 0);
    EXPECT_GT(CompareNumberedText("10", "9"), 0);
    // Text without any digits compares equal to the number 0.
    EXPECT_EQ(CompareNumberedText("no digits", "0"), 0);
    EXPECT_EQ(CompareNumberedText("1 2.3", "12.3"), 0);  // spaces inside a run drop
    // A run of digits too large for 32 bits still compares as the larger number.
    EXPECT_LT(CompareNumberedText("1", "99999999999"), 0);
}

TEST(VariousUtils, CompareNumberedTextSortsLikeSortV) {
    ARV_REQUIRE_TOOL("sort");
    // Names that differ only in their numbers, as version texts and numbered
    // parts do.
    std::vector<std::string> names = {
        "2.0.0.95",  "2.0.0.100", "2.0.1.0",   "1.9.9.9",   "10.0.0.0",  "2.10.0.0",
        "2.9.0.0",   "0.0.0.1",   "3.0.0.0",   "2.0.0.9",   "movie.001", "movie.010",
        "movie.002", "movie.100", "movie.099", "VTS_01_1",  "VTS_01_9",  "VTS_02_1",
        "VTS_10_1",  "VTS_09_3",  "v5.0.0.1",  "v5.0.0.12", "v5.1.0.0",  "v4.99.0.0"};
    // sort -V is compared per family of names sharing their text.
    auto family = [](const std::string& s) {
        std::string f;
        for (char c : s)
            if (!(c >= '0' && c <= '9'))
                f += c;
        return f;
    };
    // Names are grouped by their text with the digits removed, because CompareNumberedText looks
    // only at the numbers; sort -V is therefore checked only among names whose other text agrees.
    std::map<std::string, std::vector<std::string>> families;
    for (const auto& n : names)
        families[family(n)].push_back(n);
    TempDir dir;
    for (auto& [key, group] : families) {
        SCOPED_TRACE(key);
        std::string list;
        for (const auto& n : group)
            list += n + "\n";
        test::WriteFile(dir / "list", list);
        auto judge = test::Run({"sort", "-V", (dir / "list").string()});
        ASSERT_EQ(judge.exit_code, 0);
        std::vector<std::string> expected;
        std::istringstream in(judge.output);
        for (std::string l; std::getline(in, l);)
            expected.push_back(l);
        // A strict ordering is built from the three-way result by testing for a value below 0.
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
            return CompareNumberedText(a, b) < 0;
        });
        EXPECT_EQ(group, expected);
    }
}

TEST(VariousUtils, FormatByteSizeCases) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0    b."},
        {1023, "1023 b."},
        {1024, "1 Kb."},
        {1536, "1.5 Kb."},
        {1048064, "1023 Kb."},
        {1023487, "999 Kb."},   // 999.499 Kb.
        {1023488, "1000 Kb."},  // 999.5 Kb. rounds up: no exponent
        {1023999, "1000 Kb."},
        {1048576, "1 Mb."},
        {1073741824LL * 5 / 2, "2.5 Gb."},
        {1099511627776LL, "1 Tb."},
        {1099511627776LL * 2000, "2000 Tb."},  // no unit above Tb.
    };
    // Counts of 1024 and above move to the next 1024-fold unit, up to Tb.; a value that rounds to
    // 1000 stays in its unit, as the 999.5 Kb. case shows, and 0 comes out padded with spaces.
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(VariousUtils, FormatMegabytesCases) {
    EXPECT_EQ(FormatMegabytes(524288), "0.5 Mb.");
    EXPECT_EQ(FormatMegabytes(1048576), "1 Mb.");
    // The 1000 extra bytes are too small to appear in the rounded figure.
    EXPECT_EQ(FormatMegabytes(700LL * 1048576 + 1000), "700 Mb.");
}

TEST(VariousUtils, FormatMinSecCountsDays) {
    // Durations are fractions of a day, so one second is 1/86400.
    const double kSecond = 1.0 / 86400.0;
    struct Case {
        double duration;
        char sep;
        const char* text;
    } cases[] = {
        {0, ':', "00:00"},
        {65 * kSecond, ':', "01:05"},
        {(90 * 60 + 5) * kSecond, ':', "90:05"},
        {(3 * 3600 + 7) * kSecond, '.', "180.07"},
        {1.0, ':', "1440:00"},                         // a whole day
        {(25 * 3600 + 61) * kSecond, ':', "1501:01"},  // more than a day
        {59.9996 * kSecond, ':', "01:00"},             // whole milliseconds first
    };
    // Minutes are never carried into hours: 25 h 1 min 1 s gives 1500 + 1 = 1501 minutes and 1
    // second.
    for (const Case& c : cases)
        EXPECT_EQ(FormatMinSec(c.sep, c.duration), c.text) << c.text;
}

TEST(VariousUtils, AlignMinAndSwap) {
    EXPECT_EQ(AlignUp(0, 2048), 0u);
    EXPECT_EQ(AlignUp(1, 2048), 2048u);
    EXPECT_EQ(AlignUp(2048, 2048), 2048u);
    // The 64-bit form keeps values above 2^32: 2^32 + 1 rounds up to the next multiple of 2048,
    // which is 2^32 + 2048.
    EXPECT_EQ(AlignUp64(2048, (1LL << 32) + 1), (1LL << 32) + 2048);
    EXPECT_EQ(AlignUp64(0x8000, 0x3FFF8001LL), 0x40000000LL);
    const int64_t one[] = {-7};
    EXPECT_EQ(MinInt64Of(one), -7);
    const int64_t many[] = {5, -1LL << 40, 3, -1LL << 40};
    EXPECT_EQ(MinInt64Of(many), -1LL << 40);
    // An empty list yields 0.
    EXPECT_EQ(MinInt64Of({}), 0);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    // SwapBytes16 swaps only the low two bytes and leaves the upper half unchanged.
    EXPECT_EQ(SwapBytes16(0x12345678u), 0x12347856u);
}

TEST(VariousUtils, OsDescriptionMatchesUname) {
    ARV_REQUIRE_TOOL("uname");
    auto judge = test::Run({"uname", "-s", "-r", "-m"});
    ASSERT_EQ(judge.exit_code, 0);
    std::string expected = judge.output;
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    // The description must equal the kernel name, release and machine from uname, with the tool's
    // trailing newline removed.
    EXPECT_EQ(OsDescription(), expected);
    EXPECT_FALSE(Win9xFamily);
    EXPECT_TRUE(WideApiAvailable);
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// Bytes above 127 (UTF-8, 8-bit code pages) are text, not blanks.
TEST(VariousUtils, TrimKeepsBytesAbove127) {
    EXPECT_EQ(Trim(" \t\xC3\x89t\xC3\xA9\r\n"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(Trim("\xE9"), "\xE9");
    // Control bytes such as 0x01 and 0x1F are stripped in the same way as spaces.
    EXPECT_EQ(Trim("\x01 x \x1F"), "x");
    EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace arv
