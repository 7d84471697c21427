/*
 * Tests the conversion of YUV 4:2:0 pictures to 4-byte pixels, and the frame buffer that holds
 * such pictures. TestPicture owns three planes with padded strides and lends them out as a
 * TYuvPicture view. ConvertWith runs one converter kind into rows that end in an 8-byte 0xAB pad,
 * and PixelAt reads one pixel back from those rows. The tests check fixed colours in every
 * available kind, check that all kinds give the same bytes as the Plain kind and stay near a
 * double-precision BT.601 reference, and check what TYuvFrame allocates and copies.
 */
#include "conversion/img_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace arv {
namespace {

// A 4:2:0 picture with its own planes; strides a little wider than the rows,
// as decoders leave them.
struct TestPicture {
    int width;
    int height;
    std::vector<uint8_t> y, u, v;
    int ys, cs;

    // Luma stride is w + 13 and chroma stride is (w + 1) / 2 + 7, with (h + 1) / 2 chroma rows.
    // For example, 7x3 gives a luma stride of 20, a chroma stride of 11 and 2 chroma rows, so an
    // odd height leaves the last chroma row serving one luma row.
    TestPicture(int w, int h) : width(w), height(h) {
        ys = w + 13;
        cs = (w + 1) / 2 + 7;
        y.assign(static_cast<size_t>(ys) * h, 0);
        u.assign(static_cast<size_t>(cs) * ((h + 1) / 2), 0);
        v.assign(u.size(), 0);
    }
    // The padding bytes are part of the vectors, so they are filled too.
    void Fill(uint8_t luma, uint8_t cb, uint8_t cr) {
        std::fill(y.begin(), y.end(), luma);
        std::fill(u.begin(), u.end(), cb);
        std::fill(v.begin(), v.end(), cr);
    }
    // One generator fills y, then u, then v, keeping the low byte of each draw, so the same seed
    // always gives the same picture.
    void Randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane)
                b = static_cast<uint8_t>(rng());
    }
    // The view points into this object's vectors, so it is valid only while the TestPicture lives
    // and its planes are not resized. Both chroma planes share stride cs.
    TYuvPicture View() const {
        TYuvPicture p;
        p.plane[0] = y.data();
        p.plane[1] = u.data();
        p.plane[2] = v.data();
        p.stride[0] = ys;
        p.stride[1] = p.stride[2] = cs;
        p.width = width;
        p.height = height;
        return p;
    }
};

// Output rows padded with a marker, so a write past the row shows.
std::vector<uint8_t> ConvertWith(TYuvConverterKind kind, const TestPicture& picture) {
    // Each row has 8 bytes beyond width * 4 that start as 0xAB. A converter that writes past its
    // row overwrites them, and the reference test checks for that. For example, width 20 gives a
    // stride of 88.
    const int stride = picture.width * 4 + 8;
    std::vector<uint8_t> out(static_cast<size_t>(stride) * picture.height, 0xAB);
    EXPECT_TRUE(ConvertYuv420ToArgbWith(kind, {out.data(), stride}, picture.View(), picture.width,
                                        picture.height));
    return out;
}

// The reference test indexes bytes as B, G, R, A, so on a little-endian host the value reads as
// 0xAARRGGBB, which is how the expected colours below are written.
uint32_t PixelAt(const std::vector<uint8_t>& out, int stride, int x, int row) {
    uint32_t value = 0;
    std::memcpy(&value, out.data() + static_cast<size_t>(row) * stride + 4 * x, 4);
    return value;
}

// Studio-range input: Y 16 and 235 with neutral chroma map to 0 and 255, since (235 - 16) * 255 /
// 219 = 255.
TEST(ColourConversion, KnownColoursInEveryImplementation) {
    struct Case {
        uint8_t y, u, v;
        uint32_t argb;
    } cases[] = {
        {16, 128, 128, 0xFF000000u},   // black
        {235, 128, 128, 0xFFFFFFFFu},  // white
        {81, 90, 240, 0xFFFF0000u},    // red
    };
    for (auto kind : AvailableYuvConverters()) {
        for (const auto& c : cases) {
            // The stride given to PixelAt below must match ConvertWith's width * 4 + 8.
            TestPicture picture(20, 3);
            picture.Fill(c.y, c.u, c.v);
            const auto out = ConvertWith(kind, picture);
            for (int row = 0; row < 3; ++row)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(PixelAt(out, 20 * 4 + 8, x, row), c.argb)
                        << "kind " << static_cast<int>(kind) << " Y" << int(c.y);
        }
    }
}

// Every implementation gives the same bytes, never writes past a row, and
// stays within 1 of BT.601 computed in double precision.
TEST(ColourConversion, ImplementationsAgreeAndFollowTheReference) {
    const auto kinds = AvailableYuvConverters();
    ASSERT_FALSE(kinds.empty());
    // Each size gets its own seed, so a failing size reproduces on its own.
    uint32_t seed = 1;
    // The widths fall on each side of multiples of 8, 16 and 32, plus 1 and 720. The heights
    // include odd counts.
    for (int width : {1, 2, 7, 8, 9, 16, 17, 31, 33, 720})
        for (int height : {1, 2, 3, 5, 16}) {
            TestPicture picture(width, height);
            picture.Randomise(seed++);
            // Plain is the baseline. Every available kind must equal it byte for byte, pad
            // included.
            const auto reference = ConvertWith(TYuvConverterKind::Plain, picture);
            for (auto kind : kinds)
                ASSERT_EQ(ConvertWith(kind, picture), reference)
                    << "kind " << static_cast<int>(kind) << " " << width << "x" << height;

            const int stride = width * 4 + 8;
            for (int row = 0; row < height; ++row) {
                for (int x = 0; x < width; ++x) {
                    const double Y = picture.y[static_cast<size_t>(row) * picture.ys + x] - 16.0;
                    // In 4:2:0, the chroma sample for pixel (x, row) is at (x / 2, row / 2).
                    const size_t c = static_cast<size_t>(row / 2) * picture.cs + x / 2;
                    const double U = picture.u[c] - 128.0;
                    const double V = picture.v[c] - 128.0;
                    // Luma is stretched from 219 levels to 255 and chroma from 224 levels to 255.
                    // The green terms come from Kb 0.114, Kr 0.299 and Kg 0.587. Channel 0 is blue
                    // and channel 2 is red.
                    const double luma = Y * 255.0 / 219.0;
                    const double expected[3] = {luma + 1.772 * 255.0 / 224.0 * U,
                                                luma - (0.114 * 1.772 / 0.587) * 255.0 / 224.0 * U -
                                                    (0.299 * 1.402 / 0.587) * 255.0 / 224.0 * V,
                                                luma + 1.402 * 255.0 / 224.0 * V};
                    const uint8_t* px =
                        reference.data() + static_cast<size_t>(row) * stride + 4 * x;
                    for (int ch = 0; ch < 3; ++ch) {
                        // The reference is rounded and clamped to 0..255 like a saturating
                        // converter. A tolerance of 1 allows for integer rounding.
                        const double want = std::clamp(std::round(expected[ch]), 0.0, 255.0);
                        ASSERT_LE(std::abs(px[ch] - want), 1.0)
                            << "channel " << ch << " at " << x << "," << row;
                    }
                    // Alpha must always be opaque.
                    ASSERT_EQ(px[3], 0xFF);
                }
                const uint8_t* pad =
                    reference.data() + static_cast<size_t>(row) * stride + 4 * width;
                for (int i = 0; i < 8; ++i)
                    ASSERT_EQ(pad[i], 0xAB) << "written past row " << row;
            }
        }
}

TEST(ColourConversion, FrameBufferSizesAndCopies) {
    TYuvFrame frame;
    // Width 720 gets luma stride 736 and chroma stride 368, so the size counts padded rows: 480 *
    // 736 + 2 * 368 * 240 = 353280 + 176640 = 529920.
    EXPECT_EQ(frame.Allocate(720, 480), size_t{480 * 736 + 2 * 368 * 240});
    EXPECT_EQ(frame.Stride(0), 736);
    EXPECT_EQ(frame.Stride(1), 368);

    // An empty source copies nothing.
    EXPECT_EQ(frame.CopyFrom(TYuvPicture{}), 0u);

    // A source smaller than the frame: its rows bound the copy, the frame's
    // other bytes stay as they were.
    TestPicture small(100, 50);
    small.Fill(200, 60, 70);
    // Only visible bytes are counted: 5000 luma plus 2 * 1250 chroma gives 7500. The zero checks
    // below rely on Allocate having left the frame zeroed. Index 100 is past the copied row, and
    // row 50 is past the copied rows.
    EXPECT_EQ(frame.CopyFrom(small.View()), size_t{100 * 50 + 2 * 50 * 25});
    const TYuvPicture view = frame.View();
    EXPECT_EQ(view.plane[0][99], 200);
    EXPECT_EQ(view.plane[0][100], 0);
    EXPECT_EQ(view.plane[0][static_cast<size_t>(50) * 736], 0);
    EXPECT_EQ(view.plane[1][49], 60);
    EXPECT_EQ(view.plane[2][50], 0);

    // A source larger than the frame: the frame's rows bound it.
    TYuvFrame tiny;
    tiny.Allocate(8, 4);
    TestPicture big(64, 64);
    big.Fill(1, 2, 3);
    // The frame bounds the copy: 8 * 4 + 2 * 4 * 2 = 48.
    EXPECT_EQ(tiny.CopyFrom(big.View()), size_t{8 * 4 + 2 * 4 * 2});

    // Sizes whose block cannot exist leave the frame empty.
    TYuvFrame huge;
    // Zero or negative sizes return 0 and allocate nothing.
    EXPECT_EQ(huge.Allocate(0, 480), 0u);
    EXPECT_EQ(huge.Allocate(-720, 480), 0u);
    EXPECT_TRUE(huge.Empty());
    // Free brings the frame back to empty, with null plane pointers in its view.
    frame.Free();
    EXPECT_TRUE(frame.Empty());
    EXPECT_EQ(frame.View().plane[0], nullptr);
}

}  // namespace
}  // namespace arv
