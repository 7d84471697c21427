// Files of a disc in a drive: where they lie and streams over them.

#include "conversion/disc/disc_files.h"

#include <algorithm>
#include <cctype>

#include "core/format.h"

namespace arv::disc {

namespace {

// RowOf maps this method to READ(10) with 2048-byte sectors.
constexpr int kDataReadMethod = 5;  // READ(10) of 2048-byte sectors
constexpr int64_t kCopyChunk = 32768;
constexpr uint32_t kFirstVolumeDescriptor = 16;
constexpr uint32_t kMaxVolumeDescriptors = 32;
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kTerminatorDescriptor = 255;
// ISO 9660 record fields used below: the extent sector at offset 2 and the data size at offset 10
// (both little-endian halves), the flags at 25, the name length at 32 and the name at 33.
constexpr size_t kRootRecordAt = 156;
constexpr size_t kMinRecordLength = 34;
constexpr uint8_t kFolderFlag = 0x02;
constexpr uint8_t kMultiExtentFlag = 0x80;
// DVD folders hold a few dozen names; a larger folder is not read whole.
constexpr uint32_t kMaxFolderBytes = 4 << 20;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Rounds up: 2049 bytes need 2 sectors, and 0 bytes need none.
uint32_t SectorsFor(int64_t bytes) {
    return uint32_t((bytes + int64_t(kDataSectorSize) - 1) / int64_t(kDataSectorSize));
}

// A case-blind comparison of equal-length names, using toupper on unsigned chars so that bytes
// above 127 stay defined.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// "NAME.EXT;1" as "NAME.EXT"; a name without extension loses its final ".".
std::string PlainName(std::string_view raw) {
    // "README.;1" becomes "README", and a name without ";" only loses a trailing ".".
    std::string name(raw.substr(0, raw.find(';')));
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// Ranges are inclusive: chunk sectors 0..15 touch an excluded range of 15..20.
bool TouchesExcluded(const TDiscFileEntry& file, uint32_t first, uint32_t last) {
    return std::any_of(file.excluded.begin(), file.excluded.end(), [&](const auto& range) {
        return first <= range.second && last >= range.first;
    });
}

// Chunks written as zeros, gathered into runs so that each run is one log line.
class TZeroRuns {
  public:
    // The destructor flushes, so the last open run is still logged when the copy ends.
    TZeroRuns(const TDiscFileEntry& file, const TLoggingObject* log) : file_(file), log_(log) {}
    ~TZeroRuns() { Flush(); }
    void Add(uint32_t first, uint32_t last, bool excluded) {
        // A run grows only when the new chunk directly follows it and is of the same kind
        // (excluded or unreadable); anything else logs the run and starts a new one.
        if (open_ && excluded == excluded_ && first == last_ + 1) {
            last_ = last;
            return;
        }
        Flush();
        open_ = true;
        first_ = first;
        last_ = last;
        excluded_ = excluded;
    }
    void Flush() {
        if (!open_)
            return;
        open_ = false;
        if (log_ == nullptr)
            return;
        // Sector numbers in the log are absolute on the disc, not relative to the file.
        log_->LogFmt(EVT_WARNING,
                     excluded_ ? "Sectors %u to %u of \"%s\" are not to be read - written as zeros"
                               : "Sectors %u to %u of \"%s\" could not be read - written as zeros",
                     {file_.firstSector + first_, file_.firstSector + last_, file_.name});
    }

  private:
    const TDiscFileEntry& file_;
    const TLoggingObject* log_;
    bool open_ = false;
    bool excluded_ = false;
    uint32_t first_ = 0, last_ = 0;
};

}  // namespace

// Chunks are 32768 bytes, which is 16 sectors. For a 40000-byte file the second chunk reads 4
// sectors (8192 bytes) but writes only 7232. The loop stops on a short write or once progress
// clears keepGoing; it checks the flag before the next chunk.
int64_t CopyFileExtent(const TDiscFileEntry& file, TReadMethodDriver& driver, TStream& stream,
                       const TCopyProgress& progress, const TLoggingObject* log) {
    if (file.size <= 0)
        return 0;
    // The method is set here because the same driver may have been left on another method.
    driver.SetReadMethod(kDataReadMethod);
    std::vector<uint8_t> buffer(static_cast<size_t>(kCopyChunk));
    TZeroRuns zeros(file, log);
    int64_t remaining = file.size;
    int64_t total = 0;
    uint32_t sector = 0;
    bool keepGoing = true;
    bool wholeChunkWritten = true;
    while (remaining > 0 && wholeChunkWritten && keepGoing) {
        const int64_t chunk = std::min(remaining, kCopyChunk);
        const uint32_t sectors = SectorsFor(chunk);
        const auto data = std::span(buffer).first(size_t(sectors) * kDataSectorSize);
        // Sector numbers here are relative to the file, matching the excluded ranges.
        const bool excluded = TouchesExcluded(file, sector, sector + sectors - 1);
        if (excluded ||
            !driver.ReadSectors(data, int64_t(file.firstSector) + sector, int(sectors))) {
            std::fill(data.begin(), data.end(), 0);
            zeros.Add(sector, sector + sectors - 1, excluded);
        } else {
            // A good chunk closes any open run of zeros, so the runs on either side are logged
            // apart.
            zeros.Flush();
        }
        // Only the chunk's bytes are written, never the padding of its last sector, so the output
        // is exactly file.size bytes when every write is whole.
        const size_t written = stream.Write(std::span(buffer).first(size_t(chunk)));
        wholeChunkWritten = int64_t(written) == chunk;
        total += int64_t(written);
        sector += sectors;
        remaining -= chunk;
        if (progress)
            progress(file, keepGoing, total);
    }
    return total;
}

// Volume descriptors are read from sector 16 on, up to 32 of them. A bad read, a missing "CD001"
// tag or the set terminator ends the search with nothing; the first primary descriptor wins.
std::optional<TDiscDirectory> TDiscDirectory::Read(TReadMethodDriver& driver) {
    driver.SetReadMethod(kDataReadMethod);
    std::vector<uint8_t> sector(kDataSectorSize);
    for (uint32_t i = 0; i < kMaxVolumeDescriptors; ++i) {
        if (!driver.ReadSectors(sector, kFirstVolumeDescriptor + i, 1))
            return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(&sector[1]), 5) != "CD001")
            return std::nullopt;
        if (sector[0] == kTerminatorDescriptor)
            return std::nullopt;
        if (sector[0] != kPrimaryDescriptor)
            continue;
        const uint8_t* root = &sector[kRootRecordAt];
        // The root record in the primary descriptor gives the root folder's extent and size.
        return TDiscDirectory(driver, TRecord{"", Le32(&root[2]), Le32(&root[10]), true});
    }
    return std::nullopt;
}

// The whole folder extent is read in one request; a size of 0 or more than 4 MiB gives nothing.
std::optional<std::vector<TDiscDirectory::TRecord>> TDiscDirectory::ReadFolder(
    const TRecord& folder) const {
    if (folder.size == 0 || folder.size > kMaxFolderBytes)
        return std::nullopt;
    const uint32_t sectors = SectorsFor(folder.size);
    std::vector<uint8_t> data(size_t(sectors) * kDataSectorSize);
    driver_->SetReadMethod(kDataReadMethod);
    if (!driver_->ReadSectors(data, folder.sector, int(sectors)))
        return std::nullopt;
    std::vector<TRecord> records;
    for (size_t base = 0; base < data.size(); base += kDataSectorSize) {
        // Records never cross a sector; a zero length ends the sector's records.
        size_t at = base;
        while (at < base + kDataSectorSize) {
            // A length under 34, which includes the zero padding at the end of a sector, or a
            // record running past the sector ends that sector's records.
            const size_t length = data[at];
            if (length < kMinRecordLength || at + length > base + kDataSectorSize)
                break;
            const uint8_t* r = &data[at];
            const size_t nameLength = r[32];
            // The position moves on before the name is checked, so a bad name skips only its own
            // record.
            at += length;
            if (33 + nameLength > length)
                continue;
            const std::string_view raw(reinterpret_cast<const char*>(&r[33]), nameLength);
            if (raw == std::string_view("\0", 1) || raw == "\x01" || (r[25] & kMultiExtentFlag))
                continue;  // the folder itself, its parent, files this reader cannot place
            records.push_back(
                {PlainName(raw), Le32(&r[2]), Le32(&r[10]), (r[25] & kFolderFlag) != 0});
        }
    }
    return records;
}

// Each part of the path reads its folder from the disc again, since nothing is cached.
// "VIDEO_TS/VTS_01_0.IFO" reads the root, finds VIDEO_TS, reads that folder and finds the file.
// Names match ignoring case.
std::optional<TDiscDirectory::TRecord> TDiscDirectory::Walk(std::string_view path) const {
    TRecord at = root_;
    size_t start = 0;
    // The test start <= size lets the part after the last separator be handled; when no separator
    // is left, end is the size and start passes it. Empty parts from leading, trailing or doubled
    // separators are skipped, so "" gives the root.
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (!at.folder)
            return std::nullopt;
        const auto records = ReadFolder(at);
        if (!records)
            return std::nullopt;
        const auto it = std::find_if(records->begin(), records->end(),
                                     [&](const TRecord& r) { return SameName(r.name, part); });
        if (it == records->end())
            return std::nullopt;
        at = *it;
    }
    return at;
}

// A path that ends on a folder gives nothing; found files start with no excluded ranges.
std::optional<TDiscFileEntry> TDiscDirectory::Find(std::string_view path) const {
    const auto record = Walk(path);
    if (!record || record->folder)
        return std::nullopt;
    return TDiscFileEntry{record->name, record->sector, record->size, {}};
}

// Only files are listed, not subfolders; a missing or unreadable folder gives an empty list.
std::vector<TDiscFileEntry> TDiscDirectory::Files(std::string_view folder) const {
    std::vector<TDiscFileEntry> files;
    const auto record = Walk(folder);
    if (!record || !record->folder)
        return files;
    if (const auto records = ReadFolder(*record))
        for (const TRecord& r : *records)
            if (!r.folder)
                files.push_back({r.name, r.sector, r.size, {}});
    return files;
}

// The starts are running totals: sizes 1000 and 3000 give starts 0 and 1000 and a stream size of
// 4000. A negative size counts as 0.
TDiscFileStream::TDiscFileStream(TReadMethodDriver& driver, std::vector<TDiscFileEntry> files)
    : driver_(driver), files_(std::move(files)) {
    for (const TDiscFileEntry& f : files_) {
        starts_.push_back(size_);
        size_ += std::max<int64_t>(f.size, 0);
    }
    driver_.SetReadMethod(kDataReadMethod);
}

// The cache holds at most kBlockSectors sectors, from the requested one to the file's last. Its
// count is zeroed before reading, so a failed read leaves no stale sectors for Read to use.
void TDiscFileStream::Fill(size_t file, uint32_t sector) {
    const TDiscFileEntry& f = files_[file];
    const uint32_t left = SectorsFor(f.size) - sector;
    const size_t n = std::min<size_t>(left, TReadMethodDriver::kBlockSectors);
    cache_.resize(n * kDataSectorSize);
    cacheSectors_ = 0;
    if (!driver_.ReadSectors(cache_, int64_t(f.firstSector) + sector, int(n)))
        throw EReadError(Format("Cannot read sector %u of \"%s\" from the disc",
                                {f.firstSector + sector, f.name}));
    cacheFile_ = file;
    cacheSector_ = sector;
    cacheSectors_ = n;
}

size_t TDiscFileStream::Read(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size() && position_ < size_) {
        // The file is the last one whose start is at or before the position. For starts 0, 1000
        // and 1000, position 1000 picks the third file, which skips the empty one.
        const size_t file =
            size_t(std::upper_bound(starts_.begin(), starts_.end(), position_) - starts_.begin()) -
            1;
        const int64_t inFile = position_ - starts_[file];
        const int64_t fileLeft = files_[file].size - inFile;
        if (fileLeft <= 0) {
            position_ = starts_[file] + files_[file].size;
            continue;
        }
        const auto sector = uint32_t(inFile / int64_t(kDataSectorSize));
        // The cache is refilled when it is empty, holds another file, or does not hold this
        // sector.
        if (cacheSectors_ == 0 || cacheFile_ != file || sector < cacheSector_ ||
            sector >= cacheSector_ + cacheSectors_)
            Fill(file, sector);
        const int64_t cacheAt = inFile - int64_t(cacheSector_) * int64_t(kDataSectorSize);
        // Bytes are copied up to the smallest of what the caller still wants, what is left in the
        // file and what the cache holds after the position. This keeps the padding of a file's
        // last sector out of the stream.
        const int64_t n =
            std::min({int64_t(buffer.size() - done), fileLeft, int64_t(cache_.size()) - cacheAt});
        std::copy_n(cache_.begin() + cacheAt, n, buffer.begin() + int64_t(done));
        done += size_t(n);
        position_ += n;
    }
    return done;
}

}  // namespace arv::disc
