// Names cut to the file system's limit, marked with a stable hash.
#include "platform/fitted_name.h"

#include <unistd.h>

namespace arv::platform {

namespace {

constexpr std::size_t kCommonNameLimit = 255;
constexpr std::size_t kHashMarkLength = 17;  // "~" and 16 digits

bool ContinuesACharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t NameLimitOf(const std::filesystem::path& folder) {
    // pathconf returns -1 when the limit is unknown or the call fails, so any answer that is not
    // positive falls back to the common limit.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kCommonNameLimit;
}

uint64_t StableHash(std::string_view text) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string FittedName(std::string_view text, std::string_view whole, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // With limit 255, 238 bytes are kept, and "~" plus 16 digits bring the name to 255. With a
    // limit of 17 or less, keep is 0, so no "~" is added and only the digits are written.
    std::size_t keep = limit > kHashMarkLength ? limit - kHashMarkLength : 0;
    // A byte of the form 10xxxxxx continues a UTF-8 sequence. Stepping back past such bytes puts
    // the cut at the start of a character, so the name can come out shorter than limit.
    while (keep > 0 && ContinuesACharacter(text[keep]))
        --keep;
    std::string out(text.substr(0, keep));
    if (keep > 0)
        out += '~';
    // The hash is taken over whole, not text, so names that share their first bytes still differ.
    const uint64_t h = StableHash(whole);
    // The 64 bits are written high nibble first as 16 upper-case hexadecimal digits.
    for (int shift = 60; shift >= 0; shift -= 4)
        out += kHex[(h >> shift) & 0xF];
    return out;
}

}  // namespace arv::platform
