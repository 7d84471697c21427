#pragma once
// Text with a soft drop shadow for menu titles and buttons: the text is drawn
// antialiased on a transparent layer over a blurred, strengthened copy of
// itself in the shadow colour.

#include <string>

#include "platform/bitmap32.h"
#include "subtitles/font_description.h"

namespace arv {

class TShadowedText {
  public:
    TShadowedText();

    TFontDescription Font;
    std::string Text;  // UTF-8
    int AntiAlias_Level = 3;
    int Radius = 2;
    int Passes = 4;
    TColor32 ShadowColor = 0xFF000000;
    float ShadowStrength = 1.8f;
    int XOffset = -4;
    int YOffset = -3;

    // Both layers with their centre at (x, y).
    void DrawCentered(TBitmap32& target, int x, int y);
    // The layers' left edge at x, centred on y; a text too wide for max_width is
    // squeezed into it rather than cut.
    void DrawLeft(TBitmap32& target, int x, int y, int max_width);

    // The two layers (shadow, then text) for the current settings.
    void RenderLayers(TBitmap32& shadow, TBitmap32& text, int& text_width);

    // Alpha times strength, rounded and limited to 255.
    static uint8_t StrengthenAlpha(uint8_t alpha, float strength);
};

}  // namespace arv
