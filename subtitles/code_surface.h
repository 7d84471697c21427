#pragma once
// A picture of one byte per pixel, row by row without padding: the subtitle
// maps keep their 2-bit pixel codes in it, and subpicture rectangles point
// into it. Reads outside the picture give 0 and writes there are dropped.

#include <cstdint>
#include <span>
#include <vector>

namespace arv {

// A rectangle of a surface: x0 <= x < x1, y0 <= y < y1.
struct TCodeBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Overlaps(const TCodeBox& o) const {
        return !Empty() && !o.Empty() && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
    }
};

class TCodeSurface {
  public:
    TCodeSurface() = default;
    TCodeSurface(int width, int height) { SetSize(width, height); }

    // Resizes and clears; the buffer's memory is kept for reuse.
    void SetSize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return width_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }

    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    uint8_t Get(int x, int y) const { return Contains(x, y) ? pixels_[Index(x, y)] : 0; }
    void Set(int x, int y, uint8_t v) {
        if (Contains(x, y))
            pixels_[Index(x, y)] = v;
    }
    uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
    std::span<uint8_t> Pixels() { return pixels_; }
    std::span<const uint8_t> Pixels() const { return pixels_; }

    void Fill(uint8_t v);
    // The smallest box holding every non-zero pixel (empty when there is none).
    TCodeBox InkBox() const;
    // Copies the non-zero pixels of `from` into this surface, moved down by
    // dy rows (up when negative); what falls outside is dropped.
    void OverlayInk(const TCodeSurface& from, int dy);
    // Fills x1 <= x < x2, y1 <= y < y2, clipped to the picture.
    void FillRect(int x1, int y1, int x2, int y2, uint8_t v);

    bool operator==(const TCodeSurface&) const = default;

  private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace arv
