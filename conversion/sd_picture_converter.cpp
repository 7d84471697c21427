// Decoded pictures scaled into SD video's colours.

#include "conversion/sd_picture_converter.h"

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/sd_colours.h"
#include "conversion/sd_matrix_conversion.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

namespace {

bool FullRange(const TSourceColours& colours, AVPixelFormat format) {
    return ffmpeg::WithoutRangeMark(format) != format || colours.range == AVCOL_RANGE_JPEG;
}

// Makes frame a width x height picture of that format unless it is one.
void KeepFrame(ffmpeg::FramePtr& frame, AVPixelFormat format, int width, int height) {
    if (frame && frame->width == width && frame->height == height)
        return;
    frame = ffmpeg::NewFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (Av().av_frame_get_buffer(frame.get(), 0) < 0) {
        frame.reset();
        throw EOutOfMemory();
    }
}

}  // namespace

bool TSdPictureConverter::ToRgb(const AVFrame& source, const TSourceColours& colours, int width,
                                int height) {
    const auto format = static_cast<AVPixelFormat>(source.format);
    const bool full_range = FullRange(colours, format);
    const ffmpeg::TPictureRef rgb = ffmpeg::TPictureRef::Of(*rgb_);
    if (colours.matrix != AVCOL_SPC_YCGCO)
        return to_rgb_.ConvertWithMatrix(
            ffmpeg::TPictureRef::Of(source), source.width, source.height, format,
            {ScalerMatrixOf(colours), full_range}, rgb, width, height, AV_PIX_FMT_RGB48);
    // Scaled as YUV in its own range first.
    KeepFrame(ycgco_, AV_PIX_FMT_YUV444P16, width, height);
    if (!to_rgb_.ConvertWithMatrix(ffmpeg::TPictureRef::Of(source), source.width, source.height,
                                   format, {SWS_CS_DEFAULT, full_range},
                                   ffmpeg::TPictureRef::Of(*ycgco_), width, height,
                                   AV_PIX_FMT_YUV444P16))
        return false;
    ConvertYcgcoToRgb(ffmpeg::TPictureRef::Of(*ycgco_), width, height, full_range,
                      Av().av_pix_fmt_desc_get(format)->comp[0].depth,
                      reinterpret_cast<uint16_t*>(rgb_->data[0]), rgb_->linesize[0]);
    return true;
}

bool TSdPictureConverter::Convert(const AVFrame& source, const ffmpeg::TPictureRef& target,
                                  int width, int height) {
    const auto format = static_cast<AVPixelFormat>(source.format);
    const TSourceColours colours = TSourceColours::Of(source);
    const TColourPath path = ColourPathFor(colours);
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(format);
    const bool yuv =
        desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc->nb_components >= 3;
    // The scaler knows a full range only from the pixel formats that mark it;
    // a full-range picture of another format goes through RGB with its range.
    const bool range_unmarked =
        FullRange(colours, format) && ffmpeg::WithoutRangeMark(format) == format;
    if ((path == TColourPath::AsIs && !range_unmarked) || !yuv)
        return direct_.Convert(ffmpeg::TPictureRef::Of(source), source.width, source.height, format,
                               target, width, height, AV_PIX_FMT_YUV420P);
    // Another matrix or an unmarked range only: scaled in the source's YUV and
    // range, its chroma at every row, then converted on the small picture.
    if (path != TColourPath::Light && colours.matrix != AVCOL_SPC_YCGCO) {
        const ffmpeg::TSourceMatrix matrix{ScalerMatrixOf(colours), FullRange(colours, format)};
        KeepFrame(in_yuv_picture_, AV_PIX_FMT_YUV422P, width, height);
        const ffmpeg::TPictureRef scaled = ffmpeg::TPictureRef::Of(*in_yuv_picture_);
        if (!in_yuv_.ConvertWithMatrix(ffmpeg::TPictureRef::Of(source), source.width, source.height,
                                       format, matrix, scaled, width, height, AV_PIX_FMT_YUV422P))
            return false;
        ConvertMatrixToBt601(scaled, target, width, height, matrix.matrix, matrix.full_range);
        return true;
    }
    KeepFrame(rgb_, AV_PIX_FMT_RGB48, width, height);
    if (!ToRgb(source, colours, width, height))
        return false;
    if (path == TColourPath::Light)
        ConvertLightToSd(reinterpret_cast<uint16_t*>(rgb_->data[0]), width, height,
                         rgb_->linesize[0], colours);
    return from_rgb_.Convert(ffmpeg::TPictureRef::Of(*rgb_), width, height, AV_PIX_FMT_RGB48,
                             target, width, height, AV_PIX_FMT_YUV420P);
}

}  // namespace arv
