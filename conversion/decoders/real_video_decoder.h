#pragma once
// RealVideo 8, 9 and 10 decoders that bridge to the RealVideo codec libraries:
// the stream's parameters from the codec extra data initialise a library
// decoder, which turns each packet into a planar 4:2:0 picture.

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "conversion/decoders/real_video_library.h"
#include "conversion/ffmpeg/format_registry.h"

namespace arv::decoders {

struct TRealVideoRecord {
    const char* name;
    AVCodecID codec;
    const char* library;
};

inline constexpr TRealVideoRecord kRealVideo8 = {"Real Video 8", AV_CODEC_ID_RV20, "drv23260.dll"};
inline constexpr TRealVideoRecord kRealVideo9 = {"Real Video 9", AV_CODEC_ID_RV30, "drv33260.dll"};
inline constexpr TRealVideoRecord kRealVideo10 = {"Real Video 10", AV_CODEC_ID_RV40,
                                                  "drv43260.dll"};

// The stream parameters of the codec extra data (big-endian).
struct TRealVideoHeader {
    uint32_t header_length = 0;
    uint32_t tag = 0;
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    int padded_width = 0;
    uint32_t frame_rate = 0;
    int extra16 = 0;
    uint32_t sub_id = 0;
    uint32_t version = 0;
};

// Fewer than 8 bytes: nothing. 8 to 33 bytes hold the sub-identifier and
// version only (the size comes from the stream); 34 or more the whole header.
std::optional<TRealVideoHeader> ParseRealVideoHeader(std::span<const uint8_t> extradata, int width,
                                                     int height);

// The picture sizes a stream may switch between: its own first, then those of
// the size table after the version (a count in the sub-identifier's second
// byte, each size as width / 4 and height / 4), as far as the extra data goes.
std::vector<std::pair<int, int>> RealVideoSizes(std::span<const uint8_t> extradata, int width,
                                                int height);

class TRealVideoDecoder : public ffmpeg::TDecoder {
  public:
    // Raises arv::Exception with the logged reason.
    TRealVideoDecoder(const TRealVideoRecord& record, const AVCodecParameters& parameters);
    ~TRealVideoDecoder() override;

    std::string Name() const override { return record_.name; }
    int SendPacket(const AVPacket* packet) override;
    int ReceiveFrame(AVFrame& frame) override;
    void Flush() override {}

    // The size the decoder's pictures have (a stream said to be 400 x 300 is
    // decoded as 352 x 288).
    int ContextWidth() const { return context_width_; }
    int ContextHeight() const { return context_height_; }

  private:
    [[noreturn]] void Fail(const std::string& text);
    bool Transform(const uint8_t* data, const TRvTransformIn& in);
    int CopyPicture(AVFrame& frame);
    int ScalePicture(AVFrame& frame);

    const TRealVideoRecord& record_;
    TRealVideoHeader header_;
    std::unique_ptr<TRealVideoLibrary> library_;
    std::unique_ptr<TRvDecoderHandle> handle_;
    std::vector<uint8_t> picture_;
    int picture_width_ = 0, picture_height_ = 0;
    int context_width_ = 0, context_height_ = 0;
    bool fixed_size_ = false;  // pictures take the context's size
    bool has_picture_ = false;
    bool draining_ = false;
};

class TRealVideoDecoderFactory : public ffmpeg::TDecoderFactory {
  public:
    explicit TRealVideoDecoderFactory(const TRealVideoRecord& record) : record_(record) {}
    std::string Name() const override { return record_.name; }
    bool Accepts(const AVCodecParameters& parameters) const override {
        return parameters.codec_id == record_.codec;
    }
    std::unique_ptr<ffmpeg::TDecoder> Create(const AVCodecParameters& parameters) const override {
        return std::make_unique<TRealVideoDecoder>(record_, parameters);
    }

  private:
    const TRealVideoRecord& record_;
};

}  // namespace arv::decoders
