/*
 * Tests TTitleSetReAllocator, which turns a VIDEO_TS folder, or a lookup of file sizes and image
 * sectors, into title sets measured in 2048-byte sectors. Each set has a start sector, a last
 * sector, an IFO end and a menu VOB size. The tests also cover the time-map and VOBU-map helpers,
 * the layer-break search with its cell index, and CheckAndFixIfo restoring sector fields from
 * those extents. Folders are either zero-filled files of chosen sizes or written by the DVD folder
 * fixture with a set count of equally sized cells.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "conversion/dvd/ifo_check_fix.h"
#include "conversion/dvd/title_set_reallocator.h"
#include "core/wfile_stream.h"
#include "dvd_folder_fixture.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Writing one byte creates the file, and resize_file then extends it with zeros to the exact size.
void Sized(const fs::path& file, uint64_t bytes) {
    std::ofstream(file, std::ios::binary).put('\0');
    fs::resize_file(file, bytes);
}

// Set 0 is VIDEO_TS: 10 + 100 + 10 sectors, so 0 to 119 with its IFO ending at 9. Set 1 holds 20 +
// 5000 + 20 = 5040 sectors, 120 to 5159; the 100-byte remainder of its VOB is dropped. The
// lower-case VOB name is found and listed in upper case.
TEST(TitleSetReAllocator, ExtentsOfAFolder) {
    test::TempDir dir;
    Sized(dir / "VIDEO_TS.IFO", 10 * 2048);
    Sized(dir / "VIDEO_TS.VOB", 100 * 2048);
    Sized(dir / "VIDEO_TS.BUP", 10 * 2048);
    Sized(dir / "VTS_01_0.IFO", 20 * 2048);
    Sized(dir / "vts_01_1.vob", 5000 * 2048 + 100);  // a remainder is dropped
    Sized(dir / "VTS_01_3.VOB", 7 * 2048);           // after a gap: not counted
    Sized(dir / "VTS_01_0.BUP", 20 * 2048);
    TTitleSetReAllocator sets(dir.path());
    EXPECT_EQ(sets.Count(), 2);
    EXPECT_EQ(sets.GetStartSector(0), 0);
    EXPECT_EQ(sets.GetLastSector(0), 119);
    EXPECT_EQ(sets.GetIfoLastSector(0), 9);
    EXPECT_EQ(sets.GetMenuVobSectors(0), 100);
    EXPECT_EQ(sets.GetStartSector(1), 120);
    EXPECT_EQ(sets.GetLastSector(1), 5159);
    EXPECT_EQ(sets.GetIfoLastSector(1), 19);
    EXPECT_EQ(sets.GetMenuVobSectors(1), 0);
    EXPECT_EQ(sets.TotalSectors(), 120u + 5040u);
    EXPECT_EQ(sets.Files(),
              (std::vector<std::string>{"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP",
                                        "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_0.BUP"}));
    // Index Count() is still accepted, but Count()+1 and -1 throw ERangeError. The exact message
    // text is part of what is checked.
    EXPECT_NO_THROW(sets.GetLastSector(sets.Count()));
    try {
        sets.GetLastSector(sets.Count() + 1);
        FAIL() << "no range error";
    } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Index of of bounds");
    }
    EXPECT_THROW(sets.GetStartSector(-1), ERangeError);
    // A file of zeros does not parse as an IFO, so LoadIfo returns null.
    EXPECT_EQ(sets.LoadIfo(1), nullptr);  // zeros are no IFO
}

TEST(TitleSetReAllocator, TreeModeStartsAtTheImageSectors) {
    std::map<std::string, TDvdFileRef> files = {
        {"VIDEO_TS.IFO", {10 * 2048, 300, {}, 0}},
        {"VTS_01_0.IFO", {20 * 2048, 320, {}, 0}},
        {"VTS_01_1.VOB", {5000 * 2048, 340, {}, 0}},
        {"VTS_02_0.IFO", {0, 0, {}, 0}},  // an empty IFO ends the title sets
        {"VTS_02_1.VOB", {10 * 2048, 0, {}, 0}},
    };
    TTitleSetReAllocator sets(
        [&](std::string_view name) -> std::optional<TDvdFileRef> {
            auto it = files.find(std::string(name));
            return it == files.end() ? std::nullopt : std::optional(it->second);
        },
        true);
    // Set 0 starts at VIDEO_TS.IFO's sector 300, and its IFO ends at 309 (300 + 10 - 1). It ends
    // at 319, one before set 1's IFO at 320. For set 1 the IFO end comes out as 19, its 20 IFO
    // sectors less one.
    EXPECT_EQ(sets.Count(), 2);
    EXPECT_EQ(sets.GetStartSector(0), 300);
    EXPECT_EQ(sets.GetIfoLastSector(0), 309);
    EXPECT_EQ(sets.GetLastSector(0), 319);
    EXPECT_EQ(sets.GetStartSector(1), 320);
    EXPECT_EQ(sets.GetIfoLastSector(1), 19);
}

TEST(TitleSetReAllocator, TimeAtSectorAndVobuSearch) {
    TTime_Map map;
    const int entries[] = {2};
    // One program with two time-map entries, with a time unit of 4 seconds.
    map.Build(entries);
    map.SetTimeUnit(0, 4);
    map.SetEntry(0, 0, 100);
    map.SetEntry(0, 1, 0x80000000u | 300);  // a discontinuity flag on the entry
    // Times are fractions of a day, hence the factor 86400. Sector 50 is halfway to the entry at
    // 100, giving 2 s. Sector 200 is halfway between the entries at 100 and 300, giving 4 + 2 = 6
    // s. The entry's high flag bit is ignored, and a sector past the last entry gives 0. 3725 s is
    // 1 h 2 min 5 s.
    EXPECT_DOUBLE_EQ(TimeAtSector(map, 50) * 86400, 2.0);
    EXPECT_DOUBLE_EQ(TimeAtSector(map, 200) * 86400, 6.0);
    EXPECT_EQ(TimeAtSector(map, 400), 0);
    EXPECT_EQ(DayFractionToClock(3725.0 / 86400), "01:02:05");

    TVOBU_Address_Map vobus;
    vobus.Build(3);
    for (int i = 0; i < 3; ++i)
        vobus.SetVobuSector(i, static_cast<uint32_t>(i * 10));
    // Only an exact VOBU start sector is found. 20 is VOBU 2, while 15 lies inside VOBU 1 and
    // gives -1.
    EXPECT_EQ(FindVobu(vobus, 20), 2);
    EXPECT_EQ(FindVobu(vobus, 15), -1);
}

class ReAllocatorOnIfos : public ::testing::Test {
  protected:
    void Build(int cells, int cellSectors) {
        spec_.cells = cells;
        spec_.cell_sectors = cellSectors;
        folder_ = test::WriteDvdFolder(dir_.path(), spec_);
    }
    test::TempDir dir_{"arv-realloc"};
    test::DvdFolderSpec spec_;
    fs::path folder_;
};

TEST_F(ReAllocatorOnIfos, LayerBreakPrefersSmallNeighbours) {
    Build(4, 10);  // cells (and VOBUs) at 0, 10, 20, 30 of 40 sectors
    TTitleSetReAllocator sets(folder_);
    // Set 1 has no menu VOB, so its title VOBs begin right after its IFO. That first title sector
    // is the set's start plus the IFO end plus one.
    const int64_t offset = sets.GetIfoLastSector(1) + sets.GetStartSector(1) + 1;
    int64_t sector = 0;
    // The first and last cells have one neighbour: cost 10; the first wins the tie.
    ASSERT_TRUE(sets.FindLayerBreak(offset, offset + 40, sector));
    EXPECT_EQ(sector, offset);
    EXPECT_EQ(sets.BreakCell, 1);
    ASSERT_TRUE(sets.FindLayerBreak(offset + 1, offset + 40, sector));
    EXPECT_EQ(sector, offset + 30);
    EXPECT_EQ(sets.BreakCell, 4);
    // Offset + 31 to offset + 39 holds no cell start, so no break is found.
    EXPECT_FALSE(sets.FindLayerBreak(offset + 31, offset + 39, sector));
}

TEST_F(ReAllocatorOnIfos, AlignedBreakNeverAtAnOddSector) {
    // Cells start at offset + 0, 3, ... 21. With AlignTo16, any break found must lie on both a
    // cell start and a multiple of 16. The loop tries every one-sector window, and none may return
    // an unaligned sector.
    Build(8, 3);  // cells at 0, 3, 6, ... 21
    TTitleSetReAllocator sets(folder_);
    sets.AlignTo16 = true;
    const int64_t offset = sets.GetIfoLastSector(1) + sets.GetStartSector(1) + 1;
    int64_t sector = 0;
    if (sets.FindLayerBreak(offset, offset + 24, sector)) {
        EXPECT_EQ(sector % 16, 0);
        EXPECT_EQ((sector - offset) % 3, 0);
    }
    for (int64_t s = offset; s < offset + 24; ++s) {
        if (sets.FindLayerBreak(s, s + 1, sector)) {
            EXPECT_EQ(sector % 16, 0) << s;
        }
    }
}

TEST_F(ReAllocatorOnIfos, CheckAndFixRestoresShiftedSectors) {
    Build(3, 10);
    TTitleSetReAllocator sets(folder_);
    auto load = [&](const char* name) {
        TWFileStream in(folder_ / name, fmOpenRead);
        auto ifo = std::make_unique<TIfo>();
        EXPECT_GT(ifo->LoadFromStream(in), 0);
        return ifo;
    };
    // As written, the folder is consistent.
    auto vmg = load("VIDEO_TS.IFO");
    auto vts = load("VTS_01_0.IFO");
    // The VTS IFO is given set number 1 before it is checked against the folder's extents.
    vts->SetTitleSetNumber(1);
    // A false result means nothing needed changing: the folder as written agrees with the extents.
    EXPECT_FALSE(CheckAndFixIfo(*vmg, sets));
    EXPECT_FALSE(CheckAndFixIfo(*vts, sets));
    const uint32_t vtsLast = vts->GetSetLastSector(), titleVobs = vts->GetTtSrptOrVobsSector();
    const uint32_t ttStart = vmg->VmgTtSrpt().GetVtsStartSector(0);
    EXPECT_EQ(ttStart, sets.GetStartSector(1));

    vts->SetSetLastSector(vtsLast + 5);
    vts->SetTtSrptOrVobsSector(titleVobs + 7);
    // The last sector is shifted by 5 and the title VOBS sector by 7. The fix reports a change and
    // restores both values from the extents.
    EXPECT_TRUE(CheckAndFixIfo(*vts, sets));
    EXPECT_EQ(vts->GetSetLastSector(), vtsLast);
    EXPECT_EQ(vts->GetTtSrptOrVobsSector(), titleVobs);
    EXPECT_EQ(vts->GetMenuVobsSector(), 0u);  // no menu VOB, IFO length unchanged: stays 0

    vmg->VmgTtSrpt().SetVtsStartSector(0, ttStart + 16);
    vmg->SetSetLastSector(vmg->GetSetLastSector() + 1);
    // Both the title start and the VMG's last sector were shifted. The second call returning false
    // shows the first call left nothing to fix.
    EXPECT_TRUE(CheckAndFixIfo(*vmg, sets));
    EXPECT_EQ(vmg->VmgTtSrpt().GetVtsStartSector(0), ttStart);
    EXPECT_FALSE(CheckAndFixIfo(*vmg, sets));
}

}  // namespace
}  // namespace arv
