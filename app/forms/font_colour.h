#pragma once
// Stored fonts and colours in Qt's terms and back. Colours are kept as
// $00BBGGRR, the order of the program's settings and font descriptions.

#include <QColor>
#include <QFont>

#include <cstdint>

#include "subtitles/font_description.h"

namespace arv::app {

// A stored colour ($00BBGGRR; the top byte is ignored) as a Qt colour, and back.
QColor QColorOfStored(int32_t bgr);
int32_t FontColourOf(const QColor& colour);
// The font's own colour as a Qt colour.
QColor QColorOfFont(const TFontDescription& font);

// Face, point size (Qt's default size when not positive) and the four styles.
QFont QFontOf(const TFontDescription& font);
// Takes face, size (when Qt knows it in points) and styles from a Qt font;
// colour and character set stay.
void TakeQFont(const QFont& chosen, TFontDescription& font);

}  // namespace arv::app
