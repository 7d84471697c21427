#pragma once
// Small drawing tools of the menus: gradients, a box blur and copying an alpha
// channel between bitmaps.

#include <cstdint>

#include "platform/bitmap32.h"

namespace arv {

class TBitmap32Gradient {
  public:
    enum Kind : uint8_t {
        Solid = 0,
        Ellipses = 1,
        VerticalBands = 2,    // left to right
        HorizontalBands = 3,  // top to bottom
        Rectangles = 4,
        RoundRectangles = 5,
    };

    explicit TBitmap32Gradient(TBitmap32& bitmap) : bitmap_(bitmap) {}

    void SetStartColor(TColor32 c) { start_ = c; }
    void SetEndColor(TColor32 c) { end_ = c; }
    void SetSteps(uint16_t steps) { steps_ = steps; }
    void SetKind(uint8_t kind) { kind_ = kind; }

    // Paints the bitmap by its kind; nothing when the bitmap has no area.
    void Draw();
    // Colour of step i: each channel Round(i x (end - start) / steps + start), alpha 255.
    TColor32 StepColor(int i, int steps) const;

  private:
    TBitmap32& bitmap_;
    TColor32 start_ = 0;
    TColor32 end_ = 0;
    uint16_t steps_ = 0;
    uint8_t kind_ = 0;
};

// Running-sum box blur of radius r, applied p times along rows, then p times along columns.
void BoxBlur(TBitmap32& bitmap, int radius, int passes);

// The target takes the source's size and each pixel's alpha from it; colours are kept.
void CopyAlphaChannel(TBitmap32& target, const TBitmap32& source);

}  // namespace arv
