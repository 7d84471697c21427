// Code-point steps over UTF-8 text.

#include "platform/utf8.h"

namespace arv::platform {

// pos must be below text.size(); the lead byte is read unchecked. On return pos stands at the next
// sequence.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above is not a valid
        // start; one byte is consumed.
        ++pos;
        return kReplacementCharacter;
    }
    // With pos + extra equal to size, the last continuation byte would lie past the end.
    if (pos + extra >= text.size()) {  // truncated sequence
        ++pos;
        return kReplacementCharacter;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the next call starts on the byte that broke the
            // sequence.
            ++pos;
            return kReplacementCharacter;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos += extra + 1;
    // The whole sequence is consumed even when its value is refused: "\xC0\x80" gives c = 0, below
    // min 0x80, so it becomes U+FFFD with pos advanced by 2.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return kReplacementCharacter;
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF have no UTF-8 form, so they are written as U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacementCharacter;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9; U+20AC below gives E2 82 AC.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view text) {
    constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // Malformed bytes decode as U+FFFD too; only its own three bytes are valid.
        if (DecodeUtf8(text, pos) == kReplacementCharacter &&
            text.substr(start, pos - start) != kEncodedReplacement)
            return false;
    }
    return true;
}

std::u32string Utf8ToUtf32(std::string_view text) {
    std::u32string out;
    // A code point never takes fewer than one byte, so the byte count bounds the output size.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(DecodeUtf8(text, pos));
    return out;
}

std::string Utf32ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        AppendUtf8(out, c);
    return out;
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    // Each decode step counts as one code point, a malformed byte as one replacement character.
    for (std::size_t pos = 0; pos < text.size(); ++count)
        DecodeUtf8(text, pos);
    return count;
}

// Converts a count of code points into a byte offset; an index past the end stops at text.size().
std::size_t Utf8Offset(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index && pos < text.size(); ++i)
        DecodeUtf8(text, pos);
    return pos;
}

// Both split at the same code-point boundary, so Left and After always join back into text.
std::string_view Utf8Left(std::string_view text, std::size_t count) {
    return text.substr(0, Utf8Offset(text, count));
}

std::string_view Utf8After(std::string_view text, std::size_t count) {
    return text.substr(Utf8Offset(text, count));
}

}  // namespace arv::platform
