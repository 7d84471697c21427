#pragma once
// IEC 61937 bursts: compressed AC3 and DTS frames framed for a digital audio
// output, which hands them on to the decoder of an amplifier. Each frame found
// in the input becomes one burst of the frame's repetition period: the four
// preamble words, the frame with each 16-bit word byte-swapped (the words go
// out as little-endian 16-bit stereo samples), and zeros to the period's end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace arv {

enum class TBurstCodec { Ac3, Dts };

struct TCompressedFrame {
    size_t size = 0;         // bytes
    int samples = 0;         // per channel
    uint16_t data_type = 0;  // 1 for AC3; 11, 12 or 13 for DTS
};

// The AC3 frame whose header starts data (sync 0x0B77 and a valid frame-size
// code), or none.
std::optional<TCompressedFrame> ParseAc3Frame(std::span<const uint8_t> data);
// The 48 kHz DTS core frame of 512, 1024 or 2048 samples whose header starts
// data (sync 0x7FFE8001), or none.
std::optional<TCompressedFrame> ParseDtsFrame(std::span<const uint8_t> data);

// One burst of period_bytes holding frame (which must fit after the preamble).
std::vector<uint8_t> MakeBurst(uint16_t data_type, std::span<const uint8_t> frame,
                               size_t period_bytes);

// Finds the frames in a byte stream given in pieces of any size.
class TIec61937Framer {
  public:
    using TSink = std::function<void(std::span<const uint8_t> burst)>;
    explicit TIec61937Framer(TBurstCodec codec) : codec_(codec) {}

    // Each frame completed by data goes to sink as one burst; bytes between
    // frames are skipped.
    void Feed(std::span<const uint8_t> data, const TSink& sink);

  private:
    std::optional<TCompressedFrame> FrameAt(std::span<const uint8_t> data) const;

    TBurstCodec codec_;
    std::vector<uint8_t> pending_;
};

}  // namespace arv
