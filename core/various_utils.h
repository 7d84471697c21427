#pragma once
// Small routines many parts share: line cutting for subtitle text, disk and
// file sizes, version-text comparison, sizes and durations as text, alignment
// and byte swapping.

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/log_consts.h"
#include "core/unicode_utils.h"

namespace arv {

// No Windows 9x branches here; kept so callers read as before.
inline constexpr bool Win9xFamily = false;

// A set of 8-bit character codes; a character is a break when its low 8 bits
// are in the set.
using TBreakSet = std::bitset<256>;

char LowerCaseAsciiChar(char c);
// Equal when ASCII letters are taken without their case; other bytes compare
// as they are (names on disc, section names, property identifiers).
bool SameAsciiIgnoringCase(std::string_view a, std::string_view b);
// Without blanks and control characters at both ends.
std::string Trim(std::string_view s);

// Cuts the first line off text: the break nearest to position width + 1
// (searching back to the start and forward up to maximum + 1 in turns),
// else a hard cut of width characters followed by "-". Positions count
// characters: UTF-8 text is cut as code points (platform/utf8.h converts). A
// width below 1 cuts one character at least, so a caller that loops until the
// text is empty always ends.
void WrapWideText(std::u16string& text, const TBreakSet& breaks, int width, std::u16string& line,
                  int maximum);
void WrapWideText(std::u32string& text, const TBreakSet& breaks, int width, std::u32string& line,
                  int maximum);
// Cuts the first line off text searching backwards only, from maximum down to
// 2 * target - maximum; else a hard cut at (target + maximum) / 2 (at least one
// character) followed by "-".
void WrapWideTextBack(std::u16string& text, const TBreakSet& breaks, int target,
                      std::u16string& line, int maximum);
void WrapWideTextBack(std::u32string& text, const TBreakSet& breaks, int target,
                      std::u32string& line, int maximum);

// Bytes free for the caller on the file system of path (the nearest existing
// folder of it; the current folder when empty); 0 when it can't be told.
int64_t GetDiskFreeBytes(const std::filesystem::path& path);

// Size of a file on disk; 0 when missing.
inline int64_t GetFileSize64(const std::filesystem::path& name) {
    return WideFileSize(name);
}

// Compares version texts number by number ("2.0.0.95" < "2.0.0.100"); the sign
// of the answer tells the order, 0 when every number agrees.
int32_t CompareNumberedText(std::string_view a, std::string_view b);

// "0    b.", "1.5 Kb.", "1023 Kb.", "12 Gb."...
std::string FormatByteSize(int64_t bytes);
// "0.5 Mb.", "700 Mb."
std::string FormatMegabytes(int64_t bytes);
// A duration (days) as minutes and seconds: "90:05" with separator ':'. Days
// count too: 25 hours give "1500:00".
std::string FormatMinSec(char separator, TDateTime duration);

// (value + alignment - 1) rounded down to the alignment, a power of two.
uint32_t AlignUp(uint32_t value, uint32_t alignment);
int64_t AlignUp64(uint32_t alignment, int64_t value);
// The smallest value; 0 for an empty list.
int64_t MinInt64Of(std::span<const int64_t> values);
uint32_t SwapBytes32(uint32_t value);
// The two low bytes exchanged; bits 16-31 stay.
uint32_t SwapBytes16(uint32_t value);

// The operating system's name, release and machine ("Linux 6.1.0-18-amd64
// x86_64"), for the log's start-up lines.
std::string OsDescription();

// The user's documents folder is platform::DocumentsFolder
// (platform/user_folders.h).
// Opening a document with its program is platform::ShellOpenFile
// (platform/shell.h).

}  // namespace arv
