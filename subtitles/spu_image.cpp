// A subpicture as pictures of 2-bit codes.

#include "subtitles/spu_image.h"

namespace arv {

TSubPRect& TSubPRect::operator=(const TSubPRect& other) {
    if (this == &other)
        return *this;
    X = other.X;
    Y = other.Y;
    Width = other.Width;
    Height = other.Height;
    ColourMode = other.ColourMode;
    Stride = other.Stride;
    Colours = other.Colours;
    // A copied owning rectangle gets its own buffer and its view is re-pointed at it, so it never
    // views the other's memory; a borrowing one keeps viewing the caller's picture.
    if (other.OwnsPixels()) {
        OwnedPixels = other.OwnedPixels;
        Pixels = std::span<const uint8_t>(OwnedPixels.data(), other.Pixels.size());
    } else {
        OwnedPixels.clear();
        Pixels = other.Pixels;
    }
    return *this;
}

void TSubPRect::OwnPixels(std::vector<uint8_t> pixels) {
    OwnedPixels = std::move(pixels);
    Pixels = OwnedPixels;
}

bool TSubPRect::PixelsCover() const {
    if (Width == 0 || Height == 0)
        return true;
    if (Stride < Width)
        return false;
    // The last row needs only Width bytes: Width 10, Stride 12 and Height 3 need 2 x 12 + 10 = 34
    // bytes.
    return Pixels.size() >= static_cast<size_t>(Height - 1) * Stride + Width;
}

}  // namespace arv
