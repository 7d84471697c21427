#pragma once
// Source colours turned into those of SD video (BT.601): which sources need
// more than the scaler's plain conversion, YCgCo pictures into RGB, and the
// light conversion of HDR (PQ, HLG) and wide-gamut pictures on 16-bit RGB: to
// display light, onto BT.709's primaries, as HD pictures come, a tone curve
// for HDR highlights above SD white, and coded for the SD display (BT.1886).

#include <cstdint>

#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

// How a source's pictures reach BT.601 SD video.
enum class TColourPath : uint8_t {
    AsIs,    // BT.601 or unmarked SD: the scaler converts as it always has
    Matrix,  // another YUV matrix (BT.709 HD, YCgCo): through RGB with its own matrix
    Light,   // another transfer or primaries (PQ, HLG, BT.2020): through linear light
};

enum class TSourceTransfer : uint8_t { Sdr, Pq, Hlg };

struct TSourceColours {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    // Brightest light of the content in cd/m2 (HDR metadata), 0 when unknown.
    double peak_nits = 0;

    // The frame's marks; an HD picture without a matrix of its own has BT.709's.
    static TSourceColours Of(const AVFrame& frame);
};

[[nodiscard]] TColourPath ColourPathFor(const TSourceColours& colours);
[[nodiscard]] TSourceTransfer TransferOf(const TSourceColours& colours);
// The matrix (SWS_CS_*) the scaler reads the source's YUV with.
[[nodiscard]] int ScalerMatrixOf(const TSourceColours& colours);

// Converts width x height packed 16-bit RGB (AV_PIX_FMT_RGB48, native order)
// in place from the source's transfer and primaries to SD video's: display
// light, onto BT.709's primaries (those HD pictures bring to the disc), for
// HDR a tone curve that keeps light up to SD white nearly as it is and rolls
// brighter light off to white, and BT.1886's display gamma again.
void ConvertLightToSd(uint16_t* rgb, int width, int height, int line_bytes,
                      const TSourceColours& colours);

// Converts a width x height YCgCo picture (Cg in the U plane, Co in V) in
// 16-bit 4:4:4 planes, holding a depth-bit source's samples shifted up to 16
// bits, into packed 16-bit RGB; the scaler has no YCgCo matrix.
void ConvertYcgcoToRgb(const ffmpeg::TPictureRef& ycgco, int width, int height, bool full_range,
                       int depth, uint16_t* rgb, int line_bytes);

// The tone curve on linear light where 1 is SD white: the identity up to a
// knee, then a roll-off that reaches 1 at peak (peak <= 1: the identity).
[[nodiscard]] double ToneCurve(double light, double peak);

}  // namespace arv
