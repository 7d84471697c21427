#pragma once
// Our layer in place of the RealVideo codec libraries: the five entry points
// the RealVideo decoders call, served by FFmpeg's RealVideo decoders. A
// library is found by its file name; each Init makes a decoder of its own,
// so several streams can be open at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "conversion/ffmpeg/av_codec.h"

namespace arv::decoders {

// The init record, in the order the libraries take it.
struct TRvInitRecord {
    uint16_t kind = 11;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t reserved16 = 0;
    uint32_t reserved32 = 0;
    uint32_t sub_id = 0;
    uint32_t one = 1;
    uint32_t version = 0;
};

struct TRvTransformIn {
    uint32_t length = 0;  // compressed bytes; 0 asks for a picture held back
    uint32_t interpolate = 0;
    uint32_t slices_minus_one = 0;
    const uint8_t* slices = nullptr;  // 8 bytes per slice, as the container stores them
    uint32_t flags = 0;
    uint32_t timestamp = 0;
};

struct TRvTransformOut {
    uint32_t frames = 0;
    uint32_t notes = 0;
    uint32_t timestamp = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The picture-size message: its identifier, then the count of sizes and each
// size's width and height (the first is the stream's own), one word each.
inline constexpr uint32_t kRvSizesMessage = 36;

// What Init hands back: the library's decoder for one stream.
class TRvDecoderHandle {
  public:
    std::unique_ptr<ffmpeg::TFFmpegDecoder> decoder;
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    bool draining = false;
    TRvInitRecord init;  // what the decoder was made from
};

// The entry points RV20toYUV420Init, ...Transform, ...Free, ...CustomMessage
// and ...HiveMessage. Results: 0 for success.
class TRealVideoLibrary {
  public:
    virtual ~TRealVideoLibrary() = default;
    virtual uint32_t Init(const TRvInitRecord& record,
                          std::unique_ptr<TRvDecoderHandle>& handle) = 0;
    // Writes a planar 4:2:0 picture (Y, then U, then V, rows without gaps) into out.
    virtual uint32_t Transform(const uint8_t* data, std::span<uint8_t> out,
                               const TRvTransformIn& in, TRvTransformOut& result,
                               TRvDecoderHandle& handle) = 0;
    virtual uint32_t Free(std::unique_ptr<TRvDecoderHandle> handle) = 0;
    // kRvSizesMessage gives the other picture sizes the stream may switch to.
    virtual uint32_t CustomMessage(const uint32_t* message, TRvDecoderHandle& handle) = 0;
    virtual uint32_t HiveMessage(const uint32_t* message, TRvDecoderHandle& handle) = 0;
};

// Null when no library of that file name (any case) exists.
std::unique_ptr<TRealVideoLibrary> LoadRealVideoLibrary(std::string_view fileName);

}  // namespace arv::decoders
