#pragma once
// Run-length coding of subpicture pixel rows: runs of one 2-bit code written
// as 4-, 8-, 12- or 16-bit codes, each row padded to a whole byte. A row never
// takes more than 1440 bits (180 bytes); what does not fit becomes background.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "subtitles/spu_image.h"

namespace arv {

inline constexpr int kSpuMaxLineBytes = 180;

// Maps a pixel byte to its 2-bit code (values above 3 count as 0).
using TSpuCodeMap = std::array<uint8_t, 256>;

// Appends the codes of one row of `width` pixels.
void EncodeLine(std::span<const uint8_t> row, const TSpuCodeMap& map, std::vector<uint8_t>& out);

struct TEncodedRect {
    std::vector<uint8_t> Data;  // the top field (even rows), then the bottom field
    size_t TopLength = 0;
};
// Codes the rows of a rectangle; the caller has checked that its pixels cover it.
TEncodedRect EncodeRect(const TSubPRect& rect, const TSpuCodeMap& map);

// Decodes one field into rows first_row, first_row + 2, ... of a picture of
// width x height pixels, stride bytes apart; stops at the end of the data or of
// the rows. Runs past the end of a row are cut.
void DecodeField(std::span<const uint8_t> data, std::span<uint8_t> pixels, int width, int height,
                 int stride, int first_row);

}  // namespace arv
