// Which code page subtitle text is read in: UTF-8 files without a byte-order
// mark under a UTF-8 locale, 8-bit files in the locale's ANSI page, and the
// pages that a style or an SSA charset names. iconv makes every fixture from
// the UTF-8 original, and the decoded text must equal that original.

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "subtitles/srt_file.h"
#include "subtitles/ssa_file.h"
#include "tests/platform/scoped_env.h"
#include "tests/subtitles/subtitle_fixtures.h"

namespace arv {
namespace {

using Lines = std::vector<std::string>;

const std::string kFrench = "Café crème à l'été, déjà vu";
const std::string kRussian = "Съешь же ещё этих мягких булок";
const std::string kJapanese = "今日は良い天気ですね";
const std::string kMixed = kFrench + " / " + kRussian + " / " + kJapanese;

// The lines of the first frame of a file, decoded with a style.
class DecodedText : public ::testing::Test {
  protected:
    Lines ReadSrt(const std::string& bytes, const TTypeSettingEntry& style) {
        test::WriteFile(dir_ / "film.srt", bytes);
        TSrtSubtitleFile file;
        file.SetFileName(dir_ / "film.srt");
        return FirstFrameLines(file, style);
    }
    Lines FirstFrameLines(TAbstractSubtitleFile& file, const TTypeSettingEntry& style) {
        TSubtitleFrameList frames;
        EXPECT_TRUE(file.FillFrames(&frames));
        if (frames.Count() == 0)
            return {};
        auto& frame = dynamic_cast<TTextSubtitleFrame&>(frames.GetFrame(0));
        frame.DecodeText(style);
        return frame.Lines;
    }
    static std::string Srt(const std::string& text) {
        return "1\n00:00:01,000 --> 00:00:02,000\n" + text + "\n";
    }

    test::TempDir dir_;
};

TEST_F(DecodedText, NewStylesDefaultToUtf8UnderAUtf8Locale) {
    struct Case {
        const char* locale;  // nullptr: unset
        uint32_t code_page;
    } cases[] = {{"en_US.UTF-8", platform::CP_UTF8},
                 {"fr_FR.UTF-8", platform::CP_UTF8},
                 {"C.UTF-8", platform::CP_UTF8},
                 {"ru_RU.utf8", platform::CP_UTF8},
                 {"C", platform::CP_UTF8},
                 {nullptr, platform::CP_UTF8},
                 {"de_DE.ISO-8859-1", 1252},
                 {"ru_RU.CP1251", 1251},
                 {"ja_JP.EUC-JP", 932}};
    for (const auto& c : cases) {
        test::ScopedEnv all("LC_ALL", c.locale);
        test::ScopedEnv ctype("LC_CTYPE", nullptr);
        test::ScopedEnv lang("LANG", nullptr);
        EXPECT_EQ(TTypeSettingEntry().CodePage(), c.code_page) << (c.locale ? c.locale : "unset");
    }
}

TEST_F(DecodedText, FilesInEveryEncodingReadBackTheOriginal) {
    ARV_REQUIRE_TOOL("iconv");
    struct Case {
        const char* name;
        const char* locale;
        std::string text;
        std::string charset;  // iconv's name for the whole file's bytes
        std::string mark;
        uint32_t chosen;  // 0: the new style's default page
    } cases[] = {
        {"UTF-8 without a mark", "en_US.UTF-8", kMixed, "UTF-8", "", 0},
        {"UTF-8 without a mark, C locale", "C", kMixed, "UTF-8", "", 0},
        {"CP1252 under a UTF-8 locale", "fr_FR.UTF-8", kFrench, "CP1252", "", 0},
        {"CP1251 under a Russian UTF-8 locale", "ru_RU.UTF-8", kRussian, "CP1251", "", 0},
        {"CP1251 chosen", "en_US.UTF-8", kRussian, "CP1251", "", 1251},
        {"Shift-JIS chosen", "en_US.UTF-8", kJapanese, "SHIFT_JIS", "", 932},
        {"UTF-16 with a mark", "en_US.UTF-8", kMixed, "UTF-16LE", "\xFF\xFE", 1252},
    };
    for (const auto& c : cases) {
        test::ScopedEnv all("LC_ALL", c.locale);
        TTypeSettingEntry style;
        if (c.chosen)
            style.SetCodePage(c.chosen);
        EXPECT_EQ(ReadSrt(c.mark + test::Iconv(Srt(c.text), c.charset), style), Lines{c.text})
            << c.name;
    }
}

TEST_F(DecodedText, AChosenPageIsUsedEvenForUtf8Bytes) {
    test::ScopedEnv all("LC_ALL", "en_US.UTF-8");
    TTypeSettingEntry style;
    style.SetCodePage(1252);
    EXPECT_EQ(ReadSrt(Srt("café"), style), Lines{"cafÃ©"});
}

// One line that happens to be valid UTF-8 in a CP1252 file is still CP1252:
// the decision is made for the whole file.
TEST_F(DecodedText, TheWholeFileDecides) {
    ARV_REQUIRE_TOOL("iconv");
    test::ScopedEnv all("LC_ALL", "en_US.UTF-8");
    const std::string looks_utf8 = "Ã©t";  // C3 A9 74 in CP1252: also "ét" in UTF-8
    const std::string file = Srt(test::Iconv(looks_utf8, "CP1252")) + "\n2\n" +
                             "00:00:03,000 --> 00:00:04,000\n" + test::Iconv("Noël", "CP1252") +
                             "\n";
    EXPECT_EQ(ReadSrt(file, TTypeSettingEntry()), Lines{looks_utf8});
}

TEST_F(DecodedText, SsaFilesWithAnsiCharsetsReadUtf8) {
    ARV_REQUIRE_TOOL("iconv");
    test::ScopedEnv all("LC_ALL", "en_US.UTF-8");
    auto script = [](const std::string& style, int charset, const std::string& text) {
        return "[Script Info]\nScriptType: v4.00\nPlayResX: 720\nPlayResY: 576\n\n"
               "[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
               "TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, "
               "Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
               "Style: " +
               style + ",Arial,20,16777215,65535,0,0,0,0,1,2,3,2,10,10,10,0," +
               std::to_string(charset) +
               "\n\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, "
               "MarginV, Effect, Text\nDialogue: Marked=0,0:00:01.00,0:00:02.00," +
               style + ",,0000,0000,0000,," + text + "\n";
    };
    struct Case {
        std::string bytes;
        std::string style_name;
        std::string text;
        uint32_t code_page;
    } cases[] = {
        {script("Стиль", 0, kMixed), "Стиль", kMixed, platform::CP_UTF8},
        {script("Default", 1, kMixed), "Default", kMixed, platform::CP_UTF8},
        {test::Iconv(script("Défaut", 0, kFrench), "CP1252"), "Défaut", kFrench, platform::CP_UTF8},
        {test::Iconv(script("Стиль", 204, kRussian), "CP1251"), "", kRussian, 1251},
        {test::Iconv(script("Default", 128, kJapanese), "SHIFT_JIS"), "Default", kJapanese, 932},
    };
    for (const auto& c : cases) {
        test::WriteFile(dir_ / "film.ssa", c.bytes);
        TSSaSubtitleFile file;
        file.SetFileName(dir_ / "film.ssa");
        ASSERT_TRUE(file.Load()) << c.text;
        const TTypeSettingEntry& style = file.Styles().GetItem(0);
        EXPECT_EQ(style.CodePage(), c.code_page) << c.text;
        // Style names of 8-bit files are read in the ANSI page; the Russian
        // one therefore only survives in a UTF-8 file.
        if (!c.style_name.empty()) {
            EXPECT_EQ(style.Name(), c.style_name);
        }
        EXPECT_EQ(FirstFrameLines(file, style), Lines{c.text}) << c.text;
    }
}

}  // namespace
}  // namespace arv
