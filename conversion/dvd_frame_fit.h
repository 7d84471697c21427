#pragma once
// A decoded picture fitted into the DVD frame: converted and scaled once, at
// the size the encoder takes, into the part inside the letterbox pads, with
// the pads filled in the pad colour.

#include <array>
#include <cstdint>

#include "conversion/conversion_decisions.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/sd_picture_converter.h"

namespace arv {

struct TDvdFrame {
    int width = 720, height = 576;
    std::array<uint8_t, 3> pad_colour{16, 128, 128};
};

enum class TFitFailure { None, Picture, Scaler };

// The fitted picture (YUV 4:2:0, SD video's colours), or null with the reason in failure. The
// source is first turned clockwise by quarter_turns quarter turns (pads were
// computed for the upright shape).
[[nodiscard]] ffmpeg::FramePtr FitIntoDvdFrame(TSdPictureConverter& scaler, const AVFrame& source,
                                               const TPads& pads, int quarter_turns,
                                               const TDvdFrame& frame, TFitFailure& failure);

// A picture of the whole frame in the pad colour; null when it cannot be had.
[[nodiscard]] ffmpeg::FramePtr BlankDvdFrame(const TDvdFrame& frame);

}  // namespace arv
