// The version record in the ".arv_version" section of our programs and libraries.

#include "platform/version_record.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/elf_sections.h"

namespace arv::platform {

namespace {

// The magic is compared over eight bytes, which are the seven letters of "ARVVER1" and the NUL
// that ends the literal.
constexpr size_t kMagicSize = 8;
// One 32-bit word per FixedFileInfo field, in the order they are declared.
constexpr size_t kFixedWords = 13;
// Caps the translation count taken from the data, so a damaged count fails the parse instead of
// driving a long loop.
constexpr size_t kMaxTranslations = 64;

// A forward-only cursor over the record that reads words in the record's byte order; each read
// fails without moving when the data runs out.
class Reader {
  public:
    Reader(std::span<const uint8_t> data, bool big) : data_(data), big_(big) {}

    bool U32(uint32_t& out) {
        if (data_.size() - pos_ < 4)
            return false;
        const uint8_t* p = data_.data() + pos_;
        out = big_ ? GetBE32(p) : GetLE32(p);
        pos_ += 4;
        return true;
    }
    // A NUL-terminated string; false when none ends inside the data.
    bool Str(std::string& out) {
        const uint8_t* start = data_.data() + pos_;
        const void* end = std::memchr(start, 0, data_.size() - pos_);
        if (!end)
            return false;
        size_t len = static_cast<const uint8_t*>(end) - start;
        out.assign(reinterpret_cast<const char*>(start), len);
        // The extra byte steps over the NUL terminator.
        pos_ += len + 1;
        return true;
    }
    void Skip(size_t n) { pos_ += n; }
    // Later reads stop at the record's declared size, so bytes after it in the section are
    // ignored.
    void Limit(size_t size) { data_ = data_.first(size); }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool big_;
};

}  // namespace

// Linear scan with a case-sensitive compare; with duplicate keys, the first one wins.
std::optional<std::string> VersionRecord::String(std::string_view key) const {
    for (const auto& [k, v] : strings)
        if (k == key)
            return v;
    return std::nullopt;
}

// The layout is the magic, the size, the 13 fixed words, a translation count and that many words,
// then key and value strings until an empty key.
std::optional<VersionRecord> ParseVersionRecord(std::span<const uint8_t> data, bool big_endian) {
    if (data.size() < kMagicSize + 4 || std::memcmp(data.data(), "ARVVER1", kMagicSize) != 0)
        return std::nullopt;
    Reader r(data, big_endian);
    r.Skip(kMagicSize);
    uint32_t size = 0;
    // The size counts from the start of the data, magic included. For example, a size of 12 passes
    // this check, but the first fixed-word read then fails.
    if (!r.U32(size) || size > data.size() || size < kMagicSize + 4)
        return std::nullopt;
    r.Limit(size);

    VersionRecord rec;
    uint32_t words[kFixedWords];
    for (auto& w : words)
        if (!r.U32(w))
            return std::nullopt;
    auto& f = rec.fixed;
    uint32_t* fields[kFixedWords] = {
        &f.signature,       &f.struc_version,      &f.file_version_ms,
        &f.file_version_ls, &f.product_version_ms, &f.product_version_ls,
        &f.file_flags_mask, &f.file_flags,         &f.file_os,
        &f.file_type,       &f.file_subtype,       &f.file_date_ms,
        &f.file_date_ls};
    for (size_t i = 0; i < kFixedWords; ++i)
        *fields[i] = words[i];
    // The signature is checked only after all 13 words have been read.
    if (f.signature != kFixedFileInfoSignature)
        return std::nullopt;

    uint32_t count = 0;
    if (!r.U32(count) || count > kMaxTranslations)
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t t = 0;
        if (!r.U32(t))
            return std::nullopt;
        rec.translations.push_back(t);
    }
    for (;;) {
        std::string key, value;
        if (!r.Str(key))
            return std::nullopt;
        // The empty key ends the table. Data that ends before this key is reached makes the whole
        // record count as damaged.
        if (key.empty())
            break;
        if (!r.Str(value))
            return std::nullopt;
        rec.strings.emplace_back(std::move(key), std::move(value));
    }
    return rec;
}

// The byte order is taken from the section's ELF header rather than the host.
std::optional<VersionRecord> ReadVersionRecord(const std::filesystem::path& module) {
    auto section = ReadElfSection(module, kVersionSection);
    if (!section)
        return std::nullopt;
    return ParseVersionRecord(section->data, section->big_endian);
}

}  // namespace arv::platform
