// The 32-bit ARGB drawing surface: filled shapes, blending and area resampling.

#include "platform/bitmap32.h"

#include <algorithm>
#include <cmath>

namespace arv {

namespace {

// Computes a rounded integer mix, (a*alpha + b*(255-alpha) + 127) / 255. For example, a 255, b 0
// and alpha 128 give 32767 / 255 = 128.
uint8_t Mix(unsigned a, unsigned b, unsigned alpha) {  // a over b, alpha 0..255
    return static_cast<uint8_t>((a * alpha + b * (255 - alpha) + 127) / 255);
}

// Weights of the source pixels that make one target pixel along one axis.
struct Tap {
    // The first source pixel the weights apply to; after AxisTaps returns, it and every following
    // tap lie inside the source.
    int first;
    std::vector<float> weights;
};

// Builds one tap per target pixel. For example, shrinking 4 to 2 gives scale 2, so target 0 covers
// source 0..2 with weights 1,1, normalised to 0.5,0.5. Enlarging 2 to 4 maps target 0's centre to
// -0.25, giving s0 -1 and f 0.75.
std::vector<Tap> AxisTaps(int dst_len, double src_start, double src_len, int src_limit) {
    std::vector<Tap> taps(static_cast<size_t>(std::max(dst_len, 0)));
    double scale = src_len / dst_len;
    for (int i = 0; i < dst_len; ++i) {
        Tap& t = taps[i];
        if (scale > 1.0) {
            // Shrinking: average the covered area, edge pixels by their covered fraction.
            double a = src_start + i * scale, b = a + scale;
            int first = static_cast<int>(std::floor(a)), last = static_cast<int>(std::ceil(b)) - 1;
            t.first = first;
            for (int s = first; s <= last; ++s) {
                double w = std::min<double>(b, s + 1) - std::max<double>(a, s);
                t.weights.push_back(static_cast<float>(std::max(w, 0.0)));
            }
        } else {
            // Enlarging: linear interpolation between the two nearest source pixels.
            double c = src_start + (i + 0.5) * scale - 0.5;
            int s0 = static_cast<int>(std::floor(c));
            double f = c - s0;
            t.first = s0;
            t.weights = {static_cast<float>(1 - f), static_cast<float>(f)};
        }
        // Clamp taps to the source; pixels beyond the edges repeat the edge pixel.
        Tap clamped{std::clamp(t.first, 0, src_limit - 1), {}};
        // Weights are summed per clamped source index in a scratch row as wide as the source. Taps
        // that fall off an edge therefore add to the edge pixel instead of being lost, as with the
        // -1 tap above.
        std::vector<float> w(static_cast<size_t>(src_limit), 0.0f);
        int lo = src_limit, hi = -1;
        for (size_t k = 0; k < t.weights.size(); ++k) {
            int s = std::clamp(t.first + static_cast<int>(k), 0, src_limit - 1);
            w[s] += t.weights[k];
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        // Dividing by the total makes each tap's weights sum to 1; an all-zero tap stays all zero.
        float total = 0;
        for (int s = lo; s <= hi; ++s)
            total += w[s];
        clamped.first = lo;
        for (int s = lo; s <= hi; ++s)
            clamped.weights.push_back(total > 0 ? w[s] / total : 0);
        t = std::move(clamped);
    }
    return taps;
}

}  // namespace

// Coverage scales c's alpha first, and a resulting alpha of 0 returns under unchanged. Only the
// colour channels are mixed; under's alpha byte is kept.
TColor32 BlendOver(TColor32 c, TColor32 under, unsigned coverage) {
    unsigned a = AlphaOf(c) * coverage / 255;
    if (a == 0)
        return under;
    return (under & 0xFF000000u) | (TColor32{Mix(RedOf(c), RedOf(under), a)} << 16) |
           (TColor32{Mix(GreenOf(c), GreenOf(under), a)} << 8) | Mix(BlueOf(c), BlueOf(under), a);
}

// Works in 0..1 fractions: the output alpha is fa + ba(1-fa), and each channel is the
// alpha-weighted sum divided by it. A fully transparent result returns 0 before that division.
TColor32 MergeOver(TColor32 c, TColor32 under, unsigned coverage) {
    double fa = AlphaOf(c) * coverage / (255.0 * 255.0);
    double ba = AlphaOf(under) / 255.0;
    double oa = fa + ba * (1 - fa);
    if (oa <= 0)
        return 0;
    auto ch = [&](uint8_t f, uint8_t b) {
        return static_cast<TColor32>(std::lround((f * fa + b * ba * (1 - fa)) / oa));
    };
    return (static_cast<TColor32>(std::lround(oa * 255)) << 24) |
           (ch(RedOf(c), RedOf(under)) << 16) | (ch(GreenOf(c), GreenOf(under)) << 8) |
           ch(BlueOf(c), BlueOf(under));
}

TBitmap32::TBitmap32(int width, int height, TColor32 fill) {
    SetSize(width, height);
    Clear(fill);
}

void TBitmap32::SetSize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Resizing discards the old pixels and sets every pixel to 0.
    pixels_.assign(static_cast<size_t>(width_) * height_, 0);
}

TColor32 TBitmap32::PixelS(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_ ? Pixel(x, y) : 0;
}

void TBitmap32::SetPixelS(int x, int y, TColor32 c) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        SetPixel(x, y, c);
}

void TBitmap32::BlendPixelS(int x, int y, TColor32 c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    TColor32& p = Row(y)[x];
    // Opaque replaces the pixel and ignores master_alpha; Blend and Merge scale c's alpha by it.
    switch (draw_mode) {
        case TDrawMode::Opaque:
            p = c;
            break;
        case TDrawMode::Blend:
            p = BlendOver(c, p, master_alpha);
            break;
        case TDrawMode::Merge:
            p = MergeOver(c, p, master_alpha);
            break;
    }
}

void TBitmap32::Clear(TColor32 c) {
    std::fill(pixels_.begin(), pixels_.end(), c);
}

// x1 is exclusive. After clamping to the bitmap, each pixel goes through BlendPixelS and thus the
// draw mode.
void TBitmap32::FillSpan(int y, int x0, int x1, TColor32 c) {
    if (y < 0 || y >= height_)
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    for (int x = x0; x < x1; ++x)
        BlendPixelS(x, y, c);
}

void TBitmap32::FillRect(TRect r, TColor32 c) {
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height_); ++y)
        FillSpan(y, r.left, r.right, c);
}

void TBitmap32::FillEllipse(TRect r, TColor32 c) {
    // An ellipse is drawn as a rounded rectangle whose corner diameters are the full width and
    // height.
    FillRoundRect(r, r.Width(), r.Height(), c);
}

void TBitmap32::FillRoundRect(TRect r, int radius_x, int radius_y, TColor32 c) {
    // Corners are quarter ellipses of the given diameters, as the platform drew them.
    double rx = std::min(radius_x, r.Width()) / 2.0, ry = std::min(radius_y, r.Height()) / 2.0;
    // Each row is sampled at its centre. Inside the top or bottom ry band, dy is the depth into
    // the corner as a fraction of ry, and both ends are inset by rx(1 - sqrt(1 - dy²)). For
    // example, rx = ry = 4 and top 0: row 0 has dy 0.875 and an inset of about 2.06, rounded to 2.
    for (int y = r.top; y < r.bottom; ++y) {
        double cy = y + 0.5;
        double inset = 0;
        double dy = 0;
        if (ry > 0 && cy < r.top + ry)
            dy = (r.top + ry - cy) / ry;
        if (ry > 0 && cy > r.bottom - ry)
            dy = (cy - (r.bottom - ry)) / ry;
        if (dy > 0)
            inset = rx * (1 - std::sqrt(std::max(0.0, 1 - dy * dy)));
        FillSpan(y, static_cast<int>(std::lround(r.left + inset)),
                 static_cast<int>(std::lround(r.right - inset)), c);
    }
}

void TBitmap32::FillPolygon(std::span<const TPoint> points, TColor32 c) {
    // Fewer than 3 points draw nothing.
    if (points.size() < 3)
        return;
    double top = points[0].y, bottom = points[0].y;
    for (const auto& p : points) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Even-odd scan conversion sampled at pixel centres.
    for (int y = std::max(0, static_cast<int>(std::floor(top)));
         y < std::min(height_, static_cast<int>(std::ceil(bottom)) + 1); ++y) {
        double sy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < points.size(); ++i) {
            const TPoint& a = points[i];
            const TPoint& b = points[(i + 1) % points.size()];
            // The half-open test counts a vertex that lies exactly on the scanline once. It also
            // skips horizontal edges, so the division never has a zero denominator.
            if ((a.y <= sy && b.y > sy) || (b.y <= sy && a.y > sy))
                xs.push_back(a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        // Crossings pair up even-odd. ceil(x - 0.5) is the first pixel whose centre is at or right
        // of x, so each span covers the pixel centres inside [x0, x1).
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            FillSpan(y, static_cast<int>(std::ceil(xs[i] - 0.5)),
                     static_cast<int>(std::ceil(xs[i + 1] - 0.5)), c);
    }
}

void TBitmap32::DrawTo(TBitmap32& target, int x, int y) const {
    // Clipped once; each row then runs the draw mode's own loop (menu pages
    // draw whole frames this way).
    const int x0 = std::max(0, -x), y0 = std::max(0, -y);
    // x0..x1 and y0..y1 are the source columns and rows that land inside the target; a negative x
    // or y skips leading source pixels.
    const int x1 = std::min(width_, target.width_ - x), y1 = std::min(height_, target.height_ - y);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int sy = y0; sy < y1; ++sy) {
        const TColor32* from = Row(sy);
        TColor32* to = target.Row(y + sy) + x;
        switch (draw_mode) {
            case TDrawMode::Opaque:
                // Opaque copies the clipped row directly and ignores master_alpha.
                std::copy(from + x0, from + x1, to + x0);
                break;
            case TDrawMode::Blend:
                for (int sx = x0; sx < x1; ++sx)
                    to[sx] = BlendOver(from[sx], to[sx], master_alpha);
                break;
            case TDrawMode::Merge:
                for (int sx = x0; sx < x1; ++sx)
                    to[sx] = MergeOver(from[sx], to[sx], master_alpha);
                break;
        }
    }
}

// Works in two passes. The horizontal taps first reduce every source row to the destination width
// as premultiplied floats. The vertical taps then combine those rows. The result is
// unpremultiplied into a temporary bitmap and drawn with this bitmap's mode and alpha.
void TBitmap32::DrawTo(TBitmap32& target, TRect dst, TRect src) const {
    if (Empty() || dst.Width() <= 0 || dst.Height() <= 0 || src.Width() <= 0 || src.Height() <= 0)
        return;
    auto xt = AxisTaps(dst.Width(), src.left, src.Width(), width_);
    auto yt = AxisTaps(dst.Height(), src.top, src.Height(), height_);
    // Premultiplied channels, so transparent pixels lend no colour to their neighbours.
    struct P {
        float a, r, g, b;
    };
    // Holds every source row, not only those inside src, because vertical taps index rows by
    // absolute source position.
    std::vector<P> rows(static_cast<size_t>(dst.Width()) * height_);
    for (int sy = 0; sy < height_; ++sy) {
        const TColor32* row = Row(sy);
        for (int dx = 0; dx < dst.Width(); ++dx) {
            P acc{0, 0, 0, 0};
            const Tap& t = xt[dx];
            for (size_t k = 0; k < t.weights.size(); ++k) {
                TColor32 c = row[t.first + k];
                float w = t.weights[k], a = AlphaOf(c) / 255.0f;
                acc.a += w * a;
                acc.r += w * a * RedOf(c);
                acc.g += w * a * GreenOf(c);
                acc.b += w * a * BlueOf(c);
            }
            rows[static_cast<size_t>(sy) * dst.Width() + dx] = acc;
        }
    }
    TBitmap32 scaled(dst.Width(), dst.Height());
    for (int dy = 0; dy < dst.Height(); ++dy) {
        const Tap& t = yt[dy];
        for (int dx = 0; dx < dst.Width(); ++dx) {
            P acc{0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const P& p = rows[static_cast<size_t>(t.first + k) * dst.Width() + dx];
                float w = t.weights[k];
                acc.a += w * p.a;
                acc.r += w * p.r;
                acc.g += w * p.g;
                acc.b += w * p.b;
            }
            TColor32 c = 0;
            // Where the accumulated alpha is 0 the pixel stays 0. Otherwise colours are divided by
            // alpha to undo premultiplication, and alpha is scaled back to 0..255.
            if (acc.a > 0) {
                auto ch = [&](float v) {
                    return static_cast<uint8_t>(std::clamp(std::lround(v / acc.a), 0L, 255L));
                };
                c = Color32(ch(acc.r), ch(acc.g), ch(acc.b),
                            static_cast<uint8_t>(std::clamp(std::lround(acc.a * 255), 0L, 255L)));
            }
            scaled.SetPixel(dx, dy, c);
        }
    }
    scaled.draw_mode = draw_mode;
    scaled.master_alpha = master_alpha;
    scaled.DrawTo(target, dst.left, dst.top);
}

}  // namespace arv
