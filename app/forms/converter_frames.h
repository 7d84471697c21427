#pragma once
// The pictures a running conversion hands to the preview panel. The
// converter raises its picture and format events on its own thread; this
// object takes a copy of a picture into a one-picture slot and asks the
// window thread to show it. While the window has not shown the last one,
// further pictures are dropped, so a busy or slow window never holds the
// conversion up, and the conversion never waits on painting.

#include <QObject>

#include <atomic>
#include <cstdint>

#include "conversion/img_convert.h"

struct AVFrame;

namespace arv {
class AvConverter;
}

namespace arv::app {

class TPreviewPanel;
struct TPreviewFormat;

class TConverterFrames : public QObject {
  public:
    // The panel outlives the runs that feed it.
    explicit TConverterFrames(TPreviewPanel& panel);

    // Binds the converter's format and picture events. Before any run: the
    // events are read by the conversion thread. The converter must have
    // stopped before this object goes.
    void Bind(AvConverter& converter);

    // Conversion thread: the format of the pictures that follow. Both are
    // shown only while the panel knows a conversion runs.
    void VideoFormat(int width, int height, int aspect_x, int aspect_y, int frame_rate);
    // Conversion thread: a planar 4:2:0 picture; copied or dropped at once.
    void Picture(const AVFrame& picture);

    // Pictures are taken only while accepting (the panel can be seen).
    void SetAccepting(bool on) { accepting_.store(on, std::memory_order_relaxed); }
    bool Accepting() const { return accepting_.load(std::memory_order_relaxed); }

    int64_t Shown() const { return shown_.load(std::memory_order_relaxed); }
    int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    void ShowPending();

    TPreviewPanel& panel_;
    std::atomic<bool> accepting_{false};
    // Set by the conversion thread when slot_ holds a picture to show;
    // cleared by the window thread once shown. Whoever the flag names owns
    // slot_, so neither side ever waits for the other.
    std::atomic<bool> pending_{false};
    TYuvFrame slot_;
    std::atomic<int64_t> shown_{0};
    std::atomic<int64_t> dropped_{0};
};

}  // namespace arv::app
