// Interleaved 16-bit audio handed out as the AC3 encoder's frames.

#include "conversion/ac3_frame_queue.h"

#include <algorithm>
#include <new>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

// The FIFO starts with room for four frames, 6144 samples per channel; av_audio_fifo_write
// enlarges it as Push needs.
TAc3FrameQueue::TAc3FrameQueue(int channels, int sampleRate)
    : channels_(channels), sample_rate_(sampleRate) {
    ffmpeg::RequireFFmpeg();
    fifo_ = Av().av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, kFrameSamples * 4);
    if (fifo_ == nullptr)
        throw EOutOfMemory();
}

TAc3FrameQueue::~TAc3FrameQueue() {
    Av().av_audio_fifo_free(fifo_);
}

// count is clamped to the whole sample frames in the span, e.g. 10 values over 2 channels with a
// count of 8 gives 5; zero or less does nothing.
void TAc3FrameQueue::Push(std::span<const int16_t> interleaved, int count) {
    count = std::min<int>(count, static_cast<int>(interleaved.size() / channels_));
    if (count <= 0)
        return;
    std::vector<std::vector<float>> planes(channels_, std::vector<float>(count));
    std::vector<void*> pointers(channels_);
    for (int c = 0; c < channels_; ++c) {
        for (int i = 0; i < count; ++i)
            planes[c][i] = interleaved[static_cast<size_t>(i) * channels_ + c] / 32768.0f;
        pointers[c] = planes[c].data();
    }
    // A short write means the FIFO could not grow.
    if (Av().av_audio_fifo_write(fifo_, pointers.data(), count) < count)
        throw EOutOfMemory();
}

int TAc3FrameQueue::Available() const {
    return Av().av_audio_fifo_size(fifo_);
}

// The frame always holds a full kFrameSamples; it is silenced first and the samples are read over
// its start, so a short read leaves a silent tail. pts counts in samples and steps a whole frame
// each time. Failures throw, so it returns true whenever it returns.
bool TAc3FrameQueue::Take(AVFrame& frame, int samples) {
    Av().av_frame_unref(&frame);
    frame.format = AV_SAMPLE_FMT_FLTP;
    frame.nb_samples = kFrameSamples;
    frame.sample_rate = sample_rate_;
    Av().av_channel_layout_default(&frame.ch_layout, channels_);
    if (Av().av_frame_get_buffer(&frame, 0) < 0)
        throw EOutOfMemory();
    Av().av_samples_set_silence(frame.extended_data, 0, kFrameSamples, channels_,
                                AV_SAMPLE_FMT_FLTP);
    Av().av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame.extended_data), samples);
    frame.pts = next_pts_;
    next_pts_ += kFrameSamples;
    return true;
}

bool TAc3FrameQueue::Pop(AVFrame& frame) {
    if (Available() < kFrameSamples)
        return false;
    return Take(frame, kFrameSamples);
}

// Takes at most one frame: 1000 waiting samples give a 1536-sample frame with 536 silent, while
// 2000 give a full frame and leave 464 for another call.
bool TAc3FrameQueue::PopLast(AVFrame& frame) {
    int rest = Available();
    if (rest == 0)
        return false;
    return Take(frame, std::min(rest, kFrameSamples));
}

}  // namespace arv
