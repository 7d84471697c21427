#pragma once
// Encoded MPEG-2 video packets as the multiplexer takes them: the picture type
// and temporal reference come from the picture header, and each key frame
// carries the length of the group of pictures it closes, which the interleaver
// takes as the duration of the VOBU that ends there. The title transcoder and
// the menu encoder both hand their encoder's output over through it.

#include <cstdint>
#include <span>

#include "conversion/dvd/packet_interleaver.h"

namespace arv {

// The multiplexer's video stream id.
inline constexpr uint8_t kMuxVideoStreamId = 0xE0;

struct TMpeg2PictureHeader {
    uint8_t type = 0;  // 1 I, 2 P, 3 B; 0 when the data holds no picture header
    int temporal_reference = 0;
};

// The first picture header in data.
TMpeg2PictureHeader ReadPictureHeader(std::span<const uint8_t> data);

class TMpeg2VideoPackets {
  public:
    // One encoded picture at 90 kHz times, for stream 0. The caller sets the VOB
    // and cell; the data is borrowed until the packet is written.
    TMuxPacket Picture(std::span<const uint8_t> data, int64_t pts, int64_t dts, int64_t duration);
    // The sequence end code after the last picture.
    TMuxPacket SequenceEnd(int64_t time, int64_t duration) const;

    // Decode time of the last key frame, -1 before the first.
    int64_t LastKeyDts() const { return last_key_dts_; }

  private:
    int64_t last_key_dts_ = -1;
};

}  // namespace arv
