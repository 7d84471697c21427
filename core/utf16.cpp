// UTF-8 to UTF-16 and back, for Joliet names and UDF identifiers.

#include "core/utf16.h"

#include "platform/utf8.h"

namespace arv {

using platform::AppendUtf8;
using platform::DecodeUtf8;
using platform::kReplacementCharacter;

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, i);
        // A code point above the 16-bit range is split into a pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD800 | 0x3D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Reverses that split: 0xD83D, 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
            // and the low unit is consumed.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacementCharacter;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string_view Utf16Prefix(std::u16string_view text, size_t maxUnits) {
    if (text.size() <= maxUnits)
        return text;
    size_t n = maxUnits;
    // A high surrogate whose low half would fall beyond maxUnits is dropped too, so the prefix can
    // be one unit shorter than maxUnits.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    return text.substr(0, n);
}

// The caller provides the room; each unit is written high byte first.
void PutUtf16BE(unsigned char* out, std::u16string_view text) {
    for (char16_t c : text) {
        *out++ = static_cast<unsigned char>(c >> 8);
        *out++ = static_cast<unsigned char>(c & 0xFF);
    }
}

// Reads units * 2 bytes, high byte first; units are returned as stored, without any surrogate
// check.
std::u16string GetUtf16BE(const unsigned char* in, size_t units) {
    std::u16string out(units, u'\0');
    for (size_t k = 0; k < units; ++k)
        out[k] = static_cast<char16_t>((in[2 * k] << 8) | in[2 * k + 1]);
    return out;
}

}  // namespace arv
