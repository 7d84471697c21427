#pragma once
// A decoded picture fitted into the DVD frame: converted and scaled once, at
// the size the encoder takes, into the part inside the letterbox pads, with
// the pads filled in the pad colour.

#include <array>
#include <cstdint>

#include "conversion/conversion_decisions.h"
#include "conversion/dvd_picture_pool.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/sd_picture_converter.h"

namespace arv {

enum class TFitFailure { None, Picture, Scaler };

// The width over height of pictures of this size and sample aspect (an
// unknown sample aspect counts as square); 0 for no size.
double PictureShape(AVRational sample_aspect, int width, int height);

// How the pictures of one stream keep their shape in the DVD frame: the pads
// for the shape the stream is shown at, and for a picture whose own shape
// (sample aspect and size, as its decoder gives them) differs from what the
// stream's coded parameters said (a channel that switches between 4:3 and
// 16:9), the pads of its own shape.
struct TShapeFit {
    double target = 4.0 / 3;  // the frame's aspect
    int width = 720, height = 576;
    double shape = 0;       // the stream's, upright; 0: its pictures give it
    double coded = 0;       // what its coded parameters say, as stored; 0: unknown
    bool sideways = false;  // the pictures are turned a quarter
    TPads pads;             // for shape

    // A stream shown at shape whose coded parameters give coded_aspect and
    // its size, turned by quarter_turns.
    static TShapeFit Of(double target, const TDvdFrame& frame, double shape,
                        const AVCodecParameters& coded, int quarter_turns);
    // The shape a picture is shown at, and its pads.
    double ShapeOf(const AVFrame& picture) const;
    TPads PadsOf(const AVFrame& picture) const;
};

// The fitted picture (YUV 4:2:0, SD video's colours), or null with the reason in failure. The
// source is first turned clockwise by quarter_turns quarter turns (pads were
// computed for the upright shape).
[[nodiscard]] ffmpeg::FramePtr FitIntoDvdFrame(TSdPictureConverter& scaler, const AVFrame& source,
                                               const TPads& pads, int quarter_turns,
                                               TDvdPicturePool& pictures, TFitFailure& failure);

// A picture of the whole frame in the pad colour; null when it cannot be had.
[[nodiscard]] ffmpeg::FramePtr BlankDvdFrame(TDvdPicturePool& pictures);

}  // namespace arv
