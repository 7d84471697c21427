#pragma once
// The statistics record of one writing job: which drive, medium, speed and
// mode were used, how much was to be written and was written, when, how long
// it took and how it ended. It is appended, with a keyed digest, to a record
// file, and posted as a form to a statistics server when that is enabled and
// configured.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log_consts.h"

namespace arv::engine {

inline constexpr size_t kMediaStatRecordSize = 162;
inline constexpr size_t kMediaStatDigestSize = 16;
inline constexpr size_t kMediaStatFileEntrySize = kMediaStatRecordSize + kMediaStatDigestSize;
inline constexpr std::string_view kMediaStatsFileName = "SDK_media_stats.log";

// Success byte values.
inline constexpr uint8_t kStatComplete = 1;
inline constexpr uint8_t kStatPartial = 0;
inline constexpr uint8_t kStatNothingWritten = 254;
inline constexpr uint8_t kStatError = 255;

struct TMediaStatEntry {
    int32_t AttemptCount = 0;
    std::string SoftId;       // at most 3 bytes stored
    std::string SoftVersion;  // 28
    std::string UnitString;   // 28: 24 of vendor and product, 4 of firmware
    std::string MediaString;  // 16
    std::array<uint8_t, 16> MediaHash{};
    uint16_t MediaProfile = 0;
    uint16_t WriteSpeed = 0;
    int32_t BurnSize = 0;
    int32_t WrittenSize = 0;
    TDateTime BurnDate = 0;        // local time the write started
    TDateTime CompletionTime = 0;  // elapsed, as a fraction of a day
    uint8_t Success = kStatError;
    std::string WritingMode;  // 12
    std::string BusType;      // 8
    std::string ErrorCode;    // 8: "KK AA QQ" of the job's first error
    uint8_t BurnDVD = 0;

    // Keeps the first error of the job.
    void SetErrorCode(uint8_t key, uint8_t asc, uint8_t ascq);
    // 32 upper-case hexadecimal digits.
    std::string GetMediaHashText() const;

    // The packed little-endian record; texts longer than their field are cut.
    std::array<uint8_t, kMediaStatRecordSize> Serialize() const;
    static TMediaStatEntry Parse(std::span<const uint8_t, kMediaStatRecordSize> bytes);
};

// RIPEMD-128 of key followed by the record, as the record file stores it.
std::array<uint8_t, kMediaStatDigestSize> MediaStatDigest(
    std::string_view key, std::span<const uint8_t, kMediaStatRecordSize> record);

// Appends record and digest (178 bytes) to `file`; when that file cannot be
// opened or written, to the same name in `fallbackFolder` (created). True
// when one of them took all 178 bytes.
[[nodiscard]] bool AppendToFile(const TMediaStatEntry& entry, std::string_view key,
                                const std::filesystem::path& file,
                                const std::filesystem::path& fallbackFolder);

// The form fields of the post, in their order, "KeyString" last.
std::vector<std::pair<std::string, std::string>> StatsFormFields(const TMediaStatEntry& entry,
                                                                 std::string_view salt);

}  // namespace arv::engine
