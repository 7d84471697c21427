// The style editor's readings of its controls, apart from the widgets: a style
// shown and written back unchanged, each control's reach into the style, the
// line length suggestion, the preview rectangle and the font dialog's codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/dialogs/font_charsets.h"
#include "app/dialogs/style_controls.h"
#include "app/dialogs/style_preview.h"
#include "platform/fonts.h"
#include "subtitles/srt_tags.h"
#include "tests/app/same_style.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

using test::ExpectSameStyle;

// Moves almost every property away from its default, so a control that fails to write back shows
// up as a difference.
TTypeSettingEntry UnusualStyle() {
    TTypeSettingEntry s;
    s.SetName("Signs");
    s.Font().SetName("DejaVu Serif");
    s.Font().SetSize(31);
    s.Font().SetStyle(fsItalic | fsStrikeOut);
    s.Font().SetColor(0x0000FF);  // red, Windows order
    // The top byte carries the contrast and the low three bytes the colour, as the control test
    // shows: contrast 0x40 over 0x00FF00 gives 0x4000FF00.
    s.SetCText(0x20FF0000);
    s.SetCOutline(0x00102030);
    s.SetCShadow(0x7F405060);
    s.SetCBackground(0xFF000000);
    s.SetCodePage(1256);
    s.SetWrapStyle(WS_EOL_WORDWRAP);
    s.SetLineBreak(0);
    s.SetSpacing(3);
    s.SetLeftMargin(10);
    s.SetRightMargin(20);
    s.SetVertMargin(40);
    s.SetOutlineSize(4);
    s.SetFullConnexity(true);
    s.SetAlign(STTA_TOPRIGHT);
    s.SetShadowAlign(STTA_MIDDLE_LEFT);
    s.SetShadowOffset(5);
    s.SetOpaqueBox(true);
    s.SetScaleX(90);
    s.SetScaleY(110);
    // Angles are in tenths of a degree (12.3 becomes 123), so this is -45.5°.
    s.SetAngle(-455);
    return s;
}

TEST(StyleControls, ShowingAndWritingBackKeepsTheStyle) {
    // Both the default style and the unusual one must survive a show and write-back unchanged.
    for (const TTypeSettingEntry& original : {TTypeSettingEntry(), UnusualStyle()}) {
        SCOPED_TRACE(original.Name());
        TTypeSettingEntry written = original;
        TStyleControls controls = ControlsOfStyle(original);
        controls.code_page = original.CodePage();  // as the window finds it in its list
        WriteControls(controls, written);
        ExpectSameStyle(original, written);
    }
}

TEST(StyleControls, EachControlReachesItsProperty) {
    TTypeSettingEntry style;
    TStyleControls c = ControlsOfStyle(style);
    c.font_name = "DejaVu Sans Mono";
    c.font_size = "36";
    c.bold = false;
    c.underline = true;
    c.code_page = 1255;
    c.colours[kColourText] = 0x00FF00;
    c.contrasts[kColourText] = 0x40;
    c.colours[kColourBack] = 0x0000FF;
    c.contrasts[kColourBack] = 255;
    c.wrap_style = 3;
    c.line_length = "5000";  // typed: kept within 0..999
    c.align = 0;             // TL
    c.shadow_align = 8;      // BR
    c.angle = 12.3;
    c.x_scale = 80;
    WriteControls(c, style);
    EXPECT_EQ(style.Font().Name(), "DejaVu Sans Mono");
    EXPECT_EQ(style.Font().Size(), 36);
    // Bold off and underline on leave only fsUnderline, since the default style carries no other
    // flag.
    EXPECT_EQ(style.Font().Style(), fsUnderline);
    EXPECT_EQ(style.CodePage(), 1255u);
    EXPECT_TRUE(style.RTLReadingOrder());  // through the setter
    EXPECT_EQ(style.CText(), 0x4000FF00u);
    EXPECT_EQ(style.Font().Color(), 0x00FF00);  // green either way round
    EXPECT_EQ(style.CBackground(), 0xFF0000FFu);
    // The wrap list index 3 maps to WS_NO_WORDWRAP.
    EXPECT_EQ(style.WrapStyle(), WS_NO_WORDWRAP);
    // A typed 5000 is clamped to the 999 maximum.
    EXPECT_EQ(style.LineBreak(), 999);
    EXPECT_EQ(style.Align(), STTA_TOPLEFT);
    // Button index 8 is the bottom-right button.
    EXPECT_EQ(style.ShadowAlign(), STTA_BOTTOM_RIGHT);
    // 12.3° is stored as 123 tenths.
    EXPECT_EQ(style.Angle(), 123);
    EXPECT_EQ(style.ScaleX(), 80);
}

TEST(StyleControls, EmptyChoicesKeepOrDefault) {
    TTypeSettingEntry style;
    style.SetWrapStyle(WS_BOTTOM_WIDER);
    style.SetCodePage(424242);  // in no list
    TStyleControls c = ControlsOfStyle(style);
    EXPECT_EQ(c.wrap_style, -1);  // the list shows no item
    EXPECT_FALSE(c.code_page);
    c.align = -1;
    c.shadow_align = -1;
    c.font_size = "big";
    WriteControls(c, style);
    EXPECT_EQ(style.WrapStyle(), WS_BOTTOM_WIDER);
    EXPECT_EQ(style.CodePage(), 424242u);  // not lost to "(No code page)"
    // An alignment with no button chosen falls back to bottom centre.
    EXPECT_EQ(style.Align(), STTA_BOTTOM_CENTER);
    EXPECT_EQ(style.ShadowAlign(), STTA_BOTTOM_CENTER);
    // A font size that cannot be read as a number gives 24.
    EXPECT_EQ(style.Font().Size(), 24);
}

TEST(StyleControls, TypedNumbers) {
    struct Case {
        const char* text;
        int size;
        int line_length;
    };
    // A font size must be a positive whole number; spaces around it are allowed and there is no
    // upper cap, otherwise it becomes 24. A line length is clamped to 0..999, and anything
    // unreadable gives 0.
    for (const Case& c : std::initializer_list<Case>{{"5000", 5000, 999},
                                                     {" 12 ", 12, 12},
                                                     {"0", 24, 0},
                                                     {"-3", 24, 0},
                                                     {"", 24, 0},
                                                     {"12a", 24, 0},
                                                     {"99999999999999999999", 24, 0}}) {
        EXPECT_EQ(ReadFontSize(c.text), c.size) << c.text;
        EXPECT_EQ(ReadLineLength(c.text), c.line_length) << c.text;
    }
    // A zero length shows the "auto" text passed in; any other value shows its number.
    EXPECT_EQ(ShowLineLength(0, "Auto."), "Auto.");
    EXPECT_EQ(ShowLineLength(42, "Auto."), "42");
}

TEST(StyleControls, AlignButtonsInCaptionOrder) {
    // The buttons run in caption order from TL to BR: the top row maps to 6, 7, 8, the middle to
    // 3, 4, 5 and the bottom to 0, 1, 2. ButtonOfAlign must invert the mapping.
    const std::vector<int> values = {6, 7, 8, 3, 4, 5, 0, 1, 2};
    for (int button = 0; button < 9; ++button) {
        EXPECT_EQ(static_cast<int>(AlignOfButton(button)), values[static_cast<size_t>(button)]);
        EXPECT_EQ(ButtonOfAlign(AlignOfButton(button)), button);
    }
    EXPECT_STREQ(AlignButtonCaptions()[0], "TL");
    EXPECT_STREQ(AlignButtonCaptions()[8], "BR");
}

TEST(StyleControls, LineLengthSuggestionFromTheWidthOfNone) {
    TFontDescription font;
    font.SetName("DejaVu Sans");
    font.SetSize(24);
    font.SetStyle(fsBold);
    // The estimate is 3300 divided, as integers, by the width of "none" in that font. A width of
    // 66 would give 50.
    const int width = platform::Font(ToFontRequest(font)).MeasureText("none").cx;
    ASSERT_GT(width, 0);
    EXPECT_EQ(EstimateCharsPerLine("DejaVu Sans", 24, true, false), 3300 / width);
    // A bigger font fits fewer characters.
    EXPECT_LT(EstimateCharsPerLine("DejaVu Sans", 72, true, false),
              EstimateCharsPerLine("DejaVu Sans", 12, true, false));
}

// The largest 4:3 (or 16:9 when wide) rectangle, centred, with halves rounded down. 400x400 wide
// gives a height of 400×9/16 = 225 and a top of (400−225)/2 = 87. 321x100 gives a width of 178 and
// a left of 71.
TEST(StylePreview, PictureRectangleIsTheLargestCentredOne) {
    struct Case {
        int w, h;
        bool wide;
        TRect expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {400, 400, false, {0, 50, 400, 350}},   // narrower than 4:3: full width
             {800, 300, false, {200, 0, 600, 300}},  // wider: full height
             {640, 480, false, {0, 0, 640, 480}},
             {400, 400, true, {0, 87, 400, 312}},  // 225 high
             {321, 100, true, {71, 0, 249, 100}},
         }) {
        const TRect r = TStylePreview::PictureRect(c.w, c.h, c.wide);
        EXPECT_EQ(r.left, c.expected.left) << c.w << "x" << c.h;
        EXPECT_EQ(r.top, c.expected.top) << c.w << "x" << c.h;
        EXPECT_EQ(r.right, c.expected.right) << c.w << "x" << c.h;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.w << "x" << c.h;
    }
}

TEST(StylePreview, UnreadableBackgroundPutsBackThePlainOne) {
    TStylePreview preview;
    test::TempDir dir;
    const std::filesystem::path file = dir / "not-a-picture.png";
    {
        std::ofstream out(file);
        out << "text, not a picture";
    }
    // A failed load returns false and resets the background to a 320x256 picture filled with
    // kBackgroundFill.
    EXPECT_FALSE(preview.LoadBackground(file));
    EXPECT_EQ(preview.Background().Width(), 320);
    EXPECT_EQ(preview.Background().Height(), 256);
    EXPECT_EQ(preview.Background().Pixel(5, 5), TStylePreview::kBackgroundFill);
}

TEST(StylePreview, StyleIsRescaledToThePalFrame) {
    TTypeSettingEntry ntsc;
    // Puts a default style on a 720x476 frame, which SetStyle must bring to the 572-line frame.
    ntsc.Rescale(720, 476);
    TStylePreview preview;
    preview.SetStyle(ntsc);
    EXPECT_EQ(preview.Style().RenderResY(), 572);
    EXPECT_EQ(preview.Style().VertMargin(), 32);  // 33 went to 27 and back: 27 x 572 / 476
}

TEST(FontCharsets, HtmlCodes) {
    // Written as "#RRGGBB" in upper case. Reading needs exactly six hex digits in either case,
    // with an optional '#', and returns nothing otherwise.
    EXPECT_EQ(HtmlColour(0x00FF00), "#00FF00");
    EXPECT_EQ(HtmlColour(0x123456), "#123456");
    EXPECT_EQ(ReadHtmlColour("00ff00"), 0x00FF00u);
    EXPECT_EQ(ReadHtmlColour("#A0b0C0"), 0xA0B0C0u);
    EXPECT_FALSE(ReadHtmlColour("zz0000"));
    EXPECT_FALSE(ReadHtmlColour("#12345"));
    EXPECT_FALSE(ReadHtmlColour("1234567"));
    EXPECT_FALSE(ReadHtmlColour(""));
}

TEST(FontCharsets, SetsOfAFaceFollowItsCharacters) {
    const std::vector<int> latin = CharsetsOfFace("DejaVu Sans");
    auto has = [](const std::vector<int>& sets, int n) {
        return std::find(sets.begin(), sets.end(), n) != sets.end();
    };
    EXPECT_TRUE(has(latin, 0));     // ANSI
    EXPECT_TRUE(has(latin, 204));   // Cyrillic
    EXPECT_TRUE(has(latin, 178));   // Arabic: DejaVu Sans has it
    EXPECT_FALSE(has(latin, 1));    // the default set is a request only
    EXPECT_FALSE(has(latin, 128));  // no Japanese
    const std::vector<int> cjk = CharsetsOfFace("WenQuanYi Micro Hei");
    EXPECT_TRUE(has(cjk, 134));
    EXPECT_TRUE(has(cjk, 136));
    // Code 3 is not in the 19-entry table, so the lookup gives null.
    EXPECT_EQ(FindCharset(178)->name, std::string("ARABIC_CHARSET"));
    EXPECT_EQ(FindCharset(3), nullptr);
    EXPECT_EQ(CharsetTable().size(), 19u);
}

}  // namespace
}  // namespace arv::app
