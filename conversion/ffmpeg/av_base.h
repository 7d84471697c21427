#pragma once
// Small helpers over the binding: rationals, rounding, error texts and owning
// pointers for FFmpeg's objects.

#include <memory>
#include <string>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv::ffmpeg {

AVRational DoubleToRational(double value, int maxDenominator);
AVRational SubtractRational(AVRational a, AVRational b);

// Low below the range, High above it, else Value rounded to the nearest
// integer with ties to even.
int RoundClamp(int low, int high, double value);

// FFmpeg's text for an error code ("End of file", "Invalid data found...").
std::string AvErrorText(int errnum);

struct TPacketDeleter {
    void operator()(AVPacket* p) const;
};
struct TFrameDeleter {
    void operator()(AVFrame* f) const;
};
struct TCodecContextDeleter {
    void operator()(AVCodecContext* c) const;
};
struct TCodecParametersDeleter {
    void operator()(AVCodecParameters* p) const;
};
using PacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, TCodecParametersDeleter>;

PacketPtr NewPacket();
FramePtr NewFrame();

}  // namespace arv::ffmpeg
