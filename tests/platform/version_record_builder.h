#pragma once
// Builds version records and module files that carry them, for the tests of
// the record reader and of the version information.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/version_record.h"
#include "tests/support/test_support.h"

namespace arv::test {

// A record as the build writes it, in either byte order.
inline std::vector<uint8_t> BuildRecord(
    bool big, const std::vector<std::pair<std::string, std::string>>& strings,
    uint32_t file_ms = 0x00020000, uint32_t file_ls = 0x0000005F) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), "ARVVER1", 8);
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
    };
    put(0);  // size, patched below
    const uint32_t fixed[13] = {platform::kFixedFileInfoSignature,
                                0x10000,
                                file_ms,
                                file_ls,
                                0x00030000,
                                7,
                                0x3F,
                                0,
                                0,
                                2,
                                0,
                                0,
                                0};
    for (uint32_t v : fixed)
        put(v);
    put(1);
    put(0x04B00409);
    for (const auto& [k, v] : strings) {
        out.insert(out.end(), k.begin(), k.end());
        out.push_back(0);
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(0);
    }
    out.push_back(0);
    uint32_t size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<uint8_t>(big ? size >> (24 - 8 * i) : size >> (8 * i));
    return out;
}

// An ELF object of the given objcopy target whose ".arv_version" section holds
// the record; empty path when objcopy fails.
inline std::filesystem::path WriteModuleWithRecord(const std::filesystem::path& dir,
                                                   const std::vector<uint8_t>& record,
                                                   const std::string& target = "elf64-x86-64") {
    auto raw = dir / "record.bin";
    WriteFile(raw, std::string(record.begin(), record.end()));
    auto obj = dir / (target + ".o");
    auto r = Run({"objcopy", "-I", "binary", "-O", target, "--rename-section", ".data=.arv_version",
                  raw.string(), obj.string()});
    return r.exit_code == 0 ? obj : std::filesystem::path();
}

}  // namespace arv::test
