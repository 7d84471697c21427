#pragma once
// The version record that every program and library of ours carries in its
// ".arv_version" section (written by cmake/ArvVersionRecord.cmake): fixed file
// information as on Windows, translations and a string table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arv::platform {

inline constexpr std::string_view kVersionSection = ".arv_version";
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

struct FixedFileInfo {
    uint32_t signature = 0;
    uint32_t struc_version = 0;
    uint32_t file_version_ms = 0;
    uint32_t file_version_ls = 0;
    uint32_t product_version_ms = 0;
    uint32_t product_version_ls = 0;
    uint32_t file_flags_mask = 0;
    uint32_t file_flags = 0;
    uint32_t file_os = 0;
    uint32_t file_type = 0;  // 1 program, 2 library
    uint32_t file_subtype = 0;
    uint32_t file_date_ms = 0;
    uint32_t file_date_ls = 0;
};

struct VersionRecord {
    FixedFileInfo fixed;
    std::vector<uint32_t> translations;  // language id | code page << 16
    std::vector<std::pair<std::string, std::string>> strings;

    // The string of that name, nullopt when absent.
    std::optional<std::string> String(std::string_view key) const;
};

// Decodes a record; nullopt when it is damaged (bad magic or signature,
// sizes beyond the data, an unterminated string).
std::optional<VersionRecord> ParseVersionRecord(std::span<const uint8_t> data, bool big_endian);

// The record of a module file; nullopt when it has none or it is damaged.
std::optional<VersionRecord> ReadVersionRecord(const std::filesystem::path& module);

}  // namespace arv::platform
