// Finding a named section in an ELF file, every offset checked.

#include "platform/elf_sections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/byte_order.h"

namespace arv::platform {

namespace {

// Sections of this type take no bytes in the file, so there is nothing to read for them.
constexpr uint32_t kShtNobits = 8;
// Marks that the real index of the name table is stored in section 0's link field.
constexpr uint16_t kShnXindex = 0xFFFF;
// These limits cap what a damaged file can make us allocate or read.
constexpr size_t kMaxSections = 1 << 16;
constexpr size_t kMaxNameTable = 1 << 20;

class File {
  public:
    explicit File(const std::filesystem::path& path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0)
            close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Returns 0 for anything but a regular file, or when fstat fails; the caller's 52-byte check
    // then rejects the file.
    uint64_t size() const {
        struct stat st {};
        return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // Exactly len bytes at offset, else false.
    bool ReadAt(uint64_t offset, void* out, size_t len) const {
        auto* p = static_cast<uint8_t*>(out);
        while (len > 0) {
            // Short reads go on from where they stopped; end of file (0) or an error gives false.
            ssize_t n = pread(fd_, p, len, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            len -= static_cast<size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
};

// Reads integers of the file's class and byte order out of a header.
struct Decoder {
    bool big = false;
    bool wide = false;  // 64-bit class

    // bytes is 2, 4 or 8.
    uint64_t Get(const uint8_t* p, int bytes) const {
        switch (bytes) {
            case 2:
                return big ? GetBE16(p) : GetLE16(p);
            case 4:
                return big ? GetBE32(p) : GetLE32(p);
            default:
                return big ? GetBE64(p) : GetLE64(p);
        }
    }
    uint64_t Addr(const uint8_t* p) const { return Get(p, wide ? 8 : 4); }
};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

// Written without adding offset and len, so a huge offset cannot wrap around and look small:
// offset is first checked against file_size, then len against the bytes left after it.
bool InFile(uint64_t offset, uint64_t len, uint64_t file_size) {
    return offset <= file_size && len <= file_size - offset;
}

}  // namespace

std::optional<ElfSection> ReadElfSection(const std::filesystem::path& path, std::string_view name,
                                         size_t max_size) {
    File file(path);
    if (!file.ok())
        return std::nullopt;
    const uint64_t file_size = file.size();
    uint8_t ident[64] = {};
    // The header needs at least 52 bytes (the 32-bit size). The 64-bit minimum of 64 can only be
    // checked once the class byte is known.
    if (file_size < 52 || !file.ReadAt(0, ident, std::min<uint64_t>(64, file_size)))
        return std::nullopt;
    if (std::memcmp(ident,
                    "\x7F"
                    "ELF",
                    4) != 0)
        return std::nullopt;
    Decoder d;
    // The class byte is 1 for 32-bit and 2 for 64-bit; the data byte below is 1 for little-endian
    // and 2 for big-endian. Any other value rejects the file.
    if (ident[4] != 1 && ident[4] != 2)
        return std::nullopt;
    if (ident[5] != 1 && ident[5] != 2)
        return std::nullopt;
    d.wide = ident[4] == 2;
    d.big = ident[5] == 2;
    if (d.wide && file_size < 64)
        return std::nullopt;

    const uint8_t* h = ident;
    // These are the section header table's offset, entry size, entry count and name-table index,
    // at their positions in the 32-bit or 64-bit header.
    const uint64_t shoff = d.wide ? d.Get(h + 0x28, 8) : d.Get(h + 0x20, 4);
    const size_t shentsize = d.Get(h + (d.wide ? 0x3A : 0x2E), 2);
    size_t shnum = d.Get(h + (d.wide ? 0x3C : 0x30), 2);
    size_t shstrndx = d.Get(h + (d.wide ? 0x3E : 0x32), 2);
    const size_t min_entry = d.wide ? 64 : 40;
    // Entries shorter than the standard layout are rejected, because read_header reads that many
    // bytes from each one. Longer entries are allowed, and their extra bytes are ignored.
    if (shoff == 0 || shentsize < min_entry)
        return std::nullopt;

    auto read_header = [&](size_t index, SectionHeader& out) {
        uint64_t at = shoff + static_cast<uint64_t>(index) * shentsize;
        uint8_t raw[64];
        if (!InFile(at, min_entry, file_size) || !file.ReadAt(at, raw, min_entry))
            return false;
        out.name = static_cast<uint32_t>(d.Get(raw, 4));
        out.type = static_cast<uint32_t>(d.Get(raw + 4, 4));
        out.offset = d.Addr(raw + (d.wide ? 0x18 : 0x10));
        out.size = d.Addr(raw + (d.wide ? 0x20 : 0x14));
        out.link = static_cast<uint32_t>(d.Get(raw + (d.wide ? 0x28 : 0x18), 4));
        return true;
    };

    // Large section counts and name-table indexes live in section 0.
    SectionHeader first;
    // Section 0 is read before shnum and shstrndx are checked, because it may hold their real
    // values.
    if (!read_header(0, first))
        return std::nullopt;
    // A count of 0 in the header means the real count is in section 0's size; likewise kShnXindex
    // sends the name-table index to section 0's link.
    if (shnum == 0)
        shnum = first.size;
    if (shstrndx == kShnXindex)
        shstrndx = first.link;
    if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum)
        return std::nullopt;
    // The whole header table must lie inside the file before any entry past section 0 is read.
    if (!InFile(shoff, static_cast<uint64_t>(shnum) * shentsize, file_size))
        return std::nullopt;

    SectionHeader names;
    if (!read_header(shstrndx, names) || names.type == kShtNobits || names.size > kMaxNameTable ||
        !InFile(names.offset, names.size, file_size))
        return std::nullopt;
    std::vector<char> table(names.size);
    if (!table.empty() && !file.ReadAt(names.offset, table.data(), table.size()))
        return std::nullopt;

    // Index 0 is the null section and has no name, so the search starts at 1.
    for (size_t i = 1; i < shnum; ++i) {
        SectionHeader s;
        if (!read_header(i, s))
            return std::nullopt;
        if (s.name >= table.size())
            continue;
        // If no NUL is found, strnlen returns the bytes left in the table, so s.name + len equals
        // table.size() and the check below skips that name.
        size_t len = strnlen(table.data() + s.name, table.size() - s.name);
        if (s.name + len >= table.size())
            continue;  // not terminated inside the table
        if (std::string_view(table.data() + s.name, len) != name)
            continue;
        // The first section with the name decides the result: a section without content or one
        // over max_size fails, rather than a later section of the same name being tried.
        if (s.type == kShtNobits || s.size == 0 || s.size > max_size ||
            !InFile(s.offset, s.size, file_size))
            return std::nullopt;
        ElfSection out;
        out.big_endian = d.big;
        out.data.resize(s.size);
        if (!file.ReadAt(s.offset, out.data.data(), out.data.size()))
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace arv::platform
