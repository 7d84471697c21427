// The DVD-Video side of images: IFO check-and-fix judged by libdvdread, and the
// layer break on a cell start of a folder too large for one layer.

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <functional>

#include "conversion/dvd/ifo.h"
#include "core/wfile_stream.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/image_metadata.h"
#include "engine/image/image_tree.h"
#include "engine/image/layer_break_in_isofile.h"
#include "tests/conversion/dvd/dvd_folder_fixture.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<TIfo> LoadIfo(const fs::path& file) {
    TWFileStream in(file, fmOpenRead);
    auto ifo = std::make_unique<TIfo>();
    EXPECT_GT(ifo->LoadFromStream(in), 0) << file;
    return ifo;
}

void SaveIfo(const TIfo& ifo, const fs::path& file) {
    TWFileStream out(file, fmCreate);
    ifo.SaveToStream(out);
}

// The tree's log lines go into log.
void KeepLog(TImageTree& tree, std::vector<std::string>& log) {
    tree.SetOnLog([&log](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log.push_back(SafeFormat(fmt, args));
    });
}

// Where the files of an image lie for libdvdread, and whether the video manager
// points at the title set's real start.
struct TPlaced {
    uint32_t vmg = 0, vts = 0, vob = 0, bup = 0, bupSize = 0;
};
TPlaced CheckVmgPointsAtVts(dvd_reader_t* dvd) {
    TPlaced at;
    uint32_t size = 0;
    at.vmg = UDFFindFile(dvd, "/VIDEO_TS/VIDEO_TS.IFO", &size);
    at.vts = UDFFindFile(dvd, "/VIDEO_TS/VTS_01_0.IFO", &size);
    at.vob = UDFFindFile(dvd, "/VIDEO_TS/VTS_01_1.VOB", &size);
    at.bup = UDFFindFile(dvd, "/VIDEO_TS/VTS_01_0.BUP", &at.bupSize);
    ifo_handle_t* v = ifoOpen(dvd, 0);
    EXPECT_NE(v, nullptr);
    if (v) {
        EXPECT_EQ(v->tt_srpt->title[0].title_set_sector, at.vts - at.vmg);
        EXPECT_EQ(v->vmgi_mat->vmg_last_sector, at.vts - at.vmg - 1);
        ifoClose(v);
    }
    return at;
}

class IfoCheckAndFix : public ::testing::Test {
  protected:
    void SetUp() override {
        spec_.cells = 3;
        spec_.cell_sectors = 10;
        video_ = arv::test::WriteDvdFolder(dir_.path(), spec_);
        KeepLog(tree_, log_);
    }
    void Scan() { test::SetUpDvdTree(tree_, dir_.path()); }
    arv::test::TempDir dir_{"arv-fix-src"}, out_{"arv-fix-out"};
    arv::test::DvdFolderSpec spec_;
    fs::path video_;
    TImageTree tree_;
    std::vector<std::string> log_;
};

TEST_F(IfoCheckAndFix, ShiftedSectorsComeOutRight) {
    auto vmg = LoadIfo(video_ / "VIDEO_TS.IFO");
    vmg->VmgTtSrpt().SetVtsStartSector(0, vmg->VmgTtSrpt().GetVtsStartSector(0) + 32);
    vmg->SetSetLastSector(vmg->GetSetLastSector() + 3);
    SaveIfo(*vmg, video_ / "VIDEO_TS.IFO");
    auto vts = LoadIfo(video_ / "VTS_01_0.IFO");
    vts->SetSetLastSector(vts->GetSetLastSector() + 100);
    vts->SetTtSrptOrVobsSector(vts->GetTtSrptOrVobsSector() + 4);
    SaveIfo(*vts, video_ / "VTS_01_0.IFO");
    const std::string userVmg = arv::test::ReadFile(video_ / "VIDEO_TS.IFO");

    Scan();
    fs::path fixFolder;
    {
        TIfoCheckAndFix fixer;
        ASSERT_EQ(fixer.Run(tree_), 0);
        fixFolder = fixer.Folder();
        ASSERT_FALSE(fixFolder.empty());
        EXPECT_EQ(log_,
                  (std::vector<std::string>{
                      "VIDEO_TS.IFO/BUP reallocated to keep DVD VIDEO structure compatibility",
                      "VTS_01_0.IFO/BUP reallocated to keep DVD VIDEO structure compatibility"}));
        for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"})
            EXPECT_EQ(tree_.FindFile(name)->Source().parent_path(), fixFolder) << name;
        EXPECT_EQ(arv::test::ReadFile(video_ / "VIDEO_TS.IFO"), userVmg);  // never changed

        fs::path image = out_ / "fixed.iso";
        test::WriteImage(tree_, image);
        dvd_reader_t* dvd = DVDOpen(image.c_str());
        ASSERT_NE(dvd, nullptr);
        TPlaced at = CheckVmgPointsAtVts(dvd);
        ifo_handle_t* t = ifoOpen(dvd, 1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->vtsi_mat->vtstt_vobs, at.vob - at.vts);
        EXPECT_EQ(t->vtsi_mat->vts_last_sector, at.bup + at.bupSize / 2048 - 1 - at.vts);
        ifoClose(t);
        DVDClose(dvd);
    }
    EXPECT_FALSE(fs::exists(fixFolder));
}

TEST_F(IfoCheckAndFix, ConsistentFolderIsLeftAlone) {
    Scan();
    TIfoCheckAndFix fixer;
    EXPECT_EQ(fixer.Run(tree_), 0);
    EXPECT_TRUE(log_.empty()) << log_.front();
    EXPECT_TRUE(fixer.Folder().empty());  // no folder is made for nothing
    EXPECT_EQ(tree_.FindFile("VTS_01_0.IFO")->Source(), video_ / "VTS_01_0.IFO");
}

// The authoring tool leaves room for a 16-sector-aligned video manager; our layout
// puts the title set right after VIDEO_TS.BUP, so only the video manager is corrected.
TEST_F(IfoCheckAndFix, DvdauthorFolderFollowsOurLayout) {
    if (test::DvdFolder().empty())
        GTEST_SKIP() << "ffmpeg or dvdauthor missing";
    TImageTree tree;
    test::SetUpDvdTree(tree, test::DvdFolder());
    std::vector<std::string> log;
    KeepLog(tree, log);
    TIfoCheckAndFix fixer;
    EXPECT_EQ(fixer.Run(tree), 0);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "VIDEO_TS.IFO/BUP reallocated to keep DVD VIDEO structure compatibility"}));
    fs::path image = out_ / "authored.iso";
    test::WriteImage(tree, image);
    dvd_reader_t* dvd = DVDOpen(image.c_str());
    ASSERT_NE(dvd, nullptr);
    CheckVmgPointsAtVts(dvd);
    DVDClose(dvd);
    ARV_REQUIRE_TOOL("lsdvd");
    auto l = arv::test::Run({"lsdvd", "-x", image.string()});
    EXPECT_EQ(l.exit_code, 0) << l.output;
}

TEST_F(IfoCheckAndFix, BupMismatchEmptyAndBogusIfos) {
    std::string bup = arv::test::ReadFile(video_ / "VTS_01_0.BUP");
    bup[2047] ^= 1;
    arv::test::WriteFile(video_ / "VTS_01_0.BUP", bup);
    test::WriteBytes(video_ / "VTS_02_0.IFO", 0);
    Scan();
    {
        TIfoCheckAndFix fixer;
        EXPECT_EQ(fixer.Run(tree_), 0);
        EXPECT_EQ(log_, (std::vector<std::string>{
                            "VTS_01_0.BUP doesn't match VTS_01_0.IFO. Regenerating BUP from IFO",
                            "VTS_02_0.IFO is empty."}));
        EXPECT_EQ(tree_.FindFile("VTS_01_0.BUP")->Source(), video_ / "VTS_01_0.IFO");
    }
    // A damaged IFO ends the job.
    test::WriteBytes(video_ / "VTS_01_0.IFO", 4096, 'J');
    TImageTree tree;
    std::vector<std::string> log;
    KeepLog(tree, log);
    test::SetUpDvdTree(tree, dir_.path());
    TIfoCheckAndFix fixer;
    EXPECT_EQ(fixer.Run(tree), TIfoCheckAndFix::kResultBogusIfo);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "VTS_01_0.IFO contains bogus data and can't be repaired.");
}

// An IFO and its BUP are one file: a missing IFO is made from its BUP with a
// warning, and a set whose IFO can't be had that way ends the check naming it:
// the video manager, a set whose BUP is empty, and a set missing between others.
TEST_F(IfoCheckAndFix, AMissingIfoIsMadeFromItsBupOrNamed) {
    const struct {
        const char* name;
        std::function<void(const fs::path& video)> spoil;
        int result;
        std::string says;
    } cases[] = {
        {"video manager from its BUP", [](const auto& v) { fs::remove(v / "VIDEO_TS.IFO"); }, 0,
         "VIDEO_TS.IFO is missing; it is made from VIDEO_TS.BUP"},
        {"no video manager",
         [](const auto& v) {
             fs::remove(v / "VIDEO_TS.IFO");
             fs::remove(v / "VIDEO_TS.BUP");
         },
         TIfoCheckAndFix::kResultBogusIfo,
         "VIDEO_TS.IFO is missing, and there is no VIDEO_TS.BUP to make it from"},
        {"an empty BUP",
         [](const auto& v) {
             fs::remove(v / "VTS_01_0.IFO");
             fs::resize_file(v / "VTS_01_0.BUP", 0);
         },
         TIfoCheckAndFix::kResultBogusIfo,
         "VTS_01_0.IFO is missing, and VTS_01_0.BUP, its copy, is empty"},
        {"a set missing between others",
         [](const auto& v) { fs::copy_file(v / "VTS_01_1.VOB", v / "VTS_03_1.VOB"); },
         TIfoCheckAndFix::kResultBogusIfo,
         "VTS_02_0.IFO is missing, and there is no VTS_02_0.BUP to make it from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arv::test::TempDir dir{"arv-fix-copies"};
        const fs::path video = arv::test::WriteDvdFolder(dir.path(), spec_);
        c.spoil(video);
        TImageTree tree;
        std::vector<std::string> log;
        KeepLog(tree, log);
        test::SetUpDvdTree(tree, dir.path());
        TIfoCheckAndFix fixer;
        EXPECT_EQ(fixer.Run(tree), c.result);
        EXPECT_EQ(log, std::vector<std::string>{c.says});
        if (c.result == 0) {
            const TFileEntry* made = tree.FindFile("VIDEO_TS.IFO");
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->Source(), video / "VIDEO_TS.BUP");
            EXPECT_EQ(made->SortKey, 11199u);  // first in the DVD order
        }
    }
}

// An IFO that can't be read is not called damaged: the log says what happened.
TEST_F(IfoCheckAndFix, AnIfoThatCantBeReadIsSaidSo) {
    Scan();
    fs::remove(video_ / "VTS_01_0.IFO");  // gone between the scan and the check
    TIfoCheckAndFix fixer;
    EXPECT_EQ(fixer.Run(tree_), TIfoCheckAndFix::kResultBogusIfo);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), "VTS_01_0.IFO can't be read: No such file or directory");
}

TEST_F(IfoCheckAndFix, EachInstanceMakesItsOwnPrivateFolder) {
    auto vts = LoadIfo(video_ / "VTS_01_0.IFO");
    vts->SetSetLastSector(vts->GetSetLastSector() + 100);
    SaveIfo(*vts, video_ / "VTS_01_0.IFO");
    TIfoCheckAndFix a, b;
    for (TIfoCheckAndFix* fixer : {&a, &b}) {
        Scan();
        ASSERT_EQ(fixer->Run(tree_), 0);
    }
    ASSERT_FALSE(a.Folder().empty());
    EXPECT_NE(a.Folder(), b.Folder());
    EXPECT_EQ(a.Folder().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::status(a.Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A DVD folder of sparse files too large for one layer: cells every S sectors.
TEST(DvdLayerBreak, LandsOnACellStart) {
    arv::test::TempDir dir("arv-dl");
    arv::test::DvdFolderSpec spec;
    spec.cells = 6;
    spec.cell_sectors = 10;
    fs::path video = arv::test::WriteDvdFolder(dir.path(), spec);
    constexpr uint32_t S = 420000;
    auto vts = LoadIfo(video / "VTS_01_0.IFO");
    TPGC_Table& pgc = vts->VtsPgcit().GetPgc(0);
    for (int c = 0; c < spec.cells; ++c) {
        uint32_t first = static_cast<uint32_t>(c) * S, last = first + S - 1;
        vts->VtsCellAdt().SetCellStartSector(c, first);
        vts->VtsCellAdt().SetCellLastSector(c, last);
        vts->VtsVobuAdmap().SetVobuSector(c, first);
        pgc.SetCellFirstSector(c, first);
        pgc.SetCellLastVobuStart(c, first);
        pgc.SetCellLastEndSector(c, last);
    }
    SaveIfo(*vts, video / "VTS_01_0.IFO");
    SaveIfo(*vts, video / "VTS_01_0.BUP");
    // Title VOB parts below 1 GiB each, as on a disc; the first holds the real packs.
    constexpr uint64_t kPart = 504000;
    for (uint64_t part = 1; part <= spec.cells * S / kPart; ++part) {
        fs::path vob = video / ("VTS_01_" + std::to_string(part) + ".VOB");
        if (!fs::exists(vob))
            test::WriteBytes(vob, 0);
        fs::resize_file(vob, kPart * 2048);
    }

    TImageTree tree;
    tree.Profile = 0x2B;
    tree.Capacity = 4173824;
    std::vector<std::string> log;
    KeepLog(tree, log);
    test::SetUpDvdTree(tree, dir.path());
    TIfoCheckAndFix fixer;
    ASSERT_EQ(fixer.Run(tree), 0);  // the set's last sector moved with the larger VOB
    tree.BuildLayout();
    ASSERT_NE(tree.LayerBreak, 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(tree.LayerBreak % 16, 0u);
    const uint32_t vob = tree.FindFile("VTS_01_1.VOB")->StartSector;
    ASSERT_GT(tree.LayerBreak, vob);
    EXPECT_EQ((tree.LayerBreak - vob) % S, 0u);  // a cell start in the final image
    EXPECT_GE(tree.LayerBreak, tree.Layout().dataEnd / 2);
    EXPECT_LE(tree.LayerBreak, (4173824u - 256) / 2);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with("Optimal Layer Break is in cell ")) << log.back();

    // The image file, read back, gives the same break.
    arv::test::TempDir out("arv-dl-img");
    test::WriteSparseImage(tree, out / "dl.iso");
    EXPECT_EQ(fs::file_size(out / "dl.iso"), uint64_t{tree.Layout().totalSectors} * 2048);
    TLayerBreakInIsofile search(out / "dl.iso", 4173824);
    ASSERT_TRUE(search.Found());
    EXPECT_EQ(search.LayerBreak(), tree.LayerBreak);
}

}  // namespace
}  // namespace arv::image
