#pragma once
// A painted progress bar: a framed, shaded background, a bar in a vertical
// gradient of its colour and a caption centred over it.

#include <QColor>
#include <QString>
#include <QWidget>

namespace arv::app {

class TG32_ProgressBar : public QWidget {
  public:
    explicit TG32_ProgressBar(QWidget* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int value) { Set(min_, value); }
    void SetMax(int value) { Set(max_, value); }
    void SetPosition(int value) { Set(position_, value); }
    void SetContrast(int value) { Set(contrast_, value); }
    void SetFramed(bool framed);
    void SetCaption(const QString& caption);
    void SetBarColor(const QColor& color);
    void SetBackColor(const QColor& color);

    // Width in pixels of the bar inside an inner area of that width.
    static int BarWidth(int min, int max, int position, int inner_width);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Set(int& field, int value);

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int contrast_ = 64;
    bool framed_ = true;
    QString caption_;
    QColor bar_color_;
    QColor back_color_;
};

}  // namespace arv::app
