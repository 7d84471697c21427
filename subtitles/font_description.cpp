#include "subtitles/font_description.h"

#include <cstdlib>

namespace arv {

namespace {
// a * b / c rounded half away from zero (c > 0).
int32_t ScaleRounded(int32_t a, int32_t b, int32_t c) {
    int64_t p = static_cast<int64_t>(a) * b;
    int64_t q = (std::llabs(p) + c / 2) / c;
    return static_cast<int32_t>(p < 0 ? -q : q);
}
}  // namespace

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
        l.push_back(IntegerProperty<F>("Color", std::nullopt, &F::Color, &F::SetColor));
        l.push_back(IntegerProperty<F>("Height", std::nullopt, &F::Height, &F::SetHeight));
        l.push_back(StringProperty<F>("Name", std::nullopt, &F::Name, &F::SetName));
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
