#pragma once
// Decoded pictures scaled into SD video's colours (BT.601 YUV 4:2:0): BT.601
// and unmarked SD sources through the scaler as they are, other matrices
// scaled in YUV and then converted to BT.601's, YCgCo (by our own conversion)
// and HDR or wide-gamut sources through 16-bit RGB and, where their light
// differs, the light conversion to SD.

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/sd_colours.h"

namespace arv {

class TSdPictureConverter {
  public:
    // Scales source into target, a width x height YUV 4:2:0 picture. False
    // when the scaler cannot convert the source's format.
    [[nodiscard]] bool Convert(const AVFrame& source, const ffmpeg::TPictureRef& target, int width,
                               int height);

  private:
    // The source scaled into rgb_ in its own matrix.
    [[nodiscard]] bool ToRgb(const AVFrame& source, const TSourceColours& colours, int width,
                             int height);

    ffmpeg::TPictureConverter direct_;
    ffmpeg::TPictureConverter in_yuv_;
    ffmpeg::TPictureConverter to_rgb_;
    ffmpeg::TPictureConverter from_rgb_;
    ffmpeg::FramePtr in_yuv_picture_;  // another matrix's picture scaled, 4:2:2
    ffmpeg::FramePtr rgb_;             // the 16-bit RGB picture between them
    ffmpeg::FramePtr ycgco_;           // a YCgCo source scaled, before rgb_
};

}  // namespace arv
