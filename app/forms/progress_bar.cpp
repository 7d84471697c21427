// A painted progress bar.
#include "app/forms/progress_bar.h"

#include <QPainter>

#include <algorithm>

namespace arv::app {

namespace {

// Adds steps to each channel, clamped to 0..255; (250, 10, 100) shifted by 32 gives (255, 42,
// 132). The result is opaque.
QColor Shifted(const QColor& c, int steps) {
    return QColor(std::clamp(c.red() + steps, 0, 255), std::clamp(c.green() + steps, 0, 255),
                  std::clamp(c.blue() + steps, 0, 255));
}

}  // namespace

TG32_ProgressBar::TG32_ProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName("Pb");
    resize(150, 16);
    setMinimumHeight(16);
    bar_color_ = palette().color(QPalette::Highlight);
    back_color_ = palette().color(QPalette::Dark);  // the button shadow
}

// Repaints only when the value changes.
void TG32_ProgressBar::Set(int& field, int value) {
    if (field == value)
        return;
    field = value;
    update();
}

void TG32_ProgressBar::SetFramed(bool framed) {
    framed_ = framed;
    update();
}
void TG32_ProgressBar::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}
void TG32_ProgressBar::SetBarColor(const QColor& color) {
    bar_color_ = color;
    update();
}
void TG32_ProgressBar::SetBackColor(const QColor& color) {
    back_color_ = color;
    update();
}

// Returns 0 unless min < position, min < max and the width is positive. Otherwise the bar is
// proportional, computed in 64 bits and capped at the width: min 0, max 200, position 50 and width
// 148 give 37; a position past max gives 148.
int TG32_ProgressBar::BarWidth(int min, int max, int position, int inner_width) {
    if (!(min < position && min < max) || inner_width <= 0)
        return 0;
    const int64_t width = static_cast<int64_t>(position - min) * inner_width / (max - min);
    return static_cast<int>(std::min<int64_t>(width, inner_width));
}

void TG32_ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect inner = rect();
    const QColor frame = palette().color(QPalette::WindowText);
    // A frame takes one pixel from each side of the inner area.
    if (framed_) {
        p.setPen(frame);
        p.drawRect(inner.adjusted(0, 0, -1, -1));
        inner.adjust(1, 1, -1, -1);
    }
    p.fillRect(inner, back_color_);
    // Darker top and left edges give a sunken look; unframed, lighter bottom and right edges
    // complete it.
    p.setPen(Shifted(back_color_, -32));
    p.drawLine(inner.topLeft(), inner.topRight());
    p.drawLine(inner.topLeft(), inner.bottomLeft());
    if (!framed_) {
        p.setPen(Shifted(back_color_, 64));
        p.drawLine(inner.bottomLeft(), inner.bottomRight());
        p.drawLine(inner.topRight(), inner.bottomRight());
    }

    const int bar = BarWidth(min_, max_, position_, inner.width());
    if (bar > 0) {
        const QRect filled(inner.left(), inner.top(), bar, inner.height());
        const int middle = filled.height() / 2;
        for (int row = 0; row < filled.height(); ++row) {
            // Rows above the middle are lighter, rows below darker: at height 14 and contrast 64,
            // row 0 shifts by 64 x 7 / 14 = 32 and row 13 by -27.
            const int shift =
                contrast_ == 0 ? 0 : contrast_ * (middle - row) / std::max(1, filled.height());
            p.setPen(Shifted(bar_color_, shift));
            p.drawLine(filled.left(), filled.top() + row, filled.right(), filled.top() + row);
        }
        p.setPen(Shifted(bar_color_, 32));  // raised edge
        p.drawLine(filled.topLeft(), filled.topRight());
        p.drawLine(filled.topLeft(), filled.bottomLeft());
        if (framed_) {
            p.setPen(frame);
            p.drawLine(filled.topRight(), filled.bottomRight());
        }
    }
    if (!caption_.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        // The caption is centred on the whole widget, frame included.
        p.drawText(rect(), Qt::AlignCenter, caption_);
    }
}

}  // namespace arv::app
