// The preview's picture source.

#include "conversion/preview_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace arv {

// Keeps the latest preview picture under one mutex. Producers set its size, rate and aspect and
// hand it RGB pictures (SetFrame, SetFrameAndDuration) or planar 4:2:0 ones (SetYV12Frame); the
// renderer reads MediaType and calls FillSample for each sample. A planar picture is only copied
// on arrival and marked pending, and FillSample converts it into the RGB buffer. Until SetSize has
// run, the RGB buffer is empty, so RGB pictures are refused and samples come out black.
TArvPushPinPreview::TArvPushPinPreview() = default;

// Uses yuv_height_ because height_ may be negative; at 720 x 576 this is 1,658,880 bytes.
size_t TArvPushPinPreview::ImageSize() const {
    // Sides are bounded by SetSize, so the product cannot overflow.
    return static_cast<size_t>(width_) * static_cast<size_t>(yuv_height_) * 4;
}

TPreviewResult TArvPushPinPreview::CopyRgb(std::span<const uint8_t> rgb) {
    // An empty buffer means SetSize has not run yet; only rgb_.size() bytes are copied, so any
    // longer input is cut.
    if (rgb_.empty())
        return TPreviewResult::OutOfMemory;
    if (rgb.size() < rgb_.size())
        return TPreviewResult::InvalidArgument;
    std::memcpy(rgb_.data(), rgb.data(), rgb_.size());
    return TPreviewResult::Ok;
}

TPreviewResult TArvPushPinPreview::SetFrame(std::span<const uint8_t> rgb) {
    std::lock_guard guard(lock_);
    if (width_ == 0 || height_ == 0)
        return TPreviewResult::Fail;
    const TPreviewResult result = CopyRgb(rgb);
    // Clearing the flag keeps an older pending planar picture from overwriting this newer RGB one
    // at the next FillSample.
    if (result == TPreviewResult::Ok)
        yuv_pending_ = false;
    return result;
}

TPreviewResult TArvPushPinPreview::SetSize(int width, int height) {
    const int w = std::abs(width);
    const int h = std::abs(height);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return TPreviewResult::InvalidArgument;
    std::lock_guard guard(lock_);
    width_ = w;
    // The sign is kept for MediaType, which negates it; the buffers use the absolute value.
    height_ = height;
    yuv_height_ = h;
    // If the planar allocation then fails, the sides and the RGB size are already the new ones.
    rgb_.assign(ImageSize(), 0);
    if (yuv_.Allocate(w, h) == 0)
        return TPreviewResult::OutOfMemory;
    // A pending planar picture of the old size is dropped.
    yuv_pending_ = false;
    return TPreviewResult::Ok;
}

void TArvPushPinPreview::GetSize(int& width, int& height) const {
    std::lock_guard guard(lock_);
    width = width_;
    height = height_;
}

TPreviewResult TArvPushPinPreview::SetFrameRate(int frames_per_second) {
    if (frames_per_second <= 0)
        return TPreviewResult::InvalidArgument;
    std::lock_guard guard(lock_);
    // Integer division: 30 fps gives 333,333 units, and GetFrameRate gives 10,000,000 / 333,333 =
    // 30 back.
    frame_duration_ = kUnitsPerSecond / frames_per_second;
    return TPreviewResult::Ok;
}

int TArvPushPinPreview::GetFrameRate() const {
    std::lock_guard guard(lock_);
    return frame_duration_ > 0 ? static_cast<int>(kUnitsPerSecond / frame_duration_) : 0;
}

void TArvPushPinPreview::SetAspect(int x, int y) {
    std::lock_guard guard(lock_);
    aspect_x_ = x;
    aspect_y_ = y;
}

void TArvPushPinPreview::GetAspect(int& x, int& y) const {
    std::lock_guard guard(lock_);
    x = aspect_x_;
    y = aspect_y_;
}

TPreviewResult TArvPushPinPreview::SetFrameAndDuration(std::span<const uint8_t> rgb,
                                                       int64_t duration) {
    std::lock_guard guard(lock_);
    if (width_ == 0 || height_ == 0)
        return TPreviewResult::Fail;
    const TPreviewResult result = CopyRgb(rgb);
    // The duration is taken even when the copy failed; 0 or less keeps the current one.
    if (duration > 0)
        frame_duration_ = duration;
    return result;
}

void TArvPushPinPreview::SetFrameEvent(std::function<void()> event) {
    std::lock_guard guard(lock_);
    frame_event_ = std::move(event);
}

TPreviewResult TArvPushPinPreview::SetYV12Frame(const TYuvPicture& frame) {
    std::lock_guard guard(lock_);
    if (width_ == 0 || height_ == 0)
        return TPreviewResult::Fail;
    if (yuv_.CopyFrom(frame) == 0)
        return TPreviewResult::Fail;
    yuv_pending_ = true;
    return TPreviewResult::Ok;
}

TPreviewResult TArvPushPinPreview::MediaType(TPreviewMediaType& type) const {
    std::lock_guard guard(lock_);
    if (width_ == 0 || height_ == 0)
        return TPreviewResult::Fail;
    type.width = width_;
    // A positive height becomes negative here, which marks the picture as top-down.
    type.bitmap_height = -height_;
    type.bits = 32;
    type.image_size = ImageSize();
    type.aspect_x = aspect_x_;
    type.aspect_y = aspect_y_;
    type.frame_duration = frame_duration_;
    return TPreviewResult::Ok;
}

void TArvPushPinPreview::Restart() {
    std::lock_guard guard(lock_);
    frame_count_ = 0;
}

TPreviewResult TArvPushPinPreview::FillSample(std::span<uint8_t> sample,
                                              TPreviewSampleTimes& times) {
    // The callback is copied under the lock and called after it is released, so it may call back
    // into this object without deadlocking.
    std::function<void()> event;
    TPreviewResult result = TPreviewResult::Ok;
    {
        std::lock_guard guard(lock_);
        event = frame_event_;
        if (width_ == 0 || height_ == 0)
            return TPreviewResult::Fail;
        if (sample.empty()) {
            // An empty sample still fires the event, but it neither stamps the sample nor advances
            // the count.
            result = TPreviewResult::Pointer;
        } else {
            if (yuv_pending_ && !rgb_.empty()) {
                // Each RGB line is width_ * 4 bytes.
                ConvertYuv420ToArgb({rgb_.data(), width_ * 4}, yuv_.View(), width_, yuv_height_);
                yuv_pending_ = false;
            }
            const size_t n = std::min(ImageSize(), sample.size());
            if (rgb_.empty())
                std::memset(sample.data(), 0, n);
            else
                std::memcpy(sample.data(), rgb_.data(), n);
            // At the default 2,000,000 units, the third sample (count 2) spans 4,000,000 to
            // 6,000,000.
            times.start = frame_count_ * frame_duration_;
            times.end = times.start + frame_duration_;
            times.sync_point = true;
            ++frame_count_;
        }
    }
    if (event)
        event();
    return result;
}

}  // namespace arv
