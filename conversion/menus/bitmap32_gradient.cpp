// Small drawing tools of the menus: gradients, a box blur, alpha copies.

#include "conversion/menus/bitmap32_gradient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace arv {

namespace {
// Delphi's Round: halves go to the even neighbour.
int RoundEven(double v) {
    // With the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives
    // 4.
    return static_cast<int>(std::nearbyint(v));
}
}  // namespace

TColor32 TBitmap32Gradient::StepColor(int i, int steps) const {
    auto ch = [&](uint8_t s, uint8_t e) {
        // steps of 0 gives the start channel; the clamp keeps an i beyond steps in 0..255.
        // Example: start 0, end 255, steps 100, i = 50 gives 127.5, rounded to 128.
        return static_cast<uint8_t>(std::clamp(
            RoundEven(steps ? i * (e - s) / static_cast<double>(steps) + s : s), 0, 255));
    };
    return Color32(ch(RedOf(start_), RedOf(end_)), ch(GreenOf(start_), GreenOf(end_)),
                   ch(BlueOf(start_), BlueOf(end_)));
}

void TBitmap32Gradient::Draw() {
    TBitmap32& b = bitmap_;
    if (b.Empty())
        return;
    const int w = b.Width(), h = b.Height();
    TDrawMode keep = b.draw_mode;
    // Opaque mode makes each fill replace pixels instead of blending with them; the caller's mode
    // is put back at the end.
    b.draw_mode = TDrawMode::Opaque;
    switch (kind_) {
        case VerticalBands:
        case HorizontalBands: {
            const int length = kind_ == VerticalBands ? w : h;
            // Capping the step count at the length keeps every band at least a pixel wide on
            // average. Bands abut, since band i ends where band i + 1 starts: at width 720 and 100
            // steps, band 0 is 0..7 and band 1 is 7..14.
            const int steps = std::max(1, std::min<int>(steps_, length));
            for (int i = 0; i < steps; ++i) {
                int from = RoundEven(static_cast<double>(i) * length / steps);
                int to = RoundEven(static_cast<double>(i + 1) * length / steps);
                TRect r = kind_ == VerticalBands ? TRect{from, 0, to, h} : TRect{0, from, w, to};
                b.FillRect(r, StepColor(i, steps));
            }
            break;
        }
        case Ellipses:
        case Rectangles:
        case RoundRectangles: {
            // Concentric shapes: each step insets by i x size / steps / 2 on every side and the
            // loop stops once a shape has no area; steps_ of 0 draws one full shape in the start
            // colour.
            b.Clear(StepColor(0, steps_));
            const int steps = std::max<int>(steps_, 1);
            for (int i = 0; i <= steps_; ++i) {
                int dx = i * w / steps / 2, dy = i * h / steps / 2;
                TRect r{dx, dy, w - dx, h - dy};
                if (r.Width() <= 0 || r.Height() <= 0)
                    break;
                TColor32 c = StepColor(i, steps_);
                if (kind_ == Ellipses)
                    b.FillEllipse(r, c);
                else if (kind_ == Rectangles)
                    b.FillRect(r, c);
                else
                    b.FillRoundRect(r, r.Width() / 2, r.Height() / 2, c);
            }
            break;
        }
        default:
            // Solid and any unlisted kind fill with the start colour.
            b.Clear(StepColor(0, steps_));
            break;
    }
    b.draw_mode = keep;
}

namespace {

// One pass over a line of n pixels reached through at(i).
template <typename At>
void BlurLine(int n, int radius, uint32_t weight, At at, std::vector<TColor32>& line) {
    // Copying the line first lets at(i) overwrite pixels in place while the sums keep reading the
    // unblurred values.
    line.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        line[i] = at(i);
    // Positions past either end repeat the edge pixel.
    auto px = [&](int i) { return line[std::clamp(i, 0, n - 1)]; };
    std::array<uint32_t, 4> sum{};
    auto add = [&](TColor32 c, int sign) {
        for (int k = 0; k < 4; ++k)
            sum[k] += static_cast<uint32_t>(sign * static_cast<int>((c >> (8 * k)) & 0xFF));
    };
    // Primes the window centred on pixel 0.
    for (int i = -radius; i <= radius; ++i)
        add(px(i), 1);
    for (int i = 0; i < n; ++i) {
        TColor32 out = 0;
        for (int k = 0; k < 4; ++k) {
            // weight is 65536 / window, so this is the window average; radius 1 gives weight
            // 21845, and a window of three 255s comes out as 254.
            uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(sum[k]) * weight) >> 16);
            out |= std::min<uint32_t>(v, 255) << (8 * k);
        }
        at(i) = out;
        // Slides the window one pixel: drop the leftmost sample, add the next one on the right.
        add(px(i - radius), -1);
        add(px(i + radius + 1), 1);
    }
}

}  // namespace

void BoxBlur(TBitmap32& bitmap, int radius, int passes) {
    // A non-positive radius or an empty bitmap is a no-op, as is a non-positive pass count.
    if (radius <= 0 || bitmap.Empty())
        return;
    const int window = 2 * radius + 1;
    const uint32_t weight = static_cast<uint32_t>(std::nearbyint(65536.0 / window));
    std::vector<TColor32> line;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int p = 0; p < passes; ++p)
            BlurLine(
                bitmap.Width(), radius, weight,
                [&](int x) -> TColor32& { return bitmap.Row(y)[x]; }, line);
    for (int x = 0; x < bitmap.Width(); ++x)
        for (int p = 0; p < passes; ++p)
            BlurLine(
                bitmap.Height(), radius, weight,
                [&](int y) -> TColor32& { return bitmap.Row(y)[x]; }, line);
}

void CopyAlphaChannel(TBitmap32& target, const TBitmap32& source) {
    if (target.Width() != source.Width() || target.Height() != source.Height()) {
        // Taking the source's size keeps the colours of the overlapping part.
        TBitmap32 resized(source.Width(), source.Height());
        for (int y = 0; y < std::min(target.Height(), source.Height()); ++y)
            for (int x = 0; x < std::min(target.Width(), source.Width()); ++x)
                resized.SetPixel(x, y, target.Pixel(x, y));
        target = std::move(resized);
    }
    // After the resize the two bitmaps have the same size, so the index walks both in step; the
    // mask keeps the target's colour bytes and takes the source's top byte.
    auto dst = target.Bits();
    auto src = source.Bits();
    for (size_t i = 0; i < dst.size(); ++i)
        dst[i] = (dst[i] & 0x00FFFFFFu) | (src[i] & 0xFF000000u);
}

}  // namespace arv
