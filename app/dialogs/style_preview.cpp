// The style editor's preview picture, drawn by the disc's subtitle renderer.
#include "app/dialogs/style_preview.h"

#include <cmath>

#include "platform/debug_output.h"
#include "platform/picture_file.h"
#include "subtitles/line_reader.h"

namespace arv::app {

namespace {

// The 320x256 plain picture used at construction and whenever a background file cannot be read.
TBitmap32 PlainBackground() {
    return TBitmap32(320, 256, TStylePreview::kBackgroundFill);
}

// Draws a blending copy so the caller's bitmap keeps its own draw mode; the whole source is
// stretched into dst.
void StretchBlended(const TBitmap32& source, TBitmap32& target, TRect dst) {
    TBitmap32 layer = source;
    layer.draw_mode = TDrawMode::Blend;
    layer.DrawTo(target, dst, TRect{0, 0, source.Width(), source.Height()});
}

}  // namespace

// style_ and palette_ are declared before map_, so both exist when map_ is built on them; SetStyle
// then rescales the default style to the frame.
TStylePreview::TStylePreview() : map_(palette_, style_), background_(PlainBackground()) {
    SetStyle(style_);
}

void TStylePreview::SetStyle(const TTypeSettingEntry& style) {
    style_ = style;
    style_.Rescale(kFrameWidth, kFrameHeight);
}

void TStylePreview::SetText(const std::string& text) {
    text_ = text;
}

bool TStylePreview::LoadBackground(const std::filesystem::path& file) {
    std::string error;
    // An empty picture counts as a failure, just like an unreadable one.
    if (auto picture = LoadPicture(file, &error); picture && !picture->Empty()) {
        background_ = std::move(*picture);
        return true;
    }
    platform::OutputDebugString("preview background " + file.string() + ": " + error);
    background_ = PlainBackground();
    return false;
}

// Example: 800x600 in 16:9 is narrower than the aspect (7200 < 9600), so the height becomes 450
// and the rect is {0, 75, 800, 525}; a non-positive size gives an empty rect.
TRect TStylePreview::PictureRect(int width, int height, bool widescreen) {
    const double aw = widescreen ? 16 : 4;
    const double ah = widescreen ? 9 : 3;
    if (width <= 0 || height <= 0)
        return {};
    // Narrower than the aspect: full width, centred vertically.
    if (static_cast<double>(width) * ah < static_cast<double>(height) * aw) {
        const int h = static_cast<int>(std::lround(width / aw * ah));
        const int top = (height - h) / 2;
        return {0, top, width, top + h};
    }
    const int w = static_cast<int>(std::lround(height / ah * aw));
    const int left = (width - w) / 2;
    return {left, 0, left + w, height};
}

TBitmap32 TStylePreview::Compose(int width, int height) {
    // The palette is rebuilt on every call from the style's four colours, in text, shadow,
    // outline, background order, before the map renders.
    palette_ = TDVDPalette{};
    palette_.AddColor(style_.CText());
    palette_.AddColor(style_.CShadow());
    palette_.AddColor(style_.COutline());
    palette_.AddColor(style_.CBackground());
    map_.SetStyle(style_);
    map_.SetLines(SampleLines(text_));
    map_.Render();

    // A zero or negative size still renders the map but returns an empty composite.
    TBitmap32 composite(std::max(width, 0), std::max(height, 0), kCompositeFill);
    if (composite.Empty())
        return composite;
    const TRect rect = PictureRect(width, height, widescreen_);
    // The background goes first, then the rendered map is blended over it in the same rectangle.
    StretchBlended(background_, composite, rect);
    StretchBlended(map_.Picture(), composite, rect);
    return composite;
}

std::vector<std::string> SampleLines(const std::string& text) {
    // The text takes the road of a subtitle file's.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return SplitTextLines(std::span(bytes, text.size())).Lines;
}

}  // namespace arv::app
