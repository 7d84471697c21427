#pragma once
// Cuts DTS elementary data into whole frames before decoding or copying. A
// frame is collected in a 16 KiB buffer unless it lies whole in the input.

#include <array>
#include <cstdint>
#include <memory>

#include "conversion/decoders/audio_headers.h"
#include "conversion/ffmpeg/format_registry.h"

namespace arv::decoders {

class TDtsParser : public ffmpeg::TParser {
  public:
    static constexpr size_t kBufferSize = 0x4000;

    std::string Name() const override { return "dts"; }
    int Parse(std::span<const uint8_t> input, std::span<const uint8_t>& frame, int64_t pts,
              int64_t dts, int64_t pos) override;

    // Values of the last frame header found; what a codec context takes.
    const TDtsHeader& Header() const { return header_; }
    bool HasHeader() const { return has_header_; }

  private:
    int ParseBuffered(std::span<const uint8_t> input, std::span<const uint8_t>& frame);
    int ParseInPlace(std::span<const uint8_t> input, std::span<const uint8_t>& frame);
    void Append(std::span<const uint8_t> bytes);
    void DropFront(size_t count);
    void KeepTail(std::span<const uint8_t> bytes);
    bool TakeHeader(std::span<const uint8_t> at);

    TDtsHeader header_;
    bool has_header_ = false;
    size_t drop_ = 0;  // bytes of the frame output last time, still buffered
    size_t buffered_ = 0;
    std::array<uint8_t, kBufferSize> buffer_{};
};

class TDtsParserFactory : public ffmpeg::TParserFactory {
  public:
    std::string Name() const override { return "dts"; }
    bool Accepts(AVCodecID codec) const override { return codec == AV_CODEC_ID_DTS; }
    std::unique_ptr<ffmpeg::TParser> Create() const override {
        return std::make_unique<TDtsParser>();
    }
};

}  // namespace arv::decoders
