// Small helpers over the binding: rationals, rounding, error texts.

#include "conversion/ffmpeg/av_base.h"

#include <cmath>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/stream.h"

namespace arv::ffmpeg {

AVRational DoubleToRational(double value, int maxDenominator) {
    return Av().av_d2q(value, maxDenominator);
}

AVRational SubtractRational(AVRational a, AVRational b) {
    return Av().av_sub_q(a, b);
}

// The range is checked before rounding, so RoundClamp(0, 255, 255.4) gives 255, while values
// inside are rounded as they stand: 2.5 gives 2 and 3.5 gives 4.
int RoundClamp(int low, int high, double value) {
    if (value < low)
        return low;
    if (value > high)
        return high;
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return static_cast<int>(std::nearbyint(value));
}

std::string AvErrorText(int errnum) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // When the binding has no av_strerror, or it knows no text for the code, the caller still gets
    // the number, as "Error number -22".
    if (Av().av_strerror == nullptr || Av().av_strerror(errnum, text, sizeof text) < 0)
        return "Error number " + std::to_string(errnum);
    return text;
}

// Each deleter frees through a local copy of the pointer, because FFmpeg's free functions take the
// pointer's address and set it to null.
void TPacketDeleter::operator()(AVPacket* p) const {
    Av().av_packet_free(&p);
}
void TFrameDeleter::operator()(AVFrame* f) const {
    Av().av_frame_free(&f);
}
void TCodecContextDeleter::operator()(AVCodecContext* c) const {
    Av().avcodec_free_context(&c);
}
void TCodecParametersDeleter::operator()(AVCodecParameters* p) const {
    Av().avcodec_parameters_free(&p);
}

// Both makers raise EOutOfMemory instead of returning null, so callers never need to check the
// result.
PacketPtr NewPacket() {
    PacketPtr p(Av().av_packet_alloc());
    if (!p)
        throw EOutOfMemory();
    return p;
}

FramePtr NewFrame() {
    FramePtr f(Av().av_frame_alloc());
    if (!f)
        throw EOutOfMemory();
    return f;
}

}  // namespace arv::ffmpeg
