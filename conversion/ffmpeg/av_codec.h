#pragma once
// Decoders (FFmpeg's and the program's own) behind one interface, and an
// FFmpeg encoder. Both follow FFmpeg's send/receive model.

#include <functional>
#include <memory>
#include <string>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv::ffmpeg {

class TDecoder {
  public:
    virtual ~TDecoder() = default;
    virtual std::string Name() const = 0;
    // packet null: drain. Returns 0, AVERROR(EAGAIN) (receive first), or an error.
    virtual int SendPacket(const AVPacket* packet) = 0;
    // 0 with a frame, AVERROR(EAGAIN) (send more), AVERROR_EOF (drained), or an error.
    virtual int ReceiveFrame(AVFrame& frame) = 0;
    virtual void Flush() = 0;
};

// One FFmpeg decoder context per stream, made from the stream's parameters.
class TFFmpegDecoder : public TDecoder {
  public:
    // Raises arv::Exception when no decoder exists or it does not open.
    explicit TFFmpegDecoder(const AVCodecParameters& parameters, int threads = 1);

    std::string Name() const override { return context_->codec->name; }
    int SendPacket(const AVPacket* packet) override;
    int ReceiveFrame(AVFrame& frame) override;
    void Flush() override;
    AVCodecContext* Context() const { return context_.get(); }

  private:
    CodecContextPtr context_;
};

// An FFmpeg encoder; configure sets the context's fields before it opens.
class TFFmpegEncoder {
  public:
    TFFmpegEncoder(const std::string& name, const std::function<void(AVCodecContext&)>& configure);

    // frame null: drain.
    int SendFrame(const AVFrame* frame);
    int ReceivePacket(AVPacket& packet);
    // The one send/receive loop: sends the frame (null drains the encoder) and
    // hands every packet the encoder has ready to on_packet, which must not keep
    // it; a full input queue is emptied and the frame sent again. -> 0, or the
    // encoder's negative error code (any but EAGAIN and end of stream).
    [[nodiscard]] int Encode(const AVFrame* frame, AVPacket& packet,
                             const std::function<void(AVPacket&)>& on_packet);
    AVCodecContext* Context() const { return context_.get(); }

  private:
    CodecContextPtr context_;
};

}  // namespace arv::ffmpeg

namespace arv::ffmpeg {

// The one decode step: sends the packet (null: the end of the stream), hands
// every frame the decoder has ready to on_frame (which must not keep it), and
// sends again after a full input queue was emptied. False on a decoding error.
template <typename OnFrame>
bool DecodePacket(TDecoder& decoder, const AVPacket* packet, AVFrame& frame,
                  const OnFrame& on_frame) {
    for (;;) {
        const int err = decoder.SendPacket(packet);
        while (decoder.ReceiveFrame(frame) == 0) {
            on_frame(frame);
            Av().av_frame_unref(&frame);
        }
        if (err != AVERROR(EAGAIN))
            return err >= 0 || err == AVERROR_EOF;
    }
}

// The "hh:mm:ss:ff" time code of a picture at an output index, counted in
// whole frames of the rounded rate (no dropped frames), hours modulo 24: what
// an MPEG-2 encoder's own GOP time codes count from picture 0, and the text its
// "gop_timecode" option takes to count from picture instead.
std::string GopTimeCodeText(int64_t picture, AVRational rate);

}  // namespace arv::ffmpeg
