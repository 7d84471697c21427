// Another matrix's codes turned into BT.601's, in 16-bit fixed point over
// whole rows of 2 x 2 blocks. This file is compiled once per vector unit that
// Highway knows (SSSE3, SSE4, AVX2, AVX-512 on x86); the start picks one.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "conversion/sd_matrix_conversion.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// Highway's own order: after the targets.
#include "hwy/highway.h"

#ifndef ARV_SD_MATRIX_CONVERSION_SHARED
#define ARV_SD_MATRIX_CONVERSION_SHARED

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "conversion/sd_matrix_conversion.h"

namespace arv {
namespace {

// The matrix's sums in 16-bit fixed point. Samples and R'G'B' count in 1/32
// of a luma code ("units"): the source's R'G'B' 1.0 is 32 x 219 units (limited
// range) or 32 x 255 (full range), so that four of them still fit in 16 bits.
// Each product rounds as (a * k + 2^14) >> 15, the rounding multiply of 16-bit
// vector units.
struct TFixedMatrix {
    int16_t black = 0;  // the source's luma code of black
    int16_t white = 0;  // R'G'B' 1.0 in units
    // A chroma code's share of R', G' or B' in units, of (code - 128) * 128.
    int16_t r_of_cr = 0, g_of_cb = 0, g_of_cr = 0, b_of_cb = 0;
    // BT.601 luma in units, of 4 x R'G'B' in units.
    int16_t y_of_r = 0, y_of_g = 0, y_of_b = 0;
    // BT.601 chroma in units, of the sum of a block's four R'G'B'.
    int16_t cb_of_r = 0, cb_of_g = 0, cb_of_b = 0;
    int16_t cr_of_r = 0, cr_of_g = 0, cr_of_b = 0;
};

constexpr int kUnitBits = 5;  // units per code: 32
constexpr int kUnitsHalf = 1 << (kUnitBits - 1);

// A matrix's luma weights of red and blue.
struct TLumaWeights {
    double kr;
    double kb;
};

TLumaWeights LumaWeightsOf(int matrix) {
    switch (matrix) {
        case SWS_CS_ITU709:
            return {0.2126, 0.0722};
        case SWS_CS_FCC:
            return {0.30, 0.11};
        case SWS_CS_SMPTE240M:
            return {0.212, 0.087};
        case SWS_CS_BT2020:
            return {0.2627, 0.0593};
        default:
            return {0.299, 0.114};
    }
}

int16_t Fixed(double value) {
    return static_cast<int16_t>(std::lround(value));
}

TFixedMatrix FixedMatrixOf(int matrix, bool full_range) {
    const TLumaWeights from = LumaWeightsOf(matrix);
    const TLumaWeights to = LumaWeightsOf(SWS_CS_ITU601);
    const double white = (full_range ? 255 : 219) << kUnitBits;
    const double chroma_span = full_range ? 255 : 224;
    const double from_kg = 1 - from.kr - from.kb;
    TFixedMatrix m;
    m.black = full_range ? 0 : 16;
    m.white = static_cast<int16_t>(white);
    // (code - 128) * 128 times k >> 15 is (code - 128) * k / 256.
    const double chroma = white / chroma_span * 256;
    m.r_of_cr = Fixed(2 * (1 - from.kr) * chroma);
    m.b_of_cb = Fixed(2 * (1 - from.kb) * chroma);
    m.g_of_cb = Fixed(-2 * (1 - from.kb) * from.kb / from_kg * chroma);
    m.g_of_cr = Fixed(-2 * (1 - from.kr) * from.kr / from_kg * chroma);
    // 4 x R'G'B' times k >> 15 is R'G'B' * k / 8192; BT.601 luma spans 219
    // codes. The weights sum to one exactly, so greys stay grey.
    const double luma = 219.0 * (1 << kUnitBits) / white * 8192;
    m.y_of_r = Fixed(to.kr * luma);
    m.y_of_b = Fixed(to.kb * luma);
    m.y_of_g = static_cast<int16_t>(Fixed(luma) - m.y_of_r - m.y_of_b);
    // The sum of four R'G'B' times k >> 15; BT.601 chroma spans 224 codes.
    // Each row sums to zero, so greys have no colour.
    const double chroma_out = (1 << kUnitBits) * 32768.0 / (4 * white);
    const double cb_scale = 112 / (1 - to.kb) * chroma_out;
    const double cr_scale = 112 / (1 - to.kr) * chroma_out;
    m.cb_of_r = Fixed(-to.kr * cb_scale);
    m.cb_of_b = Fixed((1 - to.kb) * cb_scale);
    m.cb_of_g = static_cast<int16_t>(-m.cb_of_r - m.cb_of_b);
    m.cr_of_r = Fixed((1 - to.kr) * cr_scale);
    m.cr_of_b = Fixed(-to.kb * cr_scale);
    m.cr_of_g = static_cast<int16_t>(-m.cr_of_r - m.cr_of_b);
    return m;
}

// The vector units' rounding multiply: (a * k + 2^14) >> 15.
int MulRound(int a, int k) {
    return (a * k + (1 << 14)) >> 15;
}

uint8_t ChromaCode(int units) {
    return static_cast<uint8_t>(std::clamp(128 + ((units + kUnitsHalf) >> kUnitBits), 16, 240));
}

// One 2 x 2 block the plain way: columns 1 or 2, bottom == top for one row. A
// missing sample counts as its neighbour in the block's chroma.
void ConvertBlock(const TFixedMatrix& m, uint8_t* top, uint8_t* bottom, uint8_t* cb, uint8_t* cr,
                  int columns) {
    const int cb_shift = (*cb - 128) * 128, cr_shift = (*cr - 128) * 128;
    const int r_add = MulRound(cr_shift, m.r_of_cr);
    const int g_add = MulRound(cb_shift, m.g_of_cb) + MulRound(cr_shift, m.g_of_cr);
    const int b_add = MulRound(cb_shift, m.b_of_cb);
    int r_sum = 0, g_sum = 0, b_sum = 0;
    const int rows = bottom == top ? 1 : 2;
    uint8_t* lines[2] = {top, bottom};
    for (int k = 0; k < rows; ++k)
        for (int x = 0; x < columns; ++x) {
            uint8_t& sample = lines[k][x];
            // R'G'B' held to what a display shows: colours outside it would
            // ring at sharp edges.
            const int y = (sample - m.black) * (1 << kUnitBits);
            const int r = std::clamp(y + r_add, 0, int{m.white});
            const int g = std::clamp(y + g_add, 0, int{m.white});
            const int b = std::clamp(y + b_add, 0, int{m.white});
            const int luma = MulRound(r << 2, m.y_of_r) + MulRound(g << 2, m.y_of_g) +
                             MulRound(b << 2, m.y_of_b);
            sample =
                static_cast<uint8_t>(std::clamp(16 + ((luma + kUnitsHalf) >> kUnitBits), 16, 235));
            r_sum += r;
            g_sum += g;
            b_sum += b;
        }
    const int copies = 4 / (rows * columns);
    r_sum *= copies;
    g_sum *= copies;
    b_sum *= copies;
    *cb = ChromaCode(MulRound(r_sum, m.cb_of_r) + MulRound(g_sum, m.cb_of_g) +
                     MulRound(b_sum, m.cb_of_b));
    *cr = ChromaCode(MulRound(r_sum, m.cr_of_r) + MulRound(g_sum, m.cr_of_g) +
                     MulRound(b_sum, m.cr_of_b));
}

}  // namespace
}  // namespace arv

#endif  // ARV_SD_MATRIX_CONVERSION_SHARED

HWY_BEFORE_NAMESPACE();
namespace arv {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// The blocks from first on of a pair of rows, as many as whole vectors of d
// take, as ConvertBlock converts them; returns the first block not done.
// R'G'B' is held at four times its units (still within 16 bits, the sum of a
// source sample and a chroma share saturating above white), so the luma
// products take it as it is and the block's mean of four is its sum of units.
template <class D>
int ConvertBlocks(D d, const TFixedMatrix& m, uint8_t* HWY_RESTRICT top,
                  uint8_t* HWY_RESTRICT bottom, uint8_t* HWY_RESTRICT cb, uint8_t* HWY_RESTRICT cr,
                  int first, int blocks) {
    using V = hn::Vec<D>;
    const hn::RebindToUnsigned<D> du;
    const hn::Repartition<uint8_t, D> d_pairs;  // a sample pair in each lane
    const hn::Rebind<uint8_t, D> d_codes;       // a code in each lane
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V zero = hn::Zero(d);
    const V black = hn::Set(d, static_cast<int16_t>(m.black << 7));
    const V white = hn::Set(d, static_cast<int16_t>(m.white * 4));
    const V centre = hn::Set(d, 128), low_byte = hn::Set(d, 0xFF);
    const V luma_round = hn::Set(d, (16 << kUnitBits) + kUnitsHalf);
    const V chroma_round = hn::Set(d, (128 << kUnitBits) + kUnitsHalf);
    const V chroma_low = hn::Set(d, 16), chroma_high = hn::Set(d, 240);
    const V r_of_cr = hn::Set(d, m.r_of_cr), g_of_cb = hn::Set(d, m.g_of_cb);
    const V g_of_cr = hn::Set(d, m.g_of_cr), b_of_cb = hn::Set(d, m.b_of_cb);
    const V y_of_r = hn::Set(d, m.y_of_r), y_of_g = hn::Set(d, m.y_of_g);
    const V y_of_b = hn::Set(d, m.y_of_b);
    const V cb_of_r = hn::Set(d, m.cb_of_r), cb_of_g = hn::Set(d, m.cb_of_g);
    const V cb_of_b = hn::Set(d, m.cb_of_b), cr_of_r = hn::Set(d, m.cr_of_r);
    const V cr_of_g = hn::Set(d, m.cr_of_g), cr_of_b = hn::Set(d, m.cr_of_b);
    // Samples of even columns in the low bytes of a pair, odd ones in the high.
    const auto evens = [&](V pairs) { return hn::And(pairs, low_byte); };
    const auto odds = [&](V pairs) {
        return hn::BitCast(d, hn::ShiftRight<8>(hn::BitCast(du, pairs)));
    };
    const auto pack = [&](V even, V odd) {
        return hn::BitCast(d_pairs, hn::Or(even, hn::ShiftLeft<8>(odd)));
    };
    // The mean of four, of multiples of four: exact in unsigned 16 bits.
    const auto mean = [&](V a, V b, V c, V e) {
        return hn::BitCast(
            d, hn::AverageRound(hn::AverageRound(hn::BitCast(du, a), hn::BitCast(du, b)),
                                hn::AverageRound(hn::BitCast(du, c), hn::BitCast(du, e))));
    };
    const auto chroma = [&](V units) {
        return hn::DemoteTo(
            d_codes,
            hn::Min(hn::Max(hn::ShiftRight<kUnitBits>(hn::Add(units, chroma_round)), chroma_low),
                    chroma_high));
    };
    int cx = first;
    for (; cx + lanes <= blocks; cx += lanes) {
        const V cb_shift =
            hn::ShiftLeft<7>(hn::Sub(hn::PromoteTo(d, hn::LoadU(d_codes, cb + cx)), centre));
        const V cr_shift =
            hn::ShiftLeft<7>(hn::Sub(hn::PromoteTo(d, hn::LoadU(d_codes, cr + cx)), centre));
        const V r_add = hn::ShiftLeft<2>(hn::MulFixedPoint15(cr_shift, r_of_cr));
        const V g_add = hn::ShiftLeft<2>(hn::Add(hn::MulFixedPoint15(cb_shift, g_of_cb),
                                                 hn::MulFixedPoint15(cr_shift, g_of_cr)));
        const V b_add = hn::ShiftLeft<2>(hn::MulFixedPoint15(cb_shift, b_of_cb));
        const V top_pairs = hn::BitCast(d, hn::LoadU(d_pairs, top + 2 * cx));
        const V bottom_pairs = hn::BitCast(d, hn::LoadU(d_pairs, bottom + 2 * cx));
        const V samples[4] = {evens(top_pairs), odds(top_pairs), evens(bottom_pairs),
                              odds(bottom_pairs)};
        V r[4], g[4], b[4], luma[4];
        for (int k = 0; k < 4; ++k) {
            const V y = hn::Sub(hn::ShiftLeft<7>(samples[k]), black);
            r[k] = hn::Min(hn::Max(hn::SaturatedAdd(y, r_add), zero), white);
            g[k] = hn::Min(hn::Max(hn::SaturatedAdd(y, g_add), zero), white);
            b[k] = hn::Min(hn::Max(hn::SaturatedAdd(y, b_add), zero), white);
            // Weights of one in sum: within 16..235 without a clamp.
            const V units = hn::Add(
                hn::Add(hn::MulFixedPoint15(r[k], y_of_r), hn::MulFixedPoint15(g[k], y_of_g)),
                hn::MulFixedPoint15(b[k], y_of_b));
            luma[k] = hn::ShiftRight<kUnitBits>(hn::Add(units, luma_round));
        }
        hn::StoreU(pack(luma[0], luma[1]), d_pairs, top + 2 * cx);
        hn::StoreU(pack(luma[2], luma[3]), d_pairs, bottom + 2 * cx);
        const V r_sum = mean(r[0], r[1], r[2], r[3]);
        const V g_sum = mean(g[0], g[1], g[2], g[3]);
        const V b_sum = mean(b[0], b[1], b[2], b[3]);
        hn::StoreU(chroma(hn::Add(hn::Add(hn::MulFixedPoint15(r_sum, cb_of_r),
                                          hn::MulFixedPoint15(g_sum, cb_of_g)),
                                  hn::MulFixedPoint15(b_sum, cb_of_b))),
                   d_codes, cb + cx);
        hn::StoreU(chroma(hn::Add(hn::Add(hn::MulFixedPoint15(r_sum, cr_of_r),
                                          hn::MulFixedPoint15(g_sum, cr_of_g)),
                                  hn::MulFixedPoint15(b_sum, cr_of_b))),
                   d_codes, cr + cx);
    }
    return cx;
}

}  // namespace

// The blocks of a pair of rows that whole vectors take, from the first on:
// the widest first, then 8 at a time. Returns how many were done.
int ConvertBlockRows(const TFixedMatrix& m, uint8_t* HWY_RESTRICT top, uint8_t* HWY_RESTRICT bottom,
                     uint8_t* HWY_RESTRICT cb, uint8_t* HWY_RESTRICT cr, int blocks) {
#if HWY_TARGET == HWY_SCALAR
    // No vector unit: the plain way does every block.
    (void)m, (void)top, (void)bottom, (void)cb, (void)cr, (void)blocks;
    return 0;
#else
    const int done = ConvertBlocks(hn::ScalableTag<int16_t>(), m, top, bottom, cb, cr, 0, blocks);
    return ConvertBlocks(hn::CappedTag<int16_t, 8>(), m, top, bottom, cb, cr, done, blocks);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace arv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace arv {

HWY_EXPORT(ConvertBlockRows);

void ConvertMatrixToBt601(const ffmpeg::TPictureRef& yuv, int width, int height, int matrix,
                          bool full_range) {
    const TFixedMatrix m = FixedMatrixOf(matrix, full_range);
    const int pairs = width / 2;
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        uint8_t* top = yuv.data[0] + static_cast<ptrdiff_t>(2 * cy) * yuv.linesize[0];
        uint8_t* bottom = 2 * cy + 1 < height ? top + yuv.linesize[0] : top;
        uint8_t* cb = yuv.data[1] + static_cast<ptrdiff_t>(cy) * yuv.linesize[1];
        uint8_t* cr = yuv.data[2] + static_cast<ptrdiff_t>(cy) * yuv.linesize[2];
        const int done = bottom != top
                             ? HWY_DYNAMIC_DISPATCH(ConvertBlockRows)(m, top, bottom, cb, cr, pairs)
                             : 0;
        for (int cx = done; cx < pairs; ++cx)
            ConvertBlock(m, top + 2 * cx, bottom + 2 * cx, cb + cx, cr + cx, 2);
        if (width % 2 != 0)
            ConvertBlock(m, top + 2 * pairs, bottom + 2 * pairs, cb + pairs, cr + pairs, 1);
    }
}

}  // namespace arv
#endif  // HWY_ONCE
