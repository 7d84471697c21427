#pragma once
// Pictures: cropping as plane offsets, padding with our own border fill, and
// conversion of size and pixel format with libswscale.

#include <array>
#include <cstdint>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv::ffmpeg {

// Plane pointers and line sizes of a picture (an AVFrame's first four).
struct TPictureRef {
    std::array<uint8_t*, 4> data{};
    std::array<int, 4> linesize{};

    static TPictureRef Of(const AVFrame& frame);
};

// The picture starting top rows down and left columns in; chroma planes move
// by the format's subsampling (top and left should be multiples of it).
TPictureRef CropPicture(const TPictureRef& picture, AVPixelFormat format, int top, int left);

// Fills the borders of a width x height planar YUV picture: top and bottom
// rows, left and right columns, with the colour (Y, U, V).
void FillPictureBorders(const TPictureRef& picture, AVPixelFormat format, int width, int height,
                        int top, int bottom, int left, int right,
                        const std::array<uint8_t, 3>& colour);

// Mixes two width x height YUV 4:2:0 pictures into target: weight/256 of to
// and the rest of from, rounded. target may be either source.
void MixPictures(const TPictureRef& from, const TPictureRef& to, const TPictureRef& target,
                 int width, int height, int weight);

// Turns a width x height YUV 4:2:0 picture clockwise by quarter_turns quarter
// turns (1: 90 degrees, 2: 180, 3: 270) into target, which is height x width
// for an odd number of turns. Target must not be the source.
void TurnPicture(const TPictureRef& source, int width, int height, const TPictureRef& target,
                 int quarter_turns);

// The plain twin of a format marked as full range (YUVJ420P: YUV420P); any
// other format as it is.
AVPixelFormat WithoutRangeMark(AVPixelFormat format);

// The source side of a YUV to RGB conversion: the matrix (SWS_CS_*, which
// follow AVColorSpace) and whether the samples use the full range.
struct TSourceMatrix {
    int matrix = SWS_CS_DEFAULT;
    bool full_range = false;
    bool operator==(const TSourceMatrix&) const = default;
};

// Scales and converts pictures; keeps its libswscale context between calls of
// the same geometry.
class TPictureConverter {
  public:
    TPictureConverter() = default;
    ~TPictureConverter();
    TPictureConverter(const TPictureConverter&) = delete;
    TPictureConverter& operator=(const TPictureConverter&) = delete;

    // False when libswscale cannot convert between the formats.
    bool Convert(const TPictureRef& source, int sourceWidth, int sourceHeight,
                 AVPixelFormat sourceFormat, const TPictureRef& target, int targetWidth,
                 int targetHeight, AVPixelFormat targetFormat, int flags = SWS_BICUBIC);
    // The same, reading a YUV source with its own matrix and range into an
    // RGB target, or into a YUV one that keeps the source's range.
    bool ConvertWithMatrix(const TPictureRef& source, int sourceWidth, int sourceHeight,
                           AVPixelFormat sourceFormat, const TSourceMatrix& matrix,
                           const TPictureRef& target, int targetWidth, int targetHeight,
                           AVPixelFormat targetFormat, int flags = SWS_BICUBIC);

  private:
    SwsContext* context_ = nullptr;
    // What the context's colour details were last set for: the geometry and
    // formats (a new context may come back at the old address) and the matrix.
    std::array<int, 7> matrix_geometry_{};
    TSourceMatrix matrix_;
};

}  // namespace arv::ffmpeg
