#pragma once
// A subpicture as pictures of 2-bit codes: what the encoder takes and the
// decoder gives. Code 0 is the background, 1 the pattern, 2 and 3 the two
// emphasis codes (text maps use them for shadow, outline and text).

#include <cstdint>
#include <span>
#include <vector>

#include "core/stt_color.h"

namespace arv {

enum TSubPColourMode : uint16_t {
    // Codes 0..3; the colour and contrast words come from the parsed unit.
    SPCM_PARSED = 0,
    // Codes 0..3; Colours holds one style colour per code.
    SPCM_STYLE = 4,
    // Made by Decode: codes 0..3, Colours holds the 16 palette colours.
    SPCM_PALETTE = 16,
};

struct TSubPRect {
    uint16_t X = 0;
    uint16_t Y = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint16_t ColourMode = SPCM_PARSED;
    uint32_t Stride = 0;
    std::vector<TSttColor> Colours;
    // Rows of one byte per pixel, top row first, Stride bytes apart. Either a
    // view of the caller's picture or of OwnedPixels.
    std::span<const uint8_t> Pixels;
    std::vector<uint8_t> OwnedPixels;

    TSubPRect() = default;
    TSubPRect(const TSubPRect& other) { *this = other; }
    TSubPRect(TSubPRect&&) noexcept = default;
    TSubPRect& operator=(const TSubPRect& other);
    TSubPRect& operator=(TSubPRect&&) noexcept = default;

    // Takes a pixel buffer of its own (Stride x Height bytes).
    void OwnPixels(std::vector<uint8_t> pixels);
    bool OwnsPixels() const { return !OwnedPixels.empty() && Pixels.data() == OwnedPixels.data(); }
    // True when Pixels holds every row the rectangle reads.
    bool PixelsCover() const;
};

struct TSubPImage {
    int64_t Start = 0;  // milliseconds
    int64_t End = 0;
    std::vector<TSubPRect> Rects;
    bool Forced = false;  // shown even when subtitles are switched off
    bool PAL = true;      // 25 frames per second timing (576 lines), else 30000/1001
};

// Frees the rectangles.
inline void FreeImage(TSubPImage& image) {
    image.Rects.clear();
}

}  // namespace arv
