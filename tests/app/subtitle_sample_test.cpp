// The text of a subtitle stream shown beside its editor: the first entry as a
// style sample, and an excerpt of the first entries in the style's code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/dialogs/subtitle_sample.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

// Entries of two lines each, "Line Na" and "Line Nb", two seconds apart.
std::string Srt(int entries) {
    std::string srt;
    for (int i = 0; i < entries; ++i) {
        char timing[64];
        std::snprintf(timing, sizeof timing, "00:00:%02d,000 --> 00:00:%02d,500", 2 * i, 2 * i);
        const std::string n = std::to_string(i);
        srt += std::to_string(i + 1) + "\n" + timing + "\nLine " + n + "a\nLine " + n + "b\n\n";
    }
    return srt;
}

class SubtitleSample : public ::testing::Test {
  protected:
    TExternal_Subt& File(const std::string& content) {
        test::WriteFile(dir_ / "words.srt", content);
        file_.SetFilename((dir_ / "words.srt").string());
        return file_;
    }
    test::TempDir dir_;
    TExternal_Subt file_;
    TTypeSettingList styles_;
    TTypeSettingEntry& style_ = styles_.Add();
};

TEST_F(SubtitleSample, ExcerptGathersWholeEntriesUntilMoreThan29Lines) {
    const std::string excerpt = SubtitleExcerpt(File(Srt(12)), 0, style_);
    // Four lines an entry: seven entries make 28, the eighth passes 29.
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "***[Entry #" + std::to_string(i) + "]***\nLine " + std::to_string(i) +
                    "a\nLine " + std::to_string(i) + "b\n\n";
    EXPECT_EQ(excerpt, expected);
    EXPECT_EQ(FirstFrameText(file_, 0, style_), "Line 0a\nLine 0b");
}

TEST_F(SubtitleSample, ExcerptIsDecodedWithTheStylesCodePage) {
    // "Привет" in CP1251.
    File("1\n00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\xE2\xE5\xF2\n\n");
    style_.SetCodePage(1251);
    EXPECT_EQ(SubtitleExcerpt(file_, 0, style_), "***[Entry #0]***\nПривет\n\n");
}

TEST_F(SubtitleSample, NothingForAnUnreadableFileOrAnotherStream) {
    EXPECT_EQ(SubtitleExcerpt(File(Srt(3)), 1, style_), "");
    EXPECT_EQ(SubtitleExcerpt(File("\x01\x02 not subtitles"), 0, style_), "");
    file_.SetFilename((dir_ / "missing.srt").string());
    EXPECT_EQ(SubtitleExcerpt(file_, 0, style_), "");
    EXPECT_EQ(FirstFrameText(file_, 0, style_), "");
}

}  // namespace
}  // namespace arv::app
