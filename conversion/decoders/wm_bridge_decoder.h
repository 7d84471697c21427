#pragma once
// Windows Media decoders that bridge to media objects: each packet goes in
// through ProcessInput, pictures (BGR24) or samples (16-bit) come out through
// ProcessOutput.

#include <memory>
#include <string_view>
#include <vector>

#include "conversion/decoders/media_object.h"
#include "conversion/ffmpeg/format_registry.h"

namespace arv::decoders {

struct TWmCodecRecord {
    const char* name;
    AVCodecID codec;
    const char* library;
    std::string_view class_id;
    uint32_t subtype;  // video: four-character code; audio: wave format tag
};

inline constexpr TWmCodecRecord kWmv3Record = {"wmv3", AV_CODEC_ID_WMV3, "Wmvdmod.dll",
                                               kWmvDecoderClass, FourCC("WMV3")};
inline constexpr TWmCodecRecord kWvp2Record = {"wvp2", AV_CODEC_ID_VC1IMAGE, "Wmvadvd.dll",
                                               kWvp2DecoderClass, FourCC("WVP2")};
// Filled but never registered: FFmpeg's own decoder reads WMA version 2.
inline constexpr TWmCodecRecord kWma2Record = {"wma2", AV_CODEC_ID_WMAV2, "Wmadmod.dll",
                                               kWmaDecoderClass, 0x161};
inline constexpr TWmCodecRecord kWma3Record = {"wma3", AV_CODEC_ID_WMAPRO, "Wmadmod.dll",
                                               kWmaDecoderClass, 0x162};

class TWmBridgeDecoder : public ffmpeg::TDecoder {
  public:
    // Raises arv::Exception with the logged reason when the object cannot be
    // made or refuses the stream's types.
    TWmBridgeDecoder(const TWmCodecRecord& record, const AVCodecParameters& parameters);

    std::string Name() const override { return record_.name; }
    int SendPacket(const AVPacket* packet) override;
    int ReceiveFrame(AVFrame& frame) override;
    void Flush() override;

    int64_t PacketCount() const { return packets_; }

  private:
    [[noreturn]] void Fail(std::string_view text) const;
    TDmoMediaType InputType(const AVCodecParameters& parameters) const;
    TDmoMediaType OutputType(const TDmoMediaType& input, const AVCodecParameters& parameters) const;
    int MakeVideoFrame(AVFrame& frame, uint32_t length);
    int MakeAudioFrame(AVFrame& frame, const uint8_t* data, uint32_t length);

    const TWmCodecRecord& record_;
    bool audio_ = false;
    int width_ = 0, height_ = 0, channels_ = 0, sample_rate_ = 0;
    std::unique_ptr<TMediaObjectLibrary> library_;
    std::unique_ptr<IMediaObject> object_;
    uint32_t output_size_ = 0;
    std::vector<uint8_t> video_output_;
    int64_t packets_ = 0;
    bool output_incomplete_ = false;
    bool draining_ = false;
};

class TWmBridgeDecoderFactory : public ffmpeg::TDecoderFactory {
  public:
    explicit TWmBridgeDecoderFactory(const TWmCodecRecord& record) : record_(record) {}
    std::string Name() const override { return record_.name; }
    bool Accepts(const AVCodecParameters& parameters) const override {
        return parameters.codec_id == record_.codec;
    }
    std::unique_ptr<ffmpeg::TDecoder> Create(const AVCodecParameters& parameters) const override {
        return std::make_unique<TWmBridgeDecoder>(record_, parameters);
    }

  private:
    const TWmCodecRecord& record_;
};

}  // namespace arv::decoders
