#pragma once
// Planar YUV 4:2:0 pictures to 32-bit ARGB for the preview (BT.601, studio
// range, 10-bit fixed point), and the preview's planar frame buffers.
//
// The plain and vector implementations give the same bytes for the same
// input; the start-up choice only changes the speed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace arv {

// A planar 4:2:0 picture as FFmpeg lays it out: the chroma planes have half
// the width and half the height (rounded up) of the luma plane.
struct TYuvPicture {
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
};

// Destination of a conversion: 32-bit pixels 0xAARRGGBB (blue first in
// memory), alpha always 0xFF.
struct TArgbTarget {
    uint8_t* pixels = nullptr;
    int stride = 0;  // bytes
};

enum class TYuvConverterKind : uint8_t {
    Plain,  // two pixels at a time, then the odd column
    Sse2,   // sixteen, then eight, then as the plain one
};

// Converts width x height pixels with the implementation chosen at start-up.
void ConvertYuv420ToArgb(const TArgbTarget& destination, const TYuvPicture& source, int width,
                         int height);
// The same with a given implementation; false when the processor lacks it.
[[nodiscard]] bool ConvertYuv420ToArgbWith(TYuvConverterKind kind, const TArgbTarget& destination,
                                           const TYuvPicture& source, int width, int height);
// The implementation ConvertYuv420ToArgb uses.
TYuvConverterKind ChosenYuvConverter();
// Every implementation this processor runs.
std::vector<TYuvConverterKind> AvailableYuvConverters();

// A planar 4:2:0 frame that owns its planes: luma stride = width rounded up to
// 32, chroma stride half of it, the three planes in one block.
class TYuvFrame {
  public:
    TYuvFrame() = default;
    // (Re)allocates for width x height; returns the block size in bytes. A
    // size whose block would not fit in memory leaves the frame empty.
    size_t Allocate(int width, int height);
    void Free();

    // Copies min(heights) rows of the luma plane and the matching chroma
    // rows, each row min(source, own) bytes wide, so neither side is read or
    // written past its rows. Returns the bytes copied; 0 for an empty source.
    size_t CopyFrom(const TYuvPicture& source);

    TYuvPicture View() const;
    bool Empty() const { return block_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride(int plane) const { return plane == 0 ? luma_stride_ : luma_stride_ / 2; }
    uint8_t* Plane(int plane);

  private:
    std::vector<uint8_t> block_;
    int width_ = 0;
    int height_ = 0;
    int luma_stride_ = 0;
    size_t chroma_offset_[2] = {0, 0};
};

}  // namespace arv
