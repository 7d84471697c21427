// Pictures: cropping, padding, and size and format conversion.

#include "conversion/ffmpeg/av_picture.h"

#include <algorithm>
#include <cstring>

#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv::ffmpeg {

// Only pointers and line sizes are copied, not buffer references, so the ref is valid only while
// the frame keeps its data.
TPictureRef TPictureRef::Of(const AVFrame& frame) {
    TPictureRef ref;
    for (int i = 0; i < 4; ++i) {
        ref.data[i] = frame.data[i];
        ref.linesize[i] = frame.linesize[i];
    }
    return ref;
}

// An unknown format returns the picture unchanged. For components 1 and 2 the offsets are shifted
// by the subsampling: in YUV420P, top 10 and left 6 move the chroma planes 5 rows and 3 columns.
TPictureRef CropPicture(const TPictureRef& picture, AVPixelFormat format, int top, int left) {
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(format);
    TPictureRef out = picture;
    if (desc == nullptr)
        return out;
    for (int i = 0; i < desc->nb_components && i < 4; ++i) {
        const AVComponentDescriptor& comp = desc->comp[i];
        const bool chroma = i == 1 || i == 2;
        const int y = chroma ? top >> desc->log2_chroma_h : top;
        const int x = chroma ? left >> desc->log2_chroma_w : left;
        // out.data matches picture.data until a plane is moved, so a later component on the same
        // plane is skipped. The column offset uses comp.step bytes per pixel, for example 3 for
        // RGB24.
        if (picture.data[comp.plane] == nullptr || out.data[comp.plane] != picture.data[comp.plane])
            continue;  // a plane shared by several components moves once
        out.data[comp.plane] = picture.data[comp.plane] +
                               static_cast<ptrdiff_t>(y) * picture.linesize[comp.plane] +
                               static_cast<ptrdiff_t>(x) * comp.step;
    }
    return out;
}

void FillPictureBorders(const TPictureRef& picture, AVPixelFormat format, int width, int height,
                        int top, int bottom, int left, int right,
                        const std::array<uint8_t, 3>& colour) {
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(format);
    // Packed formats get no fill at all. The loop covers at most three planes and stops at the
    // first null plane.
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0)
        return;
    for (int plane = 0; plane < 3 && picture.data[plane] != nullptr; ++plane) {
        const int sw = plane ? desc->log2_chroma_w : 0;
        const int sh = plane ? desc->log2_chroma_h : 0;
        // Plane sizes round up while border sizes round down. With 4:2:0, a width of 719 gives a
        // chroma width of 360, and a top border of 5 gives 2 chroma rows.
        const int w = AV_CEIL_RSHIFT(width, sw), h = AV_CEIL_RSHIFT(height, sh);
        const int t = top >> sh, b = bottom >> sh, l = left >> sw, r = right >> sw;
        uint8_t* base = picture.data[plane];
        const int stride = picture.linesize[plane];
        for (int y = 0; y < h; ++y) {
            uint8_t* row = base + static_cast<ptrdiff_t>(y) * stride;
            // Rows inside the top or bottom border are filled whole. Other rows get the left l
            // columns, capped at w, and the right r columns only when r fits within the row.
            if (y < t || y >= h - b) {
                std::memset(row, colour[plane], w);
            } else {
                std::memset(row, colour[plane], std::min(l, w));
                if (r > 0 && r <= w)
                    std::memset(row + w - r, colour[plane], r);
            }
        }
    }
}

namespace {

// One row of the mix. The sums fit 16 bits (255 x 256 + 128), and whole
// blocks go through local copies, so the compiler keeps the block in vector
// registers whether or not the target is one of the sources.
void MixRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width, uint16_t w) {
    constexpr int kBlock = 32;
    // v + w = 256. For a=200, b=100, w=64: v=192, and (38400 + 6400 + 128) >> 8 gives 175. The
    // largest sum, 255*256 + 128 = 65408, still fits the uint16_t cast.
    const uint16_t v = static_cast<uint16_t>(256 - w);
    int x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        uint8_t la[kBlock], lb[kBlock], lo[kBlock];
        std::memcpy(la, a + x, kBlock);
        std::memcpy(lb, b + x, kBlock);
        for (int i = 0; i < kBlock; ++i)
            lo[i] = static_cast<uint8_t>(static_cast<uint16_t>(la[i] * v + lb[i] * w + 128) >> 8);
        std::memcpy(out + x, lo, kBlock);
    }
    // The last fewer than 32 pixels use the same formula, computed in int.
    for (; x < width; ++x)
        out[x] = static_cast<uint8_t>((a[x] * v + b[x] * w + 128) >> 8);
}

}  // namespace

void MixPictures(const TPictureRef& from, const TPictureRef& to, const TPictureRef& target,
                 int width, int height, int weight) {
    // The weight is clamped to 0..256: 0 gives from exactly and 256 gives to exactly.
    const auto w = static_cast<uint16_t>(std::clamp(weight, 0, 256));
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma is always taken as half size rounded up (4:2:0) whatever the real format is. A
        // 721x481 picture gives 361x241 chroma planes.
        const int pw = plane ? (width + 1) / 2 : width;
        const int ph = plane ? (height + 1) / 2 : height;
        for (int y = 0; y < ph; ++y)
            MixRow(from.data[plane] + static_cast<ptrdiff_t>(y) * from.linesize[plane],
                   to.data[plane] + static_cast<ptrdiff_t>(y) * to.linesize[plane],
                   target.data[plane] + static_cast<ptrdiff_t>(y) * target.linesize[plane], pw, w);
    }
}

void TurnPicture(const TPictureRef& source, int width, int height, const TPictureRef& target,
                 int quarter_turns) {
    // Any count is reduced to 0..3: -1 becomes 3 and 5 becomes 1.
    const int turns = ((quarter_turns % 4) + 4) % 4;
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? (width + 1) / 2 : width;
        const int ph = plane ? (height + 1) / 2 : height;
        const uint8_t* from = source.data[plane];
        uint8_t* to = target.data[plane];
        const ptrdiff_t in = source.linesize[plane];
        const ptrdiff_t out = target.linesize[plane];
        for (int y = 0; y < ph; ++y) {
            const uint8_t* row = from + y * in;
            switch (turns) {
                case 0:
                    std::memcpy(to + y * out, row, static_cast<size_t>(pw));
                    break;
                // Source pixel (x, y) lands at target row x, column ph-1-y. The target rows are ph
                // wide, so the top source row becomes the rightmost column.
                case 1:  // the row becomes column ph - 1 - y, read downwards
                    for (int x = 0; x < pw; ++x)
                        to[x * out + (ph - 1 - y)] = row[x];
                    break;
                case 2:
                    for (int x = 0; x < pw; ++x)
                        to[(ph - 1 - y) * out + (pw - 1 - x)] = row[x];
                    break;
                default:  // the row becomes column y, read upwards
                    // Source pixel (x, y) lands at target row pw-1-x, column y, so the first
                    // source column becomes the bottom target row.
                    for (int x = 0; x < pw; ++x)
                        to[(pw - 1 - x) * out + y] = row[x];
                    break;
            }
        }
    }
}

// Only the five YUVJ planar formats are mapped; every other format is returned as it is.
AVPixelFormat WithoutRangeMark(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

TPictureConverter::~TPictureConverter() {
    if (context_ != nullptr)
        Av().sws_freeContext(context_);
}

bool TPictureConverter::Convert(const TPictureRef& source, int sourceWidth, int sourceHeight,
                                AVPixelFormat sourceFormat, const TPictureRef& target,
                                int targetWidth, int targetHeight, AVPixelFormat targetFormat,
                                int flags) {
    // sws_getCachedContext may hand back a new or reset context with default colour details.
    // Clearing the record makes the next ConvertWithMatrix apply its details again.
    matrix_geometry_ = {};  // the context may change under the details
    context_ =
        Av().sws_getCachedContext(context_, sourceWidth, sourceHeight, sourceFormat, targetWidth,
                                  targetHeight, targetFormat, flags, nullptr, nullptr, nullptr);
    if (context_ == nullptr)
        return false;
    // Success means exactly targetHeight output rows; any other count, including an error, gives
    // false.
    return Av().sws_scale(context_, source.data.data(), source.linesize.data(), 0, sourceHeight,
                          target.data.data(), target.linesize.data()) == targetHeight;
}

bool TPictureConverter::ConvertWithMatrix(const TPictureRef& source, int sourceWidth,
                                          int sourceHeight, AVPixelFormat sourceFormat,
                                          const TSourceMatrix& matrix, const TPictureRef& target,
                                          int targetWidth, int targetHeight,
                                          AVPixelFormat targetFormat, int flags) {
    // The range comes with the details. libswscale keeps a format marked as
    // full range as its plain twin, so a context asked for the marked one
    // never matches again: it would come back new, without the details.
    sourceFormat = WithoutRangeMark(sourceFormat);
    context_ =
        Av().sws_getCachedContext(context_, sourceWidth, sourceHeight, sourceFormat, targetWidth,
                                  targetHeight, targetFormat, flags, nullptr, nullptr, nullptr);
    if (context_ == nullptr)
        return false;
    // Setting the details re-initialises parts of the context: only when they
    // or the context changed.
    const std::array<int, 7> geometry{sourceWidth,  sourceHeight, sourceFormat, targetWidth,
                                      targetHeight, targetFormat, flags};
    // The geometry is compared rather than the pointer, because a new context may come back at the
    // old address without the details.
    if (geometry != matrix_geometry_ || !(matrix_ == matrix)) {
        // The same coefficient table serves as both source and target. An RGB target is forced to
        // full range, and a YUV target keeps the source's range. Brightness is 0, and contrast and
        // saturation are 1 << 16, which is 1.0 in 16.16 fixed point.
        const int* table = Av().sws_getCoefficients(matrix.matrix);
        const AVPixFmtDescriptor* target = Av().av_pix_fmt_desc_get(targetFormat);
        const bool rgb = target != nullptr && (target->flags & AV_PIX_FMT_FLAG_RGB) != 0;
        const int range = matrix.full_range ? 1 : 0;
        if (Av().sws_setColorspaceDetails(context_, table, range, table, rgb ? 1 : range, 0,
                                          1 << 16, 1 << 16) < 0)
            return false;
        // The record is updated only after the details are set successfully, so a failed call
        // tries again next time.
        matrix_geometry_ = geometry;
        matrix_ = matrix;
    }
    return Av().sws_scale(context_, source.data.data(), source.linesize.data(), 0, sourceHeight,
                          target.data.data(), target.linesize.data()) == targetHeight;
}

}  // namespace arv::ffmpeg
