#include "conversion/dvd_frame_fit.h"

#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {

// The MPEG-2 encoder takes a picture as it is when its rows are as long as
// those of its own pictures (the frame and 16 columns of border each side, on
// 64-byte rows), and copies it otherwise.
constexpr int kEncoderBorder = 16;
constexpr int kRowAlign = 64;

ffmpeg::FramePtr NewDvdPicture(const TDvdFrame& frame) {
    ffmpeg::FramePtr picture = ffmpeg::NewFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = frame.width + 2 * kEncoderBorder;
    picture->height = frame.height;
    if (Av().av_frame_get_buffer(picture.get(), kRowAlign) < 0)
        return nullptr;
    picture->width = frame.width;
    return picture;
}

}  // namespace

ffmpeg::FramePtr FitIntoDvdFrame(ffmpeg::TPictureConverter& scaler, const AVFrame& source,
                                 const TPads& pads, const TDvdFrame& frame, TFitFailure& failure) {
    failure = TFitFailure::None;
    ffmpeg::FramePtr picture = NewDvdPicture(frame);
    if (!picture) {
        failure = TFitFailure::Picture;
        return nullptr;
    }
    const ffmpeg::TPictureRef whole = ffmpeg::TPictureRef::Of(*picture);
    const ffmpeg::TPictureRef inner =
        ffmpeg::CropPicture(whole, AV_PIX_FMT_YUV420P, pads.top, pads.left);
    if (!scaler.Convert(ffmpeg::TPictureRef::Of(source), source.width, source.height,
                        static_cast<AVPixelFormat>(source.format), inner,
                        frame.width - pads.left - pads.right, frame.height - pads.top - pads.bottom,
                        AV_PIX_FMT_YUV420P)) {
        failure = TFitFailure::Scaler;
        return nullptr;
    }
    if (pads.Any())
        ffmpeg::FillPictureBorders(whole, AV_PIX_FMT_YUV420P, frame.width, frame.height, pads.top,
                                   pads.bottom, pads.left, pads.right, frame.pad_colour);
    return picture;
}

ffmpeg::FramePtr BlankDvdFrame(const TDvdFrame& frame) {
    ffmpeg::FramePtr picture = NewDvdPicture(frame);
    if (picture)
        ffmpeg::FillPictureBorders(ffmpeg::TPictureRef::Of(*picture), AV_PIX_FMT_YUV420P,
                                   frame.width, frame.height, frame.height, 0, 0, 0,
                                   frame.pad_colour);
    return picture;
}

}  // namespace arv
