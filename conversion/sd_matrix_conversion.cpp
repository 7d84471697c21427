// Another matrix's codes turned into BT.601's, in 16-bit fixed point over
// whole rows of 2 x 2 blocks. This file is compiled once per vector unit that
// Highway knows (SSSE3, SSE4, AVX2, AVX-512 on x86) and the conversion picks
// the processor's widest. Highway's operations are all in its headers; its
// library (whose start-up times a clock for a tenth of a second) is not used.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "conversion/sd_matrix_conversion.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// Highway's own order: after the targets.
#include "hwy/highway.h"

#ifndef ARV_SD_MATRIX_CONVERSION_SHARED
#define ARV_SD_MATRIX_CONVERSION_SHARED

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "conversion/sd_matrix_conversion.h"
#include "platform/cpu_features.h"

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

// One pair of rows of a picture, by block: the source's luma and its chroma
// at each row (4:2:2), the target's luma and its chroma of the pair (4:2:0).
// The second row is the first's when the picture ends in a row of its own.
struct TRowPair {
    std::array<const uint8_t*, 2> luma_in, cb_in, cr_in;
    std::array<uint8_t*, 2> luma_out;
    uint8_t* cb_out;
    uint8_t* cr_out;

    bool OneRow() const { return luma_in[1] == luma_in[0]; }
};

// The shares of R', G' and B' in units that a chroma pair adds to luma.
struct TChromaShares {
    int r, g, b;
};

TChromaShares SharesOf(const TFixedMatrix& m, uint8_t cb, uint8_t cr) {
    const int cb_units = (cb - 128) * 128, cr_units = (cr - 128) * 128;
    return {MulRound(cr_units, m.r_of_cr),
            MulRound(cb_units, m.g_of_cb) + MulRound(cr_units, m.g_of_cr),
            MulRound(cb_units, m.b_of_cb)};
}

// Block cx of the pair the plain way, of 1 or 2 columns. A missing sample
// counts as its neighbour in the block's chroma.
void ConvertBlock(const TFixedMatrix& m, const TRowPair& pair, int cx, int columns) {
    int r_sum = 0, g_sum = 0, b_sum = 0;
    const int rows = pair.OneRow() ? 1 : 2;
    for (int k = 0; k < rows; ++k) {
        const TChromaShares add = SharesOf(m, pair.cb_in[k][cx], pair.cr_in[k][cx]);
        for (int x = 2 * cx; x < 2 * cx + columns; ++x) {
            // R'G'B' held to what a display shows: colours outside it would
            // ring at sharp edges.
            const int y = (pair.luma_in[k][x] - m.black) * (1 << kUnitBits);
            const int r = std::clamp(y + add.r, 0, int{m.white});
            const int g = std::clamp(y + add.g, 0, int{m.white});
            const int b = std::clamp(y + add.b, 0, int{m.white});
            const int luma = MulRound(r << 2, m.y_of_r) + MulRound(g << 2, m.y_of_g) +
                             MulRound(b << 2, m.y_of_b);
            pair.luma_out[k][x] =
                static_cast<uint8_t>(std::clamp(16 + ((luma + kUnitsHalf) >> kUnitBits), 16, 235));
            r_sum += r;
            g_sum += g;
            b_sum += b;
        }
    }
    const int copies = 4 / (rows * columns);
    r_sum *= copies;
    g_sum *= copies;
    b_sum *= copies;
    pair.cb_out[cx] = ChromaCode(MulRound(r_sum, m.cb_of_r) + MulRound(g_sum, m.cb_of_g) +
                                 MulRound(b_sum, m.cb_of_b));
    pair.cr_out[cx] = ChromaCode(MulRound(r_sum, m.cr_of_r) + MulRound(g_sum, m.cr_of_g) +
                                 MulRound(b_sum, m.cr_of_b));
}

}  // namespace
}  // namespace arv

#endif  // ARV_SD_MATRIX_CONVERSION_SHARED

// Vector code for each vector unit; without one the plain way does it all.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace arv {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// The blocks of the pair from first on, as many as whole vectors of d take,
// as ConvertBlock converts them; returns the first block not done. R'G'B' is
// held at four times its units (still within 16 bits, the sum of a source
// sample and a chroma share saturating above white), so the luma products
// take it as it is and the block's mean of four is its sum of units.
template <class D>
int ConvertBlocks(D d, const TFixedMatrix& m, const TRowPair& pair, int first, int blocks) {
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
    // A chroma code as units of (code - 128) * 128.
    const auto chroma_units = [&](const uint8_t* codes) {
        return hn::ShiftLeft<7>(hn::Sub(hn::PromoteTo(d, hn::LoadU(d_codes, codes)), centre));
    };
    // Samples of even columns in the low bytes of a pair, odd ones in the high.
    const auto evens = [&](V pairs) { return hn::And(pairs, low_byte); };
    const auto odds = [&](V pairs) {
        return hn::BitCast(d, hn::ShiftRight<8>(hn::BitCast(du, pairs)));
    };
    const auto pack = [&](V even, V odd) {
        return hn::BitCast(d_pairs, hn::Or(even, hn::ShiftLeft<8>(odd)));
    };
    // The mean of four, of multiples of four: exact in unsigned 16 bits.
    const auto mean = [&](const V* v) {
        return hn::BitCast(
            d, hn::AverageRound(hn::AverageRound(hn::BitCast(du, v[0]), hn::BitCast(du, v[1])),
                                hn::AverageRound(hn::BitCast(du, v[2]), hn::BitCast(du, v[3]))));
    };
    const auto chroma = [&](V units) {
        return hn::DemoteTo(
            d_codes,
            hn::Min(hn::Max(hn::ShiftRight<kUnitBits>(hn::Add(units, chroma_round)), chroma_low),
                    chroma_high));
    };
    int cx = first;
    for (; cx + lanes <= blocks; cx += lanes) {
        V r[4], g[4], b[4];
        for (int row = 0; row < 2; ++row) {
            const V cb_units = chroma_units(pair.cb_in[row] + cx);
            const V cr_units = chroma_units(pair.cr_in[row] + cx);
            const V r_add = hn::ShiftLeft<2>(hn::MulFixedPoint15(cr_units, r_of_cr));
            const V g_add = hn::ShiftLeft<2>(hn::Add(hn::MulFixedPoint15(cb_units, g_of_cb),
                                                     hn::MulFixedPoint15(cr_units, g_of_cr)));
            const V b_add = hn::ShiftLeft<2>(hn::MulFixedPoint15(cb_units, b_of_cb));
            const V pairs = hn::BitCast(d, hn::LoadU(d_pairs, pair.luma_in[row] + 2 * cx));
            const V samples[2] = {evens(pairs), odds(pairs)};
            V luma[2];
            for (int column = 0; column < 2; ++column) {
                const int k = 2 * row + column;
                const V y = hn::Sub(hn::ShiftLeft<7>(samples[column]), black);
                r[k] = hn::Min(hn::Max(hn::SaturatedAdd(y, r_add), zero), white);
                g[k] = hn::Min(hn::Max(hn::SaturatedAdd(y, g_add), zero), white);
                b[k] = hn::Min(hn::Max(hn::SaturatedAdd(y, b_add), zero), white);
                // Weights of one in sum: within 16..235 without a clamp.
                const V units = hn::Add(
                    hn::Add(hn::MulFixedPoint15(r[k], y_of_r), hn::MulFixedPoint15(g[k], y_of_g)),
                    hn::MulFixedPoint15(b[k], y_of_b));
                luma[column] = hn::ShiftRight<kUnitBits>(hn::Add(units, luma_round));
            }
            hn::StoreU(pack(luma[0], luma[1]), d_pairs, pair.luma_out[row] + 2 * cx);
        }
        const V r_sum = mean(r), g_sum = mean(g), b_sum = mean(b);
        hn::StoreU(chroma(hn::Add(hn::Add(hn::MulFixedPoint15(r_sum, cb_of_r),
                                          hn::MulFixedPoint15(g_sum, cb_of_g)),
                                  hn::MulFixedPoint15(b_sum, cb_of_b))),
                   d_codes, pair.cb_out + cx);
        hn::StoreU(chroma(hn::Add(hn::Add(hn::MulFixedPoint15(r_sum, cr_of_r),
                                          hn::MulFixedPoint15(g_sum, cr_of_g)),
                                  hn::MulFixedPoint15(b_sum, cr_of_b))),
                   d_codes, pair.cr_out + cx);
    }
    return cx;
}

// The blocks of a pair of two rows that whole vectors take, from the first
// on: the widest first, then 8 at a time. Returns how many were done.
int ConvertBlockRows(const TFixedMatrix& m, const TRowPair& pair, int blocks) {
    const int done = ConvertBlocks(hn::ScalableTag<int16_t>(), m, pair, 0, blocks);
    return ConvertBlocks(hn::CappedTag<int16_t, 8>(), m, pair, done, blocks);
}

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace arv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#if HWY_ONCE
namespace arv {
namespace {

using TBlockRows = int (*)(const TFixedMatrix&, const TRowPair&, int);

// The vector code of the widest unit up to the one given that this build has;
// none without one.
TBlockRows BlockRowsFor(platform::TVectorUnit unit) {
    using platform::TVectorUnit;
    switch (unit) {
        case TVectorUnit::Avx512:
#if HWY_TARGETS & HWY_AVX3
            return &N_AVX3::ConvertBlockRows;
#endif
            [[fallthrough]];
        case TVectorUnit::Avx2:
#if HWY_TARGETS & HWY_AVX2
            return &N_AVX2::ConvertBlockRows;
#endif
            [[fallthrough]];
        case TVectorUnit::Sse4:
#if HWY_TARGETS & HWY_SSE4
            return &N_SSE4::ConvertBlockRows;
#endif
            [[fallthrough]];
        case TVectorUnit::Ssse3:
#if HWY_TARGETS & HWY_SSSE3
            return &N_SSSE3::ConvertBlockRows;
#endif
            [[fallthrough]];
        case TVectorUnit::None:
            break;
    }
    return nullptr;
}

}  // namespace

void ConvertMatrixToBt601(const ffmpeg::TPictureRef& source, const ffmpeg::TPictureRef& target,
                          int width, int height, int matrix, bool full_range,
                          platform::TVectorUnit unit) {
    const TFixedMatrix m = FixedMatrixOf(matrix, full_range);
    const TBlockRows vector_rows = BlockRowsFor(unit);
    const int pairs = width / 2;
    const auto row = [](const ffmpeg::TPictureRef& picture, int plane, int y) {
        return picture.data[plane] + static_cast<ptrdiff_t>(y) * picture.linesize[plane];
    };
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        const int top = 2 * cy, bottom = std::min(2 * cy + 1, height - 1);
        const TRowPair pair{.luma_in = {row(source, 0, top), row(source, 0, bottom)},
                            .cb_in = {row(source, 1, top), row(source, 1, bottom)},
                            .cr_in = {row(source, 2, top), row(source, 2, bottom)},
                            .luma_out = {row(target, 0, top), row(target, 0, bottom)},
                            .cb_out = row(target, 1, cy),
                            .cr_out = row(target, 2, cy)};
        const int done = vector_rows != nullptr && !pair.OneRow() ? vector_rows(m, pair, pairs) : 0;
        for (int cx = done; cx < pairs; ++cx)
            ConvertBlock(m, pair, cx, 2);
        if (width % 2 != 0)
            ConvertBlock(m, pair, pairs, 1);
    }
}

void ConvertMatrixToBt601(const ffmpeg::TPictureRef& source, const ffmpeg::TPictureRef& target,
                          int width, int height, int matrix, bool full_range) {
    static const platform::TVectorUnit widest = platform::WidestVectorUnit();
    ConvertMatrixToBt601(source, target, width, height, matrix, full_range, widest);
}

}  // namespace arv
#endif  // HWY_ONCE
