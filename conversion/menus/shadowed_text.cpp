// Text with a soft drop shadow for menu titles and buttons.

#include "conversion/menus/shadowed_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "conversion/menus/bitmap32_gradient.h"
#include "platform/fonts.h"
#include "subtitles/srt_tags.h"

namespace arv {

namespace {

// Draws the text's coverage in colour c onto the layer with its cell's top left at (x, y).
void PaintText(platform::Font& font, TBitmap32& layer, int x, int y, const std::string& text,
               TColor32 c) {
    const int w = layer.Width(), h = layer.Height();
    std::vector<uint8_t> coverage(static_cast<size_t>(w) * h, 0);
    font.DrawText(platform::GrayBitmapView{coverage.data(), w, h, w}, x, y, text, 0, 255);
    for (int row = 0; row < h; ++row) {
        TColor32* out = layer.Row(row);
        const uint8_t* in = coverage.data() + static_cast<size_t>(row) * w;
        // Only pixels the glyphs cover are written, with the colour's alpha scaled by coverage:
        // alpha 255 at coverage 128 gives 128.
        for (int col = 0; col < w; ++col)
            if (in[col])
                out[col] = (c & 0x00FFFFFF) |
                           (TColor32{static_cast<uint8_t>(AlphaOf(c) * in[col] / 255)} << 24);
    }
}

}  // namespace

TShadowedText::TShadowedText() {
    Font.SetSize(16);
}

uint8_t TShadowedText::StrengthenAlpha(uint8_t alpha, float strength) {
    // Strength can push alpha past 255, so the result is clamped: 200 × 1.8 = 360 becomes 255,
    // while 100 × 1.8 gives 180.
    return static_cast<uint8_t>(std::clamp<long>(std::lround(alpha * strength), 0, 255));
}

void TShadowedText::RenderLayers(TBitmap32& shadow, TBitmap32& text, int& text_width) {
    platform::Font font(ToFontRequest(Font, AntiAlias_Level > 0));
    const platform::TextExtent extent = font.MeasureText(Text);
    // The margin leaves room for the text's horizontal offset and the blur's spread: with the
    // defaults, 4 + 2 × 4 = 12.
    const int m = std::abs(XOffset) + Radius * Passes;
    text_width = extent.cx;
    // With the defaults the layers are 34 pixels wider than the text (two margins plus 10) and 24
    // taller.
    const int w = extent.cx + 2 * m + 10, h = extent.cy + 2 * m;
    shadow.SetSize(w, h);
    shadow.Clear(0);
    text.SetSize(w, h);
    text.Clear(0);

    // The shadow sits at the margin and the text is moved by the offsets, so with negative offsets
    // the text lies up and left of its shadow.
    PaintText(font, shadow, m, m, Text, ShadowColor);
    BoxBlur(shadow, Radius, Passes);
    // Blurring spreads and thins the shadow's alpha; strengthening makes it denser again.
    for (TColor32& p : shadow.Bits())
        p = (p & 0x00FFFFFF) | (TColor32{StrengthenAlpha(AlphaOf(p), ShadowStrength)} << 24);

    // The style colour is 0x00BBGGRR.
    const TColor32 colour = Color32(Font.Red(), Font.Green(), Font.Blue());
    PaintText(font, text, m + XOffset, m + YOffset, Text, colour);
    // Merge mode lets both layers blend over the target instead of replacing it.
    shadow.draw_mode = text.draw_mode = TDrawMode::Merge;
}

void TShadowedText::DrawCentered(TBitmap32& target, int x, int y) {
    if (Text.empty())
        return;
    TBitmap32 shadow, text;
    int tw = 0;
    RenderLayers(shadow, text, tw);
    const int left = x - shadow.Width() / 2, top = y - shadow.Height() / 2;
    shadow.DrawTo(target, left, top);
    text.DrawTo(target, left, top);
}

void TShadowedText::DrawLeft(TBitmap32& target, int x, int y, int max_width) {
    if (Text.empty())
        return;
    TBitmap32 shadow, text;
    int tw = 0;
    RenderLayers(shadow, text, tw);
    const int m = std::abs(XOffset) + Radius * Passes;
    const int top = y - shadow.Height() / 2;
    // If the text plus both margins fits, the layers are drawn unscaled. Otherwise they are scaled
    // into a rectangle max_width wide (at least 1) at full height.
    if (tw + 2 * m < max_width) {
        shadow.DrawTo(target, x, top);
        text.DrawTo(target, x, top);
        return;
    }
    const TRect dst{x, top, x + std::max(1, max_width), top + shadow.Height()};
    const TRect src{0, 0, shadow.Width(), shadow.Height()};
    shadow.DrawTo(target, dst, src);
    text.DrawTo(target, dst, src);
}

}  // namespace arv
