// Decoders behind one interface, and an FFmpeg encoder.

#include "conversion/ffmpeg/av_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "core/stream.h"

namespace arv::ffmpeg {

// The steps run in order: find the decoder, allocate its context, copy the stream's parameters,
// set the thread count, then open. If any step throws, context_ is already a member and frees the
// context.
TFFmpegDecoder::TFFmpegDecoder(const AVCodecParameters& parameters, int threads) {
    RequireFFmpeg();
    const AVCodec* codec = Av().avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr)
        throw Exception(std::string("No decoder for ") +
                        Av().avcodec_get_name(parameters.codec_id));
    context_.reset(Av().avcodec_alloc_context3(codec));
    if (!context_)
        throw EOutOfMemory();
    // A failure in copying the parameters skips the open and is reported by the same exception as
    // a failed open.
    int err = Av().avcodec_parameters_to_context(context_.get(), &parameters);
    if (err >= 0) {
        context_->thread_count = threads;
        err = Av().avcodec_open2(context_.get(), codec, nullptr);
    }
    if (err < 0)
        throw Exception(std::string("Cannot open decoder ") + codec->name + ": " +
                        AvErrorText(err));
}

int TFFmpegDecoder::SendPacket(const AVPacket* packet) {
    return Av().avcodec_send_packet(context_.get(), packet);
}

int TFFmpegDecoder::ReceiveFrame(AVFrame& frame) {
    return Av().avcodec_receive_frame(context_.get(), &frame);
}

void TFFmpegDecoder::Flush() {
    Av().avcodec_flush_buffers(context_.get());
}

TFFmpegEncoder::TFFmpegEncoder(const std::string& name,
                               const std::function<void(AVCodecContext&)>& configure) {
    RequireFFmpeg();
    const AVCodec* codec = Av().avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr)
        throw Exception("No encoder " + name);
    context_.reset(Av().avcodec_alloc_context3(codec));
    if (!context_)
        throw EOutOfMemory();
    // configure runs before avcodec_open2 because the encoder reads its settings when it opens.
    if (configure)
        configure(*context_);
    int err = Av().avcodec_open2(context_.get(), codec, nullptr);
    if (err < 0)
        throw Exception("Cannot open encoder " + name + ": " + AvErrorText(err));
}

int TFFmpegEncoder::SendFrame(const AVFrame* frame) {
    return Av().avcodec_send_frame(context_.get(), frame);
}

int TFFmpegEncoder::ReceivePacket(AVPacket& packet) {
    return Av().avcodec_receive_packet(context_.get(), &packet);
}

// A send answered with EAGAIN means the input queue is full. Every ready packet is taken, then the
// same frame is sent again. AVERROR_EOF from the send (already drained) is not an error; the ready
// packets are still taken. Each packet is unreferenced right after on_packet, so on_packet must
// copy or reference what it keeps.
int TFFmpegEncoder::Encode(const AVFrame* frame, AVPacket& packet,
                           const std::function<void(AVPacket&)>& on_packet) {
    for (;;) {
        const int sent = SendFrame(frame);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
            return sent;
        for (;;) {
            const int received = ReceivePacket(packet);
            // EAGAIN means the encoder wants more input and AVERROR_EOF means it is drained;
            // neither is an error here.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                break;
            if (received < 0)
                return received;
            on_packet(packet);
            Av().av_packet_unref(&packet);
        }
        // Only a full queue repeats the send; once the frame was taken, 0 is returned after the
        // ready packets.
        if (sent != AVERROR(EAGAIN))
            return 0;
    }
}

// The rate is rounded to whole frames, at least 1, and a negative picture counts as 0. At 25/1,
// picture 90061 is 3602 s and 11 frames, "01:00:02:11". 30000/1001 counts as 30.
std::string GopTimeCodeText(int64_t picture, AVRational rate) {
    const int64_t fps = std::max<int64_t>(1, std::llround(av_q2d(rate)));
    const int64_t seconds = std::max<int64_t>(0, picture) / fps;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(std::max<int64_t>(0, picture) % fps));
    return text;
}

}  // namespace arv::ffmpeg
