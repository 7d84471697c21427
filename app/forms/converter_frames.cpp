// The pictures a running conversion hands to the preview panel.
#include "app/forms/converter_frames.h"

#include <QMetaObject>

#include "app/dialogs/source_preview.h"
#include "app/forms/preview_panel.h"
#include "conversion/av_converter.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv::app {

namespace {

// Only planar 4:2:0 pictures with a positive size and all three planes present are copied. Any
// other picture is counted as dropped in Picture, so the slot never reads a missing plane.
bool IsPlanar420(const AVFrame& picture) {
    return (picture.format == AV_PIX_FMT_YUV420P || picture.format == AV_PIX_FMT_YUVJ420P) &&
           picture.width > 0 && picture.height > 0 && picture.data[0] != nullptr &&
           picture.data[1] != nullptr && picture.data[2] != nullptr;
}

}  // namespace

TConverterFrames::TConverterFrames(TPreviewPanel& panel) : QObject(&panel), panel_(panel) {
    setObjectName("ConverterFrames");
}

void TConverterFrames::Bind(AvConverter& converter) {
    converter.OnVideoFormat = [this](AvConverter&, int w, int h, int a, int b, int rate) {
        VideoFormat(w, h, a, b, rate);
    };
    converter.OnPreviewPicture = [this](AvConverter&, const AVFrame& picture) { Picture(picture); };
}

void TConverterFrames::VideoFormat(int width, int height, int aspect_x, int aspect_y,
                                   int frame_rate) {
    const TPreviewFormat format{width, height, aspect_x, aspect_y, frame_rate};
    // Queued after the pictures of the previous format, before the next ones.
    QMetaObject::invokeMethod(
        this,
        [this, format] {
            // Checked on the window thread when the queued call runs, so a format that arrives
            // after the panel has left conversion is ignored.
            if (panel_.Converting())
                panel_.ShowConverterFormat(format);
        },
        Qt::QueuedConnection);
}

void TConverterFrames::Picture(const AVFrame& picture) {
    // The picture is dropped when the panel isn't accepting, when the window still owns the slot
    // (pending_ set), or when it is not planar 4:2:0. The acquire load pairs with the release
    // store in ShowPending, so the window's use of slot_ is over before this thread writes into it
    // again.
    if (!Accepting() || pending_.load(std::memory_order_acquire) || !IsPlanar420(picture)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The slot is this thread's until pending_ is set.
    if (slot_.Width() != picture.width || slot_.Height() != picture.height)
        slot_.Allocate(picture.width, picture.height);
    // A failed allocation or a copy that returns zero leaves pending_ clear, so the next picture
    // tries again.
    if (slot_.Empty() || slot_.CopyFrom(YuvPictureOf(picture)) == 0) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The release store publishes the copied pixels before the window thread can see the flag.
    // Exactly one queued call follows each time the flag is set.
    pending_.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        this, [this] { ShowPending(); }, Qt::QueuedConnection);
}

void TConverterFrames::ShowPending() {
    if (!pending_.load(std::memory_order_acquire))
        return;
    // A picture that arrives after the run's end would cover the selection's.
    if (panel_.Converting()) {
        panel_.PushFrame(slot_.View());
        shown_.fetch_add(1, std::memory_order_relaxed);
    } else {
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    // Cleared only after PushFrame has taken slot_.View(), so the conversion thread cannot
    // overwrite the picture while it is being pushed.
    pending_.store(false, std::memory_order_release);
}

}  // namespace arv::app
