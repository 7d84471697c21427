#include "conversion/sd_matrix_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "platform/cpu_features.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv {
namespace {

using platform::TVectorUnit;

// A YUV picture in one buffer, its chroma at every row (4:2:2) or every other
// (4:2:0), its rows longer than the picture so that a write past the
// picture's right edge shows.
struct TPlanes {
    int width = 0, height = 0;
    bool chroma_rows = false;  // 4:2:2
    std::array<int, 3> stride{};
    std::vector<uint8_t> bytes;

    TPlanes(int w, int h, bool every_row) : width(w), height(h), chroma_rows(every_row) {
        stride = {w + 37, (w + 1) / 2 + 21, (w + 1) / 2 + 21};
        bytes.resize(Offset(3));
    }
    int Rows(int plane) const { return plane == 0 || chroma_rows ? height : (height + 1) / 2; }
    int Columns(int plane) const { return plane == 0 ? width : (width + 1) / 2; }
    size_t Offset(int plane) const {
        size_t offset = 0;
        for (int p = 0; p < plane; ++p)
            offset += static_cast<size_t>(stride[p]) * Rows(p);
        return offset;
    }
    ffmpeg::TPictureRef Ref() {
        ffmpeg::TPictureRef ref;
        for (int p = 0; p < 3; ++p) {
            ref.data[p] = bytes.data() + Offset(p);
            ref.linesize[p] = stride[p];
        }
        return ref;
    }
    uint8_t& At(int plane, int x, int y) {
        return bytes[Offset(plane) + static_cast<size_t>(y) * stride[plane] + x];
    }
};

const TVectorUnit kUnits[] = {TVectorUnit::Ssse3, TVectorUnit::Sse4, TVectorUnit::Avx2,
                              TVectorUnit::Avx512};

// Each vector unit the processor has gives the codes of the plain way, for
// every matrix and range, whatever the picture's size: a width or height that
// no vector divides, odd ones, one sample. Target samples past the picture's
// edge stay as they were.
TEST(SdMatrixConversion, EveryVectorUnitGivesThePlainWaysCodes) {
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{720, 576}, {719, 575}, {78, 6}, {37, 5}, {2, 2}, {1, 1}, {3, 1}};
    const int matrices[] = {SWS_CS_ITU709, SWS_CS_FCC, SWS_CS_SMPTE240M, SWS_CS_BT2020};
    const TVectorUnit widest = platform::WidestVectorUnit();
    std::mt19937 random(62);
    for (const Size& size : sizes) {
        TPlanes source(size.width, size.height, true);
        TPlanes before(size.width, size.height, false);
        // Any code, the extremes included, which every sum must hold.
        for (std::vector<uint8_t>* bytes : {&source.bytes, &before.bytes})
            for (uint8_t& byte : *bytes)
                byte = static_cast<uint8_t>(random());
        for (int i = 0; i < 64 && i < size.width; ++i)
            source.At(0, i, 0) = i % 2 ? 255 : 0;
        for (const int matrix : matrices)
            for (const bool full_range : {false, true}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " matrix "
                                                << matrix << (full_range ? " full" : " limited"));
                TPlanes plain = before;
                ConvertMatrixToBt601(source.Ref(), plain.Ref(), size.width, size.height, matrix,
                                     full_range, TVectorUnit::None);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < plain.Rows(p); ++y)
                        for (int x = plain.Columns(p); x < plain.stride[p]; ++x)
                            ASSERT_EQ(plain.At(p, x, y), before.At(p, x, y))
                                << "past the edge: plane " << p << " x " << x << " y " << y;
                for (const TVectorUnit unit : kUnits) {
                    if (unit > widest)
                        break;
                    TPlanes vector = before;
                    ConvertMatrixToBt601(source.Ref(), vector.Ref(), size.width, size.height,
                                         matrix, full_range, unit);
                    EXPECT_TRUE(vector.bytes == plain.bytes) << "unit " << static_cast<int>(unit);
                }
            }
    }
}

class SdMatrixConversionEdges : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
};

// At sharp edges between saturated colours a block's chroma mixes both sides,
// so a sample's colour taken linearly leaves what a display shows and its luma
// rings (a dark fringe). Held to the display's R'G'B' each sample's luma stays
// near that of the way through 16-bit RGB, which clips each sample's colour.
TEST_F(SdMatrixConversionEdges, SharpColouredEdgesHaveNoFringe) {
    constexpr int kWidth = 96, kHeight = 16, kBar = 3;
    // Saturated R'G'B' bars, 3 samples wide, so that edges fall inside blocks.
    const std::array<std::array<double, 3>, 8> bars{
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}}};
    TPlanes source(kWidth, kHeight, false);
    const auto bar_of = [&](int x) { return bars[static_cast<size_t>((x / kBar) % 8)]; };
    constexpr double kr = 0.2126, kb = 0.0722;
    const auto luma = [](const std::array<double, 3>& c) {
        return kr * c[0] + (1 - kr - kb) * c[1] + kb * c[2];
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            source.At(0, x, y) = static_cast<uint8_t>(std::lround(16 + 219 * luma(bar_of(x))));
    // Each block's chroma is the mean of its two columns' colours.
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            double cb = 0, cr = 0;
            for (int k = 0; k < 2; ++k) {
                const auto& c = bar_of(2 * x + k);
                cb += (c[2] - luma(c)) / (2 * (1 - kb)) / 2;
                cr += (c[0] - luma(c)) / (2 * (1 - kr)) / 2;
            }
            source.At(1, x, y) = static_cast<uint8_t>(std::lround(128 + 224 * cb));
            source.At(2, x, y) = static_cast<uint8_t>(std::lround(128 + 224 * cr));
        }
    // The same chroma at every row for our conversion.
    TPlanes rows(kWidth, kHeight, true);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < rows.Columns(p); ++x)
                rows.At(p, x, y) = source.At(p, x, p == 0 ? y : y / 2);

    TPlanes ours(kWidth, kHeight, false);
    ConvertMatrixToBt601(rows.Ref(), ours.Ref(), kWidth, kHeight, SWS_CS_ITU709, false);

    std::vector<uint16_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    ffmpeg::TPictureRef rgb_ref;
    rgb_ref.data[0] = reinterpret_cast<uint8_t*>(rgb.data());
    rgb_ref.linesize[0] = kWidth * 6;
    TPlanes through_rgb(kWidth, kHeight, false);
    ffmpeg::TPictureConverter to_rgb, from_rgb;
    ASSERT_TRUE(to_rgb.ConvertWithMatrix(source.Ref(), kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                         {SWS_CS_ITU709, false}, rgb_ref, kWidth, kHeight,
                                         AV_PIX_FMT_RGB48));
    ASSERT_TRUE(from_rgb.Convert(rgb_ref, kWidth, kHeight, AV_PIX_FMT_RGB48, through_rgb.Ref(),
                                 kWidth, kHeight, AV_PIX_FMT_YUV420P));
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            worst = std::max(worst, std::abs(ours.At(0, x, y) - through_rgb.At(0, x, y)));
    // Taken linearly, 8 codes darker.
    EXPECT_LE(worst, 4);
}

}  // namespace
}  // namespace arv
