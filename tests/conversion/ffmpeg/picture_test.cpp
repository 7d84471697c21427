/*
 * Tests the picture helpers on small frames whose samples are computed from plane and position, so
 * each expected sample can be worked out by hand. Crop moves plane pointers, borders paint around
 * an inner rectangle, turn rotates every plane clockwise, mix blends two pictures with a weight
 * out of 256, and the converter scales and changes format. Indexing always goes through linesize,
 * because rows may be padded past the width.
 */
#include "conversion/ffmpeg/av_picture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv::ffmpeg {
namespace {

class PictureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
    // Allocates a frame with buffers of the given size and format; a failed allocation fails the
    // test but still returns the frame.
    FramePtr Frame(int w, int h, AVPixelFormat format) {
        FramePtr f = NewFrame();
        f->width = w;
        f->height = h;
        f->format = format;
        EXPECT_GE(Av().av_frame_get_buffer(f.get(), 0), 0);
        return f;
    }
};

TEST_F(PictureTest, CropMovesEachPlaneByItsSubsampling) {
    FramePtr f = Frame(64, 48, AV_PIX_FMT_YUV420P);
    // Sample value x + 2y + 50p; the 24 x 32 bounds are the 4:2:0 chroma planes.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 24 : 48); ++y)
            for (int x = 0; x < (p ? 32 : 64); ++x)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(x + 2 * y + 50 * p);
    // The first number counts rows from the top and the second columns from the left: luma starts
    // at x 8, y 4, which holds 8 + 2·4 = 16. Chroma halves both offsets to x 4, y 2, giving 4 + 4
    // + 50 (or + 100).
    TPictureRef c = CropPicture(TPictureRef::Of(*f), AV_PIX_FMT_YUV420P, 4, 8);
    EXPECT_EQ(c.data[0][0], 8 + 2 * 4);
    EXPECT_EQ(c.data[1][0], 4 + 2 * 2 + 50);
    EXPECT_EQ(c.data[2][0], 4 + 2 * 2 + 100);
    // Cropping only moves the pointers; the row stride stays that of the full picture.
    EXPECT_EQ(c.linesize[0], f->linesize[0]);

    FramePtr rgb = Frame(10, 10, AV_PIX_FMT_RGB24);
    TPictureRef r = CropPicture(TPictureRef::Of(*rgb), AV_PIX_FMT_RGB24, 1, 2);
    // RGB24 packs 3 bytes per pixel, so row 1 and column 2 sit at one linesize plus 6 bytes.
    EXPECT_EQ(r.data[0], rgb->data[0] + rgb->linesize[0] + 6);
}

TEST_F(PictureTest, BordersAreFilledAroundTheInside) {
    FramePtr f = Frame(32, 16, AV_PIX_FMT_YUV420P);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 8 : 16); ++y)
            std::memset(f->data[p] + y * f->linesize[p], 200, p ? 16 : 32);
    // The colour is given per plane (Y 16, U 128, V 0). With these numbers the luma inside runs
    // from x 4 to 23 and y 2 to 11: border 2 above, 4 left, 4 below and 8 right.
    FillPictureBorders(TPictureRef::Of(*f), AV_PIX_FMT_YUV420P, 32, 16, 2, 4, 4, 8, {16, 128, 0});
    auto at = [&](int p, int x, int y) { return f->data[p][y * f->linesize[p] + x]; };
    EXPECT_EQ(at(0, 10, 1), 16);   // top
    EXPECT_EQ(at(0, 10, 12), 16);  // bottom
    EXPECT_EQ(at(0, 3, 5), 16);    // left
    EXPECT_EQ(at(0, 24, 5), 16);   // right
    EXPECT_EQ(at(0, 4, 2), 200);   // inside
    EXPECT_EQ(at(0, 23, 11), 200);
    EXPECT_EQ(at(1, 0, 0), 128);
    // The chroma inside is the luma inside halved: left 4 / 2 = 2 and top 2 / 2 = 1.
    EXPECT_EQ(at(2, 2, 1), 200);  // chroma inside starts at (2, 1)
    EXPECT_EQ(at(2, 1, 1), 0);
}

// Every sample of the mix is (from x (256 - w) + to x w + 128) / 256, for
// widths that are and are not whole blocks, weights at and between the ends,
// and a target that is one of the sources.
// A 5 x 3 picture (odd sides: chroma planes of 3 x 2) turned by each number
// of quarter turns: every sample lands where a clockwise turn takes it.
TEST_F(PictureTest, TurnMovesEverySampleClockwise) {
    constexpr int kW = 5, kH = 3;
    FramePtr f = Frame(kW, kH, AV_PIX_FMT_YUV420P);
    // x + 10y + 100p is unique within each plane here, because x < 5 and y < 3.
    const auto value = [](int p, int x, int y) {
        return static_cast<uint8_t>(x + 10 * y + 100 * p);
    };
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? (kH + 1) / 2 : kH); ++y)
            for (int x = 0; x < (p ? (kW + 1) / 2 : kW); ++x)
                f->data[p][y * f->linesize[p] + x] = value(p, x, y);
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        const bool sideways = turns % 2 != 0;
        // Odd turn counts swap the sides, so the target is 3 x 5.
        FramePtr t = Frame(sideways ? kH : kW, sideways ? kW : kH, AV_PIX_FMT_YUV420P);
        TurnPicture(TPictureRef::Of(*f), kW, kH, TPictureRef::Of(*t), turns);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? (kW + 1) / 2 : kW;
            const int h = p ? (kH + 1) / 2 : kH;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Where the sample at (x, y) goes.
                    const int tx = turns == 0   ? x
                                   : turns == 1 ? h - 1 - y
                                   : turns == 2 ? w - 1 - x
                                                : y;
                    const int ty = turns == 0   ? y
                                   : turns == 1 ? x
                                   : turns == 2 ? h - 1 - y
                                                : w - 1 - x;
                    EXPECT_EQ(t->data[p][ty * t->linesize[p] + tx], value(p, x, y))
                        << "plane " << p << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(PictureTest, MixWeighsEverySampleOfBothPictures) {
    // Widths 1, 17, 35 and 91 are not multiples of 16 and leave a partial tail. Weights 0 and 256
    // must return exactly one source.
    for (const int width : {1, 17, 35, 64, 91}) {
        for (const int weight : {0, 1, 128, 255, 256}) {
            for (const bool in_place : {false, true}) {
                SCOPED_TRACE(::testing::Message() << width << " wide, weight " << weight
                                                  << (in_place ? ", in place" : ""));
                const int height = 6;
                FramePtr from = Frame(width, height, AV_PIX_FMT_YUV420P);
                FramePtr to = Frame(width, height, AV_PIX_FMT_YUV420P);
                FramePtr out = Frame(width, height, AV_PIX_FMT_YUV420P);
                auto fill = [&](AVFrame& f, int seed) {
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < (p ? (height + 1) / 2 : height); ++y)
                            for (int x = 0; x < (p ? (width + 1) / 2 : width); ++x)
                                f.data[p][y * f.linesize[p] + x] =
                                    static_cast<uint8_t>((x * 37 + y * 11 + p * 5) * seed);
                };
                // Different seeds give the two pictures different values; the cast keeps each
                // sample modulo 256.
                fill(*from, 3);
                fill(*to, 7);
                // The unmixed from is saved, because in place the mix overwrites it.
                FramePtr original = Frame(width, height, AV_PIX_FMT_YUV420P);
                ASSERT_GE(Av().av_frame_copy(original.get(), from.get()), 0);
                AVFrame& target = in_place ? *from : *out;
                MixPictures(TPictureRef::Of(*from), TPictureRef::Of(*to), TPictureRef::Of(target),
                            width, height, weight);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < (p ? (height + 1) / 2 : height); ++y)
                        for (int x = 0; x < (p ? (width + 1) / 2 : width); ++x) {
                            const int a = original->data[p][y * original->linesize[p] + x];
                            const int b = to->data[p][y * to->linesize[p] + x];
                            // For a = 100, b = 200 and weight 128: (12800 + 25600 + 128) >> 8 =
                            // 38528 >> 8 = 150. The +128 rounds to nearest.
                            ASSERT_EQ(target.data[p][y * target.linesize[p] + x],
                                      (a * (256 - weight) + b * weight + 128) >> 8)
                                << "plane " << p << " at " << x << "," << y;
                        }
            }
        }
    }
}

TEST_F(PictureTest, ConvertsSizeAndFormat) {
    FramePtr src = Frame(64, 48, AV_PIX_FMT_YUV420P);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 24 : 48); ++y)
            std::memset(src->data[p] + y * src->linesize[p], p ? 128 : 235, p ? 32 : 64);
    FramePtr dst = Frame(32, 24, AV_PIX_FMT_RGB24);
    TPictureConverter converter;
    ASSERT_TRUE(converter.Convert(TPictureRef::Of(*src), 64, 48, AV_PIX_FMT_YUV420P,
                                  TPictureRef::Of(*dst), 32, 24, AV_PIX_FMT_RGB24));
    // Video white must expand to full-range 255 in RGB, within 2.
    EXPECT_NEAR(dst->data[0][5 * dst->linesize[0] + 30], 255, 2);  // video white
    // The same conversion must also succeed when repeated on the same converter.
    ASSERT_TRUE(converter.Convert(TPictureRef::Of(*src), 64, 48, AV_PIX_FMT_YUV420P,
                                  TPictureRef::Of(*dst), 32, 24, AV_PIX_FMT_RGB24));
}

}  // namespace
}  // namespace arv::ffmpeg
