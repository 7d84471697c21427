// The font of a text style, as settings and project files store it.

#include "subtitles/font_description.h"

#include <cstdlib>

#include "core/property_limits.h"

namespace arv {

namespace {
// The largest font height, in pixels or points, that a stored font may ask for.
constexpr int64_t kMaxFontHeight = 1000;

// a * b / c rounded half away from zero (c > 0).
int32_t ScaleRounded(int32_t a, int32_t b, int32_t c) {
    int64_t p = static_cast<int64_t>(a) * b;
    int64_t q = (std::llabs(p) + c / 2) / c;
    return static_cast<int32_t>(p < 0 ? -q : q);
}
}  // namespace

const std::vector<std::pair<int64_t, std::string>>& ColourIdentifiers() {
    // Colours as 0x00BBGGRR.
    static const std::vector<std::pair<int64_t, std::string>> names = {
        {0x000000, "clBlack"}, {0x000080, "clMaroon"},  {0x008000, "clGreen"},
        {0x008080, "clOlive"}, {0x800000, "clNavy"},    {0x800080, "clPurple"},
        {0x808000, "clTeal"},  {0x808080, "clGray"},    {0xC0C0C0, "clSilver"},
        {0x0000FF, "clRed"},   {0x00FF00, "clLime"},    {0x00FFFF, "clYellow"},
        {0xFF0000, "clBlue"},  {0xFF00FF, "clFuchsia"}, {0xFFFF00, "clAqua"},
        {0xFFFFFF, "clWhite"},
    };
    return names;
}

const std::vector<std::pair<int64_t, std::string>>& CharsetIdentifiers() {
    static const std::vector<std::pair<int64_t, std::string>> names = {
        {0, "ANSI_CHARSET"},      {1, "DEFAULT_CHARSET"},    {2, "SYMBOL_CHARSET"},
        {77, "MAC_CHARSET"},      {128, "SHIFTJIS_CHARSET"}, {129, "HANGEUL_CHARSET"},
        {130, "JOHAB_CHARSET"},   {134, "GB2312_CHARSET"},   {136, "CHINESEBIG5_CHARSET"},
        {161, "GREEK_CHARSET"},   {162, "TURKISH_CHARSET"},  {163, "VIETNAMESE_CHARSET"},
        {177, "HEBREW_CHARSET"},  {178, "ARABIC_CHARSET"},   {186, "BALTIC_CHARSET"},
        {204, "RUSSIAN_CHARSET"}, {222, "THAI_CHARSET"},     {238, "EASTEUROPE_CHARSET"},
        {255, "OEM_CHARSET"},
    };
    return names;
}

int32_t TFontDescription::Size() const {
    return -ScaleRounded(height_, 72, kFontPixelsPerInch);
}

void TFontDescription::SetSize(int32_t points) {
    height_ = -ScaleRounded(points, kFontPixelsPerInch, 72);
}

const TPropertyList<TFontDescription>& TFontDescription::Properties() {
    using F = TFontDescription;
    static const TPropertyList<F> list = [] {
        TPropertyList<F> l;
        l.push_back(IntegerProperty<F>("Charset", DEFAULT_CHARSET, &F::Charset, &F::SetCharset));
        l.back().NamedValues = CharsetIdentifiers();
        l.push_back(IntegerProperty<F>("Color", std::nullopt, &F::Color, &F::SetColor));
        l.back().NamedValues = ColourIdentifiers();
        // A stored font is drawn: its height and face name are kept to what
        // can be drawn (a height of 100000 would stall every drawing).
        l.push_back(Clamped(IntegerProperty<F>("Height", std::nullopt, &F::Height, &F::SetHeight),
                            -kMaxFontHeight, kMaxFontHeight));
        l.push_back(LengthLimited(StringProperty<F>("Name", std::nullopt, &F::Name, &F::SetName),
                                  kMaxStoredName));
        l.push_back(OrdinalProperty<F>("Pitch", TPropertyKind::Enumeration,
                                       {"fpDefault", "fpVariable", "fpFixed"},
                                       TFontPitch::fpDefault, &F::Pitch, &F::SetPitch));
        auto size = IntegerProperty<F>("Size", std::nullopt, &F::Size, &F::SetSize);
        size.Stored = false;
        l.push_back(std::move(size));
        l.push_back(OrdinalProperty<F>("Style", TPropertyKind::Set,
                                       {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"},
                                       uint8_t{0}, &F::Style, &F::SetStyle));
        return l;
    }();
    return list;
}

}  // namespace arv
