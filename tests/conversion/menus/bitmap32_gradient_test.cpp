/*
 * Tests of the 32-bit bitmap gradient drawer, the box blur and the alpha copy, each judged by
 * pixels of small bitmaps.
 */
#include "conversion/menus/bitmap32_gradient.h"

#include <gtest/gtest.h>

#include <set>

namespace arv {
namespace {

TEST(Gradient, BandsAreCappedAtTheWidth) {
    TBitmap32 b(50, 4);
    TBitmap32Gradient g(b);
    g.SetStartColor(Color32(0, 0, 255));
    g.SetEndColor(Color32(255, 255, 255));
    // 100 steps on a 50-pixel-wide bitmap: each column gets its own band, so the steps in effect
    // become 50.
    g.SetSteps(100);
    g.SetKind(TBitmap32Gradient::VerticalBands);
    g.Draw();
    std::set<TColor32> colours(b.Row(0), b.Row(0) + 50);
    EXPECT_EQ(colours.size(), 50u);
    EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 255));
    // The last column shows step 49 of 50, confirming the cap.
    EXPECT_EQ(b.Pixel(49, 3), g.StepColor(49, 50));
}

TEST(Gradient, KindsFillTheWholeBitmap) {
    // Each kind from 0 to 5 must leave every pixel opaque and the top-left corner in the start
    // colour.
    for (uint8_t kind = 0; kind <= 5; ++kind) {
        TBitmap32 b(40, 30, 0);
        TBitmap32Gradient g(b);
        g.SetStartColor(Color32(10, 20, 30));
        g.SetEndColor(Color32(200, 100, 0));
        g.SetSteps(8);
        g.SetKind(kind);
        g.Draw();
        for (TColor32 p : b.Bits())
            ASSERT_EQ(AlphaOf(p), 255) << int(kind);
        EXPECT_EQ(b.Pixel(0, 0), Color32(10, 20, 30)) << int(kind);
        if (kind == TBitmap32Gradient::Rectangles) {
            EXPECT_EQ(b.Pixel(20, 15), g.StepColor(7, 8));  // the last inset has no area
        }
    }
    TBitmap32 empty;
    TBitmap32Gradient(empty).Draw();  // no area: nothing, no crash
}

TEST(BoxBlur, RadiusZeroKeepsAndOnePixelSpreadsOver17x17) {
    TBitmap32 b(41, 41, 0);
    b.SetPixel(20, 20, 0xFFFFFFFF);
    TBitmap32 copy = b;
    BoxBlur(copy, 0, 4);
    // Radius 0 must leave every pixel unchanged.
    EXPECT_TRUE(std::equal(copy.Bits().begin(), copy.Bits().end(), b.Bits().begin()));
    BoxBlur(b, 2, 4);
    int minx = 99, maxx = -1, miny = 99, maxy = -1;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            if (b.Pixel(x, y)) {
                minx = std::min(minx, x);
                maxx = std::max(maxx, x);
                miny = std::min(miny, y);
                maxy = std::max(maxy, y);
            }
    // Four passes of radius 2 spread the pixel at most 2 × 4 = 8 each way, so from 20 it stays
    // within 12 to 28, a 17 × 17 square.
    EXPECT_GE(minx, 20 - 8);
    EXPECT_LE(maxx, 20 + 8);
    EXPECT_GE(miny, 20 - 8);
    EXPECT_LE(maxy, 20 + 8);
    EXPECT_GT(AlphaOf(b.Pixel(20, 20)), 0);
    EXPECT_GT(AlphaOf(b.Pixel(22, 21)), 0);
}

TEST(CopyAlpha, TakesSizeAndAlphaKeepsColours) {
    TBitmap32 target(2, 2, Color32(1, 2, 3, 255));
    TBitmap32 source(3, 2, Color32(9, 9, 9, 40));
    // The 2×2 target takes the 3×2 source's size and its alpha of 40 but keeps its own colour,
    // even in the new column.
    CopyAlphaChannel(target, source);
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.Pixel(0, 0), Color32(1, 2, 3, 40));
    EXPECT_EQ(AlphaOf(target.Pixel(2, 1)), 40);
}

}  // namespace
}  // namespace arv
