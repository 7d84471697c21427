#pragma once
// The preview's picture source: the converter (or the window) hands it
// pictures, RGB or planar 4:2:0, and the preview's renderer asks it for a
// sample at a fixed frame rate. The latest picture wins; the colour
// conversion runs on the renderer's side, so a slow renderer costs the
// producer one copy at most.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "conversion/img_convert.h"

namespace arv {

enum class TPreviewResult : uint8_t { Ok, Fail, OutOfMemory, Pointer, InvalidArgument };

// What the source offers: top-down 32-bit RGB when the height is positive.
struct TPreviewMediaType {
    int width = 0;
    int bitmap_height = 0;  // minus the source's height
    int bits = 32;
    size_t image_size = 0;
    int aspect_x = 0;  // travel as pixels per metre
    int aspect_y = 0;
    int64_t frame_duration = 0;  // 100-ns units
};

struct TPreviewSampleTimes {
    int64_t start = 0;  // 100-ns units
    int64_t end = 0;
    bool sync_point = false;
};

class TArvPushPinPreview {
  public:
    static constexpr int64_t kUnitsPerSecond = 10'000'000;
    static constexpr int kMaxSide = 16384;

    TArvPushPinPreview();

    // Control operations.
    TPreviewResult SetFrame(std::span<const uint8_t> rgb);
    // A negative height asks for a bottom-up picture; the planar frame uses
    // its absolute value. Sides outside 1..16384 are refused.
    TPreviewResult SetSize(int width, int height);
    void GetSize(int& width, int& height) const;
    // 0 frames per second is refused and keeps the rate.
    TPreviewResult SetFrameRate(int frames_per_second);
    int GetFrameRate() const;
    void SetAspect(int x, int y);
    void GetAspect(int& x, int& y) const;
    TPreviewResult SetFrameAndDuration(std::span<const uint8_t> rgb, int64_t duration);
    // Called after each delivered sample; empty to stop.
    void SetFrameEvent(std::function<void()> event);
    // Copies a planar picture; converted when the next sample is filled.
    TPreviewResult SetYV12Frame(const TYuvPicture& frame);

    // Renderer side.
    TPreviewResult MediaType(TPreviewMediaType& type) const;
    // Fills one sample with the latest picture (black before any) and stamps
    // it; the frame count restarts with Restart.
    TPreviewResult FillSample(std::span<uint8_t> sample, TPreviewSampleTimes& times);
    void Restart();

  private:
    TPreviewResult CopyRgb(std::span<const uint8_t> rgb);
    size_t ImageSize() const;

    mutable std::mutex lock_;
    int64_t frame_count_ = 0;
    int64_t frame_duration_ = 2'000'000;  // 5 frames per second
    std::vector<uint8_t> rgb_;
    int aspect_x_ = 4;
    int aspect_y_ = 3;
    int width_ = 720;
    int height_ = 576;
    int yuv_height_ = 576;
    TYuvFrame yuv_;
    bool yuv_pending_ = false;
    std::function<void()> frame_event_;
};

}  // namespace arv
