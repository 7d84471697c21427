#pragma once
// Pictures scaled in the YCbCr of another matrix (HD's BT.709, SMPTE 240M,
// FCC, BT.2020) turned into BT.601's codes in place, on the small picture and
// without the scaler's slow 16-bit RGB: each sample through R'G'B' held to
// what a display shows, as the way through RGB goes.

#include <cstdint>

#include "conversion/ffmpeg/av_picture.h"

namespace arv {

// Converts a width x height 8-bit YUV 4:2:0 picture in place from the YCbCr
// of a source matrix (SWS_CS_*) and range to BT.601's in the limited range.
// Whole rows of blocks go through the processor's vector units (chosen at run
// time from its features), 8 to 32 blocks at once; the plain per-block way
// takes what is left and gives the same codes.
void ConvertMatrixToBt601(const ffmpeg::TPictureRef& yuv, int width, int height, int matrix,
                          bool full_range);

}  // namespace arv
