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
    // The check of a fresh copy of the folder spoiled so, scanned into tree (its log
    // lines into log); video is the copy's VIDEO_TS folder.
    int CheckSpoiledCopy(const std::function<void(const fs::path&)>& spoil, TImageTree& tree,
                         std::vector<std::string>& log, fs::path& video) {
        copies_.push_back(std::make_unique<arv::test::TempDir>("arv-fix-copies"));
        const fs::path root = copies_.back()->path();
        video = arv::test::WriteDvdFolder(root, spec_);
        spoil(video);
        KeepLog(tree, log);
        test::SetUpDvdTree(tree, root);
        TIfoCheckAndFix fixer;
        return fixer.Run(tree);
    }
    arv::test::TempDir dir_{"arv-fix-src"}, out_{"arv-fix-out"};
    arv::test::DvdFolderSpec spec_;
    fs::path video_;
    TImageTree tree_;
    std::vector<std::string> log_;
    std::vector<std::unique_ptr<arv::test::TempDir>> copies_;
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

TEST_F(IfoCheckAndFix, BupMismatchAndBogusIfos) {
    std::string bup = arv::test::ReadFile(video_ / "VTS_01_0.BUP");
    bup[2047] ^= 1;
    arv::test::WriteFile(video_ / "VTS_01_0.BUP", bup);
    Scan();
    {
        TIfoCheckAndFix fixer;
        EXPECT_EQ(fixer.Run(tree_), 0);
        EXPECT_EQ(log_, (std::vector<std::string>{
                            "VTS_01_0.BUP doesn't match VTS_01_0.IFO. Regenerating BUP from IFO"}));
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

// An IFO and its BUP are one file: a missing or empty IFO is made from its BUP
// with a warning, and a set whose IFO can't be had that way ends the check naming
// it: the video manager, a set whose BUP is empty, a set missing between others,
// and an empty IFO without a BUP to make it from.
TEST_F(IfoCheckAndFix, AMissingIfoIsMadeFromItsBupOrNamed) {
    const struct {
        const char* name;
        std::function<void(const fs::path& video)> spoil;
        int result;
        std::string says;
        const char* made = "";  // the IFO made from its BUP
    } cases[] = {
        {"video manager from its BUP", [](const auto& v) { fs::remove(v / "VIDEO_TS.IFO"); }, 0,
         "VIDEO_TS.IFO is missing; it is made from VIDEO_TS.BUP", "VIDEO_TS.IFO"},
        {"an empty video manager from its BUP",
         [](const auto& v) { fs::resize_file(v / "VIDEO_TS.IFO", 0); }, 0,
         "VIDEO_TS.IFO is empty; it is made from VIDEO_TS.BUP", "VIDEO_TS.IFO"},
        {"an empty title set IFO from its BUP",
         [](const auto& v) { fs::resize_file(v / "VTS_01_0.IFO", 0); }, 0,
         "VTS_01_0.IFO is empty; it is made from VTS_01_0.BUP", "VTS_01_0.IFO"},
        {"an empty IFO alone", [](const auto& v) { test::WriteBytes(v / "VTS_02_0.IFO", 0); },
         TIfoCheckAndFix::kResultBogusIfo,
         "VTS_02_0.IFO is empty, and there is no VTS_02_0.BUP to make it from"},
        {"an empty IFO and BUP",
         [](const auto& v) {
             fs::resize_file(v / "VTS_01_0.IFO", 0);
             fs::resize_file(v / "VTS_01_0.BUP", 0);
         },
         TIfoCheckAndFix::kResultBogusIfo,
         "VTS_01_0.IFO is empty, and VTS_01_0.BUP, its copy, is empty"},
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
        TImageTree tree;
        std::vector<std::string> log;
        fs::path video;
        EXPECT_EQ(CheckSpoiledCopy(c.spoil, tree, log, video), c.result);
        EXPECT_EQ(log, std::vector<std::string>{c.says});
        if (c.result == 0) {
            const TFileEntry* made = tree.FindFile(c.made);
            ASSERT_NE(made, nullptr);
            const fs::path bup = fs::path(video / c.made).replace_extension(".BUP");
            EXPECT_EQ(made->Source(), bup);
            EXPECT_EQ(made->Size(), fs::file_size(bup));
            EXPECT_EQ(made->SortKey, ComputeSortKey(c.made));  // in the DVD order
        }
    }
}

// A folder that cannot make a right disc ends the check naming the file at fault:
// an IFO of the other kind, a title set the video manager names (by its count of
// sets) missing whole, a video manager that names no title set in a folder of
// none, a BUP whose cells do not play its set's VOB files to their ends made
// into the missing IFO (the same VOB beside the IFO itself is taken), a title VOB
// part followed by another that is not whole sectors (the last one may be), and
// a folder that carries a DVD file's name.
TEST_F(IfoCheckAndFix, AFolderThatCannotMakeARightDiscIsRefusedNamingTheFile) {
    auto edit = [](const fs::path& file, const std::function<void(TIfo&)>& change) {
        auto ifo = LoadIfo(file);
        change(*ifo);
        SaveIfo(*ifo, file);
    };
    // The 30 sectors of the title VOB in two parts, the first grown or cut by some bytes.
    auto splitTitleVob = [](const fs::path& v, int bytes) {
        const std::string whole = arv::test::ReadFile(v / "VTS_01_1.VOB");
        arv::test::WriteFile(v / "VTS_01_1.VOB",
                             whole.substr(0, size_t(15 * 2048 + std::min(bytes, 0))) +
                                 std::string(size_t(std::max(bytes, 0)), '\0'));
        arv::test::WriteFile(v / "VTS_01_2.VOB", whole.substr(15 * 2048));
    };
    auto removeTitleSet = [](const fs::path& v) {
        for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_01_1.VOB"})
            fs::remove(v / name);
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& video)> spoil;
        std::string says;  // empty when the folder is taken
    } cases[] = {
        {"a manager as the title set's IFO",
         [](const auto& v) {
             fs::copy_file(v / "VIDEO_TS.IFO", v / "VTS_01_0.IFO",
                           fs::copy_options::overwrite_existing);
         },
         "VTS_01_0.IFO holds the video manager's IFO (DVDVIDEO-VMG), not title set 1's"},
        {"a title set's IFO as the manager",
         [](const auto& v) {
             fs::copy_file(v / "VTS_01_0.IFO", v / "VIDEO_TS.IFO",
                           fs::copy_options::overwrite_existing);
         },
         "VIDEO_TS.IFO holds a title set's IFO (DVDVIDEO-VTS), not the video manager's"},
        {"a set named by the count",
         [&](const auto& v) { edit(v / "VIDEO_TS.IFO", [](TIfo& i) { i.SetTitleSetCount(2); }); },
         "VTS_02_0.IFO is missing, and there is no VTS_02_0.BUP to make it from (VIDEO_TS.IFO "
         "names title set 2)"},
        {"a manager naming none, alone",
         [&](const auto& v) {
             edit(v / "VIDEO_TS.IFO", [](TIfo& i) {
                 i.SetTitleSetCount(0);
                 i.VmgTtSrpt().SetTitleCount(0);
             });
             removeTitleSet(v);
         },
         "VIDEO_TS.IFO names no title set, and the folder holds none (VTS_01_0.IFO and its VOB "
         "files): a DVD-Video disc plays title sets"},
        {"more title video than the BUP's cells play",
         [](const auto& v) {
             fs::remove(v / "VTS_01_0.IFO");
             fs::resize_file(v / "VTS_01_1.VOB", 40 * 2048);
         },
         "VTS_01_0.BUP does not belong to title set 1: its cells play 30 sectors of title video, "
         "the set's title VOB files hold 40; VTS_01_0.IFO can't be made from it"},
        {"a menu VOB the BUP's cells don't play",
         [](const auto& v) {
             fs::remove(v / "VTS_01_0.IFO");
             test::WriteBytes(v / "VTS_01_0.VOB", 5 * 2048);
         },
         "VTS_01_0.BUP does not belong to title set 1: its cells play 0 sectors of menu video, "
         "the set's VTS_01_0.VOB holds 5; VTS_01_0.IFO can't be made from it"},
        {"more title video beside the IFO itself",
         [](const auto& v) { fs::resize_file(v / "VTS_01_1.VOB", 40 * 2048); }, ""},
        {"a part cut short of whole sectors before another",
         [&](const auto& v) { splitTitleVob(v, -100); },
         "VTS_01_1.VOB is not whole sectors (30620 bytes), and VTS_01_2.VOB follows it: the title "
         "video after it would not lie where VTS_01_0.IFO plays it"},
        {"a part a byte over whole sectors before another",
         [&](const auto& v) { splitTitleVob(v, 1); },
         "VTS_01_1.VOB is not whole sectors (30721 bytes), and VTS_01_2.VOB follows it: the title "
         "video after it would not lie where VTS_01_0.IFO plays it"},
        {"a last part a byte over whole sectors",
         [](const auto& v) { fs::resize_file(v / "VTS_01_1.VOB", 30 * 2048 + 1); }, ""},
        {"a folder with the name of a BUP",
         [](const auto& v) {
             fs::remove(v / "VTS_01_0.BUP");
             fs::create_directory(v / "vts_01_0.bup");
         },
         "The folder VIDEO_TS/vts_01_0.bup carries the name of a DVD-Video file, which a disc "
         "holds there in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TImageTree tree;
        std::vector<std::string> log;
        fs::path video;
        EXPECT_EQ(CheckSpoiledCopy(c.spoil, tree, log, video),
                  c.says.empty() ? 0 : TIfoCheckAndFix::kResultBogusIfo);
        if (!c.says.empty()) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), c.says);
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
