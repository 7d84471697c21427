/*
 * Exercises the 32-bit bitmap and the picture-file loader and saver: filled shapes with clipping,
 * the three draw modes with a master alpha, area-averaging resampling into a crop, and reading and
 * writing PNG, BMP and JPEG. Shape and blend tests build small bitmaps and then count or compare
 * pixels. DrawTo is judged against BlendPixelS applied pixel by pixel to an identical copy of the
 * target. The file tests use ffmpeg and ffprobe as outside judges, and each begins with
 * ARV_REQUIRE_TOOL for the tool it needs.
 */
#include "platform/bitmap32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/picture_file.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// Counts the pixels exactly equal to c, alpha included, by walking every entry of Bits(); the
// shape tests use it to measure filled area.
int CountColour(const TBitmap32& b, TColor32 c) {
    int n = 0;
    for (TColor32 p : b.Bits())
        n += p == c;
    return n;
}

TEST(Bitmap32, FilledShapes) {
    TBitmap32 b(20, 20, 0);
    const TColor32 red = Color32(255, 0, 0);
    // Rectangles are left, top, right, bottom with right and bottom exclusive, so {2, 3, 7, 5}
    // covers 5 x 2 = 10 pixels.
    b.FillRect({2, 3, 7, 5}, red);
    EXPECT_EQ(CountColour(b, red), 10);
    b.FillRect({-5, -5, 100, 1}, red);  // clipped, no crash
    // Clipped to the 20 x 20 bitmap, the second rectangle is all 20 pixels of row 0; none of them
    // overlap the first rectangle, so 10 + 20 = 30.
    EXPECT_EQ(CountColour(b, red), 30);

    TBitmap32 e(16, 16, 0);
    // The ellipse fills its 16 x 16 box: the centre and the middle of the top edge are inside, and
    // the corner is outside.
    e.FillEllipse({0, 0, 16, 16}, red);
    EXPECT_EQ(e.Pixel(8, 8), red);
    EXPECT_EQ(e.Pixel(0, 0), 0u);
    EXPECT_EQ(e.Pixel(8, 0), red);
    int area = CountColour(e, red);
    // A disc of radius 8 has area pi * 64, about 201; the tolerance of 12 allows for the rounding
    // of edge pixels.
    EXPECT_NEAR(area, 3.14159 * 64, 12);

    // A right-pointing arrow: left top, right middle, left bottom.
    TBitmap32 t(16, 16, 0);
    const TPoint arrow[] = {{0, 0}, {16, 8}, {0, 16}};
    // The triangle's area is 16 * 16 / 2 = 128. (15, 0) lies above the upper edge from (0, 0) to
    // (16, 8), which is at y 7.5 there.
    t.FillPolygon(arrow, red);
    EXPECT_EQ(t.Pixel(1, 8), red);
    EXPECT_EQ(t.Pixel(15, 0), 0u);
    EXPECT_NEAR(CountColour(t, red), 128, 10);
}

TEST(Bitmap32, BlendWithMasterAlphaKeepsTargetAlpha) {
    TBitmap32 target(1, 1, Color32(0, 0, 0));
    TBitmap32 layer(1, 1, Color32(255, 255, 255));
    layer.draw_mode = TDrawMode::Blend;
    layer.master_alpha = 128;
    layer.DrawTo(target, 0, 0);
    // White over black at master alpha 128 weights the layer by 128/255, giving 255 * 128 / 255 =
    // 128 in each channel.
    EXPECT_EQ(target.Pixel(0, 0), Color32(128, 128, 128));
    // Merging a half-transparent pixel onto a transparent layer gives a half-transparent pixel.
    TBitmap32 clear(1, 1, 0);
    TBitmap32 half(1, 1, Color32(10, 20, 30, 100));
    half.draw_mode = TDrawMode::Merge;
    // Merge onto a fully transparent pixel yields the source colour with its own alpha of 100, not
    // an opaque result.
    half.DrawTo(clear, 0, 0);
    EXPECT_EQ(clear.Pixel(0, 0), Color32(10, 20, 30, 100));
}

// Drawing a bitmap partly outside the target, in every mode, gives what putting
// its pixels on one by one through the target's own blend gives.
TEST(Bitmap32, DrawingPartlyOutsideMatchesPixelByPixel) {
    // Each pixel gets its own channels and an alpha of (x * 7 + y * 13) * 9 mod 256, so the blends
    // meet many alpha levels; for example (1, 1) gets 20 * 9 = 180.
    TBitmap32 layer(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            layer.SetPixel(x, y,
                           Color32(static_cast<uint8_t>(x * 36), static_cast<uint8_t>(y * 60), 90,
                                   static_cast<uint8_t>((x * 7 + y * 13) * 9 % 256)));
    // On the 9 x 6 target these offsets put the layer inside, overhanging the top-left,
    // overhanging the bottom-right, and wholly outside: {-8, 0} spans x -8..-2 and {2, -6} spans y
    // -6..-2.
    const TPoint offsets[] = {{0, 0}, {-3, -2}, {4, 2}, {-8, 0}, {6, 3}, {2, -6}};
    for (TDrawMode mode : {TDrawMode::Opaque, TDrawMode::Blend, TDrawMode::Merge})
        for (const TPoint& at : offsets) {
            const int ox = static_cast<int>(at.x), oy = static_cast<int>(at.y);
            TBitmap32 drawn(9, 6, Color32(20, 40, 60, 200));
            // expected starts as an identical copy of the target, so any difference can only come
            // from DrawTo.
            TBitmap32 expected = drawn;
            layer.draw_mode = mode;
            layer.master_alpha = 170;
            layer.DrawTo(drawn, ox, oy);
            expected.draw_mode = mode;
            expected.master_alpha = 170;
            // The reference puts every layer pixel through the target's own BlendPixelS at the
            // shifted position, with the same mode and master alpha, including positions that fall
            // outside.
            for (int y = 0; y < layer.Height(); ++y)
                for (int x = 0; x < layer.Width(); ++x)
                    expected.BlendPixelS(ox + x, oy + y, layer.Pixel(x, y));
            // Compares every pixel of both bitmaps; on a mismatch the message names the mode and
            // the offset.
            EXPECT_TRUE(
                std::equal(drawn.Bits().begin(), drawn.Bits().end(), expected.Bits().begin()))
                << "mode " << static_cast<int>(mode) << " at " << ox << "," << oy;
        }
}

TEST(Bitmap32, AreaResamplingAveragesAndCentresCrop) {
    // A 1920 x 800 picture covering 720 x 540: the centre 1067 x 800 is used.
    TBitmap32 wide(1920, 800, Color32(0, 0, 255));
    wide.FillRect({426, 0, 1494, 800}, Color32(0, 255, 0));  // the centre band
    TBitmap32 out(720, 540, 0);
    // For a 720 x 540 (4:3) output, the 800-row source needs 800 * 4 / 3, about 1067, columns,
    // starting near (1920 - 1067) / 2 = 426. The green band 426..1494 covers that crop, so even
    // the corner pixels must be pure green, with no blue from outside it.
    wide.DrawTo(out, {0, 0, 720, 540}, {426, 0, 426 + 1067, 800});
    EXPECT_EQ(out.Pixel(0, 0), Color32(0, 255, 0));
    EXPECT_EQ(out.Pixel(719, 539), Color32(0, 255, 0));
    // Shrinking a checkerboard by two averages to grey.
    TBitmap32 board(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            board.SetPixel(x, y, (x + y) % 2 ? Color32(255, 255, 255) : Color32(0, 0, 0));
    TBitmap32 small(2, 2, 0);
    // Each output pixel averages a 2 x 2 source block of two white and two black pixels: 510 / 4 =
    // 127.5, hence 128 within 1.
    board.DrawTo(small, {0, 0, 2, 2}, {0, 0, 4, 4});
    EXPECT_NEAR(RedOf(small.Pixel(1, 1)), 128, 1);
}

TEST(PictureFile, ReadsWhatFfmpegWrites) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::TempDir dir;
    // For each format ffmpeg writes a 64 x 48 picture whose expected channels are 255, 128 and 0.
    // JPEG uses full-range 4:4:4 YUV so no chroma subsampling shifts the colour, and the tolerance
    // of 4 absorbs lossy rounding.
    for (const char* ext : {"png", "bmp", "jpg"}) {
        auto file = dir / (std::string("orange.") + ext);
        auto r =
            test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0xFF8000:s=64x48",
                       "-frames:v", "1", "-pix_fmt",
                       std::string(ext) == "jpg" ? "yuvj444p"
                                                 : (std::string(ext) == "png" ? "rgb24" : "bgr24"),
                       file.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::string error;
        auto pic = LoadPicture(file, &error);
        ASSERT_TRUE(pic) << ext << ": " << error;
        EXPECT_EQ(pic->Width(), 64);
        EXPECT_EQ(pic->Height(), 48);
        TColor32 c = pic->Pixel(30, 20);
        EXPECT_NEAR(RedOf(c), 255, 4) << ext;
        EXPECT_NEAR(GreenOf(c), 128, 4) << ext;
        EXPECT_NEAR(BlueOf(c), 0, 4) << ext;
        // None of these formats carries alpha, so the loaded pixel must be fully opaque.
        EXPECT_EQ(AlphaOf(c), 255);
    }
}

TEST(PictureFile, DamagedPicturesGiveAnErrorNotACrash) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::TempDir dir;
    auto jpg = dir / "x.jpg";
    ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240",
                         "-frames:v", "1", jpg.string()})
                  .exit_code,
              0);
    // The same test pattern is also saved as PNG and BMP, giving three real files to damage.
    for (const char* ext : {"png", "bmp"}) {
        auto f = dir / (std::string("x.") + ext);
        ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240",
                             "-frames:v", "1", f.string()})
                      .exit_code,
                  0);
    }
    for (const char* name : {"x.jpg", "x.png", "x.bmp"}) {
        std::string bytes = test::ReadFile(dir / name);
        // Keeping only the first third of each file cuts it off in the middle of its data.
        test::WriteFile(dir / "cut", bytes.substr(0, bytes.size() / 3));
        std::string error;
        // A truncated JPEG may still decode with grey rows (libjpeg warns); it must not crash.
        auto pic = LoadPicture(dir / "cut", &error);
        // Either outcome is allowed, but a failed load must come with a message.
        if (!pic) {
            EXPECT_FALSE(error.empty()) << name;
        }
    }
    test::WriteFile(dir / "text.jpg", "not a picture at all");
    std::string error;
    // A file with a picture extension but text content must fail with a message, and a missing
    // file must fail too.
    EXPECT_FALSE(LoadPicture(dir / "text.jpg", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(LoadPicture(dir / "missing.png", &error));
}

TEST(PictureFile, SavedPngReadsBackInFfprobe) {
    ARV_REQUIRE_TOOL("ffprobe");
    test::TempDir dir;
    TBitmap32 b(33, 17, Color32(1, 2, 3));
    // ffprobe reports the size as "width,height" CSV with no prefix, and this must match the 33 x
    // 17 bitmap.
    ASSERT_TRUE(SavePng(dir / "b.png", b));
    auto r = test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                        "csv=p=0", (dir / "b.png").string()});
    EXPECT_EQ(r.output, "33,17\n");
}

}  // namespace
}  // namespace arv
