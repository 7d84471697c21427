// The subtitle style editor's control values, from a style and back into it.
#include "app/dialogs/style_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/debug_output.h"
#include "platform/fonts.h"
#include "subtitles/srt_tags.h"

namespace arv::app {

namespace {

// The size combo's items, smallest first, handed out unchanged by FontSizeItems.
constexpr std::array<int, 17> kFontSizes = {6,  7,  8,  9,  10, 11, 12, 14, 16,
                                            18, 20, 22, 24, 26, 28, 36, 72};

// One caption per wrap style, in E_Wrap_Style order, so a list index is the style's value;
// WriteControls casts the index straight to the enum.
constexpr std::array<const char*, 4> kWrapStyles = {
    "Evenly:\\N and \\n space, Target globally equal line length",
    "Top wider :\\N and \\n space, Target decreasing line length",
    "EOL word wrap :\\N new line, \\n space, Target larger line length",
    "NO word wrap :\\N and \\n break, No line length target",
};

// Captions and values are parallel: button i is captioned kAlignCaptions[i] and stands for
// kAlignValues[i], row by row from the top left, so both arrays must keep the same order.
constexpr std::array<const char*, 9> kAlignCaptions = {"TL", "TC", "TR", "CL", "CC",
                                                       "CR", "BL", "BC", "BR"};
constexpr std::array<E_Subtitle_Align, 9> kAlignValues = {
    STTA_TOPLEFT,      STTA_TOPCENTER,   STTA_TOPRIGHT,      STTA_MIDDLE_LEFT, STTA_MIDDLE_CENTER,
    STTA_MIDDLE_RIGHT, STTA_BOTTOM_LEFT, STTA_BOTTOM_CENTER, STTA_BOTTOM_RIGHT};

// Leading and trailing blanks do not stop a number from reading.
std::optional<long long> ReadInteger(std::string_view text) {
    // Spaces and tabs are trimmed, then one '+' is dropped because std::from_chars does not accept
    // it; a '-' stays and reads as a negative number.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    // The whole rest must be consumed, so " +12 " reads 12 while "12px", "" or a value too large
    // for long long give nullopt.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Clamps into the 16-bit range the style's setters take: -5 becomes 0 and 70000 becomes 65535.
uint16_t ToU16(int value) {
    return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

uint32_t RgbOf(TSttColor colour) {
    return SttRgb(colour);
}

// Splits 0x00RRGGBB into its bytes and adds the contrast as the transparency byte, clamped to
// 0..255; 0x00FF8000 with contrast 300 gives red 255, green 128, blue 0 and transparency 255.
TSttColor ColourOf(uint32_t rgb, int contrast) {
    return MakeSttColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                        static_cast<uint8_t>(rgb),
                        static_cast<uint8_t>(std::clamp(contrast, 0, 255)));
}

}  // namespace

std::span<const int> FontSizeItems() {
    return kFontSizes;
}

std::span<const char* const> WrapStyleItems() {
    return kWrapStyles;
}

std::span<const char* const> AlignButtonCaptions() {
    return kAlignCaptions;
}

// Any index outside 0..8, including -1 for no checked button, falls back to bottom centre.
E_Subtitle_Align AlignOfButton(int button) {
    if (button < 0 || button >= static_cast<int>(kAlignValues.size()))
        return STTA_BOTTOM_CENTER;
    return kAlignValues[static_cast<size_t>(button)];
}

// The inverse of AlignOfButton for the nine listed values; an alignment not in the table gives -1,
// so no button is checked.
int ButtonOfAlign(E_Subtitle_Align align) {
    auto it = std::find(kAlignValues.begin(), kAlignValues.end(), align);
    return it == kAlignValues.end() ? -1 : static_cast<int>(it - kAlignValues.begin());
}

// Zero, negative, unreadable and above-65535 sizes all fall back to 24, so "0" and "70000" both
// give 24.
int ReadFontSize(std::string_view text) {
    auto value = ReadInteger(text);
    if (!value || *value <= 0 || *value > 0xFFFF)
        return 24;
    return static_cast<int>(*value);
}

// Out-of-range numbers are clamped rather than refused: "1500" gives 999 and "-4" gives 0.
int ReadLineLength(std::string_view text) {
    auto value = ReadInteger(text);
    if (!value)
        return 0;
    return static_cast<int>(std::clamp<long long>(*value, 0, 999));
}

std::string ShowLineLength(int value, std::string_view auto_text) {
    return value == 0 ? std::string(auto_text) : std::to_string(value);
}

TStyleControls ControlsOfStyle(const TTypeSettingEntry& style) {
    TStyleControls c;
    const TFontDescription& font = style.Font();
    c.font_name = font.Name();
    c.font_size = std::to_string(font.Size());
    c.bold = font.Style() & fsBold;
    c.italic = font.Style() & fsItalic;
    c.underline = font.Style() & fsUnderline;
    c.strike_out = font.Style() & fsStrikeOut;
    c.code_page.reset();  // the window matches it against its list
    const std::array<TSttColor, 4> colours = {style.CText(), style.COutline(), style.CShadow(),
                                              style.CBackground()};
    // The loop order matches TStyleColourIndex, so colours[kColourOutline] holds the outline; each
    // colour yields its RGB and its transparency separately.
    for (size_t i = 0; i < colours.size(); ++i) {
        c.colours[i] = RgbOf(colours[i]);
        c.contrasts[i] = SttTransparency(colours[i]);
    }
    // WS_BOTTOM_WIDER has no list item and shows as -1; every other wrap style shows as its own
    // value, which is its item index.
    c.wrap_style = style.WrapStyle() == WS_BOTTOM_WIDER ? -1 : static_cast<int>(style.WrapStyle());
    c.line_length = std::to_string(style.LineBreak());
    c.spacing = style.Spacing();
    c.left = style.LeftMargin();
    c.right = style.RightMargin();
    c.vertical = style.VertMargin();
    c.outline_size = style.OutlineSize();
    c.full_connexity = style.FullConnexity();
    c.align = ButtonOfAlign(style.Align());
    c.shadow_align = ButtonOfAlign(style.ShadowAlign());
    c.shadow_offset = style.ShadowOffset();
    c.opaque_box = style.OpaqueBox();
    c.x_scale = style.ScaleX();
    c.y_scale = style.ScaleY();
    // The style keeps the angle in tenths of a degree: 125 shows as 12.5.
    c.angle = style.Angle() / 10.0;
    return c;
}

void WriteControls(const TStyleControls& c, TTypeSettingEntry& style) {
    TFontDescription font = style.Font();  // keeps the character set and pitch
    font.SetName(c.font_name);
    // An unreadable size typed into the combo becomes 24 here, not the style's previous size.
    font.SetSize(ReadFontSize(c.font_size));
    font.SetStyle((c.bold ? fsBold : 0) | (c.italic ? fsItalic : 0) |
                  (c.underline ? fsUnderline : 0) | (c.strike_out ? fsStrikeOut : 0));
    // Windows colour order, as the font carries it.
    const uint32_t text = c.colours[kColourText];
    // The red and blue bytes trade places: 0x00FF8000 becomes 0x000080FF.
    font.SetColor(
        static_cast<int32_t>(((text & 0xFF) << 16) | (text & 0xFF00) | ((text >> 16) & 0xFF)));
    style.SetFont(font);
    // With no code page chosen, the style's own code page is left as it was.
    if (c.code_page)
        style.SetCodePage(*c.code_page);
    style.SetCText(ColourOf(c.colours[kColourText], c.contrasts[kColourText]));
    style.SetCOutline(ColourOf(c.colours[kColourOutline], c.contrasts[kColourOutline]));
    style.SetCShadow(ColourOf(c.colours[kColourShadow], c.contrasts[kColourShadow]));
    style.SetCBackground(ColourOf(c.colours[kColourBack], c.contrasts[kColourBack]));
    // No item (-1) is above every wrap style, so the setter keeps the style's.
    style.SetWrapStyle(static_cast<E_Wrap_Style>(static_cast<uint8_t>(c.wrap_style)));
    style.SetLineBreak(static_cast<uint16_t>(ReadLineLength(c.line_length)));
    // Spacing is clamped to a byte, while ToU16 below clamps margins, the outline size, the shadow
    // offset and the scales to 0..65535.
    style.SetSpacing(static_cast<uint8_t>(std::clamp(c.spacing, 0, 255)));
    style.SetLeftMargin(ToU16(c.left));
    style.SetRightMargin(ToU16(c.right));
    style.SetVertMargin(ToU16(c.vertical));
    style.SetOutlineSize(ToU16(c.outline_size));
    style.SetFullConnexity(c.full_connexity);
    style.SetAlign(AlignOfButton(c.align));
    style.SetShadowAlign(AlignOfButton(c.shadow_align));
    style.SetShadowOffset(ToU16(c.shadow_offset));
    style.SetOpaqueBox(c.opaque_box);
    style.SetScaleX(ToU16(c.x_scale));
    style.SetScaleY(ToU16(c.y_scale));
    // Back to tenths, rounded to nearest: 12.34 degrees stores 123 and -0.06 stores -1.
    style.SetAngle(static_cast<int32_t>(std::lround(c.angle * 10)));
}

// Measures "none" in the requested face, size and style and divides 3300 by that width; a width of
// 30 pixels gives 110 characters.
int EstimateCharsPerLine(std::string_view face, int size, bool bold, bool italic) {
    TFontDescription font;
    font.SetName(std::string(face));
    font.SetSize(size);
    font.SetStyle((bold ? fsBold : 0) | (italic ? fsItalic : 0));
    int width = 0;
    try {
        platform::Font drawn(ToFontRequest(font));
        width = drawn.MeasureText("none").cx;
    } catch (const platform::EFontError& e) {
        // No face at all: the estimate falls back to its fixed value.
        platform::OutputDebugString(std::string("line length estimate: ") + e.what());
    }
    // A zero width, whether measured or left by a font that could not be opened, gives 60 and
    // avoids dividing by zero.
    return width == 0 ? 60 : 3300 / width;
}

}  // namespace arv::app
