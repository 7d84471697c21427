// Where each set of a DVD-Video folder lies on a disc, and the layer-break search.

#include "conversion/dvd/title_set_reallocator.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/unicode_utils.h"
#include "core/wfile_stream.h"

namespace arv {

namespace {

// Scan stops after filling set 99, which still fits in the kMaxSets-long arrays.
constexpr int kMaxTitleSets = 99;

// A window on an image file: the bytes of one file stored inside it.
class TWindowStream : public TStream {
  public:
    // The underlying file is positioned at the window's first byte here, so reading can start
    // without an initial Seek.
    TWindowStream(const std::filesystem::path& file, uint64_t offset, uint64_t size)
        : file_(file, fmOpenRead | fmShareDenyNone),
          offset_(static_cast<int64_t>(offset)),
          size_(static_cast<int64_t>(size)) {
        file_.Seek(offset_, SeekOrigin::Begin);
    }
    // Reads never pass the window's end: with size 100 and position 90, a 64-byte buffer is cut to
    // 10 bytes, and the next call returns 0.
    size_t Read(std::span<uint8_t> buffer) override {
        int64_t left = size_ - pos_;
        if (left <= 0)
            return 0;
        size_t n = file_.Read(buffer.first(
            static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())))));
        pos_ += static_cast<int64_t>(n);
        return n;
    }
    size_t Write(std::span<const uint8_t>) override { return 0; }
    // Offsets are relative to the window, and End means size_. A target outside 0..size_ returns
    // -1 and leaves the position unchanged.
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        int64_t base = origin == SeekOrigin::Begin     ? 0
                       : origin == SeekOrigin::Current ? pos_
                                                       : size_;
        if (base + offset < 0 || base + offset > size_)
            return -1;
        pos_ = base + offset;
        file_.Seek(offset_ + pos_, SeekOrigin::Begin);
        return pos_;
    }
    int64_t Size() override { return size_; }
    bool SetSize(int64_t) override { return false; }

  private:
    TWFileStream file_;
    int64_t offset_, size_, pos_ = 0;
};

}  // namespace

// Set and part are taken modulo 100 and 10, so the name fits its buffer. Set 3, part 1 and "VOB"
// give "VTS_03_1.VOB"; any set of 0 or below gives the video manager's name.
std::string DvdSetFileName(int set, int part, std::string_view extension) {
    if (set <= 0)
        return "VIDEO_TS." + std::string(extension);
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02d_%d.", set % 100, part % 10);
    return name + std::string(extension);
}

std::string DayFractionToClock(double days) {
    // Negative input is clamped to 0, and hours do not wrap: 0.5 gives 43200 seconds, "12:00:00",
    // and 1.5 gives "36:00:00".
    long seconds = std::lround(std::max(0.0, days) * 86400.0);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// Only an exact VOBU start matches; a sector inside a VOBU gives -1.
int FindVobu(const TVOBU_Address_Map& map, uint32_t sector) {
    for (int i = map.GetCount() - 1; i >= 0; --i)
        if (map.GetVobuSector(i) == sector)
            return i;
    return -1;
}

double TimeAtSector(const TTime_Map& map, uint32_t sector) {
    if (map.IsEmpty())
        return 0;
    // Maps are read in order, and the previous sector restarts at 0 for each map, so the first
    // entry beyond the sector in any map decides the result.
    for (int m = 0; m < map.GetMapCount(); ++m) {
        uint32_t previous = 0;
        for (int j = 0; j < map.GetEntryCount(m); ++j) {
            // The top bit marks a discontinuity; the rest is the sector.
            uint32_t entry = map.GetEntry(m, j) & 0x7FFFFFFF;
            // Linear interpolation: with previous 100, entry 300 and sector 200 at j = 2 with a
            // 10-second unit, the fraction is 0.5 and the result is 25 seconds as a fraction of
            // 86400.
            if (entry > sector) {
                double fraction = double(sector - previous) / double(entry - previous);
                return (j + fraction) * map.GetTimeUnit(m) / 86400.0;
            }
            previous = entry;
        }
    }
    return 0;
}

TTitleSetReAllocator::TTitleSetReAllocator(const std::filesystem::path& folder) {
    // Each file gets sector 0 and offset 0: it is read whole from its start, and positions come
    // from the layout that Scan(false) computes.
    lookup_ = [folder](std::string_view name) -> std::optional<TDvdFileRef> {
        auto path = ResolveNameIgnoringCase(folder, name);
        if (!path || !WideFileExists(*path))
            return std::nullopt;
        return TDvdFileRef{static_cast<uint64_t>(WideFileSize(*path)), 0, *path, 0};
    };
    Scan(false);
}

TTitleSetReAllocator::TTitleSetReAllocator(TDvdFileLookup lookup, bool onTree)
    : lookup_(std::move(lookup)) {
    Scan(onTree);
}

int64_t TTitleSetReAllocator::At(const std::vector<int64_t>& values, int n) const {
    // n equal to count_ is accepted, so the set at which Scan stopped can also be read.
    if (n < 0 || n > count_ || n >= static_cast<int>(values.size()))
        throw ERangeError("Index of of bounds");
    return values[static_cast<size_t>(n)];
}

uint64_t TTitleSetReAllocator::Sectors(std::string_view name, bool list) {
    auto ref = lookup_(name);
    uint64_t size = ref ? ref->size : 0;
    if (list && size > 0)
        files_.emplace_back(name);
    // Sizes are truncated to whole 2048-byte sectors. A missing file counts as 0 and is never
    // listed.
    return size / 2048;
}

void TTitleSetReAllocator::Scan(bool onTree) {
    files_.clear();
    total_sectors_ = 0;
    start_.assign(kMaxSets, 0);
    last_.assign(kMaxSets, 0);
    ifo_last_.assign(kMaxSets, 0);
    menu_vob_.assign(kMaxSets, 0);

    auto vmgIfo = lookup_("VIDEO_TS.IFO");
    // In tree mode the sets start where the lookup places VIDEO_TS.IFO; in folder mode, or when
    // that file is absent, they start at 0.
    const int64_t base = onTree && vmgIfo ? vmgIfo->sector : 0;
    int64_t ifo = static_cast<int64_t>(Sectors("VIDEO_TS.IFO", true));
    int64_t vob = static_cast<int64_t>(Sectors("VIDEO_TS.VOB", !onTree));
    if (!onTree)
        Sectors("VIDEO_TS.BUP", true);
    // The backup is counted as a second copy of the IFO, so each set takes 2 × IFO + VOB sectors
    // whatever size the BUP has.
    total_sectors_ += static_cast<uint64_t>(2 * ifo + vob);
    start_[0] = base;
    ifo_last_[0] = base + ifo - 1;
    // Example: base 0, an IFO of 10 sectors and a menu VOB of 500 sectors put the IFO's end at 9
    // and the set's end at 519.
    last_[0] = base + 2 * ifo + vob - 1;
    menu_vob_[0] = vob;

    int n = 1;
    for (;; ++n) {
        ifo = static_cast<int64_t>(Sectors(DvdSetFileName(n, 0, "IFO"), !onTree));
        // Tree mode ends at the first title set whose IFO is missing or empty. It lists IFOs
        // itself because Sectors was told not to list them.
        if (onTree && ifo == 0)
            break;
        if (onTree)
            files_.push_back(DvdSetFileName(n, 0, "IFO"));
        vob = static_cast<int64_t>(Sectors(DvdSetFileName(n, 0, "VOB"), !onTree));
        menu_vob_[static_cast<size_t>(n)] = vob;
        // Title VOBs are parts 1 to 9, read until the first part the lookup cannot find; their
        // sectors are added to the menu VOB's.
        for (int part = 1; part <= 9; ++part) {
            std::string name = DvdSetFileName(n, part, "VOB");
            if (!lookup_(name))
                break;
            vob += static_cast<int64_t>(Sectors(name, !onTree));
        }
        total_sectors_ += static_cast<uint64_t>(vob + 2 * ifo);
        if (!onTree)
            Sectors(DvdSetFileName(n, 0, "BUP"), true);
        start_[static_cast<size_t>(n)] = last_[static_cast<size_t>(n - 1)] + 1;
        // For title sets, the IFO's last sector is stored relative to the set's start, which is
        // how FindLayerBreak uses it.
        ifo_last_[static_cast<size_t>(n)] = ifo - 1;
        last_[static_cast<size_t>(n)] = start_[static_cast<size_t>(n)] + vob + 2 * ifo - 1;
        // Folder mode continues while a set has an IFO or a VOB; tree mode continues only while it
        // has a VOB.
        bool goOn = onTree ? vob > 0 : (ifo > 0 || vob > 0);
        if (!goOn || n >= kMaxTitleSets)
            break;
    }
    // count_ is the number at which the loop stopped. A folder with sets 1 and 2 probes set 3,
    // finds nothing and ends with Count 3, so FindLayerBreak visits sets 1 and 2.
    count_ = n;
}

std::unique_ptr<TIfo> LoadDvdIfo(const TDvdFileLookup& lookup, int n) {
    auto ref = lookup(DvdSetFileName(std::max(n, 0), 0, "IFO"));
    // Files larger than TIfo::kMaxIfoSize are refused before any read. Load failures and
    // Exception-derived throws both give nullptr.
    if (!ref || ref->size == 0 || ref->size > static_cast<uint64_t>(TIfo::kMaxIfoSize))
        return nullptr;
    try {
        TWindowStream stream(ref->source, ref->offset, ref->size);
        auto ifo = std::make_unique<TIfo>();
        // Reading through a window lets the same code serve a file on disk and a file stored
        // inside an image.
        if (ifo->LoadFromStream(stream) == 0 || !ifo->IsValid())
            return nullptr;
        ifo->SetTitleSetNumber(std::max(n, 0));
        return ifo;
    } catch (const Exception&) {
        return nullptr;
    }
}

std::unique_ptr<TIfo> TTitleSetReAllocator::LoadIfo(int n) const {
    return LoadDvdIfo(lookup_, n);
}

bool TTitleSetReAllocator::FindLayerBreak(int64_t windowStart, int64_t windowEnd, int64_t& sector) {
    BreakCell = 0;
    BreakTime = 0;
    auto inWindow = [&](int64_t p) {
        return p >= windowStart && p < windowEnd && (!AlignTo16 || p % 16 == 0);
    };
    // Sets are tried in order, and the first one that yields a candidate wins; later sets are not
    // compared.
    for (int n = 1; n < count_; ++n) {
        const auto k = static_cast<size_t>(n);
        auto inSet = [&](int64_t s) { return s >= start_[k] && s < last_[k] + 1; };
        // Only sets whose sector range contains either end of the window are searched; last_ + 1
        // makes the range's end exclusive.
        if (!inSet(windowStart) && !inSet(windowEnd))
            continue;
        std::unique_ptr<TIfo> ifo = LoadIfo(n);
        if (!ifo)
            continue;
        const TVOBU_Address_Map& vobus = ifo->VtsVobuAdmap();
        // titleVobs is the set's sectors minus two IFO copies and the menu VOB, the extent that
        // VOBU addresses are relative to.
        const int64_t titleVobs = last_[k] - start_[k] + 1 - 2 * (ifo_last_[k] + 1) - menu_vob_[k];
        // This turns a sector relative to the title VOBs into a disc sector: a set starting at
        // 1000 with a 10-sector IFO and a 50-sector menu VOB gives 1060.
        const int64_t offset = ifo_last_[k] + start_[k] + menu_vob_[k] + 1;
        // The sizes of the VOBUs around the one at index i (missing ones count 0).
        auto vobuSize = [&](int i) -> int64_t {
            if (i < 0 || i >= vobus.GetCount())
                return 0;
            // The last VOBU runs to the end of the title VOBs, and a backwards difference counts
            // as 0.
            int64_t end = i + 1 < vobus.GetCount() ? vobus.GetVobuSector(i + 1) : titleVobs;
            return std::max<int64_t>(0, end - vobus.GetVobuSector(i));
        };
        int64_t bestCost = std::numeric_limits<int64_t>::max(), best = -1;
        uint32_t bestStart = 0;
        int bestCell = 0;
        const TCell_Address_Table& cells = ifo->VtsCellAdt();
        for (int c = 0; c < cells.GetEntryCount(); ++c) {
            uint32_t cellStart = cells.GetCellStartSector(c);
            int64_t p = cellStart + offset;
            int i = FindVobu(vobus, cellStart);
            // A cell start counts only if it is exactly a VOBU start and its disc sector lies in
            // the window, on a 16-sector boundary when AlignTo16 is set.
            if (!inWindow(p) || i < 0)
                continue;
            // The cost is the size of the VOBUs on either side of the break; the strict comparison
            // keeps the earliest of equal costs.
            int64_t cost = vobuSize(i - 1) + vobuSize(i + 1);
            if (cost < bestCost) {
                bestCost = cost;
                best = p;
                bestStart = cellStart;
                bestCell = c + 1;
            }
        }
        // VOBU starts are tried only when no cell start fits, and BreakCell then stays 0.
        if (best < 0) {
            for (int i = 0; i < vobus.GetCount(); ++i) {
                int64_t p = vobus.GetVobuSector(i) + offset;
                if (!inWindow(p))
                    continue;
                int64_t cost = vobuSize(i - 1) + vobuSize(i + 1);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = p;
                    bestStart = vobus.GetVobuSector(i);
                    bestCell = 0;
                }
            }
        }
        if (best >= 0) {
            sector = best;
            BreakCell = bestCell;
            // BreakCell is a 1-based position in the cell address table. BreakTime is looked up at
            // the sector relative to the title VOBs, not at the disc sector.
            BreakTime = TimeAtSector(ifo->VtsTimeMap(), bestStart);
            return true;
        }
    }
    return false;
}

}  // namespace arv
