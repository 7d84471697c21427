// A decoded picture fitted into the DVD frame inside its letterbox pads.

#include "conversion/dvd_frame_fit.h"

#include <cmath>

#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {

// Rows of the picture a turned one is scaled into before it is turned.
constexpr int kRowAlign = 64;

// A picture's coded shape this close to its stream's is the same.
constexpr double kSameShape = 0.02;

}  // namespace

double PictureShape(AVRational sample_aspect, int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    const double sar = sample_aspect.num > 0 && sample_aspect.den > 0
                           ? static_cast<double>(sample_aspect.num) / sample_aspect.den
                           : 1.0;
    return sar * width / height;
}

TShapeFit TShapeFit::Of(double target, const TDvdFrame& frame, double shape,
                        const AVCodecParameters& coded, int quarter_turns) {
    TShapeFit fit;
    fit.target = target;
    fit.width = frame.width;
    fit.height = frame.height;
    fit.shape = shape;
    // Without a sample aspect of its own the stream gives no shape to compare with.
    fit.coded = coded.sample_aspect_ratio.num > 0
                    ? PictureShape(coded.sample_aspect_ratio, coded.width, coded.height)
                    : 0;
    if (fit.shape <= 0)
        fit.coded = 0;
    fit.sideways = quarter_turns % 2 != 0;
    fit.pads = ComputeLetterbox(target, shape, frame.width, frame.height);
    return fit;
}

double TShapeFit::ShapeOf(const AVFrame& picture) const {
    const double own = PictureShape(picture.sample_aspect_ratio, picture.width, picture.height);
    if (own <= 0)
        return shape;
    const double upright = sideways ? 1.0 / own : own;
    // A stream that gave no shape of its own (one the file brought while it
    // was read) has its pictures'.
    if (shape <= 0)
        return upright;
    if (coded <= 0 || picture.sample_aspect_ratio.num <= 0 || std::fabs(own - coded) < kSameShape)
        return shape;
    // As the stream's own shape stands to its coded one (the container's word).
    const double coded_upright = sideways ? 1.0 / coded : coded;
    return upright * shape / coded_upright;
}

TPads TShapeFit::PadsOf(const AVFrame& picture) const {
    const double own = ShapeOf(picture);
    return own == shape ? pads : ComputeLetterbox(target, own, width, height);
}

ffmpeg::FramePtr FitIntoDvdFrame(TSdPictureConverter& scaler, const AVFrame& source,
                                 const TPads& pads, int quarter_turns, TDvdPicturePool& pictures,
                                 TFitFailure& failure) {
    failure = TFitFailure::None;
    const TDvdFrame& frame = pictures.Frame();
    ffmpeg::FramePtr picture = pictures.Take();
    if (!picture) {
        failure = TFitFailure::Picture;
        return nullptr;
    }
    const ffmpeg::TPictureRef whole = ffmpeg::TPictureRef::Of(*picture);
    const ffmpeg::TPictureRef inner =
        ffmpeg::CropPicture(whole, AV_PIX_FMT_YUV420P, pads.top, pads.left);
    const int inner_width = frame.width - pads.left - pads.right;
    const int inner_height = frame.height - pads.top - pads.bottom;
    const auto scale = [&](const ffmpeg::TPictureRef& target, int width, int height) {
        return scaler.Convert(source, target, width, height);
    };
    const int turns = ((quarter_turns % 4) + 4) % 4;
    if (turns == 0) {
        if (!scale(inner, inner_width, inner_height)) {
            failure = TFitFailure::Scaler;
            return nullptr;
        }
    } else {
        // Scaled to the turned shape of the inner part, then turned into it.
        const bool sideways = turns % 2 != 0;
        ffmpeg::FramePtr scaled = ffmpeg::NewFrame();
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = sideways ? inner_height : inner_width;
        scaled->height = sideways ? inner_width : inner_height;
        if (Av().av_frame_get_buffer(scaled.get(), kRowAlign) < 0) {
            failure = TFitFailure::Picture;
            return nullptr;
        }
        if (!scale(ffmpeg::TPictureRef::Of(*scaled), scaled->width, scaled->height)) {
            failure = TFitFailure::Scaler;
            return nullptr;
        }
        ffmpeg::TurnPicture(ffmpeg::TPictureRef::Of(*scaled), scaled->width, scaled->height, inner,
                            turns);
    }
    if (pads.Any())
        ffmpeg::FillPictureBorders(whole, AV_PIX_FMT_YUV420P, frame.width, frame.height, pads.top,
                                   pads.bottom, pads.left, pads.right, frame.pad_colour);
    return picture;
}

ffmpeg::FramePtr BlankDvdFrame(TDvdPicturePool& pictures) {
    const TDvdFrame& frame = pictures.Frame();
    ffmpeg::FramePtr picture = pictures.Take();
    if (picture)
        ffmpeg::FillPictureBorders(ffmpeg::TPictureRef::Of(*picture), AV_PIX_FMT_YUV420P,
                                   frame.width, frame.height, frame.height, 0, 0, 0,
                                   frame.pad_colour);
    return picture;
}

}  // namespace arv
