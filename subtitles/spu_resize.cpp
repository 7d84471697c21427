// Re-laying subpicture units for a frame of another height.

#include "subtitles/spu_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "subtitles/spu_unit.h"

namespace arv {

namespace {
int64_t RoundEven(double v) {
    // nearbyint rounds in the current rounding mode, by default half to even, so 2.5 becomes 2.
    return static_cast<int64_t>(std::nearbyint(v));
}
}  // namespace

bool ResampleRows(const TSubPRect& src, TSubPRect& dst) {
    // Mismatched widths, an empty source, or source pixels not covering its rows copy nothing.
    if (src.Width != dst.Width || src.Height == 0 || !src.PixelsCover())
        return false;
    const int h = src.Height;
    const int H = dst.Height;
    const size_t copy = std::min(src.Stride, dst.Stride);
    // A buffer too small is grown, and the view is re-pointed since growing may move the buffer.
    if (dst.OwnedPixels.size() < static_cast<size_t>(H) * dst.Stride)
        dst.OwnedPixels.resize(static_cast<size_t>(H) * dst.Stride);
    dst.Pixels = dst.OwnedPixels;
    auto copy_row = [&](int i, int s) {
        // The source row never passes the last one, whatever the step rule says.
        s = std::min(s, h - 1);
        size_t from = static_cast<size_t>(s) * src.Stride;
        // The last source row may be shorter than a full stride, since PixelsCover only asks for
        // Width bytes there.
        size_t n = std::min(copy, src.Pixels.size() - from);
        std::memcpy(dst.OwnedPixels.data() + static_cast<size_t>(i) * dst.Stride,
                    src.Pixels.data() + from, n);
    };
    int s = 0;
    if (h < H) {
        // Stretching repeats a row each e rows: for 480 to 576, e = 576 / 96 = 6, and the source
        // row stays put at i = 0, 6, 12 and so on, giving 96 repeats.
        const int e = H / (H - h);
        for (int i = 0; i < H; ++i) {
            copy_row(i, s);
            if (i % e != 0)
                ++s;
        }
    } else if (h > H) {
        // Squeezing skips a row each e rows: for 576 to 480, e = 480 / 96 = 5, so s jumps by 2 at
        // i = 0, 5, 10 and so on; max(1, ...) keeps e from being 0 when the height more than
        // halves.
        const int e = std::max(1, H / (h - H));
        for (int i = 0; i < H; ++i) {
            copy_row(i, s);
            s += (i % e == 0) ? 2 : 1;
        }
    } else {
        for (int i = 0; i < H; ++i)
            copy_row(i, i);
    }
    return true;
}

std::vector<uint8_t> ResizeSpuUnit(std::span<const uint8_t> unit, int64_t pts, float factor,
                                   bool always, bool pal, const TLogMessageEvent& on_log) {
    TSPUH spu;
    spu.SetOnLog(on_log);
    // A parse result of 0 is taken as failure and gives an empty unit.
    if (spu.Parse(unit) == 0)
        return {};
    // pts x 100 / 9 is the 90 kHz time in microseconds: 90000 ticks give 1000000.
    spu.SetStartTime(pts * 100 / 9);
    TSubPImage image;
    spu.Decode(image);
    if (always || factor > 1.1f || factor < 0.9f) {
        for (auto& r : image.Rects) {
            TSubPRect n;
            n.X = r.X;
            n.Width = r.Width;
            n.Y = static_cast<uint16_t>(
                std::clamp<int64_t>(RoundEven(r.Y * double{factor}), 0, 0xFFFF));
            n.Height = static_cast<uint16_t>(
                std::clamp<int64_t>(RoundEven(r.Height * double{factor}), 1, 0xFFFF));
            n.ColourMode = SPCM_PARSED;
            n.Stride = r.Stride;
            // The new buffer starts zeroed, so if ResampleRows refuses a rectangle it stays
            // background code 0.
            n.OwnPixels(std::vector<uint8_t>(static_cast<size_t>(n.Height) * n.Stride, 0));
            ResampleRows(r, n);
            r = std::move(n);
        }
    }
    image.PAL = pal;
    if (spu.Encode(image) == 0)
        return {};
    return spu.DetachData();
}

std::vector<uint8_t> ResizeSpuUnit(std::span<const uint8_t> unit, int64_t pts, int source_height,
                                   int target_height, const TLogMessageEvent& on_log) {
    if (source_height <= 0 || target_height <= 0)
        return {};
    float f = static_cast<float>(target_height) / static_cast<float>(source_height);
    // 576 to 480 lines gives 0.833; only a target above 480 lines is timed as PAL.
    return ResizeSpuUnit(unit, pts, f, false, target_height > 480, on_log);
}

std::vector<uint8_t> ResizeSpuUnitByStandard(std::span<const uint8_t> unit, int64_t pts,
                                             bool target_above_480,
                                             const TLogMessageEvent& on_log) {
    // 1.2 is 576 / 480 and 5/6 is 480 / 576; always is set so the rows are re-laid even though
    // both factors lie near the 0.9..1.1 band's edges.
    float f = target_above_480 ? 1.2f : 5.0f / 6.0f;
    return ResizeSpuUnit(unit, pts, f, true, target_above_480, on_log);
}

}  // namespace arv
