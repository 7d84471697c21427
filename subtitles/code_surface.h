#pragma once
// A picture of one byte per pixel, row by row without padding: the subtitle
// maps keep their 2-bit pixel codes in it, and subpicture rectangles point
// into it. Reads outside the picture give 0 and writes there are dropped.

#include <cstdint>
#include <span>
#include <vector>

namespace arv {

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
