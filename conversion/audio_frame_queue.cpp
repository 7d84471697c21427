// Interleaved 16-bit audio handed out as an audio encoder's frames.

#include "conversion/audio_frame_queue.h"

#include <algorithm>
#include <new>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

// Any format other than S16 is handled as planar float, and a frame length below 1 becomes 1.
TAudioFrameQueue::TAudioFrameQueue(const AVChannelLayout& layout, int sampleRate,
                                   AVSampleFormat format, int frameSamples)
    : channels_(layout.nb_channels),
      sample_rate_(sampleRate),
      format_(format == AV_SAMPLE_FMT_S16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP),
      frame_samples_(std::max(1, frameSamples)) {
    ffmpeg::RequireFFmpeg();
    // The layout is copied, so the caller's may go away; channels_ already came from it.
    if (Av().av_channel_layout_copy(&layout_, &layout) < 0)
        throw EOutOfMemory();
    fifo_ = Av().av_audio_fifo_alloc(format_, channels_, frame_samples_ * 4);
    if (fifo_ == nullptr) {
        // The destructor does not run when the constructor throws, so the copied layout is
        // released here.
        Av().av_channel_layout_uninit(&layout_);
        throw EOutOfMemory();
    }
}

TAudioFrameQueue::~TAudioFrameQueue() {
    Av().av_audio_fifo_free(fifo_);
    Av().av_channel_layout_uninit(&layout_);
}

void TAudioFrameQueue::Push(std::span<const int16_t> interleaved, int count) {
    count = std::min<int>(count, static_cast<int>(interleaved.size() / channels_));
    if (count <= 0)
        return;
    // Interleaved 16-bit input already matches an S16 FIFO, so it is written as its single plane
    // without conversion; the const_cast only fits FFmpeg's non-const pointer type.
    if (format_ == AV_SAMPLE_FMT_S16) {
        void* data = const_cast<int16_t*>(interleaved.data());
        if (Av().av_audio_fifo_write(fifo_, &data, count) < count)
            throw EOutOfMemory();
        return;
    }
    // For planar float each channel is split out and scaled, -32768 to -1.0 and 32767 just under
    // 1.0.
    std::vector<std::vector<float>> planes(channels_, std::vector<float>(count));
    std::vector<void*> pointers(channels_);
    for (int c = 0; c < channels_; ++c) {
        for (int i = 0; i < count; ++i)
            planes[c][i] = interleaved[static_cast<size_t>(i) * channels_ + c] / 32768.0f;
        pointers[c] = planes[c].data();
    }
    if (Av().av_audio_fifo_write(fifo_, pointers.data(), count) < count)
        throw EOutOfMemory();
}

int TAudioFrameQueue::Available() const {
    return Av().av_audio_fifo_size(fifo_);
}

// Each frame gets its own copy of the layout, released by the next av_frame_unref. The frame is
// silenced to its full length before the read, so a short last read ends in silence, and pts steps
// by a whole frame. Failures throw, so it returns true whenever it returns.
bool TAudioFrameQueue::Take(AVFrame& frame, int samples) {
    Av().av_frame_unref(&frame);
    frame.format = format_;
    frame.nb_samples = frame_samples_;
    frame.sample_rate = sample_rate_;
    if (Av().av_channel_layout_copy(&frame.ch_layout, &layout_) < 0 ||
        Av().av_frame_get_buffer(&frame, 0) < 0)
        throw EOutOfMemory();
    Av().av_samples_set_silence(frame.extended_data, 0, frame_samples_, channels_, format_);
    Av().av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame.extended_data), samples);
    frame.pts = next_pts_;
    next_pts_ += frame_samples_;
    return true;
}

// With 1152-sample frames, e.g., 1000 waiting samples give false.
bool TAudioFrameQueue::Pop(AVFrame& frame) {
    if (Available() < frame_samples_)
        return false;
    return Take(frame, frame_samples_);
}

// One frame at most: with 1536-sample frames 1000 remaining samples give one frame with 536
// silent; when more than a frame remains, the rest stays for another call.
bool TAudioFrameQueue::PopLast(AVFrame& frame) {
    int rest = Available();
    if (rest == 0)
        return false;
    return Take(frame, std::min(rest, frame_samples_));
}

}  // namespace arv
