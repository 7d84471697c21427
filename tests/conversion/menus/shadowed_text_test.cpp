// Text with a soft drop shadow, drawn with FreeType through our font layer.
#include "conversion/menus/shadowed_text.h"

#include <gtest/gtest.h>

#include "platform/picture_file.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// The bounding box of the pixels whose test holds.
template <typename Pred>
TRect Extent(const TBitmap32& b, Pred pred) {
    // The box starts inverted, with left and top at the bitmap's size and right and bottom at -1,
    // so a test that no pixel passes leaves right at -1; the tests check right >= 0 before they
    // use the box.
    TRect r{b.Width(), b.Height(), -1, -1};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (pred(b.Pixel(x, y))) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x);
                r.bottom = std::max(r.bottom, y);
            }
    return r;
}

// Bold white text at size 18 unless asked, so the glyphs stand out against the dark targets and
// have fully opaque pixels for the extents to find.
TShadowedText WhiteText(const std::string& text, int size = 18) {
    TShadowedText t;
    t.Font.SetSize(size);
    t.Font.SetStyle(fsBold);
    t.Font.SetColor(0x00FFFFFF);
    t.Text = text;
    return t;
}

TEST(ShadowedText, StrengthRaisesTheBlurredAlpha) {
    // Worked numbers: 100 at strength 1.8 gives 180; 200 would give 360, which comes back as 255;
    // zero stays zero.
    EXPECT_EQ(TShadowedText::StrengthenAlpha(200, 1.8f), 255);
    EXPECT_EQ(TShadowedText::StrengthenAlpha(100, 1.8f), 180);
    EXPECT_EQ(TShadowedText::StrengthenAlpha(0, 1.8f), 0);
}

TEST(ShadowedText, DefaultsAndLayers) {
    TShadowedText t;
    EXPECT_EQ(t.Font.Size(), 16);
    EXPECT_EQ(t.Radius, 2);
    EXPECT_EQ(t.Passes, 4);
    EXPECT_EQ(t.XOffset, -4);
    EXPECT_EQ(t.YOffset, -3);
    t = WhiteText("Menu");
    TBitmap32 shadow, text;
    int tw = 0;
    t.RenderLayers(shadow, text, tw);
    // The margin expected on each side of the text: with the 10 extra pixels, the shadow layer is
    // 2 * 12 + 10 = 34 pixels wider than the text.
    const int m = 4 + 2 * 4;
    EXPECT_EQ(shadow.Width(), tw + 2 * m + 10);
    // The shadow lies 4 pixels right of and 3 below the text, and is softer.
    TRect glyphs = Extent(text, [](TColor32 c) { return AlphaOf(c) > 128; });
    TRect dark = Extent(shadow, [](TColor32 c) { return AlphaOf(c) == 255; });
    ASSERT_GE(glyphs.right, 0);
    ASSERT_GE(dark.right, 0);
    // Box centres are compared with 2 pixels of slack, as blur and glyph shapes keep the boxes
    // from matching exactly.
    EXPECT_NEAR((dark.left + dark.right) / 2.0 - (glyphs.left + glyphs.right) / 2.0, 4, 2);
    EXPECT_NEAR((dark.top + dark.bottom) / 2.0 - (glyphs.top + glyphs.bottom) / 2.0, 3, 2);
    TRect soft = Extent(shadow, [](TColor32 c) { return AlphaOf(c) > 0; });
    // The blur spreads faint shadow past its opaque core.
    EXPECT_LT(soft.left, dark.left);
}

TEST(ShadowedText, CenteredOnThePoint) {
    TBitmap32 target(400, 100, 0xFF202020);
    WhiteText("Centre").DrawCentered(target, 200, 50);
    // Red above 200 picks out the white text, not the 0x20 grey background.
    TRect white = Extent(target, [](TColor32 c) { return RedOf(c) > 200; });
    ASSERT_GE(white.right, 0);
    // The text's centre lies 4 pixels left of and 3 above the point, matching the default offsets
    // of -4 and -3; the slack is 6 pixels.
    EXPECT_NEAR((white.left + white.right) / 2.0, 200 - 4, 6);
    EXPECT_NEAR((white.top + white.bottom) / 2.0, 50 - 3, 6);
}

TEST(ShadowedText, LongTextIsSqueezedNotCut) {
    TBitmap32 target(400, 60, 0xFF202020);
    const std::string text = "A title much too long for the little space it is given";
    WhiteText(text).DrawLeft(target, 50, 30, 200);
    // Ink is any pixel changed from the background, shadow included, so both layers must stay
    // inside the bounds.
    TRect ink = Extent(target, [](TColor32 c) { return c != 0xFF202020; });
    EXPECT_GE(ink.left, 50);
    EXPECT_LT(ink.right, 250);
    // The space runs from x 50 to 250: squeezed text ends between 230 and 250, so it is neither
    // cut at the edge nor left short of it.
    EXPECT_GT(ink.right, 230) << "the text fills the space to its end";
    SavePng(test::OutputDir("menus") / "squeezed_text.png", target);

    // A short text is drawn at its own width from the left edge.
    TBitmap32 other(400, 60, 0xFF202020);
    WhiteText("Short").DrawLeft(other, 50, 30, 200);
    TRect short_ink = Extent(other, [](TColor32 c) { return c != 0xFF202020; });
    EXPECT_GE(short_ink.left, 50);
    // Drawn at its own width, "Short" ends well before the space's end at 250: it isn't stretched
    // to fill it.
    EXPECT_LT(short_ink.right, 200);
}

}  // namespace
}  // namespace arv
