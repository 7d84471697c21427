#pragma once
// Bitstream parsers (FFmpeg's and the program's own) behind one interface.

#include <cstdint>
#include <span>
#include <string>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv::ffmpeg {

class TParser {
  public:
    virtual ~TParser() = default;
    virtual std::string Name() const = 0;
    // Consumes input; sets frame to a complete frame when one is ready (it
    // stays valid until the next call). Returns the bytes consumed or an error.
    virtual int Parse(std::span<const uint8_t> input, std::span<const uint8_t>& frame, int64_t pts,
                      int64_t dts, int64_t pos) = 0;
};

// FFmpeg's parser for a codec.
class TFFmpegParser : public TParser {
  public:
    // Raises arv::Exception when FFmpeg has no parser for the codec.
    explicit TFFmpegParser(AVCodecID codec);
    ~TFFmpegParser() override;

    std::string Name() const override;
    int Parse(std::span<const uint8_t> input, std::span<const uint8_t>& frame, int64_t pts,
              int64_t dts, int64_t pos) override;

  private:
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* context_ = nullptr;
};

}  // namespace arv::ffmpeg
