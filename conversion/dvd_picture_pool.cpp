// Pictures of the DVD frame on buffers used again.

#include "conversion/dvd_picture_pool.h"

#include <mutex>

#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {

// The MPEG-2 encoder takes a picture as it is when its rows are as long as
// those of its own pictures (the frame and 16 columns of border each side, on
// 64-byte rows), and copies it otherwise.
constexpr int kEncoderBorder = 16;
constexpr int kRowAlign = 64;

ffmpeg::FramePtr NewDvdPicture(const TDvdFrame& frame) {
    ffmpeg::FramePtr picture = ffmpeg::NewFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = frame.width + 2 * kEncoderBorder;
    picture->height = frame.height;
    if (Av().av_frame_get_buffer(picture.get(), kRowAlign) < 0)
        return nullptr;
    picture->width = frame.width;
    return picture;
}

}  // namespace

// Where the planes of a picture lie in its one buffer, as FFmpeg laid out the
// first: every picture of the pool has them at the same places.
struct TDvdPicturePool::TLayout {
    std::once_flag made;
    size_t size = 0;
    std::array<ptrdiff_t, 3> offsets{};
    std::array<int, 3> linesizes{};
};

TDvdPicturePool::TDvdPicturePool(const TDvdFrame& frame)
    : frame_(frame), layout_(std::make_unique<TLayout>()) {}

TDvdPicturePool::~TDvdPicturePool() {
    // Buffers still out are freed when their pictures go.
    if (pool_ != nullptr)
        Av().av_buffer_pool_uninit(&pool_);
}

ffmpeg::FramePtr TDvdPicturePool::Take() {
    std::call_once(layout_->made, [this] {
        const ffmpeg::FramePtr first = NewDvdPicture(frame_);
        if (!first || first->buf[0] == nullptr || first->buf[1] != nullptr)
            return;
        for (int i = 0; i < 3; ++i) {
            layout_->offsets[i] = first->data[i] - first->buf[0]->data;
            layout_->linesizes[i] = first->linesize[i];
        }
        layout_->size = first->buf[0]->size;
        pool_ = Av().av_buffer_pool_init(layout_->size, nullptr);
    });
    // A layout FFmpeg does not give in one buffer is allocated each time.
    if (pool_ == nullptr)
        return NewDvdPicture(frame_);
    ffmpeg::FramePtr picture = ffmpeg::NewFrame();
    picture->buf[0] = Av().av_buffer_pool_get(pool_);
    if (picture->buf[0] == nullptr)
        return nullptr;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = frame_.width;
    picture->height = frame_.height;
    for (int i = 0; i < 3; ++i) {
        picture->data[i] = picture->buf[0]->data + layout_->offsets[i];
        picture->linesize[i] = layout_->linesizes[i];
    }
    return picture;
}

}  // namespace arv
