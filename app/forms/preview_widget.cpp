// The preview's renderer: samples from its picture source, scaled with black bars.
#include "app/forms/preview_widget.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <span>

namespace arv::app {

TPreviewWidget::TPreviewWidget(TArvPushPinPreview& source, QWidget* parent)
    : QWidget(parent), source_(source) {
    setObjectName("VideoWindow");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
    connect(&timer_, &QTimer::timeout, this, [this] { FetchSample(); });
}

// The interval is 1000 / rate ms with at least 1 ms: 30 fps gives 33 ms, 5 fps 200 ms, and a rate
// of 0 counts as 1.
void TPreviewWidget::Start() {
    source_.Restart();
    const int rate = std::max(1, source_.GetFrameRate());
    timer_.start(std::max(1, 1000 / rate));
}

void TPreviewWidget::Stop() {
    timer_.stop();
}

// picture_ is reallocated only when the size changes; the source writes straight into its bytes. A
// positive bitmap_height marks rows stored bottom-up, which are mirrored. An aspect of 0 falls
// back to the picture's own size.
void TPreviewWidget::FetchSample() {
    TPreviewMediaType type;
    if (source_.MediaType(type) != TPreviewResult::Ok)
        return;
    const int height = std::abs(type.bitmap_height);
    if (picture_.width() != type.width || picture_.height() != height)
        picture_ = QImage(type.width, height, QImage::Format_RGB32);
    // 0xAARRGGBB words, rows of width x 4 bytes: Qt's RGB32 exactly.
    std::span<uint8_t> sample(picture_.bits(), static_cast<size_t>(picture_.sizeInBytes()));
    TPreviewSampleTimes times;
    if (source_.FillSample(sample, times) != TPreviewResult::Ok)
        return;
    if (type.bitmap_height > 0)  // a bottom-up picture
        picture_.mirror(false, true);
    aspect_x_ = type.aspect_x > 0 ? type.aspect_x : type.width;
    aspect_y_ = type.aspect_y > 0 ? type.aspect_y : height;
    update();
}

void TPreviewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull())
        return;
    // The aspect scaled into the widget and centred: 16:9 in 640 x 480 gives 640 x 360, with bars
    // of 60 above and below.
    QSize shown(aspect_x_ * 1000, aspect_y_ * 1000);
    shown.scale(size(), Qt::KeepAspectRatio);
    const QRect target((width() - shown.width()) / 2, (height() - shown.height()) / 2,
                       shown.width(), shown.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}

}  // namespace arv::app
