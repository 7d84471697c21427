// A picture of one byte per pixel, holding the subtitle maps' 2-bit codes.

#include "subtitles/code_surface.h"

#include <algorithm>

namespace arv {

void TCodeSurface::SetSize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // assign() sets every pixel to 0 and keeps the vector's capacity; the size is multiplied in
    // size_t so a large width times height does not overflow int, and a negative size clamps to 0,
    // giving an empty buffer.
    pixels_.assign(static_cast<size_t>(width_) * height_, 0);
}

void TCodeSurface::Fill(uint8_t v) {
    std::fill(pixels_.begin(), pixels_.end(), v);
}

TCodeBox TCodeSurface::InkBox() const {
    // The box starts inverted (x0 at the width, x1 at 0) so the first ink pixel sets all four
    // sides; with no ink it stays empty and a default box is returned.
    TCodeBox box{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y) {
        const uint8_t* row = Row(y);
        for (int x = 0; x < width_; ++x)
            if (row[x]) {
                box.x0 = std::min(box.x0, x);
                // The far sides are exclusive, so a single ink pixel at (3, 5) gives the box {3,
                // 5, 4, 6}.
                box.x1 = std::max(box.x1, x + 1);
                box.y0 = std::min(box.y0, y);
                box.y1 = std::max(box.y1, y + 1);
            }
    }
    return box.Empty() ? TCodeBox{} : box;
}

void TCodeSurface::OverlayInk(const TCodeSurface& from, int dy) {
    // Columns past the narrower width are ignored, and each shifted row is tested against this
    // surface's rows; with dy = -2, source rows 0 and 1 fall above the top and are skipped.
    const int width = std::min(width_, from.Width());
    for (int y = 0; y < from.Height(); ++y) {
        if (!Contains(0, y + dy))
            continue;
        const uint8_t* src = from.Row(y);
        uint8_t* dst = Row(y + dy);
        for (int x = 0; x < width; ++x)
            if (src[x])
                dst[x] = src[x];
    }
}

void TCodeSurface::FillRect(int x1, int y1, int x2, int y2, uint8_t v) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width_);
    y2 = std::min(y2, height_);
    // Rows are clipped by the y bounds, so y1 >= y2 draws nothing; max(x1, x2) keeps the range
    // from running backward when the clipped x2 lies left of x1.
    for (int y = y1; y < y2; ++y)
        std::fill(Row(y) + x1, Row(y) + std::max(x1, x2), v);
}

}  // namespace arv
