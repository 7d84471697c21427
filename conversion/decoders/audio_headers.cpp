// Headers of AC3 and DTS sync frames and of DVD linear PCM packets.

#include "conversion/decoders/audio_headers.h"

#include <array>

namespace arv::decoders {
namespace {

// Indexed by half the frame size code: codes 2n and 2n+1 share one rate, so the codes 0..37 cover
// these 19 entries.
constexpr std::array<int, 19> kAc3BitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                              192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by the two-bit sample rate code; the last code gives 0 here and 0 frame words in
// Ac3FrameWords.
constexpr std::array<int, 4> kAc3SampleRates = {48000, 44100, 32000, 0};
// Full-bandwidth channels by audio coding mode (1+1 dual mono counts two).
constexpr std::array<int, 8> kAc3FullChannels = {2, 1, 2, 3, 3, 4, 4, 5};

// A/52 frame size in 16-bit words. At 48 and 32 kHz a frame holds exactly
// 1536 samples' worth of bits; at 44.1 kHz the odd codes carry one padding word.
int Ac3FrameWords(int frmsizecod, int fscod) {
    // Example: code 28 is 448 kbit/s, so 896 words (1792 bytes) at 48 kHz, 1344 at 32 kHz, and at
    // 44.1 kHz 896 × 480 / 441 = 975 words, 976 for the odd code 29.
    const int kbps = kAc3BitRates[static_cast<size_t>(frmsizecod / 2)];
    switch (fscod) {
        case 0:
            return kbps * 2;
        case 1:
            return kbps * 2 * 480 / 441 + (frmsizecod & 1);
        case 2:
            return kbps * 3;
        default:
            return 0;
    }
}

constexpr std::array<int, 16> kDtsChannels = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
constexpr std::array<int, 16> kDtsSampleRates = {
    0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};

}  // namespace

bool ParseAc3Header(std::span<const uint8_t> data, TAc3Header& header) {
    // Eight bytes reach the rate and size codes in byte 4 and the acmod and LFE bits in bytes 6
    // and 7.
    if (data.size() < 8 || data[0] != 0x0B || data[1] != 0x77 || (data[2] | data[3]) == 0)
        return false;
    const int fscod = data[4] >> 6;
    const int frmsizecod = data[4] & 0x3F;
    header.sample_rate = kAc3SampleRates[static_cast<size_t>(fscod)];
    // Codes above 37 lie past the rate table; the header is still accepted, with rate and size 0.
    if (frmsizecod > 37) {
        header.bit_rate_kbps = 0;
        header.frame_bytes = 0;
    } else {
        header.bit_rate_kbps = kAc3BitRates[static_cast<size_t>(frmsizecod / 2)];
        header.frame_bytes = Ac3FrameWords(frmsizecod, fscod) * 2;
    }
    // The LFE flag follows the optional mix-level and surround-mode fields.
    const int acmod = data[6] >> 5;
    int optional_bits = 0;
    if ((acmod & 1) != 0 && acmod != 1)
        optional_bits += 2;  // centre mix level
    if ((acmod & 4) != 0)
        optional_bits += 2;  // surround mix level
    if (acmod == 2)
        optional_bits += 2;  // Dolby surround mode
    const uint16_t bits = static_cast<uint16_t>((data[6] << 8) | data[7]);
    // In the 16 bits of bytes 6 and 7 the LFE flag is bit 12 after the 3-bit acmod with no
    // optional fields, bit 10 for acmod 2, and bit 8 for acmod 7, which has both mix levels.
    const bool lfe = ((bits >> (12 - optional_bits)) & 1) != 0;
    header.channels = kAc3FullChannels[static_cast<size_t>(acmod)] + (lfe ? 1 : 0);
    header.decoded_bytes = header.channels * 3072;
    return true;
}

bool ParseDtsHeader(std::span<const uint8_t> data, TDtsHeader& header) {
    if (data.size() < kDtsHeaderBytes || data[0] != 0x7F || data[1] != 0xFE || data[2] != 0x80 ||
        data[3] != 0x01)
        return false;
    // Seven bits of block count minus one, split over bytes 4 and 5; 15 gives (15 + 1) × 32 = 512
    // samples.
    const int nblks = ((data[4] & 0x01) << 6) | (data[5] >> 2);
    header.samples_per_frame = (nblks + 1) * 32;
    const int fsize = ((data[5] & 0x03) << 12) | (data[6] << 4) | (data[7] >> 4);
    header.frame_bytes = fsize + 1;
    const int amode = ((data[7] & 0x0F) << 2) | (data[8] >> 6);
    header.channels = amode < 16 ? kDtsChannels[static_cast<size_t>(amode)] : 0;
    // A nonzero two-bit LFE field adds one channel to the count from amode.
    if (((data[10] >> 1) & 3) != 0)
        ++header.channels;
    header.sample_rate = kDtsSampleRates[static_cast<size_t>((data[8] >> 2) & 0x0F)];
    const int rate = ((data[8] & 0x03) << 3) | (data[9] >> 5);
    header.bit_rate_kbps = rate == 15 ? 768 : rate == 24 ? 1536 : 0;
    return true;
}

TLpcmHeader ParseLpcmHeader(uint8_t second) {
    static constexpr std::array<int, 4> kWordLengths = {16, 20, 24, 32};
    static constexpr std::array<int, 4> kRates = {48000, 96000, 192000, 44100};
    TLpcmHeader header;
    // Top two bits give the word length, the next two the rate, the low three the channels minus
    // one: 0x01 is 16-bit 48 kHz stereo, 1536 kbit/s, 32 units.
    header.bits_per_sample = kWordLengths[second >> 6];
    header.sample_rate = kRates[(second >> 4) & 3];
    header.channels = (second & 7) + 1;
    header.bit_rate_kbps = header.bits_per_sample * header.sample_rate * header.channels / 1000;
    header.units = header.bit_rate_kbps / 48;
    return header;
}

int64_t FindDtsSync(std::span<const uint8_t> data) {
    if (data.size() < 13)
        return -1;
    uint32_t word = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // A rolling window of the last four bytes; once four are in, a match means the sync word
        // starts at i - 3.
        word = (word << 8) | data[i];
        if (i >= 3 && word == kDtsSyncWord)
            return static_cast<int64_t>(i) - 3;
    }
    return -1;
}

}  // namespace arv::decoders
