#pragma once
// Pictures scaled in the YCbCr of another matrix (HD's BT.709, SMPTE 240M,
// FCC, BT.2020) turned into BT.601's codes, on the small picture and without
// the scaler's slow 16-bit RGB: each sample through R'G'B' held to what a
// display shows, as the way through RGB goes.

#include "conversion/ffmpeg/av_picture.h"
#include "platform/cpu_features.h"

namespace arv {

// Converts a width x height 8-bit YUV picture of a source matrix (SWS_CS_*)
// and range, its chroma at every row (4:2:2, so that each sample has the
// chroma of its own row), into target, BT.601's 4:2:0 in the limited range.
// Whole rows of blocks go
// through the processor's widest vector unit, 8 to 32 blocks at once; the
// plain per-block way takes what is left and gives the same codes.
void ConvertMatrixToBt601(const ffmpeg::TPictureRef& source, const ffmpeg::TPictureRef& target,
                          int width, int height, int matrix, bool full_range);
// The same with the vector unit given (None: the plain way alone).
void ConvertMatrixToBt601(const ffmpeg::TPictureRef& source, const ffmpeg::TPictureRef& target,
                          int width, int height, int matrix, bool full_range,
                          platform::TVectorUnit unit);

}  // namespace arv
