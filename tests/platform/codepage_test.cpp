/*
 * Tests conversion between Windows code pages and UTF-8: the charset-to-page mapping, known
 * characters in both directions, pseudo pages that follow the locale, the page list and iconv
 * names, and typed failures with byte offsets. Environment changes go through test::ScopedEnv, so
 * LC_ALL is restored when each scope ends. The last three tests use the iconv command as an
 * outside judge. It checks every byte of the single-byte pages, text encoded in multi-byte and
 * stateful pages, and the validity of output from random input.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

using Kind = ECodePageError::Kind;

// Expects the conversion to fail with that kind (at that offset, when given).
template <typename F>
void ExpectFailure(F&& f, Kind kind, std::optional<size_t> offset = std::nullopt) {
    // Passes only if f throws ECodePageError of the given kind, at the given byte offset when one
    // is passed. Returning normally records a failure, and any other exception escapes to gtest.
    try {
        f();
        ADD_FAILURE() << "no failure";
    } catch (const ECodePageError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        if (offset) {
            EXPECT_EQ(e.offset(), *offset) << e.what();
        }
    }
}

TEST(CodePage, CharsetNumbersAreWindowsCharsets) {
    struct Case {
        int64_t charset;
        uint32_t code_page;
    } cases[] = {{2, 42},     {128, 932},    {129, 949},    {130, 1361},      {134, 936},
                 {136, 950},  {161, 1253},   {162, 1254},   {163, 1258},      {177, 1255},
                 {178, 1256}, {186, 1257},   {204, 1251},   {222, 874},       {238, 1250},
                 {77, 10000}, {0, GetACP()}, {1, GetACP()}, {255, GetOEMCP()}};
    // Charsets 0 and 1 follow the current ANSI page and 255 the OEM page, so those rows are
    // computed at run time. 1252 is a page number, not a charset, and gives no mapping.
    for (auto c : cases)
        EXPECT_EQ(CodePageFromCharset(c.charset), c.code_page) << c.charset;
    EXPECT_EQ(CodePageFromCharset(1252), std::nullopt);
    EXPECT_EQ(CodePageFromCharset(-1), std::nullopt);
}

TEST(CodePage, KnownCharacters) {
    const struct {
        uint32_t page;
        const char* bytes;
        const char* utf8;
    } cases[] = {
        {1252, "\x80", "€"},      {1250, "\x8A", "Š"},      {1251, "\xC0", "А"},
        {1253, "\xC1", "Α"},      {1254, "\xD0", "Ğ"},      {1255, "\xE0", "א"},
        {1256, "\xC7", "ا"},      {1257, "\xC0", "Ą"},      {1258, "\xC3", "Ă"},
        {874, "\xA1", "ก"},       {437, "\xB0", "░"},       {850, "\x9B", "ø"},
        {866, "\x80", "А"},       {10000, "\xA5", "•"},     {932, "\x82\xA0", "あ"},
        {936, "\xC4\xE3", "你"},  {949, "\xB0\xA1", "가"},  {950, "\xA4\xA4", "中"},
        {1361, "\x88\x61", "가"}, {65001, "\xC3\xA9", "é"}, {42, "\x41", "\xEF\x81\x81"},
        {42, "\x0A", "\n"},
    };
    // Each case is checked in both directions, so the byte form and the UTF-8 form must map
    // exactly onto each other.
    for (const auto& c : cases) {
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.page), c.utf8) << c.page;
        EXPECT_EQ(Utf8ToCodePage(c.utf8, c.page), c.bytes) << c.page;
    }
}

TEST(CodePage, PseudoPagesFollowTheLocale) {
    // With LC_ALL set to a Russian UTF-8 locale, the ANSI pseudo pages resolve to 1251, the OEM
    // page to 866 and the Mac page to 10000.
    test::ScopedEnv all("LC_ALL", "ru_RU.UTF-8");
    EXPECT_EQ(ResolveCodePage(CP_ACP), 1251u);
    EXPECT_EQ(ResolveCodePage(CP_OEMCP), 866u);
    EXPECT_EQ(ResolveCodePage(CP_MACCP), 10000u);
    EXPECT_EQ(ResolveCodePage(CP_THREAD_ACP), 1251u);
    EXPECT_EQ(CodePageToUtf8("\xC0", CP_ACP), "А");
    {
        // The nested ScopedEnv switches to the C locale for this block only, giving 1252 and 437;
        // the Russian setting comes back after it.
        test::ScopedEnv c("LC_ALL", "C");
        EXPECT_EQ(GetACP(), 1252u);
        EXPECT_EQ(GetOEMCP(), 437u);
        EXPECT_EQ(CodePageToUtf8("\x80", CP_ACP), "€");
        EXPECT_EQ(CodePageToUtf8("\xB0", CP_OEMCP), "░");
    }
    const struct {
        const char* locale;
        uint32_t ansi, oem;
    } cases[] = {
        {"en_US.UTF-8", 1252, 437}, {"en_GB", 1252, 850}, {"de_DE", 1252, 850},
        {"pl_PL", 1250, 852},       {"el_GR", 1253, 737}, {"tr_TR", 1254, 857},
        {"ja_JP.eucJP", 932, 932},  {"zh_CN", 936, 936},  {"zh_TW", 950, 950},
        {"ko_KR", 949, 949},        {"th_TH", 874, 874},  {"sr_RS", 1251, 855},
        {"sr_RS@latin", 1250, 852}, {"", 1252, 437},      {"xx_YY", 1252, 850},
    };
    // Encoding suffixes do not change the result (ja_JP.eucJP still gives 932), but a modifier
    // can: sr_RS@latin gives 1250/852 instead of 1251/855. The empty locale and an unknown one
    // both fall back to 1252, but to different OEM pages, 437 and 850.
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiCodePageForLocale(c.locale), c.ansi) << c.locale;
        EXPECT_EQ(OemCodePageForLocale(c.locale), c.oem) << c.locale;
    }
}

TEST(CodePage, ListAndNames) {
    auto list = CodePageList();
    for (uint32_t page :
         {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u,  1258u, 874u,  932u,
          936u,  949u,  950u,  1361u, 437u,  850u,  866u,  10000u, 42u,   65001u})
        EXPECT_NE(std::find(list.begin(), list.end(), page), list.end()) << page;
    // The list is expected in ascending order.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_FALSE(IsValidCodePage(720));  // no iconv table for it here
    EXPECT_EQ(IconvNameOf(1252), "CP1252");
    EXPECT_EQ(IconvNameOf(CP_MACCP), "MACINTOSH");
    EXPECT_FALSE(IconvNameOf(12345));
}

TEST(CodePage, FailuresAreClear) {
    ExpectFailure([] { CodePageToUtf8("abc", 12345); }, Kind::UnknownCodePage);
    ExpectFailure([] { Utf8ToCodePage("abc", 720); }, Kind::UnknownCodePage);
    // A cut-off double-byte character and a cut-off UTF-8 sequence.
    ExpectFailure([] { CodePageToUtf8("ab\x82", 932); }, Kind::InvalidInput, 2);
    ExpectFailure([] { CodePageToUtf8("a\xC3", 65001); }, Kind::InvalidInput, 1);
    // A byte the page leaves undefined.
    ExpectFailure([] { CodePageToUtf8("x\x81y", 1252); }, Kind::InvalidInput, 1);
    // Invalid UTF-8 in, whatever the default character.
    ExpectFailure([] { Utf8ToCodePage("ok\xFF", 1252, '?'); }, Kind::InvalidInput, 2);
    // A sequence the decoder rejects fails at offset 0 even though a default character is given;
    // the default only stands in for characters the page lacks.
    ExpectFailure([] { Utf8ToCodePage("\xED\xA0\x80", 1252, '?'); }, Kind::InvalidInput, 0);
    // Characters the page cannot carry.
    ExpectFailure([] { Utf8ToCodePage("a€b", 437); }, Kind::Unrepresentable, 1);
    ExpectFailure([] { Utf8ToCodePage("中", 42); }, Kind::Unrepresentable, 0);
    // With a default character, each character the page cannot carry becomes one '?', whatever its
    // UTF-8 length.
    EXPECT_EQ(Utf8ToCodePage("a€b中", 437, '?'), "a?b?");
    EXPECT_EQ(Utf8ToCodePage("中", 42, '?'), "?");
    // Passing true replaces undefined bytes and cut-off sequences with the replacement sequence
    // instead of throwing; a trailing lone lead byte on page 932 gets one.
    EXPECT_EQ(CodePageToUtf8("x\x81y", 1252, true), "x\xEF\xBF\xBDy");
    EXPECT_EQ(CodePageToUtf8("\x82\xA0\x82", 932, true), "あ\xEF\xBF\xBD");
}

// Every byte of each single-byte page, against the iconv command.
TEST(CodePage, SingleBytePagesMatchIconvCommand) {
    ARV_REQUIRE_TOOL("iconv");
    test::TempDir dir;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    test::WriteFile(dir / "all.bin", all);
    const std::string replacement = "\xEF\xBF\xBD";
    // The 256 bytes 0..255, in order, are converted by both sides for each page.
    for (uint32_t page : {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 874u, 437u,
                          850u, 866u, 10000u, 20866u, 28591u, 28605u}) {
        auto name = IconvNameOf(page);
        ASSERT_TRUE(name) << page;
        // -c leaves out what the page does not define; ours marks it.
        auto judge =
            test::Run({"iconv", "-c", "-f", *name, "-t", "UTF-8", (dir / "all.bin").string()});
        std::string ours = CodePageToUtf8(all, page, true);
        std::string without;
        // Strips each three-byte replacement sequence from our output, so it can be compared with
        // iconv -c, which drops undefined bytes outright.
        for (size_t i = 0; i < ours.size();) {
            if (ours.compare(i, 3, replacement) == 0) {
                i += 3;
                continue;
            }
            without += ours[i++];
        }
        EXPECT_EQ(without, judge.output) << "page " << page;
    }
}

// Multi-byte and stateful pages: our encoder against the iconv command, and back.
TEST(CodePage, MultiBytePagesMatchIconvCommand) {
    ARV_REQUIRE_TOOL("iconv");
    test::TempDir dir;
    const struct {
        uint32_t page;
        const char* text;
    } cases[] = {
        {932, "日本語のテキスト、カタカナとひらがな ABC"},
        {936, "简体中文文本 123"},
        {949, "한국어 텍스트입니다"},
        {950, "繁體中文文字"},
        {1361, "조합형 한글"},
        {65000, "Hi Mom -☺-! A+B=C"},
        {1200, "UTF-16 text ✓"},
        {54936, "GB18030 € 𝄞"},
        {50220, "ISO-2022 日本"},
    };
    // iconv's encoding of each text is the expected byte form. Ours must match it byte for byte
    // and decode back to the original UTF-8.
    for (const auto& c : cases) {
        test::WriteFile(dir / "in.txt", c.text);
        auto name = IconvNameOf(c.page);
        ASSERT_TRUE(name) << c.page;
        auto judge = test::Run({"iconv", "-f", "UTF-8", "-t", *name, (dir / "in.txt").string()});
        ASSERT_EQ(judge.exit_code, 0) << c.page << judge.output;
        std::string ours = Utf8ToCodePage(c.text, c.page);
        EXPECT_EQ(ours, judge.output) << "page " << c.page;
        EXPECT_EQ(CodePageToUtf8(ours, c.page), c.text) << "page " << c.page;
    }
}

// Random bytes end in an answer: converted with replacements into valid UTF-8.
TEST(CodePage, RandomInputNeverHangs) {
    ARV_REQUIRE_TOOL("iconv");
    // A fixed seed makes the 65536 bytes of noise the same on every run.
    std::mt19937 rng(7);
    std::string noise(1 << 16, '\0');
    for (auto& c : noise)
        c = static_cast<char>(rng());
    test::TempDir dir;
    for (uint32_t page : {932u, 936u, 949u, 950u, 1361u, 65001u, 65000u, 1252u, 50220u}) {
        std::string text = CodePageToUtf8(noise, page, true);
        test::WriteFile(dir / "out.txt", text);
        // iconv converting UTF-8 to UTF-8 exits 0 only on valid input, so this checks that the
        // replaced output is valid UTF-8.
        auto judge = test::Run({"iconv", "-f", "UTF-8", "-t", "UTF-8", (dir / "out.txt").string()});
        EXPECT_EQ(judge.exit_code, 0) << "page " << page;
        // Encoding back must not throw, with '?' standing in for characters the page lacks; text
        // from page 65000 is encoded as 65001 instead.
        EXPECT_NO_THROW(Utf8ToCodePage(text, page == 65000 ? 65001 : page, '?')) << page;
    }
}

}  // namespace
}  // namespace arv::platform
