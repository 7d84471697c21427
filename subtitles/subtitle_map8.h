#pragma once
// Draws a text subtitle as 2-bit codes into an 8-bit surface of the style's
// render size: text 3, outline 2, shadow (or opaque box) 1, background 0.
// The text is drawn without antialiasing, so every pixel carries one code.

#include <set>

#include "subtitles/code_surface.h"
#include "subtitles/spu_image.h"
#include "subtitles/subtitle_map.h"

namespace arv {

class TSubtitleMap8 : public TSubtitleMap {
  public:
    TSubtitleMap8(TDVDPalette& palette, const TTypeSettingEntry& style);

    void SetStyle(const TTypeSettingEntry& style) override;
    platform::TextExtent MeasureText(std::string_view text) override;

    int Width() const { return codes_.Width(); }
    int Height() const { return codes_.Height(); }
    // The codes of the last Render.
    const TCodeSurface& Codes() const { return codes_; }
    // Characters drawn so far that no installed font has.
    std::set<char32_t> MissingCharacters() const { return fonts_.MissingCharacters(); }

    // The subpicture rectangle of the codes: x 0, y 2 (a 572-line map in a
    // 576-line frame), style colours for codes 0..3. Its pixels view this map
    // and stay valid until the next Render or SetStyle.
    TSubPRect GetRect() const;

    // The code a colour is drawn with under a style: 0 background, 1 shadow,
    // 2 outline, else 3 (whole 32-bit values compared, in that order).
    static uint8_t ColourCode(const TTypeSettingEntry& style, TSttColor colour);

  protected:
    void Measure() override;
    void WordWrap() override;
    void Draw() override;
    // Called once the codes are complete.
    virtual void Output() {}

  private:
    void ResizeSurface();
    // A context holding the style's font (held inside the frame).
    TDrawContext BaseContext();
    TDrawContext DrawingContext();
    void GrowOutline(int passes, bool full_connexity);
    void CastShadow(int dx, int dy);

    TCodeSurface codes_;
    TCodeSurface before_;  // the codes as they were before the current pass
    platform::FontCache fonts_;
};

}  // namespace arv
