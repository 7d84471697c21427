// Subtitle text files read as lines, by byte-order mark or code page.

#include "subtitles/line_reader.h"

#include <string_view>

#include "core/stream.h"
#include "core/wfile_stream.h"
#include "platform/utf8.h"

namespace arv {

namespace {

// Splits text at the line breaks; `unicode` adds U+2028 and U+2029 (UTF-8).
std::vector<std::string> SplitLines(std::string_view text, bool unicode) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        size_t brk = 0;  // length of the break at i
        // CR followed by LF is one two-byte break, so CR LF ends one line instead of leaving an
        // empty one.
        if (c == '\r')
            brk = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (c == '\n' || c == '\v' || c == '\f')
            brk = 1;
        else if (unicode && c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
            brk = 3;
        if (brk) {
            // The break bytes are left out of the line; two breaks in a row give an empty line.
            lines.emplace_back(text.substr(start, i - start));
            i += brk;
            start = i;
        } else {
            ++i;
        }
    }
    // Text after the last break becomes the final line, while a break at the very end adds none;
    // empty input gives no lines at all.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

std::string Utf16ToUtf8(std::span<const uint8_t> data, bool big_endian) {
    std::string out;
    out.reserve(data.size());
    auto unit = [&](size_t i) -> uint32_t {
        return big_endian ? (uint32_t{data[i]} << 8) | data[i + 1]
                          : (uint32_t{data[i + 1]} << 8) | data[i];
    };
    // An odd trailing byte cannot form a code unit and is dropped.
    size_t n = data.size() & ~size_t{1};
    for (size_t i = 0; i < n; i += 2) {
        uint32_t u = unit(i);
        // A high surrogate is paired only when a whole next unit exists (i + 3 < n); otherwise it
        // falls through as unpaired.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                platform::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low surrogate; the loop step skips the high one.
                i += 2;
                continue;
            }
        }
        platform::AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

TTextLines SplitTextLines(std::span<const uint8_t> data) {
    TTextLines result;
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        result.Encoding = TTextEncoding::Utf16LE;
        // The byte-order mark is cut off with subspan before decoding, so it never reaches the
        // first line.
        result.Lines = SplitLines(Utf16ToUtf8(data.subspan(2), false), true);
    } else if (data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        result.Encoding = TTextEncoding::Utf16BE;
        result.Lines = SplitLines(Utf16ToUtf8(data.subspan(2), true), true);
    } else if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        result.Encoding = TTextEncoding::Utf8;
        auto rest = data.subspan(3);
        result.Lines = SplitLines(
            std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), true);
    } else {
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        // Without a mark the bytes stay undecoded; validity is only recorded for the caller to
        // pick a decoding.
        result.BytesAreUtf8 = platform::IsValidUtf8(text);
        result.Lines = SplitLines(text, false);
    }
    return result;
}

TTextLines ReadTextLines(const std::filesystem::path& name) {
    TWFileStream in(name, fmOpenRead | fmShareDenyWrite);
    int64_t size = in.Size();
    if (size < 0)
        throw EReadError("Stream read error");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // The whole file is read into memory before it is split.
    in.ReadBuffer(data);
    return SplitTextLines(data);
}

}  // namespace arv
