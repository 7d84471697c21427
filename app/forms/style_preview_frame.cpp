// The style editor's preview panel.
#include "app/forms/style_preview_frame.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "app/forms/dialog_parts.h"

namespace arv::app {

// Copies one row at a time through scanLine and Row, Width() words per row, so neither side's row
// layout beyond those words has to match; a bitmap 4 pixels wide copies 16 bytes per row.
QImage ToQImage(const TBitmap32& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(image.scanLine(y), bitmap.Row(y),
                    static_cast<size_t>(bitmap.Width()) * sizeof(TColor32));
    return image;
}

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The picture is drawn unscaled at the control's top-left corner, so callers compose it at the
// control's own size, as UpdatePreview does.
void TPreviewImage::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void TPreviewImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

// Asks the owner for a new composite at the new size; with resized unset, the old picture stays
// and the newly shown area is left unpainted.
void TPreviewImage::resizeEvent(QResizeEvent*) {
    if (resized)
        resized();
}

Tstt_preview_frame::Tstt_preview_frame(QWidget* parent)
    : QWidget(parent),
      image_(new TPreviewImage(this)),
      ed_subtitle_(new QPlainTextEdit(kInitialText, this)),
      ck_widescreen_(new QCheckBox("16/9", this)) {
    setObjectName("stt_preview_frame");
    image_->setObjectName("img_preview");
    ed_subtitle_->setObjectName("ed_subtitle");
    ed_subtitle_->setMaximumHeight(90);
    ck_widescreen_->setObjectName("ck_widescreen");
    auto* background = new QPushButton("...", this);
    background->setObjectName("bt_background");
    background->setMaximumWidth(40);
    // The default picker; tests replace pick_background, and the style editor replaces it with one
    // that takes its title and filter from its text table.
    pick_background = [this] {
        return QFileDialog::getOpenFileName(this, "Background", {},
                                            "Pictures (*.jpg *.jpeg *.png *.bmp)");
    };

    // Every input that changes the picture ends in UpdatePreview: resizing, typing and the 16/9
    // box, which first passes its state to the renderer.
    image_->resized = [this] { UpdatePreview(); };
    connect(ed_subtitle_, &QPlainTextEdit::textChanged, this, [this] { UpdatePreview(); });
    connect(ck_widescreen_, &QCheckBox::toggled, this, [this](bool on) {
        preview_.SetWidescreen(on);
        UpdatePreview();
    });
    connect(background, &QPushButton::clicked, this, [this] { OpenBackground(); });

    auto* options = new QHBoxLayout;
    options->addWidget(ck_widescreen_);
    options->addStretch();
    options->addWidget(NamedLabel(this, "lb_background", "Background"));
    options->addWidget(background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(image_, 1);
    layout->addWidget(ed_subtitle_);
    layout->addLayout(options);
}

void Tstt_preview_frame::SetStyle(const TTypeSettingEntry& style) {
    preview_.SetStyle(style);
    UpdatePreview();
}

void Tstt_preview_frame::SetSampleText(const QString& text) {
    ed_subtitle_->setPlainText(text);  // redraws through textChanged
}

QString Tstt_preview_frame::SampleText() const {
    return ed_subtitle_->toPlainText();
}

// UpdatePreview does nothing while the panel is hidden, so showing it redraws once with everything
// changed in the meantime.
void Tstt_preview_frame::showEvent(QShowEvent*) {
    UpdatePreview();
}

// Composes at the picture control's current size. It is skipped while the panel is hidden, for
// instance when the editor's Preview button has folded the panel away, so no rendering is spent on
// an unseen picture.
void Tstt_preview_frame::UpdatePreview() {
    if (!isVisible())
        return;
    preview_.SetText(ed_subtitle_->toPlainText().toStdString());
    image_->SetPicture(ToQImage(preview_.Compose(image_->width(), image_->height())));
}

// A cancelled picker returns an empty text, which leaves the background as it was and skips the
// redraw.
void Tstt_preview_frame::OpenBackground() {
    const QString file = pick_background();
    if (file.isEmpty())
        return;
    // An unreadable picture puts back the plain background, which is shown.
    (void)preview_.LoadBackground(file.toStdString());
    UpdatePreview();
}

}  // namespace arv::app
