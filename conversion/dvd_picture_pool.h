#pragma once
// The pictures a title's video is fitted into, at the size the encoder takes.
// A title fits one for every picture it shows; buffers of that size, freshly
// allocated and freed on other threads, leave the allocator holding more the
// longer the title runs. The pool hands out the same few buffers again.

#include <array>
#include <cstdint>
#include <memory>

#include "conversion/ffmpeg/av_base.h"

namespace arv {

struct TDvdFrame {
    int width = 720, height = 576;
    std::array<uint8_t, 3> pad_colour{16, 128, 128};
};

class TDvdPicturePool {
  public:
    explicit TDvdPicturePool(const TDvdFrame& frame);
    ~TDvdPicturePool();
    TDvdPicturePool(const TDvdPicturePool&) = delete;
    TDvdPicturePool& operator=(const TDvdPicturePool&) = delete;

    const TDvdFrame& Frame() const { return frame_; }
    // A picture of the frame (YUV 4:2:0, contents undefined) whose buffer goes
    // back to the pool when its last reference goes; null when none can be
    // had. Safe from any thread; pictures may outlive the pool.
    [[nodiscard]] ffmpeg::FramePtr Take();

  private:
    struct TLayout;
    const TDvdFrame frame_;
    std::unique_ptr<TLayout> layout_;  // learnt from the first picture
    // Null until the first picture, or when its layout is not one buffer.
    AVBufferPool* pool_ = nullptr;
};

}  // namespace arv
