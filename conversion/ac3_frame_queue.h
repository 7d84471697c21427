#pragma once
// Collects interleaved 16-bit audio and hands it out as the frames the AC3
// encoder takes: planar float, 1536 samples per channel.

#include <cstdint>
#include <span>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

class TAc3FrameQueue {
  public:
    static constexpr int kFrameSamples = 1536;

    TAc3FrameQueue(int channels, int sampleRate);
    ~TAc3FrameQueue();
    TAc3FrameQueue(const TAc3FrameQueue&) = delete;
    TAc3FrameQueue& operator=(const TAc3FrameQueue&) = delete;

    void Push(std::span<const int16_t> interleaved, int count);
    int Available() const;
    // Fills frame (buffers, format, layout, rate, pts in samples) with the next
    // whole frame; false when fewer than 1536 samples wait.
    bool Pop(AVFrame& frame);
    // At the end: the rest, padded with silence to a whole frame; false when empty.
    bool PopLast(AVFrame& frame);

  private:
    bool Take(AVFrame& frame, int samples);

    AVAudioFifo* fifo_ = nullptr;
    int channels_;
    int sample_rate_;
    int64_t next_pts_ = 0;
};

}  // namespace arv
