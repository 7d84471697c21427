#pragma once
// Version information of a module file (its version record) and the packed
// version number: one 32-bit integer whose unsigned order is the version order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/version_record.h"

namespace arv {

// Major bits 31-24, minor 23-16, release 15-10, build 9-0; each part is cut
// to its width.
uint32_t PackVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build);
// Up to five parts separated by "." or ","; digits are collected, other
// characters skipped, an empty part is 0; parts 1-4 are packed.
uint32_t PackVersionText(std::string_view text);
// "major.minor.release.build".
std::string PackedVersionToText(uint32_t packed);

// A version text as a number: the number the text reads as; else with the
// first "," made ".", the first "." made the decimal separator, the rest of
// blanks, points, commas and letters dropped ("1.0 build 5" -> 1.05); 0 when
// even that does not read.
double VersionTextToFloat(std::string_view text, char decimal_separator);

class TVersionInfo {
  public:
    TVersionInfo() = default;
    explicit TVersionInfo(const std::filesystem::path& file) { SetFileName(file); }

    const std::filesystem::path& FileName() const { return file_name_; }
    // Clears every value and loads from the new file.
    void SetFileName(const std::filesystem::path& file);
    // The running program's own file.
    void UseApplicationFile();

    // Every getter loads first while nothing is loaded.
    bool InfoLoaded() const;
    std::string Comments() const { return Str(&Data::comments); }
    std::string CompanyName() const { return Str(&Data::company_name); }
    std::string FileDescription() const { return Str(&Data::file_description); }
    std::string FileVersion() const { return Str(&Data::file_version); }
    std::string InternalName() const { return Str(&Data::internal_name); }
    std::string LegalCopyright() const { return Str(&Data::legal_copyright); }
    std::string LegalTrademark() const { return Str(&Data::legal_trademark); }
    std::string OriginalFilename() const { return Str(&Data::original_filename); }
    std::string ProductName() const { return Str(&Data::product_name); }
    std::string ProductVersion() const { return Str(&Data::product_version); }
    std::string LanguageName() const { return Str(&Data::language_name); }
    std::string StringTablePrefix() const { return Str(&Data::prefix); }
    double FileDate() const { return Get().file_date; }
    uint32_t FileFlags() const { return Get().fixed.file_flags; }
    uint32_t FileFlagsMask() const { return Get().fixed.file_flags_mask; }
    uint32_t FileMajorVersion() const { return Get().fixed.file_version_ms; }
    uint32_t FileMinorVersion() const { return Get().fixed.file_version_ls; }
    uint32_t ProductMajorVersion() const { return Get().fixed.product_version_ms; }
    uint32_t ProductMinorVersion() const { return Get().fixed.product_version_ls; }
    uint32_t FileOS() const { return Get().fixed.file_os; }
    uint32_t FileType() const { return Get().fixed.file_type; }
    uint32_t FileSubtype() const { return Get().fixed.file_subtype; }
    int64_t FileSize() const { return Get().file_size; }
    double FileVersionFloat() const { return Get().file_version_float; }
    double ProductVersionFloat() const { return Get().product_version_float; }
    uint32_t FileVersionInt() const { return PackVersionText(FileVersion()); }
    uint32_t TranslationValue() const { return Get().translation; }
    int LanguageCount() const { return Get().language_count; }
    // The whole record as read; nullopt before loading or without one.
    const std::optional<platform::VersionRecord>& Record() const { return Get().record; }

  private:
    struct Data {
        std::optional<platform::VersionRecord> record;
        platform::FixedFileInfo fixed;
        int64_t file_size = 0;
        double file_date = 0;
        uint32_t translation = 0;
        int language_count = 0;
        std::string language_name, prefix;
        std::string comments, company_name, file_description, file_version, internal_name,
            legal_copyright, legal_trademark, original_filename, product_name, product_version;
        double file_version_float = 0, product_version_float = 0;
    };

    const Data& Get() const;
    std::string Str(std::string Data::*field) const { return Get().*field; }
    void Load() const;

    std::filesystem::path file_name_;
    mutable Data data_;
    mutable bool loaded_ = false;
};

}  // namespace arv
