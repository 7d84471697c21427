// Stored fonts and colours in Qt's terms and back.
#include "app/forms/font_colour.h"

namespace arv::app {

// Red is the low byte: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor QColorOfStored(int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The reverse packing, leaving the top byte zero. Each QColor channel is 0 to 255, so the shifted
// bytes never overlap.
int32_t FontColourOf(const QColor& colour) {
    return (colour.blue() << 16) | (colour.green() << 8) | colour.red();
}

QColor QColorOfFont(const TFontDescription& font) {
    return QColorOfStored(font.Color());
}

QFont QFontOf(const TFontDescription& font) {
    QFont qt(QString::fromStdString(font.Name()), font.Size());
    qt.setBold(font.Bold());
    qt.setItalic(font.Italic());
    qt.setUnderline(font.Style() & fsUnderline);
    qt.setStrikeOut(font.Style() & fsStrikeOut);
    return qt;
}

void TakeQFont(const QFont& chosen, TFontDescription& font) {
    font.SetName(chosen.family().toStdString());
    // Qt's pointSize is -1 for a font sized in pixels; in that case the stored size is kept.
    if (chosen.pointSize() > 0)
        font.SetSize(chosen.pointSize());
    // The style is rebuilt from Qt's four flags alone.
    font.SetStyle((chosen.bold() ? fsBold : 0) | (chosen.italic() ? fsItalic : 0) |
                  (chosen.underline() ? fsUnderline : 0) | (chosen.strikeOut() ? fsStrikeOut : 0));
}

}  // namespace arv::app
