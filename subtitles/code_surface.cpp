#include "subtitles/code_surface.h"

#include <algorithm>

namespace arv {

void TCodeSurface::SetSize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<size_t>(width_) * height_, 0);
}

void TCodeSurface::Fill(uint8_t v) {
    std::fill(pixels_.begin(), pixels_.end(), v);
}

void TCodeSurface::FillRect(int x1, int y1, int x2, int y2, uint8_t v) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width_);
    y2 = std::min(y2, height_);
    for (int y = y1; y < y2; ++y)
        std::fill(Row(y) + x1, Row(y) + std::max(x1, x2), v);
}

}  // namespace arv
