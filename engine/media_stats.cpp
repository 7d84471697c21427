// The statistics record of one writing job.

#include "engine/media_stats.h"

#include <glib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "core/byte_order.h"
#include "core/date_time.h"
#include "device/hash_rmd.h"

namespace arv::engine {
namespace {

// Field offsets of the packed record.
constexpr size_t kAttemptCount = 0, kSoftId = 4, kSoftVersion = 8, kUnitString = 37,
                 kMediaString = 66, kMediaHash = 83, kMediaProfile = 99, kWriteSpeed = 101,
                 kBurnSize = 103, kWrittenSize = 107, kBurnDate = 111, kCompletionTime = 119,
                 kSuccess = 127, kWritingMode = 128, kBusType = 141, kErrorCode = 150,
                 kBurnDVD = 159;

// Writes a length byte, then at most `capacity` text bytes, so a field spans capacity + 1 bytes.
// For example, SoftId at 4 with capacity 3 ends at 7, and SoftVersion starts at 8. Longer text is
// cut, and the bytes past the text keep the record's zeros.
void PutShortString(uint8_t* at, size_t capacity, std::string_view text) {
    const size_t n = std::min(text.size(), capacity);
    at[0] = uint8_t(n);
    std::copy_n(text.data(), n, at + 1);
}

// Clamps the stored length to the capacity, so a damaged length byte never reads into the next
// field.
std::string GetShortString(const uint8_t* at, size_t capacity) {
    const size_t n = std::min<size_t>(at[0], capacity);
    return std::string(reinterpret_cast<const char*>(at + 1), n);
}

// Stores the double's bit pattern as a little-endian 64-bit integer, so GetDouble restores the
// exact value.
void PutDouble(uint8_t* at, double value) {
    PutLE64(at, std::bit_cast<uint64_t>(value));
}
double GetDouble(const uint8_t* at) {
    return std::bit_cast<double>(GetLE64(at));
}

// "YYYY-MM-DD HH:NN:SS" of a local day count, in UTC.
std::string UtcDateText(TDateTime local) {
    // Converts the local date-time to Unix time and formats it with gmtime_r, so the text is in
    // UTC.
    const std::time_t t = std::chrono::system_clock::to_time_t(UnixFromLocalDateTime(local));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// "HH:NN:SS" of an elapsed time given as a fraction of a day.
std::string ElapsedText(TDateTime elapsed) {
    // Rounds to whole seconds and clamps negatives to zero. Hours do not wrap at 24: 0.0625 gives
    // 5400 seconds, "01:30:00", and 1.5 gives "36:00:00".
    const int64_t seconds = std::max<int64_t>(0, std::llround(elapsed * 86400.0));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// Hashes the text with glib's MD5, frees the checksum object, then upper-cases the hex digest.
std::string UpperMd5(std::string_view text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
    std::string hex = g_checksum_get_string(sum);
    g_checksum_free(sum);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return char(std::toupper(c)); });
    return hex;
}

// Append mode keeps earlier entries. The result is false when the file cannot be opened or the
// write or flush leaves the stream failed.
bool AppendEntry(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.flush();
    return bool(out);
}

}  // namespace

// Once a code is stored, later calls return at once. Each byte gives two upper-case hex digits, so
// 3, 0x11, 0 gives "03 11 00", exactly the 8 characters its field holds.
void TMediaStatEntry::SetErrorCode(uint8_t key, uint8_t asc, uint8_t ascq) {
    if (!ErrorCode.empty())
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%.2X %.2X %.2X", key, asc, ascq);
    ErrorCode = text;
}

std::string TMediaStatEntry::GetMediaHashText() const {
    std::string text;
    char digits[3];
    for (uint8_t b : MediaHash) {
        std::snprintf(digits, sizeof digits, "%.2X", b);
        text += digits;
    }
    return text;
}

std::array<uint8_t, kMediaStatRecordSize> TMediaStatEntry::Serialize() const {
    // Zero-initialized, so bytes past each short string are zero and the same entry always gives
    // the same bytes and the same digest.
    std::array<uint8_t, kMediaStatRecordSize> r{};
    uint8_t* p = r.data();
    PutLE32(p + kAttemptCount, uint32_t(AttemptCount));
    PutShortString(p + kSoftId, 3, SoftId);
    PutShortString(p + kSoftVersion, 28, SoftVersion);
    PutShortString(p + kUnitString, 28, UnitString);
    PutShortString(p + kMediaString, 16, MediaString);
    std::copy(MediaHash.begin(), MediaHash.end(), p + kMediaHash);
    PutLE16(p + kMediaProfile, MediaProfile);
    PutLE16(p + kWriteSpeed, WriteSpeed);
    // The signed sizes are stored by their bit pattern, and Parse casts them back.
    PutLE32(p + kBurnSize, uint32_t(BurnSize));
    PutLE32(p + kWrittenSize, uint32_t(WrittenSize));
    PutDouble(p + kBurnDate, BurnDate);
    PutDouble(p + kCompletionTime, CompletionTime);
    p[kSuccess] = Success;
    PutShortString(p + kWritingMode, 12, WritingMode);
    PutShortString(p + kBusType, 8, BusType);
    PutShortString(p + kErrorCode, 8, ErrorCode);
    p[kBurnDVD] = BurnDVD;
    return r;
}

TMediaStatEntry TMediaStatEntry::Parse(std::span<const uint8_t, kMediaStatRecordSize> bytes) {
    // Reads each field at the offset and capacity Serialize writes, so Parse(Serialize(e)) gives e
    // with its texts cut to their fields.
    const uint8_t* p = bytes.data();
    TMediaStatEntry e;
    e.AttemptCount = int32_t(GetLE32(p + kAttemptCount));
    e.SoftId = GetShortString(p + kSoftId, 3);
    e.SoftVersion = GetShortString(p + kSoftVersion, 28);
    e.UnitString = GetShortString(p + kUnitString, 28);
    e.MediaString = GetShortString(p + kMediaString, 16);
    std::copy_n(p + kMediaHash, 16, e.MediaHash.begin());
    e.MediaProfile = GetLE16(p + kMediaProfile);
    e.WriteSpeed = GetLE16(p + kWriteSpeed);
    e.BurnSize = int32_t(GetLE32(p + kBurnSize));
    e.WrittenSize = int32_t(GetLE32(p + kWrittenSize));
    e.BurnDate = GetDouble(p + kBurnDate);
    e.CompletionTime = GetDouble(p + kCompletionTime);
    e.Success = p[kSuccess];
    e.WritingMode = GetShortString(p + kWritingMode, 12);
    e.BusType = GetShortString(p + kBusType, 8);
    e.ErrorCode = GetShortString(p + kErrorCode, 8);
    e.BurnDVD = p[kBurnDVD];
    return e;
}

std::array<uint8_t, kMediaStatDigestSize> MediaStatDigest(
    std::string_view key, std::span<const uint8_t, kMediaStatRecordSize> record) {
    // The key bytes are followed directly by the 162 record bytes, with no separator.
    std::vector<uint8_t> data(key.begin(), key.end());
    data.insert(data.end(), record.begin(), record.end());
    return device::RipeMd128(data);
}

bool AppendToFile(const TMediaStatEntry& entry, std::string_view key,
                  const std::filesystem::path& file, const std::filesystem::path& fallbackFolder) {
    const auto record = entry.Serialize();
    const auto digest = MediaStatDigest(key, record);
    // Each file entry is the 162-byte record followed by its 16-byte digest.
    std::array<uint8_t, kMediaStatFileEntrySize> bytes{};
    std::copy(record.begin(), record.end(), bytes.begin());
    std::copy(digest.begin(), digest.end(), bytes.begin() + kMediaStatRecordSize);
    if (AppendEntry(file, bytes))
        return true;
    // A failure to create the folder is not reported; the append that follows then fails and
    // decides the result.
    std::error_code ec;
    std::filesystem::create_directories(fallbackFolder, ec);
    return AppendEntry(fallbackFolder / file.filename(), bytes);
}

std::vector<std::pair<std::string, std::string>> StatsFormFields(const TMediaStatEntry& e,
                                                                 std::string_view salt) {
    // The texts as the record holds them, so that the post and the file agree.
    const TMediaStatEntry r = TMediaStatEntry::Parse(e.Serialize());
    const std::string unit = r.UnitString;
    const std::string burnDate = UtcDateText(r.BurnDate);
    const std::string completion = ElapsedText(r.CompletionTime);
    // Read as a signed byte: kStatError 255 posts "-1", kStatNothingWritten 254 posts "-2", and 1
    // and 0 post as they are.
    const std::string success = std::to_string(int(int8_t(r.Success)));
    const std::string dvd = r.BurnDVD ? "1" : "0";

    // UnitString is split into its first 24 characters and the up to 4 after them, the
    // vendor-and-product and firmware parts of its field.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Sv", "2"},
        {"SoftId", r.SoftId},
        {"SoftVersion", r.SoftVersion},
        {"UnitString", unit.substr(0, 24)},
        {"Firmware", unit.size() > 24 ? unit.substr(24, 4) : std::string()},
        {"MediaString", r.MediaString},
        {"MediaHash", r.GetMediaHashText()},
        {"MediaProfile", std::to_string(r.MediaProfile)},
        {"WriteSpeed", std::to_string(r.WriteSpeed)},
        {"BurnSize", std::to_string(r.BurnSize)},
        {"WrittenSize", std::to_string(r.WrittenSize)},
        {"BurnDate", burnDate},
        {"CompletionTime", completion},
        {"Success", success},
        {"WritingMode", r.WritingMode},
        {"BusType", r.BusType},
        {"ErrorCode", r.ErrorCode},
        {"BurnDVD", dvd},
    };

    // The first part was kept in short strings of growing limits.
    std::string check = std::string(salt) + r.SoftId;
    // Each cut bounds the check text after one field is added: 36 after SoftId, 64 after
    // SoftVersion, 92 after the unit, and 108 after the media text. With a 40-character salt,
    // SoftId is dropped and the salt is cut to 36.
    check.resize(std::min<size_t>(check.size(), 36));
    check += r.SoftVersion;
    check.resize(std::min<size_t>(check.size(), 64));
    check += unit;
    check.resize(std::min<size_t>(check.size(), 92));
    check += r.MediaString;
    check.resize(std::min<size_t>(check.size(), 108));
    // The remaining texts are appended without separators, using the same strings as the form
    // fields.
    check += r.GetMediaHashText() + std::to_string(r.MediaProfile) + std::to_string(r.WriteSpeed) +
             std::to_string(r.BurnSize) + std::to_string(r.WrittenSize) + burnDate + completion +
             success + r.WritingMode + r.BusType + r.ErrorCode + dvd;
    // KeyString is the upper-case MD5 of the whole check text, added after every other field.
    fields.emplace_back("KeyString", UpperMd5(check));
    return fields;
}

}  // namespace arv::engine
