#pragma once
// UTF-8 (our text inside) to UTF-16 and back, for the disc formats that store
// 16-bit characters (Joliet names, UDF identifiers).

#include <string>
#include <string_view>

namespace arv {

// Invalid UTF-8 sequences become U+FFFD; characters above U+FFFF become surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The longest start of text of at most maxUnits units that does not end between the
// two halves of a surrogate pair (a cut name must stay valid UTF-16).
std::u16string_view Utf16Prefix(std::u16string_view text, size_t maxUnits);

// Big-endian 16-bit units (Joliet, UDF 16-bit d-strings): writes text.size() * 2 bytes.
void PutUtf16BE(unsigned char* out, std::u16string_view text);
std::u16string GetUtf16BE(const unsigned char* in, size_t units);

}  // namespace arv
