#pragma once
// Limits on values read from files: a stored number is taken into its range
// (the nearest bound when outside it) and a stored text is cut to a length
// its users can handle, so that a settings key or a project file with a huge
// or absurd value cannot make the program grow or stall.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/property_descriptor.h"

namespace arv {

// Lengths, in bytes, of the texts programs keep.
inline constexpr size_t kMaxStoredPath = 4096;   // a Linux path
inline constexpr size_t kMaxStoredName = 256;    // a font face, a style, a theme
inline constexpr size_t kMaxStoredTitle = 1024;  // a menu title or entry, a description

// The text cut to at most max_bytes, at the start of a UTF-8 sequence.
inline std::string CutStoredText(std::string text, size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// The descriptor with its integers kept within [min, max].
template <class Owner>
TPropertyDescriptor<Owner> Clamped(TPropertyDescriptor<Owner> d, int64_t min, int64_t max) {
    d.Min = min;
    d.Max = max;
    d.Set = [set = std::move(d.Set), min, max](Owner& o, const TPropertyValue& v) {
        const int64_t* i = std::get_if<int64_t>(&v);
        if (!i)
            return set(o, v);
        return set(o, TPropertyValue(std::clamp(*i, min, max)));
    };
    return d;
}

// The descriptor with its floating-point values kept within [min, max]; a
// value that is no number is taken as min.
template <class Owner>
TPropertyDescriptor<Owner> ClampedFloat(TPropertyDescriptor<Owner> d, double min, double max) {
    d.Set = [set = std::move(d.Set), min, max](Owner& o, const TPropertyValue& v) {
        const double* f = std::get_if<double>(&v);
        if (!f)
            return set(o, v);
        return set(o, TPropertyValue(*f == *f ? std::clamp(*f, min, max) : min));
    };
    return d;
}

// The descriptor with its texts cut to max_bytes.
template <class Owner>
TPropertyDescriptor<Owner> LengthLimited(TPropertyDescriptor<Owner> d, size_t max_bytes) {
    d.Set = [set = std::move(d.Set), max_bytes](Owner& o, const TPropertyValue& v) {
        const std::string* s = std::get_if<std::string>(&v);
        if (!s || s->size() <= max_bytes)
            return set(o, v);
        return set(o, TPropertyValue(CutStoredText(*s, max_bytes)));
    };
    return d;
}

}  // namespace arv
