// IEC 61937 bursts of AC3 and DTS frames for a digital audio output.

#include "conversion/iec61937.h"

#include <algorithm>

#include "core/byte_order.h"

namespace arv {

namespace {

constexpr uint16_t kPreambleA = 0xF872;
constexpr uint16_t kPreambleB = 0x4E1F;
constexpr size_t kPreambleBytes = 8;
// Bytes looked at to tell a frame from its header.
constexpr size_t kAc3HeaderBytes = 6;
constexpr size_t kDtsHeaderBytes = 11;
constexpr uint16_t kAc3DataType = 1;

// AC3 bit rates (kbit/s) by frame-size code / 2.
constexpr int kAc3Rates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                             192, 224, 256, 320, 384, 448, 512, 576, 640};

}  // namespace

std::optional<TCompressedFrame> ParseAc3Frame(std::span<const uint8_t> d) {
    if (d.size() < kAc3HeaderBytes || GetBE16(d.data()) != 0x0B77)
        return std::nullopt;
    const int sample_rate_code = d[4] >> 6;
    const int size_code = d[4] & 0x3F;
    const int stream_id = d[5] >> 3;
    if (sample_rate_code == 3 || size_code >= 38 || stream_id > 10)
        return std::nullopt;
    const int rate = kAc3Rates[size_code / 2];
    size_t bytes = 0;
    switch (sample_rate_code) {
        case 0:  // 48 kHz
            bytes = static_cast<size_t>(rate) * 4;
            break;
        case 1:  // 44.1 kHz: whole words, one more on odd codes
            bytes = static_cast<size_t>(rate * 320 / 147 + (size_code & 1)) * 2;
            break;
        default:  // 32 kHz
            bytes = static_cast<size_t>(rate) * 6;
            break;
    }
    return TCompressedFrame{bytes, 1536, kAc3DataType};
}

std::optional<TCompressedFrame> ParseDtsFrame(std::span<const uint8_t> d) {
    if (d.size() < kDtsHeaderBytes || GetBE32(d.data()) != 0x7FFE8001)
        return std::nullopt;
    // After the sync: frame type 1, deficit 5, CRC flag 1, blocks 7, frame
    // size 14, channel arrangement 6 bits, then the sample rate's 4 bits in
    // the middle of the ninth byte.
    const uint32_t bits = GetBE32(d.data() + 4);
    const int blocks = static_cast<int>((bits >> 18) & 0x7F) + 1;
    const size_t size = static_cast<size_t>((bits >> 4) & 0x3FFF) + 1;
    const int rate_code = (d[8] >> 2) & 0xF;
    const int samples = blocks * 32;
    if (rate_code != 13 || size < 96)  // 48 kHz only
        return std::nullopt;
    switch (samples) {
        case 512:
            return TCompressedFrame{size, samples, 11};
        case 1024:
            return TCompressedFrame{size, samples, 12};
        case 2048:
            return TCompressedFrame{size, samples, 13};
        default:
            return std::nullopt;
    }
}

std::vector<uint8_t> MakeBurst(uint16_t data_type, std::span<const uint8_t> frame,
                               size_t period_bytes) {
    std::vector<uint8_t> burst(std::max(period_bytes, kPreambleBytes + frame.size() + 1), 0);
    PutLE16(&burst[0], kPreambleA);
    PutLE16(&burst[2], kPreambleB);
    PutLE16(&burst[4], data_type);
    PutLE16(&burst[6], static_cast<uint16_t>(frame.size() * 8));  // payload length in bits
    // Big-endian words of the frame go out as little-endian samples.
    for (size_t i = 0; i < frame.size(); ++i)
        burst[kPreambleBytes + (i ^ 1)] = frame[i];
    burst.resize(std::max(period_bytes, kPreambleBytes + ((frame.size() + 1) & ~size_t{1})));
    return burst;
}

std::optional<TCompressedFrame> TIec61937Framer::FrameAt(std::span<const uint8_t> data) const {
    return codec_ == TBurstCodec::Ac3 ? ParseAc3Frame(data) : ParseDtsFrame(data);
}

void TIec61937Framer::Feed(std::span<const uint8_t> data, const TSink& sink) {
    pending_.insert(pending_.end(), data.begin(), data.end());
    const size_t header = codec_ == TBurstCodec::Ac3 ? kAc3HeaderBytes : kDtsHeaderBytes;
    size_t at = 0;
    while (pending_.size() - at >= header) {
        const std::span<const uint8_t> rest(pending_.data() + at, pending_.size() - at);
        const std::optional<TCompressedFrame> frame = FrameAt(rest);
        if (!frame) {
            ++at;  // not a frame start: look further
            continue;
        }
        if (rest.size() < frame->size)
            break;  // the frame's end comes with later input
        const size_t period = static_cast<size_t>(frame->samples) * 4;  // 16-bit stereo
        if (frame->size + kPreambleBytes <= period)
            sink(MakeBurst(frame->data_type, rest.first(frame->size), period));
        at += frame->size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace arv
