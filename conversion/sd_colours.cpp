// The way of a source's colours into SD video, and the light conversion of
// HDR and wide-gamut pictures.

#include "conversion/sd_colours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {

using TMatrix = std::array<double, 9>;  // row-major 3 x 3

// Linear light where 1 is SD white (100 cd/m2).
constexpr double kSdWhiteNits = 100;
// HDR content without metadata: the usual mastering peak, and HLG's nominal
// display peak.
constexpr double kDefaultPeakNits = 1000;
// Light below the knee passes the tone curve unchanged.
constexpr double kToneKnee = 0.75;
// BT.1886's display gamma, which SD sources' light is seen through.
constexpr double kDisplayGamma = 2.4;
// HLG's system gamma on its nominal 1000 cd/m2 display.
constexpr double kHlgSystemGamma = 1.2;

constexpr int kCodes = 65536;      // 16-bit RGB codes
constexpr int kRootSteps = 65536;  // steps of its square root for the display gamma table

TMatrix Multiply(const TMatrix& a, const TMatrix& b) {
    TMatrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

TMatrix Inverse(const TMatrix& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Chromaticities of red, green and blue (x, y each), white D65.
using TPrimaries = std::array<double, 6>;
constexpr TPrimaries kBt2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
constexpr TPrimaries kBt709{0.640, 0.330, 0.300, 0.600, 0.150, 0.060};
constexpr TPrimaries kSmpte170m{0.630, 0.340, 0.310, 0.595, 0.155, 0.070};
constexpr TPrimaries kBt470bg{0.640, 0.330, 0.290, 0.600, 0.150, 0.060};
constexpr double kWhiteX = 0.3127, kWhiteY = 0.3290;

// RGB to XYZ for the primaries and white D65.
TMatrix RgbToXyz(const TPrimaries& p) {
    TMatrix xyz{};
    for (int c = 0; c < 3; ++c) {
        const double x = p[c * 2], y = p[c * 2 + 1];
        xyz[0 * 3 + c] = x / y;
        xyz[1 * 3 + c] = 1;
        xyz[2 * 3 + c] = (1 - x - y) / y;
    }
    const TMatrix inverse = Inverse(xyz);
    const std::array<double, 3> white{kWhiteX / kWhiteY, 1, (1 - kWhiteX - kWhiteY) / kWhiteY};
    for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int k = 0; k < 3; ++k)
            s += inverse[c * 3 + k] * white[k];
        for (int r = 0; r < 3; ++r)
            xyz[r * 3 + c] *= s;
    }
    return xyz;
}

const TPrimaries& SourcePrimaries(AVColorPrimaries primaries) {
    switch (primaries) {
        case AVCOL_PRI_BT2020:
            return kBt2020;
        case AVCOL_PRI_SMPTE170M:
        case AVCOL_PRI_SMPTE240M:
            return kSmpte170m;
        case AVCOL_PRI_BT470BG:
            return kBt470bg;
        default:
            return kBt709;
    }
}

// SMPTE ST 2084: code value to cd/m2.
double PqToNits(double v) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::clamp(v, 0.0, 1.0), 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// ARIB STD-B67 (HLG): code value to scene light 0..1.
double HlgToScene(double v) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
}

// Per 16-bit code: linear light where 1 is SD white. PQ: display light. HLG:
// the light of its nominal 1000 cd/m2 display, the system gamma applied per
// component as SD video's own is (on luminance, an HDR display's way,
// saturated colours come out paler and darker than the same picture in SD).
// SD: display light (BT.1886), in which the source was looked at.
std::vector<float> MakeLinearTable(TSourceTransfer transfer) {
    std::vector<float> table(kCodes);
    for (int code = 0; code < kCodes; ++code) {
        const double v = code / double(kCodes - 1);
        double light = 0;
        switch (transfer) {
            case TSourceTransfer::Pq:
                light = PqToNits(v) / kSdWhiteNits;
                break;
            case TSourceTransfer::Hlg:
                light = std::pow(HlgToScene(v), kHlgSystemGamma) * kDefaultPeakNits / kSdWhiteNits;
                break;
            case TSourceTransfer::Sdr:
                light = std::pow(v, kDisplayGamma);
                break;
        }
        table[static_cast<size_t>(code)] = static_cast<float>(light);
    }
    return table;
}

const std::vector<float>& LinearTable(TSourceTransfer transfer) {
    static const std::array<std::vector<float>, 3> tables{MakeLinearTable(TSourceTransfer::Sdr),
                                                          MakeLinearTable(TSourceTransfer::Pq),
                                                          MakeLinearTable(TSourceTransfer::Hlg)};
    return tables[static_cast<size_t>(transfer)];
}

// Per step of the square root of linear light 0..1: the 16-bit code that
// shows that light on a BT.1886 display. The root gives the steep start near
// black fine steps.
const std::vector<uint16_t>& DisplayGammaTable() {
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(kRootSteps + 1);
        for (int i = 0; i <= kRootSteps; ++i) {
            const double root = i / double(kRootSteps);
            t[static_cast<size_t>(i)] = static_cast<uint16_t>(
                std::lround(std::pow(root * root, 1 / kDisplayGamma) * (kCodes - 1)));
        }
        return t;
    }();
    return table;
}

// Pictures that do not say their matrix are read as players read them: HD
// pictures (1280 columns or more, or more than 576 lines) as BT.709, SD
// pictures as BT.601.
bool HdPicture(int width, int height) {
    return width >= 1280 || height > 576;
}

double PeakOf(const TSourceColours& colours, TSourceTransfer transfer) {
    if (transfer == TSourceTransfer::Sdr)
        return 1;
    if (transfer == TSourceTransfer::Hlg)
        return kDefaultPeakNits / kSdWhiteNits;
    const double nits = colours.peak_nits > 0 ? colours.peak_nits : kDefaultPeakNits;
    return std::clamp(nits, kSdWhiteNits, 10000.0) / kSdWhiteNits;
}

}  // namespace

TSourceColours TSourceColours::Of(const AVFrame& frame) {
    TSourceColours c;
    c.matrix = frame.colorspace;
    c.transfer = frame.color_trc;
    c.primaries = frame.color_primaries;
    c.range = frame.color_range;
    // Unmarked wide-gamut pictures keep their own matrix (ScalerMatrixOf).
    if (c.matrix == AVCOL_SPC_UNSPECIFIED && c.primaries != AVCOL_PRI_BT2020 &&
        HdPicture(frame.width, frame.height))
        c.matrix = AVCOL_SPC_BT709;
    if (const AVFrameSideData* light =
            Av().av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        light != nullptr && light->size >= sizeof(AVContentLightMetadata))
        c.peak_nits = reinterpret_cast<const AVContentLightMetadata*>(light->data)->MaxCLL;
    if (c.peak_nits <= 0)
        if (const AVFrameSideData* display =
                Av().av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
            display != nullptr && display->size >= sizeof(AVMasteringDisplayMetadata)) {
            const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(display->data);
            if (m->has_luminance && m->max_luminance.den != 0)
                c.peak_nits = static_cast<double>(m->max_luminance.num) / m->max_luminance.den;
        }
    return c;
}

TSourceTransfer TransferOf(const TSourceColours& colours) {
    switch (colours.transfer) {
        case AVCOL_TRC_SMPTE2084:
            return TSourceTransfer::Pq;
        case AVCOL_TRC_ARIB_STD_B67:
            return TSourceTransfer::Hlg;
        default:
            return TSourceTransfer::Sdr;
    }
}

TColourPath ColourPathFor(const TSourceColours& colours) {
    if (TransferOf(colours) != TSourceTransfer::Sdr || colours.primaries == AVCOL_PRI_BT2020)
        return TColourPath::Light;
    switch (colours.matrix) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_YCGCO:
            return TColourPath::Matrix;
        default:
            return TColourPath::AsIs;
    }
}

int ScalerMatrixOf(const TSourceColours& colours) {
    switch (colours.matrix) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_UNSPECIFIED:
            // Unmarked wide-gamut pictures come with their own matrix.
            return colours.primaries == AVCOL_PRI_BT2020 ? SWS_CS_BT2020 : SWS_CS_DEFAULT;
        default:
            return SWS_CS_DEFAULT;
    }
}

double ToneCurve(double light, double peak) {
    if (peak <= 1 || light <= kToneKnee)
        return std::min(light, 1.0);
    if (light >= peak)
        return 1;
    // Extended Reinhard above the knee: slope 1 at the knee, 1 at the peak.
    const double x = (light - kToneKnee) / (1 - kToneKnee);
    const double top = (peak - kToneKnee) / (1 - kToneKnee);
    return kToneKnee + (1 - kToneKnee) * x * (1 + x / (top * top)) / (1 + x);
}

void ConvertLightToSd(uint16_t* rgb, int width, int height, int line_bytes,
                      const TSourceColours& colours) {
    const TSourceTransfer transfer = TransferOf(colours);
    const std::vector<float>& linear = LinearTable(transfer);
    // The display light goes onto BT.709's primaries: SD video takes HD
    // pictures with their primaries as they are, so any source then looks as
    // the same picture made in HD. It is coded for the SD display that shows
    // it (BT.1886), as HD pictures are.
    const std::vector<uint16_t>& gamma = DisplayGammaTable();
    const TMatrix to_sd =
        Multiply(Inverse(RgbToXyz(kBt709)), RgbToXyz(SourcePrimaries(colours.primaries)));
    const std::array<float, 9> m{
        static_cast<float>(to_sd[0]), static_cast<float>(to_sd[1]), static_cast<float>(to_sd[2]),
        static_cast<float>(to_sd[3]), static_cast<float>(to_sd[4]), static_cast<float>(to_sd[5]),
        static_cast<float>(to_sd[6]), static_cast<float>(to_sd[7]), static_cast<float>(to_sd[8])};
    const double peak = PeakOf(colours, transfer);
    const auto code = [&](float light) {
        light = std::min(light, 1.0f);
        return gamma[static_cast<size_t>(std::sqrt(light) * kRootSteps + 0.5f)];
    };
    for (int y = 0; y < height; ++y) {
        uint16_t* px = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(rgb) +
                                                   static_cast<ptrdiff_t>(y) * line_bytes);
        for (int x = 0; x < width; ++x, px += 3) {
            const float r = linear[px[0]], g = linear[px[1]], b = linear[px[2]];
            // Colours outside the target gamut are clipped to it.
            float sr = std::max(0.0f, m[0] * r + m[1] * g + m[2] * b);
            float sg = std::max(0.0f, m[3] * r + m[4] * g + m[5] * b);
            float sb = std::max(0.0f, m[6] * r + m[7] * g + m[8] * b);
            // The curve on the brightest component keeps the hue and saturation.
            const float top = std::max({sr, sg, sb});
            if (top > kToneKnee) {
                const float scale = static_cast<float>(ToneCurve(top, peak) / top);
                sr *= scale, sg *= scale, sb *= scale;
            }
            px[0] = code(sr);
            px[1] = code(sg);
            px[2] = code(sb);
        }
    }
}

void ConvertYcgcoToRgb(const ffmpeg::TPictureRef& ycgco, int width, int height, bool full_range,
                       int depth, uint16_t* rgb, int line_bytes) {
    // Studio range: Y from 16 to 235 and Cg, Co 224 steps about 128 (8-bit
    // steps, shifted to 16 bits); full range: all codes of the source's depth.
    const float full = static_cast<float>(((1 << depth) - 1) << (16 - depth));
    const float black = full_range ? 0.0f : 16 << 8;
    const float luma_scale = full_range ? full : 219 << 8;
    const float chroma_scale = full_range ? full : 224 << 8;
    const auto code = [](float v) {
        return static_cast<uint16_t>(std::clamp(v, 0.0f, 1.0f) * (kCodes - 1) + 0.5f);
    };
    for (int row = 0; row < height; ++row) {
        const auto* y = reinterpret_cast<const uint16_t*>(ycgco.data[0] + row * ycgco.linesize[0]);
        const auto* cg = reinterpret_cast<const uint16_t*>(ycgco.data[1] + row * ycgco.linesize[1]);
        const auto* co = reinterpret_cast<const uint16_t*>(ycgco.data[2] + row * ycgco.linesize[2]);
        uint16_t* px = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(rgb) +
                                                   static_cast<ptrdiff_t>(row) * line_bytes);
        for (int x = 0; x < width; ++x, px += 3) {
            const float l = (y[x] - black) / luma_scale;
            const float g = (cg[x] - 32768.0f) / chroma_scale;
            const float o = (co[x] - 32768.0f) / chroma_scale;
            px[0] = code(l - g + o);
            px[1] = code(l + g);
            px[2] = code(l - g - o);
        }
    }
}

}  // namespace arv
