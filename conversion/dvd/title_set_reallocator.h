#pragma once
// Where each set of a DVD-Video folder lies on a disc that stores its files one
// after the other (IFO, menu VOB, title VOBs, BUP), and the search for a cell
// boundary at which a dual-layer disc can switch layers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/dvd/ifo.h"

namespace arv {

class ERangeError : public Exception {
  public:
    using Exception::Exception;
};

// One file of a DVD set: its size, its sector in an image (tree mode), and where
// its bytes are (a file, or an image file from a byte offset).
struct TDvdFileRef {
    uint64_t size = 0;
    uint32_t sector = 0;
    std::filesystem::path source;
    uint64_t offset = 0;
};
// Finds a file of the VIDEO_TS folder by name (ignoring case); nothing when missing.
using TDvdFileLookup = std::function<std::optional<TDvdFileRef>(std::string_view name)>;

class TTitleSetReAllocator {
  public:
    static constexpr int kMaxSets = 101;

    // Scans a VIDEO_TS folder on disk.
    explicit TTitleSetReAllocator(const std::filesystem::path& folder);
    // Scans the files a lookup gives: as a folder (sectors from 0, the files laid out
    // one after the other), or as a tree (the sets start where the lookup places
    // VIDEO_TS.IFO, and the title sets end at the first missing or empty IFO).
    TTitleSetReAllocator(TDvdFileLookup lookup, bool onTree);

    int Count() const { return count_; }
    const std::vector<std::string>& Files() const { return files_; }
    uint64_t TotalSectors() const { return total_sectors_; }

    // Extents of set n (0 = video manager); n outside 0..Count raises "Index of of bounds".
    int64_t GetStartSector(int n) const { return At(start_, n); }
    int64_t GetLastSector(int n) const { return At(last_, n); }
    int64_t GetIfoLastSector(int n) const { return At(ifo_last_, n); }
    int64_t GetMenuVobSectors(int n) const { return At(menu_vob_, n); }

    // VIDEO_TS.IFO (n <= 0) or VTS_nn_0.IFO; nullptr when it is missing or unreadable.
    std::unique_ptr<TIfo> LoadIfo(int n) const;

    // A cell start (or, failing that, a VOBU start) in [windowStart, windowEnd) whose
    // neighbouring VOBUs are smallest; sets BreakCell (0 for a VOBU) and BreakTime.
    bool FindLayerBreak(int64_t windowStart, int64_t windowEnd, int64_t& sector);

    bool AlignTo16 = false;
    int BreakCell = 0;
    double BreakTime = 0;  // fraction of a day

  private:
    void Scan(bool onTree);
    uint64_t Sectors(std::string_view name, bool list);
    int64_t At(const std::vector<int64_t>& values, int n) const;

    TDvdFileLookup lookup_;
    std::vector<std::string> files_;
    int count_ = 0;
    uint64_t total_sectors_ = 0;
    std::vector<int64_t> start_, last_, ifo_last_, menu_vob_;
};

// The playing time at a sector of the title VOBs, from the time map, as a fraction
// of a day; 0 when no entry lies beyond it.
double TimeAtSector(const TTime_Map& map, uint32_t sector);
// The VOBU starting exactly at sector (searching from the last), -1 when none.
int FindVobu(const TVOBU_Address_Map& map, uint32_t sector);
// A fraction of a day as "hh:nn:ss".
std::string DayFractionToClock(double days);
// VIDEO_TS.IFO (n <= 0) or VTS_nn_0.IFO as the lookup finds it, its title set number
// n; nullptr when it is missing, empty, unreadable or no valid IFO.
std::unique_ptr<TIfo> LoadDvdIfo(const TDvdFileLookup& lookup, int n);
// DVD set file names: "VIDEO_TS.IFO" for set 0 or "VTS_nn_p.EXT".
std::string DvdSetFileName(int set, int part, std::string_view extension);

}  // namespace arv
