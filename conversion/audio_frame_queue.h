#pragma once
// Collects interleaved 16-bit audio and hands it out as the frames an audio
// encoder takes: AC3's planar float frames of 1536 samples per channel by
// default, or interleaved 16-bit frames of another length.

#include <cstdint>
#include <span>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

class TAudioFrameQueue {
  public:
    static constexpr int kFrameSamples = 1536;

    // layout: the encoder's channels; format: AV_SAMPLE_FMT_FLTP or AV_SAMPLE_FMT_S16.
    TAudioFrameQueue(const AVChannelLayout& layout, int sampleRate,
                     AVSampleFormat format = AV_SAMPLE_FMT_FLTP, int frameSamples = kFrameSamples);
    ~TAudioFrameQueue();
    TAudioFrameQueue(const TAudioFrameQueue&) = delete;
    TAudioFrameQueue& operator=(const TAudioFrameQueue&) = delete;

    void Push(std::span<const int16_t> interleaved, int count);
    int Available() const;
    // Fills frame (buffers, format, layout, rate, pts in samples) with the next
    // whole frame; false when fewer than a frame's samples wait.
    bool Pop(AVFrame& frame);
    // At the end: the rest, padded with silence to a whole frame; false when empty.
    bool PopLast(AVFrame& frame);

  private:
    bool Take(AVFrame& frame, int samples);

    AVAudioFifo* fifo_ = nullptr;
    AVChannelLayout layout_{};
    int channels_;
    int sample_rate_;
    AVSampleFormat format_;
    int frame_samples_;
    int64_t next_pts_ = 0;
};

}  // namespace arv
