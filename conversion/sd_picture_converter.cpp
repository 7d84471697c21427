// Decoded pictures scaled into SD video's colours.

#include "conversion/sd_picture_converter.h"

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/sd_colours.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

namespace {

bool FullRange(const TSourceColours& colours, AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return colours.range == AVCOL_RANGE_JPEG;
    }
}

}  // namespace

bool TSdPictureConverter::Convert(const AVFrame& source, const ffmpeg::TPictureRef& target,
                                  int width, int height, int sd_height) {
    const auto format = static_cast<AVPixelFormat>(source.format);
    const TSourceColours colours = TSourceColours::Of(source);
    const TColourPath path = ColourPathFor(colours);
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(format);
    const bool yuv =
        desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc->nb_components >= 3;
    if (path == TColourPath::AsIs || !yuv)
        return direct_.Convert(ffmpeg::TPictureRef::Of(source), source.width, source.height, format,
                               target, width, height, AV_PIX_FMT_YUV420P);
    if (!rgb_ || rgb_->width != width || rgb_->height != height) {
        rgb_ = ffmpeg::NewFrame();
        rgb_->format = AV_PIX_FMT_RGB48;
        rgb_->width = width;
        rgb_->height = height;
        if (Av().av_frame_get_buffer(rgb_.get(), 0) < 0) {
            rgb_.reset();
            throw EOutOfMemory();
        }
    }
    const ffmpeg::TPictureRef rgb = ffmpeg::TPictureRef::Of(*rgb_);
    if (!to_rgb_.ConvertToRgb(ffmpeg::TPictureRef::Of(source), source.width, source.height, format,
                              {ScalerMatrixOf(colours), FullRange(colours, format)}, rgb, width,
                              height, AV_PIX_FMT_RGB48))
        return false;
    if (path == TColourPath::Light)
        ConvertLightToSd(reinterpret_cast<uint16_t*>(rgb_->data[0]), width, height,
                         rgb_->linesize[0], colours, sd_height);
    return from_rgb_.Convert(rgb, width, height, AV_PIX_FMT_RGB48, target, width, height,
                             AV_PIX_FMT_YUV420P);
}

}  // namespace arv
