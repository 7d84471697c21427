#pragma once
// The style editor's preview, drawn by the subtitle renderer the disc uses:
// the sample text is rendered with the style rescaled to the PAL frame, then
// the background picture and the rendered map are each stretched into the
// largest centred 4:3 (or 16:9) rectangle of the composite.

#include <filesystem>
#include <string>
#include <vector>

#include "core/dvd_palette.h"
#include "platform/bitmap32.h"
#include "subtitles/subtitle_map32.h"

namespace arv::app {

class TStylePreview {
  public:
    static constexpr int kFrameWidth = 720;
    static constexpr int kFrameHeight = 572;
    static constexpr TColor32 kBackgroundFill = Color32(0xC0, 0xDC, 0xC0);
    static constexpr TColor32 kCompositeFill = Color32(0, 0, 0);

    TStylePreview();

    // Takes a copy of the style, rescaled to the frame.
    void SetStyle(const TTypeSettingEntry& style);
    const TTypeSettingEntry& Style() const { return style_; }
    // The sample text; its lines are the subtitle's lines.
    void SetText(const std::string& text);
    const std::string& Text() const { return text_; }
    void SetWidescreen(bool on) { widescreen_ = on; }
    bool Widescreen() const { return widescreen_; }

    // A picture that cannot be read puts back the plain background; false then.
    [[nodiscard]] bool LoadBackground(const std::filesystem::path& file);
    const TBitmap32& Background() const { return background_; }

    // Renders the text and draws the composite of that size.
    TBitmap32 Compose(int width, int height);
    // The map of the last Compose.
    const TSubtitleMap32& Map() const { return map_; }

    // The largest centred rectangle of the aspect inside width x height.
    static TRect PictureRect(int width, int height, bool widescreen);

  private:
    TTypeSettingEntry style_;
    TDVDPalette palette_;  // scratch: the preview has no title palette
    TSubtitleMap32 map_;
    TBitmap32 background_;
    std::string text_;
    bool widescreen_ = false;
};

// The edit box's text as subtitle lines, split as a subtitle file's are.
std::vector<std::string> SampleLines(const std::string& text);

}  // namespace arv::app
