#pragma once
// The program's own font dialog ("Font"): face, size, the four style boxes,
// the character sets the face offers, a colour with its HTML code, and a
// sample panel. Execute edits a copy of a font and gives it back on OK.

#include <QColor>
#include <QDialog>

#include <functional>
#include <optional>

#include "app/forms/font_colour.h"
#include "core/text_storage.h"
#include "subtitles/font_description.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace arv::app {

class TfrmFont : public QDialog {
  public:
    explicit TfrmFont(QWidget* parent = nullptr);

    // Shows the font, runs modally; on OK the font becomes the edited one.
    bool Execute(TFontDescription& font);

    // The font as edited so far.
    const TFontDescription& WorkingFont() const { return font_; }
    // Shows a font in the controls (Execute does this first).
    void ShowFont(const TFontDescription& font);
    TTextStorage& Texts() { return texts_; }

    // Chooses a colour starting from the given one; nothing when cancelled.
    // Replaced by tests.
    std::function<std::optional<QColor>(const QColor&)> pick_colour;

  private:
    void FillCharsets(int selected);
    void ControlsChanged();
    void SizeLeft();
    void ColourChosen(const QColor& colour);
    void HtmlTyped(const QString& text);
    QString SelectedSample() const;
    void ShowSample(const QString& sample);

    TFontDescription font_;
    TTextStorage texts_;
    bool updating_ = false;
    QColor colour_;

    QComboBox* cb_font_;
    QComboBox* cb_size_;
    QCheckBox* cx_bold_;
    QCheckBox* cx_italic_;
    QCheckBox* cx_underline_;
    QCheckBox* cx_strikeout_;
    QComboBox* cb_charset_;
    QPushButton* colour_button_;
    QLineEdit* ed_html_colour_;
    QLabel* pnl_sample_;
};

// Paints a colour button's face with the colour.
void ShowButtonColour(QPushButton& button, const QColor& colour);

}  // namespace arv::app
