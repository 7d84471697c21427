#pragma once
// Finds a named section in an ELF file (32 or 64 bits, either byte order) by
// reading its section headers. The file is outside input: every offset and
// count is checked against the file before it is used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace arv::platform {

struct ElfSection {
    std::vector<uint8_t> data;
    bool big_endian = false;  // byte order of the file, for numbers inside the data
};

// nullopt when the file cannot be read, is no ELF file, is damaged, has no
// such section (or one without content) or the section is larger than max_size.
std::optional<ElfSection> ReadElfSection(const std::filesystem::path& file, std::string_view name,
                                         size_t max_size = 1 << 20);

}  // namespace arv::platform
