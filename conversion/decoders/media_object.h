#pragma once
// Our layer in place of the media objects the Windows Media decoders bridge
// to: media buffers, media types, and objects that take compressed buffers in
// and give decoded ones out. The objects are served by FFmpeg's own decoders;
// a "library" is found by the file name the bridge asks for.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arv::decoders {

enum class THResult { Ok, False, Fail, InvalidArg, Pointer, TypeNotAccepted, NotAccepting };

// Input status flag: the object takes another buffer.
inline constexpr uint32_t kInputAcceptData = 1;
// Output status flag: more output is ready for the same input.
inline constexpr uint32_t kOutputIncomplete = 0x01000000;
// Input flag: the buffer starts at a point a decoder can start from.
inline constexpr uint32_t kInputSyncPoint = 1;

class IMediaBuffer {
  public:
    virtual ~IMediaBuffer() = default;
    // InvalidArg above the maximum length.
    virtual THResult SetLength(uint32_t length) = 0;
    virtual THResult GetMaxLength(uint32_t* length) const = 0;
    // Pointer when an out-parameter is missing.
    virtual THResult GetBufferAndLength(uint8_t** buffer, uint32_t* length) = 0;
};

// Caller memory, not owned.
class TSaveMemMediaBuffer : public IMediaBuffer {
  public:
    explicit TSaveMemMediaBuffer(std::span<uint8_t> memory) : memory_(memory) {}
    THResult SetLength(uint32_t length) override;
    THResult GetMaxLength(uint32_t* length) const override;
    THResult GetBufferAndLength(uint8_t** buffer, uint32_t* length) override;

  private:
    std::span<uint8_t> memory_;
    uint32_t length_ = 0;
};

namespace detail {
struct TOwnedMemory {
    std::vector<uint8_t> bytes;
};
}  // namespace detail

// Memory of its own.
class TTmpMemMediaBuffer : private detail::TOwnedMemory, public TSaveMemMediaBuffer {
  public:
    explicit TTmpMemMediaBuffer(size_t size)
        : TOwnedMemory{std::vector<uint8_t>(size)}, TSaveMemMediaBuffer(bytes) {}
    TTmpMemMediaBuffer(const TTmpMemMediaBuffer&) = delete;
    TTmpMemMediaBuffer& operator=(const TTmpMemMediaBuffer&) = delete;
};

// A media type: video with a video-info header (88 bytes, then the codec's
// extra data) or audio with a wave format (18 bytes, then the extra data).
// Numbers in the format blocks are little-endian, as the formats define them.
struct TDmoMediaType {
    bool audio = false;
    uint32_t subtype = 0;  // video: four-character code; audio: wave format tag
    bool fixed_size_samples = false;
    bool temporal_compression = false;
    uint32_t sample_size = 0;
    std::vector<uint8_t> format;
};

inline constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
           uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}
inline constexpr uint32_t kSubtypeRgb24 = 0xE436EB7D;  // first word of the RGB24 subtype
inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr size_t kVideoInfoHeaderSize = 88;
inline constexpr size_t kWaveFormatSize = 18;

class IMediaObject {
  public:
    virtual ~IMediaObject() = default;
    virtual THResult SetInputType(const TDmoMediaType& type) = 0;
    virtual THResult SetOutputType(const TDmoMediaType& type) = 0;
    virtual THResult GetInputSizeInfo(uint32_t* size, uint32_t* lookahead, uint32_t* alignment) = 0;
    virtual THResult GetOutputSizeInfo(uint32_t* size, uint32_t* alignment) = 0;
    virtual THResult GetInputStatus(uint32_t* flags) = 0;
    // False: the input was taken and gave no output.
    virtual THResult ProcessInput(IMediaBuffer& buffer, uint32_t flags) = 0;
    // False: nothing to output.
    virtual THResult ProcessOutput(IMediaBuffer& buffer, uint32_t* status) = 0;
    // The end of the input: what the object still holds comes out.
    virtual THResult Discontinuity() = 0;
    virtual THResult Flush() = 0;
};

// A library of media objects; objects are made by class identifier.
class TMediaObjectLibrary {
  public:
    virtual ~TMediaObjectLibrary() = default;
    // Null for a class the library does not have.
    virtual std::unique_ptr<IMediaObject> CreateObject(std::string_view classId) const = 0;
};

// Null when no library of that file name (any case) exists.
std::unique_ptr<TMediaObjectLibrary> LoadMediaObjectLibrary(std::string_view fileName);

inline constexpr std::string_view kWmvDecoderClass = "{82D353DF-90BD-4382-8BC2-3F6192B76E34}";
inline constexpr std::string_view kWvp2DecoderClass = "{03BE3AC4-84B7-4E0E-A78D-D3524E60395A}";
inline constexpr std::string_view kWmaDecoderClass = "{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}";

}  // namespace arv::decoders
