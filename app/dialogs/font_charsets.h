#pragma once
// What the font dialog knows apart from its widgets: the character sets it
// names (with a sample text each), the sets a face offers, and the colour as
// an HTML code.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arv::app {

struct TCharsetInfo {
    const char* name;
    int number;  // the Windows character set number fonts carry
    const char* sample;
};

std::span<const TCharsetInfo> CharsetTable();
// The table's entry of a set number; nullptr for a set it does not name.
const TCharsetInfo* FindCharset(int number);
// The set numbers a face offers, in table order: those whose sample text the
// face (without stand-in faces) can show. The default set is a request, not
// something a face has, and is never offered; the symbol set is offered by
// faces with glyphs in the symbol area of the private use range.
std::vector<int> CharsetsOfFace(std::string_view family);

// "#RRGGBB" of a 0x00RRGGBB colour.
std::string HtmlColour(uint32_t rgb);
// Three pairs of hexadecimal digits, with or without "#": the colour, else nothing.
std::optional<uint32_t> ReadHtmlColour(std::string_view text);

}  // namespace arv::app
