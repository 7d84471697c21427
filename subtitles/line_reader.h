#pragma once
// Subtitle text files as lines. A byte-order mark selects UTF-16 little- or
// big-endian or UTF-8; those files become UTF-8 lines. A file without one is
// 8-bit text in a code page that only the style knows, so its lines keep the
// file's bytes until they are decoded; whether those bytes are well-formed
// UTF-8 is noted, since that is how most such files are written here.
//
// Lines end at CR, LF, CR LF, VT, FF and, in Unicode files, U+2028 and U+2029.
// A break at the very end of the text does not start another line.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace arv {

enum class TTextEncoding : uint8_t { Ansi, Utf8, Utf16LE, Utf16BE };

struct TTextLines {
    std::vector<std::string> Lines;
    TTextEncoding Encoding = TTextEncoding::Ansi;
    // No byte-order mark, and every byte belongs to a well-formed UTF-8
    // sequence (a pure ASCII file included).
    bool BytesAreUtf8 = false;
    // True when the file had a byte-order mark: the lines are UTF-8 text.
    bool IsUnicode() const { return Encoding != TTextEncoding::Ansi; }
};

TTextLines SplitTextLines(std::span<const uint8_t> data);
// Throws EFOpenError when the file cannot be opened, EReadError when it cannot be read.
TTextLines ReadTextLines(const std::filesystem::path& name);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const uint8_t> data, bool big_endian);

}  // namespace arv
