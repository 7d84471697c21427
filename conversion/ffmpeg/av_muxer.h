#pragma once
// Writing an output: FFmpeg's muxers and the program's own multiplexer behind
// one writer interface.

#include <memory>
#include <string>
#include <vector>

#include "conversion/ffmpeg/av_io.h"
#include "core/stream.h"

namespace arv::ffmpeg {

class TMuxer {
  public:
    virtual ~TMuxer() = default;
    // Adds a stream before the header; returns its index.
    virtual int AddStream(const AVCodecParameters& parameters, AVRational timeBase) = 0;
    virtual int WriteHeader() = 0;
    // The packet's time stamps are in the time base given to AddStream.
    virtual int WritePacket(AVPacket& packet) = 0;
    virtual int WriteTrailer() = 0;
};

// An FFmpeg muxer writing through a stream that outlives it.
class TFFmpegMuxer : public TMuxer {
  public:
    // Raises arv::Exception when FFmpeg has no muxer of that name.
    TFFmpegMuxer(const std::string& formatName, TStream& output);
    ~TFFmpegMuxer() override;

    int AddStream(const AVCodecParameters& parameters, AVRational timeBase) override;
    int WriteHeader() override;
    int WritePacket(AVPacket& packet) override;
    int WriteTrailer() override;
    AVFormatContext* Context() const { return context_; }

  private:
    std::unique_ptr<TAvioContext> io_;
    AVFormatContext* context_ = nullptr;
    std::vector<AVRational> time_bases_;  // as given to AddStream
};

}  // namespace arv::ffmpeg
