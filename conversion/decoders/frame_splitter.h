#pragma once
// Turns the payloads of one stream's PES packets into whole frames, each with
// the times of the packet its first byte arrived in (a PES time belongs to the
// first access unit that starts in its packet).

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "conversion/ffmpeg/av_parser.h"

namespace arv::decoders {

struct TSplitFrame {
    std::vector<uint8_t> data;
    int64_t pts = INT64_MIN;
    int64_t dts = INT64_MIN;
    int64_t position = -1;  // file position of the packet the frame began in
};

class TFrameSplitter {
  public:
    // Without a parser every payload is one frame.
    explicit TFrameSplitter(std::unique_ptr<ffmpeg::TParser> parser);

    // prefix goes in front of a payload that is a frame of its own (the LPCM
    // audio header the decoder reads from each packet).
    void Feed(std::span<const uint8_t> payload, int64_t pts, int64_t dts, int64_t position,
              std::vector<TSplitFrame>& out, std::span<const uint8_t> prefix = {});
    // The end of the stream: what the parser still holds.
    void Drain(std::vector<TSplitFrame>& out);

  private:
    struct TStamp {
        int64_t offset;  // bytes fed before the packet
        int64_t pts, dts, position;
    };
    void Emit(std::span<const uint8_t> frame, std::vector<TSplitFrame>& out);

    std::unique_ptr<ffmpeg::TParser> parser_;
    int64_t fed_ = 0;
    std::deque<TStamp> stamps_;
    std::vector<uint8_t> padded_;
};

}  // namespace arv::decoders
