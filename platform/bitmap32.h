#pragma once
// A 32-bit ARGB drawing surface in place of the Graphics32 bitmap used for
// menus, subtitles previews and the progress bar: filled shapes, blending with
// a master alpha, and area resampling for scaling pictures.

#include <cstdint>
#include <span>
#include <vector>

namespace arv {

// 0xAARRGGBB; alpha 255 is opaque.
using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return (TColor32{a} << 24) | (TColor32{r} << 16) | (TColor32{g} << 8) | b;
}
constexpr uint8_t AlphaOf(TColor32 c) {
    return static_cast<uint8_t>(c >> 24);
}
constexpr uint8_t RedOf(TColor32 c) {
    return static_cast<uint8_t>(c >> 16);
}
constexpr uint8_t GreenOf(TColor32 c) {
    return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t BlueOf(TColor32 c) {
    return static_cast<uint8_t>(c);
}

struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct TPoint {
    double x = 0, y = 0;
};

struct TSize {
    int width = 0, height = 0;
};

// How a bitmap combines with the one it is drawn on.
enum class TDrawMode {
    Opaque,  // source pixels replace the target's
    Blend,   // source over target by the source alpha times the master alpha; target alpha kept
    Merge,   // source over target with the alphas combined (for transparent layers)
};

class TBitmap32 {
  public:
    TBitmap32() = default;
    TBitmap32(int width, int height, TColor32 fill = 0);

    void SetSize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }

    std::span<TColor32> Bits() { return pixels_; }
    std::span<const TColor32> Bits() const { return pixels_; }
    TColor32* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    const TColor32* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
    TColor32 Pixel(int x, int y) const { return Row(y)[x]; }
    void SetPixel(int x, int y, TColor32 c) { Row(y)[x] = c; }
    // Pixel with bounds check: outside pixels are ignored / read as 0.
    TColor32 PixelS(int x, int y) const;
    void SetPixelS(int x, int y, TColor32 c);
    // Puts c over the pixel through the bitmap's draw mode.
    void BlendPixelS(int x, int y, TColor32 c);

    TDrawMode draw_mode = TDrawMode::Opaque;
    uint8_t master_alpha = 255;

    void Clear(TColor32 c);
    void FillRect(TRect r, TColor32 c);
    void FillEllipse(TRect r, TColor32 c);
    void FillRoundRect(TRect r, int radius_x, int radius_y, TColor32 c);
    void FillPolygon(std::span<const TPoint> points, TColor32 c);

    // Draws this bitmap onto target with its draw mode and master alpha.
    void DrawTo(TBitmap32& target, int x, int y) const;
    // Draws the source rectangle of this bitmap stretched into the target rectangle,
    // averaging areas when shrinking and interpolating when enlarging.
    void DrawTo(TBitmap32& target, TRect dst, TRect src) const;

  private:
    void FillSpan(int y, int x0, int x1, TColor32 c);

    int width_ = 0;
    int height_ = 0;
    std::vector<TColor32> pixels_;
};

// c over under, with coverage 0..255 scaling c's alpha; under's alpha kept.
TColor32 BlendOver(TColor32 c, TColor32 under, unsigned coverage = 255);
// Porter-Duff "over" with the alphas combined.
TColor32 MergeOver(TColor32 c, TColor32 under, unsigned coverage = 255);

}  // namespace arv
