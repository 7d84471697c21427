#pragma once
// Files of a disc in a drive: where they lie (from the disc's ISO 9660
// tree), a copy of one into a stream, and a read-only stream over several
// that play one after another (the VOB parts of a title set).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/disc/read_method_driver.h"
#include "core/log_consts.h"
#include "core/stream.h"

namespace arv::disc {

inline constexpr size_t kDataSectorSize = 2048;

struct TDiscFileEntry {
    std::string name;
    uint32_t firstSector = 0;
    int64_t size = 0;
    // Sectors of the file that must not be read, counted from its first
    // sector, both ends included; they reach copies as zeros.
    std::vector<std::pair<uint32_t, uint32_t>> excluded;
};

// Called after each chunk; clearing keepGoing stops the copy.
using TCopyProgress =
    std::function<void(const TDiscFileEntry& file, bool& keepGoing, int64_t written)>;

// Copies the file sector by sector (READ(10) of 2048-byte sectors) in chunks
// of up to 32 KiB. A chunk that touches an excluded range or cannot be read
// is written as zeros and the copy goes on; each run of such chunks is logged
// as one warning naming its sectors. Returns the bytes written.
int64_t CopyFileExtent(const TDiscFileEntry& file, TReadMethodDriver& driver, TStream& stream,
                       const TCopyProgress& progress = {}, const TLoggingObject* log = nullptr);

// The disc's ISO 9660 tree, read through the drive. Names match ignoring
// letter case and the ";1" version.
class TDiscDirectory {
  public:
    // Nothing when the disc has no readable ISO 9660 volume.
    static std::optional<TDiscDirectory> Read(TReadMethodDriver& driver);

    // "VIDEO_TS/VTS_01_0.IFO": the file, or nothing when a part of the path
    // is missing or names a folder.
    std::optional<TDiscFileEntry> Find(std::string_view path) const;
    // The files directly in a folder ("" for the root).
    std::vector<TDiscFileEntry> Files(std::string_view folder) const;

  private:
    struct TRecord {
        std::string name;
        uint32_t sector = 0;
        uint32_t size = 0;
        bool folder = false;
    };
    explicit TDiscDirectory(TReadMethodDriver& driver, TRecord root)
        : driver_(&driver), root_(std::move(root)) {}
    std::optional<std::vector<TRecord>> ReadFolder(const TRecord& folder) const;
    std::optional<TRecord> Walk(std::string_view path) const;

    TReadMethodDriver* driver_;
    TRecord root_;
};

// Reads the files one after another as one stream, sector by sector through
// the drive. A sector that cannot be read raises EReadError naming the file.
class TDiscFileStream : public TSizedReadStream {
  public:
    TDiscFileStream(TReadMethodDriver& driver, std::vector<TDiscFileEntry> files);

    size_t Read(std::span<uint8_t> buffer) override;

  private:
    // Fills the cache with the sectors from the one holding the position.
    void Fill(size_t file, uint32_t sector);

    TReadMethodDriver& driver_;
    std::vector<TDiscFileEntry> files_;
    std::vector<int64_t> starts_;  // stream position of each file
    std::vector<uint8_t> cache_;
    size_t cacheFile_ = 0;
    uint32_t cacheSector_ = 0;
    size_t cacheSectors_ = 0;
};

}  // namespace arv::disc
