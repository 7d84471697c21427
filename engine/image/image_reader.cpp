// Reading the directory tree of an existing image. Image files are outside input:
// every length is bounded, parent indices are checked and a UDF directory graph
// with a loop is refused.

#include <cstring>
#include <set>
#include <vector>

#include "core/byte_order.h"
#include "core/utf16.h"
#include "engine/image/image_tree.h"
#include "engine/image/sectors.h"
#include "engine/image/udf_descriptors.h"

namespace arv::image {

namespace {

// Upper bound on any single read through TSectorReader. It covers a path table, a directory extent
// or a UDF directory area: 16 MiB is 8192 sectors.
constexpr uint64_t kMaxTableBytes = 16 * 1024 * 1024;  // path tables, directories
// Deepest UDF folder nesting that ReadUdfFolder follows before it gives up on the UDF tree.
constexpr int kMaxDepth = 64;
// Cap on how many sectors of the UDF volume descriptor sequence are examined, whatever length the
// anchor claims.
constexpr uint32_t kMaxSequenceSectors = 64;

// Bounds-checked sector access to the image stream. The image size is taken once at construction.
// A negative size counts as 0, so every read then fails.
class TSectorReader {
  public:
    explicit TSectorReader(TStream& s) : stream_(s), size_(s.Size()) {}
    // Reads count sectors from sector; false when they lie outside the image.
    bool Read(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) {
        // The byte count is computed in 64 bits, so a large count cannot wrap before the limit
        // check.
        uint64_t bytes = uint64_t{count} * kSectorSize;
        // A read fails if it is empty, over the limit, or would run past the end of the image. For
        // example, 16 sectors from sector 16 need an image of at least 65536 bytes.
        if (count == 0 || bytes > kMaxTableBytes ||
            (sector + count) * kSectorSize > static_cast<uint64_t>(std::max<int64_t>(size_, 0)))
            return false;
        // The buffer is sized and zeroed first; a short stream read then makes the call return
        // false.
        out.assign(bytes, 0);
        if (!stream_.SetPosition(static_cast<int64_t>(sector * kSectorSize)))
            return false;
        return stream_.Read(out) == bytes;
    }
    // Rounds a byte length up to whole sectors, reads them, then trims. For example, 3000 bytes
    // reads 2 sectors (4096 bytes) and keeps the first 3000.
    bool ReadBytes(uint64_t sector, uint64_t bytes, std::vector<uint8_t>& out) {
        if (bytes == 0 || bytes > kMaxTableBytes)
            return false;
        if (!Read(sector, static_cast<uint32_t>(SectorsOf(bytes)), out))
            return false;
        out.resize(bytes);
        return true;
    }

  private:
    TStream& stream_;
    int64_t size_;
};

// Drops an ISO version suffix and then one trailing dot. For example, "README.TXT;1" becomes
// "README.TXT", and "NAME.;1" becomes "NAME".
std::string StripVersion(std::string name) {
    if (size_t semi = name.rfind(';'); semi != std::string::npos)
        name.resize(semi);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// Decodes a 7-byte directory record date: years since 1900, month, day, hour, minute, second, then
// a signed offset in 15-minute steps. A date that cannot be converted gives 0.
TUnixTime RecordDate(const uint8_t* p) {
    TWallTime w{1900 + p[0], p[1], p[2], p[3], p[4], p[5]};
    return FromWallTime(w, static_cast<int8_t>(p[6]) * 15).value_or(0);
}

// Backslash path of a folder below the root, with a trailing backslash; the root gives "". For
// example, folder B inside A gives "A\\B\\".
std::string PathName(const TDirEntry& dir) {
    return dir.IsRoot() ? std::string() : PathName(*dir.Parent) + dir.Name + "\\";
}

// Fills a TImageTree from an existing image. UDF is tried first; if that fails, the reader falls
// back to the Joliet path table, or else the plain ISO one. Each entry is recorded as an imported
// file pointing at its sectors.
class TImageReader {
  public:
    TImageReader(TImageTree& tree, TStream& image) : tree_(tree), in_(image) {}

    // Returns false when no usable file system is found. A later descriptor of the same kind
    // overwrites an earlier one's values.
    bool Run() {
        auto& v = tree_.Imported;
        // Clears what an earlier load recorded, so no stale table location or UDF flag survives.
        v = {};
        std::vector<uint8_t> vds;
        // Sectors 16 to 31 hold the volume descriptors and the UDF recognition sequence.
        if (!in_.Read(16, 16, vds))
            return false;
        int isoAt = -1, jolietAt = -1;
        // Only the first 8 descriptors are searched for ISO primary (type 1) or supplementary
        // (type 2) descriptors.
        for (int k = 0; k < 8; ++k) {
            const uint8_t* d = &vds[size_t(k) * kSectorSize];
            if (std::memcmp(d + 1, "CD001", 5) != 0 || (d[0] != 1 && d[0] != 2))
                continue;
            // The escape sequence at offset 88 marks a supplementary descriptor as Joliet. Any
            // other type-2 descriptor is taken as plain ISO.
            bool joliet =
                d[88] == 0x25 && d[89] == 0x2F && (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
            (joliet ? jolietAt : isoAt) = k;
            (joliet ? v.jolietPathTable : v.isoPathTable) = GetLE32(d + 140);
            (joliet ? v.jolietPathTableBytes : v.isoPathTableBytes) = GetLE32(d + 132);
            (joliet ? v.joliet : v.iso) = true;
        }
        // BEA01, NSR02/NSR03 and TEA01 must sit in three consecutive sectors; k + 2 < 16 keeps all
        // three inside the buffer.
        for (int k = 0; k + 2 < 16; ++k) {
            const uint8_t* d = &vds[size_t(k) * kSectorSize];
            if (std::memcmp(d + 1, "BEA01", 5) == 0 &&
                (std::memcmp(d + kSectorSize + 1, "NSR02", 5) == 0 ||
                 std::memcmp(d + kSectorSize + 1, "NSR03", 5) == 0) &&
                std::memcmp(d + 2 * kSectorSize + 1, "TEA01", 5) == 0) {
                v.udf = ReadUdfVolume();
                break;
            }
        }
        // If the UDF tree cannot be read, v.udf is cleared and the ISO structures are used
        // instead.
        if (v.udf && ReadUdfFolder(tree_.Root(), v.udfRoot, 0))
            return true;
        v.udf = false;
        if (jolietAt >= 0 || isoAt >= 0) {
            const bool joliet = jolietAt >= 0;
            const uint8_t* d = &vds[size_t(joliet ? jolietAt : isoAt) * kSectorSize];
            // The 32-byte volume identifier; Joliet stores it as 16 UTF-16BE units.
            v.volumeLabel = IsoText(d + 40, 32, joliet);
            v.recorded = IsoVolumeDate(d + 813);
            return ReadPathTable(joliet ? v.jolietPathTable : v.isoPathTable,
                                 joliet ? v.jolietPathTableBytes : v.isoPathTableBytes, joliet);
        }
        return false;
    }

  private:
    // Joliet text is read as length/2 big-endian UTF-16 units. Trailing spaces and NUL bytes are
    // trimmed in either form.
    static std::string IsoText(const uint8_t* p, size_t length, bool joliet) {
        std::string text = joliet ? Utf16ToUtf8(GetUtf16BE(p, length / 2))
                                  : std::string(reinterpret_cast<const char*>(p), length);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
            text.pop_back();
        return text;
    }
    // Parses the digit form YYYYMMDDHHMMSS. The hundredths are skipped, and byte 16 gives the
    // offset in 15-minute steps. Any non-digit among the first 14 bytes gives 0.
    static TUnixTime IsoVolumeDate(const uint8_t* p) {
        int f[6] = {};
        const int digits[6] = {4, 2, 2, 2, 2, 2};
        int pos = 0;
        for (int k = 0; k < 6; ++k)
            for (int d = 0; d < digits[k]; ++d, ++pos) {
                if (p[pos] < '0' || p[pos] > '9')
                    return 0;
                f[k] = f[k] * 10 + (p[pos] - '0');
            }
        return FromWallTime({f[0], f[1], f[2], f[3], f[4], f[5]}, static_cast<int8_t>(p[16]) * 15)
            .value_or(0);
    }

    // Follows the anchor at sector 256 to the main descriptor sequence. The partition descriptor
    // gives the partition start, and the logical volume descriptor gives the file set. The file
    // set gives the root ICB, the date and the label. Both descriptors are required.
    bool ReadUdfVolume() {
        auto& v = tree_.Imported;
        std::vector<uint8_t> s;
        if (!in_.Read(256, 1, s) || !udf::CheckTag(s, udf::kTagAnchor))
            return false;
        uint32_t length = GetLE32(&s[16]), location = GetLE32(&s[20]);
        // Sector count of the sequence extent, capped. For example, 32768 bytes gives 16 sectors.
        uint32_t count = std::min<uint32_t>(length / kSectorSize, kMaxSequenceSectors);
        bool partition = false, logical = false;
        for (uint32_t k = 0; k < count; ++k) {
            if (!in_.Read(uint64_t{location} + k, 1, s))
                return false;
            uint16_t id = GetLE16(&s[0]);
            if (id == udf::kTagPartitionVD && udf::CheckTag(s, id)) {
                v.udfPartitionStart = GetLE32(&s[188]);
                partition = true;
            } else if (id == udf::kTagLogicalVD && udf::CheckTag(s, id)) {
                // Every UDF address is later used as a sector number, so any block size other than
                // 2048 is refused.
                if (GetLE32(&s[212]) != kSectorSize)
                    return false;
                v.udfFileSet = GetLE32(&s[252]);
                logical = true;
            } else if (id == udf::kTagTerminator) {
                break;
            }
        }
        if (!partition || !logical ||
            !in_.Read(uint64_t{v.udfPartitionStart} + v.udfFileSet, 1, s) ||
            !udf::CheckTag(std::span(s).first(512), udf::kTagFileSet))
            return false;
        v.udfRoot = GetLE32(&s[404]);
        v.recorded = udf::GetTimestamp(&s[16]);
        // The last byte of the 128-byte dstring holds its used length, capped here at 127.
        v.volumeLabel = udf::DecodeDString(&s[112], std::min<size_t>(s[112 + 127], 127));
        return true;
    }

    // UDF locations are relative to the partition start.
    bool ReadUdfEntry(uint32_t location, udf::TFileEntryInfo& info) {
        std::vector<uint8_t> s;
        const uint64_t sector = uint64_t{tree_.Imported.udfPartitionStart} + location;
        return in_.Read(sector, 1, s) && udf::ReadFileEntry(s, info);
    }

    // visited_ lives for the whole run. Meeting any folder ICB a second time, or going deeper than
    // kMaxDepth, fails the whole UDF read, and the caller then falls back to ISO.
    bool ReadUdfFolder(TDirEntry& dir, uint32_t entry, int depth) {
        if (depth > kMaxDepth || !visited_.insert(entry).second)
            return false;  // a loop in the directory graph, or absurd depth
        udf::TFileEntryInfo info;
        if (!ReadUdfEntry(entry, info) || !info.directory)
            return false;
        std::vector<uint8_t> area;
        const uint32_t base = tree_.Imported.udfPartitionStart;
        if (!in_.ReadBytes(uint64_t{base} + info.dataLocation, info.size, area))
            return false;
        // Each file identifier has 38 fixed bytes and is padded to a multiple of 4. For example,
        // 38 + 0 + 13 bytes takes 52.
        for (size_t pos = 0; pos + 38 <= area.size();) {
            const uint8_t* f = &area[pos];
            if (GetLE16(f) != udf::kTagFileIdentifier)
                return false;
            const size_t nameLength = f[19], useLength = GetLE16(f + 36);
            const size_t length = (38 + useLength + nameLength + 3) & ~size_t{3};
            // The implementation-use area and name must fit inside the directory data, or the
            // folder is refused.
            if (pos + 38 + useLength + nameLength > area.size())
                return false;
            // Characteristics bit 1 marks a directory, and bit 3 marks the parent entry.
            const bool folder = (f[18] & 2) != 0, parent = (f[18] & 8) != 0;
            const uint32_t icb = GetLE32(f + 24);
            pos += length;
            // pos has already moved past this record, so skipping is safe here.
            if (parent || nameLength == 0)
                continue;
            std::string name = udf::DecodeDString(f + 38 + useLength, nameLength);
            if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
                name == "..")
                continue;  // never a path out of its folder
            udf::TFileEntryInfo child;
            // A child whose file entry cannot be read is dropped; the rest of the folder is still
            // read.
            if (!ReadUdfEntry(icb, child))
                continue;
            TEntryDates dates{child.attribute, child.modification, child.access};
            if (folder) {
                // A folder with the same name (ASCII case ignored) is reused, so its contents
                // merge.
                TDirEntry* sub = dir.FindFolderNamed(name);
                if (!sub)
                    sub = &dir.AddFolder(name, dates);
                // A failure anywhere below fails this folder and, through the recursion, the whole
                // UDF read.
                if (!ReadUdfFolder(*sub, icb, depth + 1))
                    return false;
            } else {
                AddImported(dir, name, uint64_t{base} + child.dataLocation, child.size, dates);
            }
        }
        return true;
    }

    // Sectors above 32 bits are dropped, because StartSector holds 32 bits. The source path is
    // "ISO:\\" followed by the folder path and name.
    void AddImported(TDirEntry& dir, const std::string& name, uint64_t sector, uint64_t size,
                     const TEntryDates& dates) {
        if (sector > 0xFFFFFFFFull)
            return;
        TFileEntry& f = dir.AddFile(name, "ISO:\\" + PathName(dir) + name, size, dates);
        // Imported files are left out of FilesInOrder and RecordOrder, so their data is never
        // copied again.
        f.Imported = true;
        f.StartSector = static_cast<uint32_t>(sector);
    }

    // Path table record N (from 1) is folders[N-1]. A skipped folder is stored as nullptr, so the
    // numbering stays aligned. Its children then see a null parent and are skipped too.
    bool ReadPathTable(uint32_t sector, uint32_t bytes, bool joliet) {
        std::vector<uint8_t> table;
        if (!in_.ReadBytes(sector, bytes, table))
            return false;
        std::vector<TDirEntry*> folders;
        for (size_t pos = 0; pos + 8 <= table.size();) {
            const uint8_t* r = &table[pos];
            const size_t nameLength = r[0];
            // A zero name length is taken as the end of the table.
            if (nameLength == 0 || pos + 8 + nameLength > table.size())
                break;
            const uint32_t extent = GetLE32(r + 2);
            const uint16_t parentNumber = GetLE16(r + 6);
            // Names are padded to an even length. For example, a 5-byte name takes 8 + 5 + 1 = 14
            // bytes.
            pos += 8 + nameLength + (nameLength % 2);
            TDirEntry* dir;
            if (folders.empty()) {
                dir = &tree_.Root();  // the first record is the root
            } else {
                // A parent comes before its children: anything else is damage.
                if (parentNumber == 0 || parentNumber > folders.size())
                    return false;
                TDirEntry* parent = folders[parentNumber - 1];
                std::string name =
                    joliet ? Utf16ToUtf8(GetUtf16BE(r + 8, nameLength / 2))
                           : std::string(reinterpret_cast<const char*>(r + 8), nameLength);
                // Names that could leave their folder, and ISO names below 32, are skipped
                // with everything under them.
                bool usable = parent && name.find_first_of("/\\") == std::string::npos &&
                              name != "." && name != ".." &&
                              (joliet || static_cast<uint8_t>(name[0]) >= 32);
                dir = usable ? parent->FindFolderNamed(name) : nullptr;
                if (usable && !dir)
                    dir = &parent->AddFolder(name, {});
            }
            // Pushed even when null, so later parent numbers still index correctly.
            folders.push_back(dir);
            // The file records of each folder are read as soon as the folder is placed.
            if (dir && !ReadIsoDirectory(*dir, extent, joliet))
                return false;
        }
        // A table that yields no record at all is a failure.
        return !folders.empty();
    }

    // Reads a directory extent; only its file records are added.
    bool ReadIsoDirectory(TDirEntry& dir, uint32_t extent, bool joliet) {
        std::vector<uint8_t> first;
        // 34 bytes is the smallest "." record; a shorter one means this is no directory.
        if (!in_.Read(extent, 1, first) || first[0] < 34)
            return false;
        const uint32_t size = GetLE32(&first[10]);  // the "." record gives the directory size
        std::vector<uint8_t> data;
        if (!in_.ReadBytes(extent, size, data))
            return false;
        for (size_t pos = 0; pos < data.size();) {
            const uint8_t length = data[pos];
            if (length == 0) {
                // A zero length byte means the rest of the sector is padding. For example, pos
                // 3000 jumps to 4096.
                pos = (pos / kSectorSize + 1) * kSectorSize;
                continue;
            }
            const uint8_t* r = &data[pos];
            const size_t nameLength = r[32];
            // 33 is the fixed part of a record; the name must fit inside the record's own length.
            if (length < 33 || pos + length > data.size() || 33 + nameLength > length)
                return false;
            pos += length;
            if (r[25] & 2)
                continue;  // folders come from the path table
            std::string name = joliet
                                   ? Utf16ToUtf8(GetUtf16BE(r + 33, nameLength / 2))
                                   : std::string(reinterpret_cast<const char*>(r + 33), nameLength);
            name = StripVersion(name);
            if (name.empty() || name.find_first_of("/\\") != std::string::npos)
                continue;
            TUnixTime date = RecordDate(r + 18);
            // Offsets 2 and 10 hold the little-endian extent and data length. The one recording
            // date fills all three dates.
            AddImported(dir, name, GetLE32(r + 2), GetLE32(r + 10), {date, date, date});
        }
        return true;
    }

    TImageTree& tree_;
    TSectorReader in_;
    // ICBs of UDF folders already read in this run.
    std::set<uint32_t> visited_;
};

}  // namespace

// A fresh reader per call, so visited_ starts empty for each load.
bool TImageTree::LoadFromImage(TStream& image) {
    return TImageReader(*this, image).Run();
}

}  // namespace arv::image
