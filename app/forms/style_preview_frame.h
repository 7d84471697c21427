#pragma once
// The style editor's preview panel: a sample text (editable), a "16/9" box,
// a background picture, and the picture the subtitle renderer draws of the
// text in the shown style, redrawn whenever one of them changes.

#include <QImage>
#include <QWidget>

#include <functional>

#include "app/dialogs/style_preview.h"

class QCheckBox;
class QPlainTextEdit;

namespace arv::app {

// The picture control: shows the composite, asks for a new one when resized.
class TPreviewImage : public QWidget {
  public:
    explicit TPreviewImage(QWidget* parent = nullptr);
    void SetPicture(QImage picture);
    const QImage& Picture() const { return picture_; }
    std::function<void()> resized;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QImage picture_;
};

class Tstt_preview_frame : public QWidget {
  public:
    static constexpr const char* kInitialText = "Multiline subtitle test zone. Type here your text";

    explicit Tstt_preview_frame(QWidget* parent = nullptr);

    // Takes a copy of the style and redraws.
    void SetStyle(const TTypeSettingEntry& style);
    void SetSampleText(const QString& text);
    QString SampleText() const;
    // Redraws (only while the panel is visible).
    void UpdatePreview();

    TStylePreview& Preview() { return preview_; }
    // The picture shown, as drawn.
    const QImage& Picture() const { return image_->Picture(); }
    TPreviewImage& ImageControl() { return *image_; }

    // Chooses a background picture; an empty text when cancelled. Replaced by tests.
    std::function<QString()> pick_background;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OpenBackground();

    TStylePreview preview_;
    TPreviewImage* image_;
    QPlainTextEdit* ed_subtitle_;
    QCheckBox* ck_widescreen_;
};

// The 32-bit picture as a Qt image (the same 0xAARRGGBB words).
QImage ToQImage(const TBitmap32& bitmap);

}  // namespace arv::app
