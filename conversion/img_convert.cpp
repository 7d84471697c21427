// Planar YUV 4:2:0 pictures to 32-bit ARGB for the preview.

#include "conversion/img_convert.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arv {

namespace {

// BT.601 studio range in 10-bit fixed point. The chroma terms carry the +512
// rounding term, so one truncating division per channel finishes a pixel.
constexpr int kLumaFactor = 1193;  // 1.164 x 1024
// Studio-range black level: luma is measured from 16, so a y of 16 gives a luma term of 0 and
// anything below it goes negative.
constexpr int kLumaOffset = 16;
constexpr int kChromaCentre = 128;
// Half of the 1024 scale, so that the truncating division in Clip rounds a positive sum to the
// nearest step instead of down.
constexpr int kRoundingTerm = 512;
constexpr int kVToRed = 1635;   // 1.596 x 1024
constexpr int kUToGreen = 402;  // 0.392 x 1024
constexpr int kVToGreen = 833;  // 0.813 x 1024
constexpr int kUToBlue = 2066;  // 2.018 x 1024

// The chroma contribution of one 4:2:0 sample in 1/1024 units, shared by the up to four pixels of
// its 2 x 2 block; only the luma term differs per pixel.
struct ChromaTerms {
    int red;
    int green;
    int blue;
};

// For neutral chroma (u = v = 128) every term is just the rounding term 512; for u = 255, cu = 127
// and blue = 2066 x 127 + 512 = 262894.
ChromaTerms TermsOf(int u, int v) {
    const int cu = u - kChromaCentre;
    const int cv = v - kChromaCentre;
    return {kVToRed * cv + kRoundingTerm, kRoundingTerm - kUToGreen * cu - kVToGreen * cv,
            kUToBlue * cu + kRoundingTerm};
}

// Division truncates toward zero; every negative sum ends at 0 either way,
// which is why the vector paths may shift arithmetically instead.
uint8_t Clip(int sum) {
    // Example: y = 235 with neutral chroma gives 1193 x 219 + 512 = 261779, and 261779 / 1024
    // truncates to 255; y = 16 gives 512 / 1024 = 0.
    return static_cast<uint8_t>(std::clamp(sum / 1024, 0, 255));
}

// Writes blue, green, red, alpha in that byte order, which is 0xAARRGGBB read as a little-endian
// 32-bit word.
void StorePixel(uint8_t* out, int y, const ChromaTerms& c) {
    const int yt = kLumaFactor * (y - kLumaOffset);
    out[0] = Clip(yt + c.blue);
    out[1] = Clip(yt + c.green);
    out[2] = Clip(yt + c.red);
    out[3] = 0xFF;
}

// One or two rows that share a chroma row; columns from `first` to `width`.
struct RowPair {
    const uint8_t* y0;
    // out1 is null exactly when y1 is, and both are only dereferenced behind the y1 test.
    const uint8_t* y1;  // null for a lone last row
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* out0;
    uint8_t* out1;
};

// Every caller passes an even first (0 or a multiple of 8), so each pair x, x + 1 shares chroma
// sample x / 2.
void ConvertPairsPlain(const RowPair& rows, int first, int width) {
    int x = first;
    for (; x + 2 <= width; x += 2) {
        const ChromaTerms c = TermsOf(rows.u[x / 2], rows.v[x / 2]);
        StorePixel(rows.out0 + 4 * x, rows.y0[x], c);
        StorePixel(rows.out0 + 4 * x + 4, rows.y0[x + 1], c);
        if (rows.y1) {
            StorePixel(rows.out1 + 4 * x, rows.y1[x], c);
            StorePixel(rows.out1 + 4 * x + 4, rows.y1[x + 1], c);
        }
    }
    // The odd last column of an odd width: for width 5, column 4 uses chroma column 2, which
    // exists because chroma is half the width rounded up.
    if (x < width) {
        const ChromaTerms c = TermsOf(rows.u[x / 2], rows.v[x / 2]);
        StorePixel(rows.out0 + 4 * x, rows.y0[x], c);
        if (rows.y1)
            StorePixel(rows.out1 + 4 * x, rows.y1[x], c);
    }
}

// Claims no columns, so the plain loop converts the whole row from column 0.
int ConvertBlocksNone(const RowPair&, int) {
    return 0;
}

#if defined(__SSE2__)

// Each chroma term is stored twice in adjacent 32-bit lanes, so lane i of the pair lines up with
// luma pixel i of the eight.
struct ChromaLanes {
    __m128i red[2];  // one term per pixel: pixels 0-3, 4-7
    __m128i green[2];
    __m128i blue[2];
};

// Reads four u and four v bytes, enough for eight pixels, and computes the same terms as TermsOf
// in 32-bit lanes.
ChromaLanes LoadChroma4(const uint8_t* u, const uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(kChromaCentre);
    int32_t u4 = 0;
    int32_t v4 = 0;
    // memcpy gives an unaligned 4-byte load without breaking aliasing rules.
    std::memcpy(&u4, u, 4);
    std::memcpy(&v4, v, 4);
    const __m128i cu = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero), centre);
    const __m128i cv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero), centre);
    const __m128i uv = _mm_unpacklo_epi16(cu, cv);  // (u0, v0), (u1, v1)...
    const __m128i round = _mm_set1_epi32(kRoundingTerm);
    // madd multiplies the interleaved (cu, cv) words by a (low, high) word pair and adds them;
    // kVToRed << 16 puts 0 in the low word and 1635 in the high one, giving 1635 x cv.
    const __m128i red = _mm_add_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(kVToRed << 16)), round);
    const __m128i green = _mm_add_epi32(
        _mm_madd_epi16(
            uv, _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-kVToGreen) << 16) |
                                                    static_cast<uint16_t>(-kUToGreen)))),
        round);
    // kUToBlue alone fills the low word with 2066 and the high word with 0, giving 2066 x cu.
    const __m128i blue = _mm_add_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(kUToBlue)), round);
    ChromaLanes lanes;
    // unpacklo gives (t0, t0, t1, t1) for pixels 0-3 and unpackhi gives (t2, t2, t3, t3) for
    // pixels 4-7.
    lanes.red[0] = _mm_unpacklo_epi32(red, red);
    lanes.red[1] = _mm_unpackhi_epi32(red, red);
    lanes.green[0] = _mm_unpacklo_epi32(green, green);
    lanes.green[1] = _mm_unpackhi_epi32(green, green);
    lanes.blue[0] = _mm_unpacklo_epi32(blue, blue);
    lanes.blue[1] = _mm_unpackhi_epi32(blue, blue);
    return lanes;
}

// The arithmetic shift floors where Clip truncates; the two differ only for negative sums, which
// both paths end at 0. packs then packus saturate through int16 to 0..255, leaving the eight
// results in the low eight bytes.
__m128i Channel(const __m128i luma[2], const __m128i chroma[2]) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(luma[0], chroma[0]), 10);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(luma[1], chroma[1]), 10);
    const __m128i words = _mm_packs_epi32(lo, hi);
    return _mm_packus_epi16(words, words);  // saturates to 0..255
}

// Luma is widened to signed 16 bits before subtracting 16, so values below 16 stay negative;
// pairing each with a zero word lets madd multiply it by 1193 with its sign intact.
void Store8(uint8_t* out, const uint8_t* y, const ChromaLanes& c) {
    const __m128i zero = _mm_setzero_si128();
    int64_t y8 = 0;
    std::memcpy(&y8, y, 8);
    const __m128i luma16 =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(y8), zero), _mm_set1_epi16(kLumaOffset));
    const __m128i factor = _mm_set1_epi32(kLumaFactor);  // (factor, 0) pairs
    const __m128i luma[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(luma16, zero), factor),
                             _mm_madd_epi16(_mm_unpackhi_epi16(luma16, zero), factor)};
    const __m128i b = Channel(luma, c.blue);
    const __m128i g = Channel(luma, c.green);
    const __m128i r = Channel(luma, c.red);
    // Interleaving blue with green, red with 0xFF alpha, then the two 16-bit halves yields B, G,
    // R, A per pixel; the two stores write pixels 0-3 and 4-7, 32 bytes.
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    const __m128i ra = _mm_unpacklo_epi8(r, _mm_set1_epi8(static_cast<char>(0xFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, ra));
}

// Eight columns at a time; returns the first column left for the plain code.
int ConvertBlocksSse2(const RowPair& rows, int width) {
    // x + 8 <= width also keeps the four chroma bytes read at x / 2 inside a chroma row of half
    // the width rounded up. For width 21 this returns 16 and the plain loop does columns 16 to 20.
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const ChromaLanes c = LoadChroma4(rows.u + x / 2, rows.v + x / 2);
        Store8(rows.out0 + 4 * x, rows.y0 + x, c);
        if (rows.y1)
            Store8(rows.out1 + 4 * x, rows.y1 + x, c);
    }
    return x;
}

#endif

using BlockRoutine = int (*)(const RowPair&, int);

// Does not ask whether the processor runs the kind; both public entry points only pass a kind that
// Runs accepted.
BlockRoutine BlocksOf(TYuvConverterKind kind) {
#if defined(__SSE2__)
    if (kind == TYuvConverterKind::Sse2)
        return ConvertBlocksSse2;
#endif
    (void)kind;
    return ConvertBlocksNone;
}

bool Runs(TYuvConverterKind kind) {
    switch (kind) {
        case TYuvConverterKind::Plain:
            return true;
        case TYuvConverterKind::Sse2:
#if defined(__SSE2__)
            // Built with SSE2 is not enough: the processor is also asked at run time.
            return platform::HasSSE2();
#else
            return false;
#endif
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

TYuvConverterKind ChooseConverter() {
    return Runs(TYuvConverterKind::Sse2) ? TYuvConverterKind::Sse2 : TYuvConverterKind::Plain;
}

void Convert(BlockRoutine blocks, const TArgbTarget& destination, const TYuvPicture& source,
             int width, int height) {
    // Invalid sizes or null planes or pixels leave the destination untouched.
    if (width <= 0 || height <= 0 || !destination.pixels || !source.plane[0] || !source.plane[1] ||
        !source.plane[2])
        return;
    // Rows are taken two at a time because they share one chroma row (row / 2); for height 5 the
    // rows are 0, 2 and 4, and row 4 goes alone with y1 null.
    for (int row = 0; row < height; row += 2) {
        const bool pair = row + 1 < height;
        RowPair rows{};
        // The offset is widened to ptrdiff_t before multiplying so a large row x stride does not
        // overflow int.
        rows.y0 = source.plane[0] + static_cast<ptrdiff_t>(row) * source.stride[0];
        rows.y1 = pair ? rows.y0 + source.stride[0] : nullptr;
        rows.u = source.plane[1] + static_cast<ptrdiff_t>(row / 2) * source.stride[1];
        rows.v = source.plane[2] + static_cast<ptrdiff_t>(row / 2) * source.stride[2];
        rows.out0 = destination.pixels + static_cast<ptrdiff_t>(row) * destination.stride;
        rows.out1 = pair ? rows.out0 + destination.stride : nullptr;
        // The vector routine takes what it can from column 0 and the plain loop finishes from the
        // column it returns.
        const int done = blocks(rows, width);
        ConvertPairsPlain(rows, done, width);
    }
}

// Example: AlignUp(720, 32) = 736 and AlignUp(5, 2) = 6; alignment must not be 0.
size_t AlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

TYuvConverterKind ChosenYuvConverter() {
    // The function-local static is initialised once, on the first call, and the choice then stays
    // for the process.
    static const TYuvConverterKind chosen = ChooseConverter();
    return chosen;
}

// Plain is always first, since Runs always accepts it.
std::vector<TYuvConverterKind> AvailableYuvConverters() {
    std::vector<TYuvConverterKind> kinds;
    for (auto kind : {TYuvConverterKind::Plain, TYuvConverterKind::Sse2})
        if (Runs(kind))
            kinds.push_back(kind);
    return kinds;
}

void ConvertYuv420ToArgb(const TArgbTarget& destination, const TYuvPicture& source, int width,
                         int height) {
    Convert(BlocksOf(ChosenYuvConverter()), destination, source, width, height);
}

bool ConvertYuv420ToArgbWith(TYuvConverterKind kind, const TArgbTarget& destination,
                             const TYuvPicture& source, int width, int height) {
    if (!Runs(kind))
        return false;
    Convert(BlocksOf(kind), destination, source, width, height);
    return true;
}

size_t TYuvFrame::Allocate(int width, int height) {
    // Freeing first means every early return below leaves the frame empty, not holding a stale
    // block.
    Free();
    if (width <= 0 || height <= 0)
        return 0;
    const size_t luma_stride = AlignUp(static_cast<size_t>(width), 32);
    const size_t chroma_stride = luma_stride / 2;
    // An odd height gets half the height rounded up as chroma rows: height 5 gives 3.
    const size_t chroma_size = chroma_stride * AlignUp(static_cast<size_t>(height), 2) / 2;
    size_t luma_size = 0;
    size_t size = 0;
    // The luma stride must fit the int member, and the overflow builtins reject a total that
    // size_t cannot hold. Example 720 x 576: stride 736, luma 423936 bytes, each chroma plane
    // 105984, block 635904.
    if (luma_stride > static_cast<size_t>(INT32_MAX) ||
        __builtin_mul_overflow(luma_stride, static_cast<size_t>(height), &luma_size) ||
        __builtin_add_overflow(luma_size, 2 * chroma_size, &size))
        return 0;
    block_.assign(size, 0);
    width_ = width;
    height_ = height;
    luma_stride_ = static_cast<int>(luma_stride);
    // U follows the luma plane directly and V follows U, all in one block.
    chroma_offset_[0] = luma_size;
    chroma_offset_[1] = luma_size + chroma_size;
    return size;
}

void TYuvFrame::Free() {
    block_ = {};
    width_ = height_ = luma_stride_ = 0;
    chroma_offset_[0] = chroma_offset_[1] = 0;
}

// plane must be 0, 1 or 2; 1 and 2 index the two chroma offsets.
uint8_t* TYuvFrame::Plane(int plane) {
    if (block_.empty())
        return nullptr;
    return block_.data() + (plane == 0 ? 0 : chroma_offset_[plane - 1]);
}

// An empty frame gives a view with null planes and zero sizes, which the conversion rejects.
TYuvPicture TYuvFrame::View() const {
    TYuvPicture view;
    if (block_.empty())
        return view;
    view.plane[0] = block_.data();
    view.plane[1] = block_.data() + chroma_offset_[0];
    view.plane[2] = block_.data() + chroma_offset_[1];
    view.stride[0] = luma_stride_;
    // The luma stride is a multiple of 32, so halving it is exact.
    view.stride[1] = view.stride[2] = luma_stride_ / 2;
    view.width = width_;
    view.height = height_;
    return view;
}

size_t TYuvFrame::CopyFrom(const TYuvPicture& source) {
    if (block_.empty() || !source.plane[0] || !source.plane[1] || !source.plane[2] ||
        source.width <= 0 || source.height <= 0)
        return 0;
    // Only the top-left overlap is copied: a 1920 x 1080 source into a 720 x 576 frame copies 576
    // rows of 720 bytes and 288 chroma rows of 360, 622080 bytes in all.
    const int rows = std::min(source.height, height_);
    const int columns = std::min(source.width, width_);
    const int chroma_rows = (rows + 1) / 2;
    const int chroma_columns = (columns + 1) / 2;
    size_t copied = 0;
    // Each side advances by its own stride, so the two strides may differ.
    auto copy_plane = [&](int plane, int plane_rows, int bytes) {
        uint8_t* out = Plane(plane);
        const uint8_t* in = source.plane[plane];
        for (int r = 0; r < plane_rows; ++r) {
            std::memcpy(out, in, static_cast<size_t>(bytes));
            out += Stride(plane);
            in += source.stride[plane];
            copied += static_cast<size_t>(bytes);
        }
    };
    copy_plane(0, rows, columns);
    copy_plane(1, chroma_rows, chroma_columns);
    copy_plane(2, chroma_rows, chroma_columns);
    return copied;
}

}  // namespace arv
