#pragma once
// The font of a text style, as the settings and project files store it: face,
// height (negative: character pixels; positive: cell pixels), size in points at
// a fixed 96 dots per inch, style bits, colour, character set and pitch. It only
// describes a font; fontconfig and FreeType find and draw the face.

#include <cstdint>
#include <string>

#include "core/property_descriptor.h"

namespace arv {

// Style bits (bit n = element n of the stored set).
enum TFontStyleBits : uint8_t {
    fsBold = 1u << 0,
    fsItalic = 1u << 1,
    fsUnderline = 1u << 2,
    fsStrikeOut = 1u << 3,
};

enum class TFontPitch : uint8_t { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

inline constexpr int kFontPixelsPerInch = 96;
inline constexpr uint8_t DEFAULT_CHARSET = 1;

// The names files give to well-known colours and to the character sets.
const std::vector<std::pair<int64_t, std::string>>& ColourIdentifiers();
const std::vector<std::pair<int64_t, std::string>>& CharsetIdentifiers();

class TFontDescription {
  public:
    uint8_t Charset() const { return charset_; }
    void SetCharset(uint8_t v) { charset_ = v; }
    // Windows colour order: 0x00BBGGRR.
    int32_t Color() const { return color_; }
    void SetColor(int32_t v) { color_ = v; }
    int32_t Height() const { return height_; }
    void SetHeight(int32_t v) { height_ = v; }
    const std::string& Name() const { return name_; }
    void SetName(std::string v) { name_ = std::move(v); }
    TFontPitch Pitch() const { return pitch_; }
    void SetPitch(TFontPitch v) { pitch_ = v; }
    // Points, derived from the height at 96 dpi (rounded half away from zero).
    int32_t Size() const;
    void SetSize(int32_t points);
    uint8_t Style() const { return style_; }
    void SetStyle(uint8_t bits) { style_ = bits & 0x0F; }

    bool Bold() const { return style_ & fsBold; }
    bool Italic() const { return style_ & fsItalic; }
    uint8_t Red() const { return static_cast<uint8_t>(color_); }
    uint8_t Green() const { return static_cast<uint8_t>(color_ >> 8); }
    uint8_t Blue() const { return static_cast<uint8_t>(color_ >> 16); }

    bool operator==(const TFontDescription&) const = default;

    // Charset, Color, Height, Name, Pitch, Size (not stored: Height carries it), Style.
    static const TPropertyList<TFontDescription>& Properties();

  private:
    uint8_t charset_ = DEFAULT_CHARSET;
    int32_t color_ = 0;
    int32_t height_ = -11;
    std::string name_ = "Tahoma";
    TFontPitch pitch_ = TFontPitch::fpDefault;
    uint8_t style_ = 0;
};

}  // namespace arv
