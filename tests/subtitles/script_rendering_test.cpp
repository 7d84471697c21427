// Subtitles in other scripts, judged by libass through the ffmpeg command
// line: the same SSA line, the same font file and frame size, and the ink of
// both pictures compared — the line's box and where each word starts. Our own
// checks add what libass cannot say for us: Arabic letters join, the first
// Hebrew letter stands at the right, and characters the chosen face lacks come
// from a fallback face rather than the missing-glyph box.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/font_match.h"
#include "platform/picture_file.h"
#include "subtitles/spu_packet.h"
#include "subtitles/srt_file.h"
#include "subtitles/srt_tag_parser.h"
#include "subtitles/subtitle_map32.h"
#include "tests/subtitles/subtitle_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 572;
constexpr int kCellHeight = 40;  // the font size of both renderers: the cell height

// Pixels with ink, row by row.
struct Ink {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> on;
    bool At(int x, int y) const { return on[static_cast<size_t>(y) * width + x] != 0; }
    bool Column(int x) const {
        for (int y = 0; y < height; ++y)
            if (At(x, y))
                return true;
        return false;
    }
};

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when empty
};

Box BoxOf(const Ink& ink) {
    Box b{ink.width, ink.height, -1, -1};
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x)
            if (ink.At(x, y)) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
            }
    return b.right < 0 ? Box{} : b;
}

// Columns where a word's ink starts: the first inked column after a gap of at
// least `gap` empty columns (letters inside a word are closer than that).
std::vector<int> WordStarts(const Ink& ink, int gap) {
    std::vector<int> starts;
    int empty = gap;
    for (int x = 0; x < ink.width; ++x) {
        if (ink.Column(x)) {
            if (empty >= gap)
                starts.push_back(x);
            empty = 0;
        } else {
            ++empty;
        }
    }
    return starts;
}

TTypeSettingEntry PlainStyle(const std::string& family) {
    TTypeSettingEntry style;
    style.Font().SetName(family);
    style.Font().SetHeight(kCellHeight);  // positive: the cell height, as libass reads Fontsize
    style.Font().SetStyle(0);
    style.SetOutlineSize(0);
    style.SetShadowOffset(0);
    style.SetLineBreak(0);
    style.SetWrapStyle(WS_NO_WORDWRAP);
    return style;
}

// Our map of one line, its codes as ink; the picture is kept for a person.
Ink OurInk(const TTypeSettingEntry& style, const std::string& text, const std::string& name) {
    TDVDPalette palette;
    TSubtitleMap32 map(palette, style);
    map.SetLines({text});
    map.Render();
    Ink ink{map.Width(), map.Height(), {}};
    for (uint8_t code : map.Codes().Pixels())
        ink.on.push_back(code != 0);
    if (!name.empty()) {
        TBitmap32 frame(map.Width(), map.Height(), Color32(0, 0, 0));
        TBitmap32 picture = map.Picture();
        picture.draw_mode = TDrawMode::Blend;
        picture.DrawTo(frame, 0, 0);
        EXPECT_TRUE(SavePng(test::OutputDir("script_rendering") / (name + "-ours.png"), frame));
    }
    return ink;
}

std::string AssScript(const std::string& family, const std::string& text) {
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(kWidth) +
           "\nPlayResY: " + std::to_string(kHeight) +
           "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
           "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Default," +
           family + "," + std::to_string(kCellHeight) +
           ",&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,2,38,38,33,"
           "1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
           "Effect, Text\nDialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,," +
           text + "\n";
}

// libass's picture of the line over black, through ffmpeg's subtitles filter,
// with the font folder of the face we drew with; ink where it is at least half lit.
Ink LibassInk(const std::string& family, const std::string& text, const std::string& name) {
    const std::filesystem::path fonts = platform::FindFace(family, false, false).path.parent_path();
    const std::filesystem::path dir = test::OutputDir("script_rendering");
    const std::filesystem::path ass = dir / (name + ".ass");
    const std::filesystem::path raw = dir / (name + "-libass.gray");
    test::WriteFile(ass, AssScript(family, text));
    auto run = test::Run(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=black:s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":d=1", "-vf",
         "subtitles=filename=" + ass.string() + ":fontsdir=" + fonts.string(), "-frames:v", "1",
         "-pix_fmt", "gray", "-f", "rawvideo", raw.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string pixels = test::ReadFile(raw);
    Ink ink{kWidth, kHeight, {}};
    if (pixels.size() != static_cast<size_t>(kWidth) * kHeight) {
        ADD_FAILURE() << "libass picture of " << pixels.size() << " bytes";
        ink.on.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        return ink;
    }
    for (char p : pixels)
        ink.on.push_back(static_cast<unsigned char>(p) >= 128);
    test::Run({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
               std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", raw.string(),
               (dir / (name + "-libass.png")).string()});
    return ink;
}

// Both pictures have ink, in boxes whose sides lie within slack pixels.
void ExpectSameBox(const Ink& ours, const Ink& theirs, int slack) {
    const Box a = BoxOf(ours);
    const Box b = BoxOf(theirs);
    ASSERT_GE(a.right, 0);
    ASSERT_GE(b.right, 0);
    EXPECT_NEAR(a.left, b.left, slack);
    EXPECT_NEAR(a.right, b.right, slack);
    EXPECT_NEAR(a.top, b.top, slack);
    EXPECT_NEAR(a.bottom, b.bottom, slack);
}

class ScriptRendering : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// The same line drawn by libass and by us: the box of the ink within a few
// pixels, and the words in the same order at nearly the same columns.
TEST_F(ScriptRendering, LinesMatchLibass) {
    struct Case {
        const char* name;
        const char* family;
        std::string text;
        int words;  // 0: not counted (ideographs have gaps of their own)
    } cases[] = {
        {"latin", "DejaVu Sans", "Wide words in a row", 5},
        {"hebrew", "DejaVu Sans", "שלום לכם חברים יקרים", 4},
        {"arabic", "DejaVu Sans", "مرحبا بكم في البيت", 4},
        {"mixed", "DejaVu Sans", "Hello שלום world", 3},
        {"japanese", "WenQuanYi Micro Hei", "今日は 良い 天気です", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ink ours = OurInk(PlainStyle(c.family), c.text, c.name);
        const Ink theirs = LibassInk(c.family, c.text, c.name);
        constexpr int kSlack = 8;
        ExpectSameBox(ours, theirs, kSlack);
        const int gap = kCellHeight / 4;  // a space is about 11 pixels wide here
        const std::vector<int> our_words = WordStarts(ours, gap);
        const std::vector<int> their_words = WordStarts(theirs, gap);
        if (c.words) {
            EXPECT_EQ(static_cast<int>(their_words.size()), c.words)
                << ::testing::PrintToString(their_words);
        }
        ASSERT_EQ(our_words.size(), their_words.size());
        for (size_t i = 0; i < our_words.size(); ++i)
            EXPECT_NEAR(our_words[i], their_words[i], kSlack) << "word " << i;
    }
}

// Long lines without spaces, wrapped by us inside the frame: libass, given
// the same lines (our breaks as "\N", its own wrapping off), draws them in
// nearly the same box; and every line of ours lies inside the frame.
TEST_F(ScriptRendering, WrappedLongLinesMatchLibass) {
    struct Case {
        const char* name;
        const char* family;
        std::string text;
    } cases[] = {
        {"long-chinese", "WenQuanYi Micro Hei",
         "我们今天晚上一起去看电影然后再找一个安静的小饭馆吃点东西聊聊最近发生的事情好"},
        {"long-mixed", "WenQuanYi Micro Hei",
         "Mixed我们今天晚上一起去看English电影然后再找一个安静的小饭馆吃点东西聊聊好吗"},
        {"long-address", "DejaVu Sans",
         "https://www.example.com/a/very/long/address/that/never/stops/for/a/space/at/all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTypeSettingEntry style = PlainStyle(c.family);
        style.SetWrapStyle(WS_SMART_EVEN);
        TDVDPalette palette;
        TSubtitleMap32 map(palette, style);
        map.SetLines({c.text});
        map.Render();
        std::vector<std::string> lines = FlattenLines(map.Tree());
        ASSERT_GE(lines.size(), 2u);
        std::string joined;
        for (std::string& line : lines) {
            line.erase(line.find_last_not_of(' ') + 1);
            joined += (joined.empty() ? "" : "\\N") + line;
        }
        const Ink ours = OurInk(style, c.text, c.name);
        ExpectSameBox(ours, LibassInk(c.family, joined, c.name), 10);
        const Box a = BoxOf(ours);
        // Inside the frame and its side margins.
        EXPECT_GE(a.left, style.LeftMargin() - 2);
        EXPECT_LE(a.right, kWidth - style.RightMargin() + 2);
    }
}

int InkWidth(const Ink& ink) {
    const Box b = BoxOf(ink);
    return b.right < 0 ? 0 : b.right - b.left + 1;
}

TEST(ScriptShaping, ArabicLettersJoin) {
    const TTypeSettingEntry style = PlainStyle("DejaVu Sans");
    const std::string joined = "مرحبا";
    // A zero-width non-joiner between letters keeps each in its isolated form.
    std::string isolated;
    for (const std::string letter : {"م", "ر", "ح", "ب", "ا"})
        isolated += letter + (isolated.size() < 8 ? "\u200C" : "");
    EXPECT_LT(InkWidth(OurInk(style, joined, "arabic-joined")),
              InkWidth(OurInk(style, isolated, "arabic-isolated")));
}

TEST(ScriptShaping, FirstHebrewLetterIsAtTheRight) {
    TTypeSettingEntry style = PlainStyle("DejaVu Sans");
    style.SetAlign(STTA_BOTTOM_RIGHT);
    const Ink word = OurInk(style, "שלום", "");
    const Ink first = OurInk(style, "ש", "");
    const Box letter = BoxOf(first);
    ASSERT_GE(letter.right, 0);
    EXPECT_EQ(BoxOf(word).right, letter.right);
    // The columns of the first letter alone are the rightmost columns of the word.
    for (int y = letter.top; y <= letter.bottom; ++y)
        for (int x = letter.left; x <= letter.right; ++x)
            ASSERT_EQ(word.At(x, y), first.At(x, y)) << x << "," << y;
}

TEST(ScriptShaping, MissingGlyphsComeFromAFallbackFace) {
    // The default face has no CJK glyphs; a fallback face draws them. A code
    // point that no font has draws the missing-glyph box and is reported.
    const TTypeSettingEntry style = PlainStyle("DejaVu Sans");
    TDVDPalette palette;
    // One character each: were the ideograph drawn by the chosen face, it
    // would be that face's box, the same as for the code point no font has.
    TSubtitleMap8 cjk(palette, style);
    cjk.SetLines({"漢"});
    cjk.Render();
    TSubtitleMap8 nowhere(palette, style);
    nowhere.SetLines({"\u0378"});
    nowhere.Render();
    EXPECT_TRUE(cjk.MissingCharacters().empty());
    EXPECT_EQ(nowhere.MissingCharacters(), std::set<char32_t>{0x378});
    EXPECT_GT(std::count(nowhere.Codes().Pixels().begin(), nowhere.Codes().Pixels().end(), 3), 0);
    EXPECT_NE(cjk.Codes(), nowhere.Codes());
}

// A character no font has is said once per file, however often it is drawn.
TEST(ScriptShaping, MissingCharactersAreLoggedOncePerFile) {
    test::TempDir dir;
    test::WriteFile(dir / "film.srt",
                    "1\n00:00:01,000 --> 00:00:02,000\nbox \u0378 here\n\n"
                    "2\n00:00:03,000 --> 00:00:04,000\nagain \u0378, and 漢字\n\n");
    test::LogCapture log;
    TSrtSubtitleFile file;
    file.SetOnLog(log.Sink());
    file.SetFileName(dir / "film.srt");
    TSubtitleFrameList frames;
    ASSERT_TRUE(file.FillFrames(&frames));
    TTypeSettingList styles;
    styles.Add().Font().SetName("DejaVu Sans");
    frames.Rewind(&styles);
    for (int i = 0; i < 2; ++i) {
        TSpuPacket packet;
        EXPECT_GT(frames.BuildNextPacket(packet), 0);
    }
    const auto said = std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
        return l.find("no installed font has the character U+0378") != std::string::npos;
    });
    EXPECT_EQ(said, 1) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(log.lines.size(), 1u) << ::testing::PrintToString(log.lines);
}

}  // namespace
}  // namespace arv
