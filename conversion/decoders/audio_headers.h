#pragma once
// Headers of the audio frames a DVD carries: AC3 (ATSC A/52) and DTS (ETSI TS
// 102 114) sync frames, and the DVD linear PCM packet header.

#include <cstdint>
#include <span>

namespace arv::decoders {

struct TAc3Header {
    int sample_rate = 0;    // Hz; 0 for the reserved rate code
    int bit_rate_kbps = 0;  // 0 for a reserved frame size code
    int decoded_bytes = 0;  // 1536 samples of 16 bits per channel
    int channels = 0;       // full-bandwidth channels + LFE
    int frame_bytes = 0;    // 0 when rate or frame size code is reserved
};

struct TDtsHeader {
    int sample_rate = 0;
    int bit_rate_kbps = 0;  // 768 or 1536, the rates a DVD carries; else 0
    int samples_per_frame = 0;
    int channels = 0;
    int frame_bytes = 0;
};

struct TLpcmHeader {
    int sample_rate = 0;
    int bits_per_sample = 0;
    int bit_rate_kbps = 0;
    int channels = 0;
    int units = 0;  // bit rate in 48 kbit/s units
};

inline constexpr uint32_t kDtsSyncWord = 0x7FFE8001;
// Bytes of a DTS frame header ParseDtsHeader looks at.
inline constexpr size_t kDtsHeaderBytes = 11;

// False unless the data starts with an AC3 sync word and a nonzero CRC word.
[[nodiscard]] bool ParseAc3Header(std::span<const uint8_t> data, TAc3Header& header);
// False unless the data starts with the DTS core sync word.
[[nodiscard]] bool ParseDtsHeader(std::span<const uint8_t> data, TDtsHeader& header);
// From the second byte of the 3-byte LPCM audio header.
TLpcmHeader ParseLpcmHeader(uint8_t second);
// Offset of the first DTS sync word, or -1 (also for fewer than 13 bytes).
[[nodiscard]] int64_t FindDtsSync(std::span<const uint8_t> data);

}  // namespace arv::decoders
