#pragma once
// The preview's renderer: asks its picture source for a sample at the
// source's frame rate and paints it, scaled to the widget with the source's
// aspect ratio (black bars around).

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "conversion/preview_source.h"

namespace arv::app {

class TPreviewWidget : public QWidget {
  public:
    explicit TPreviewWidget(TArvPushPinPreview& source, QWidget* parent = nullptr);

    // Starts or stops the sample timer (the frame count restarts).
    void Start();
    void Stop();
    bool Running() const { return timer_.isActive(); }
    // Takes one sample now, as the timer does.
    void FetchSample();
    // The last sample as a picture of the source's size.
    const QImage& Picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TArvPushPinPreview& source_;
    QTimer timer_;
    QImage picture_;
    int aspect_x_ = 4;
    int aspect_y_ = 3;
};

}  // namespace arv::app
