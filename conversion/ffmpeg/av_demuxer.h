#pragma once
// Reading an input: FFmpeg's demuxers and the program's own formats behind one
// interface.

#include <memory>
#include <string>

#include "conversion/ffmpeg/av_io.h"
#include "core/stream.h"

namespace arv::ffmpeg {

class TDemuxer {
  public:
    virtual ~TDemuxer() = default;

    // The format's short name ("mov,mp4,m4a,3gp,3g2,mj2", "IFO/VOB/BUP"...).
    virtual std::string FormatName() const = 0;
    // Streams (codec parameters, time bases), duration and metadata.
    virtual AVFormatContext* Context() const = 0;
    // 0 with a packet the caller owns, AVERROR_EOF at the end, else an error.
    virtual int ReadPacket(AVPacket& packet) = 0;
    // av_seek_frame's meaning; AVERROR(ENOSYS) where the format cannot seek.
    virtual int Seek(int streamIndex, int64_t timestamp, int flags) = 0;
};

// Base of the program's own demuxers: an FFmpeg format context that serves
// only as the table of streams, filled by the format.
class TOwnDemuxer : public TDemuxer {
  public:
    TOwnDemuxer();
    ~TOwnDemuxer() override;

    AVFormatContext* Context() const override { return context_; }
    int Seek(int, int64_t, int) override { return AVERROR(ENOSYS); }

  protected:
    AVStream* AddStream(AVMediaType type, AVCodecID codec, AVRational timeBase);

  private:
    AVFormatContext* context_ = nullptr;
};

// An FFmpeg demuxer reading through the stream, which it keeps.
class TFFmpegDemuxer : public TDemuxer {
  public:
    // Raises arv::Exception with FFmpeg's text when the input cannot be opened.
    // format may be null (probe) or a forced input format.
    TFFmpegDemuxer(std::unique_ptr<TStream> stream, const std::string& name,
                   const AVInputFormat* format = nullptr);
    ~TFFmpegDemuxer() override;

    std::string FormatName() const override;
    AVFormatContext* Context() const override { return context_; }
    int ReadPacket(AVPacket& packet) override;
    int Seek(int streamIndex, int64_t timestamp, int flags) override;

  private:
    std::unique_ptr<TStream> stream_;
    std::unique_ptr<TAvioContext> io_;
    AVFormatContext* context_ = nullptr;
};

}  // namespace arv::ffmpeg
