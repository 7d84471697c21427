#pragma once
// Code-point steps over UTF-8 text. Text inside the program is UTF-8; the
// drawing and line-cutting code counts characters, not bytes. Malformed bytes
// count as one character each (U+FFFD), so a damaged subtitle never stalls a loop.

#include <cstddef>
#include <string>
#include <string_view>

namespace arv::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character starting at byte `pos` and moves `pos` past it.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c` (invalid code points become U+FFFD).
void AppendUtf8(std::string& out, char32_t c);

std::u32string Utf8ToUtf32(std::string_view text);
std::string Utf32ToUtf8(std::u32string_view text);

// True when every byte belongs to a well-formed UTF-8 sequence (no overlong
// forms, surrogates or values above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Number of characters in the text.
std::size_t Utf8Length(std::string_view text);

// Byte offset of character `index` (0-based); text.size() when the text is shorter.
std::size_t Utf8Offset(std::string_view text, std::size_t index);

// The first `count` characters, and everything after them.
std::string_view Utf8Left(std::string_view text, std::size_t count);
std::string_view Utf8After(std::string_view text, std::size_t count);

}  // namespace arv::platform
