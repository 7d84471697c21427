#pragma once
// Names made from other names (lock files, work folders) must fit the file
// system's limit of one name. A name too long is cut and marked with a hash of
// the whole, so that it stays the same from run to run and names alike in
// their first bytes stay apart.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace arv::platform {

// The longest name, in bytes, the file system of folder takes (255 when it
// does not tell).
std::size_t NameLimitOf(const std::filesystem::path& folder);

// FNV-1a, 64 bits: stable across runs and builds.
uint64_t StableHash(std::string_view text);

// text when it has at most limit bytes; else its first bytes, cut where a
// UTF-8 character starts, then "~" and 16 hexadecimal digits of the hash of
// whole, at most limit bytes in all (only the hash when limit leaves no room).
std::string FittedName(std::string_view text, std::string_view whole, std::size_t limit);

}  // namespace arv::platform
