// Independent readers judge our images: genisoimage's isoinfo, xorriso, udftools,
// 7-Zip, libdvdread, lsdvd and mpv.

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/image/dvd_structure.h"
#include "engine/image/image_tree.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using arv::test::HaveTool;
using test::Contains;
namespace {
// Runs argv through the shared test runner; the result holds the exit code and the combined
// output.
arv::test::CommandResult Exec(const std::vector<std::string>& argv) {
    return arv::test::Run(argv);
}
}  // namespace

// The paths 7-Zip lists (files and folders), from the name column.
std::set<std::string> SevenZipList(const fs::path& image, const char* type) {
    // -t forces the reader, so one image can be listed once as UDF and once as ISO 9660.
    auto r = Exec({"7z", "l", std::string("-t") + type, image.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::set<std::string> out;
    std::istringstream lines(r.output);
    std::string line;
    // Rows lie between the first and second dashed lines; the name starts at column 53, and
    // shorter lines carry no name.
    int dashes = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("-------------------")) {
            ++dashes;
            continue;
        }
        if (dashes == 1 && line.size() > 53)
            out.insert(line.substr(53));
    }
    return out;
}

class DataImage : public ::testing::Test {
  protected:
    // The source folder is filled on each call, and the tree must get its source folder before
    // ScanSource.
    void Build(bool udf) {
        test::MakeDataFolder(src_.path());
        TImageTree tree;
        // Adds a UDF bridge beside ISO 9660 and Joliet when true.
        tree.BuildUdf = udf;
        tree.VolumeDate = 1709210096;  // 2024-02-29 12:34:56 UTC
        tree.SetVolumeLabel("Data Disc");
        tree.SetSourceFolder(src_.path());
        tree.ScanSource();
        test::WriteImage(tree, image_);
    }
    arv::test::TempDir src_{"arv-img-src"}, out_{"arv-img-out"};
    fs::path image_ = out_ / "data.iso";
};

TEST_F(DataImage, IsoinfoReadsVolumeNamesAndJoliet) {
    ARV_REQUIRE_TOOL("isoinfo");
    Build(false);
    auto d = Exec({"isoinfo", "-d", "-i", image_.string()});
    ASSERT_EQ(d.exit_code, 0) << d.output;
    EXPECT_TRUE(Contains(d.output, "Volume id: DATA DISC")) << d.output;
    EXPECT_TRUE(Contains(d.output, "Joliet")) << d.output;
    EXPECT_TRUE(Contains(d.output, "Logical block size is: 2048"));
    auto l = Exec({"isoinfo", "-l", "-i", image_.string()});
    ASSERT_EQ(l.exit_code, 0) << l.output;
    // The long names shortened to fit, the second one told apart by "_1"; in the folder name, the
    // non-ASCII letters and the space become "_".
    for (const char* name : {"README.TXT;1", "BOTTOM.BIN;1", "A_RATHER_LONG_FILE_NAME_SHA.TXT;1",
                             "A_RATHER_LONG_FILE_NAME_S_1.TXT;1", "/_N_C_D__FOLDER/",
                             "Directory listing of /DEEP/L1/L2/L3/L4/L5/L6/L7/L8/L9/"})
        EXPECT_TRUE(Contains(l.output, name)) << name << "\n" << l.output;
    // Dates are UTC with offset 0, so readers show the time as written.
    EXPECT_TRUE(Contains(l.output, "Feb 29 2024")) << l.output;
    // This isoinfo knows no UTF-8 output: non-ASCII names are judged by xorriso and 7-Zip.
    auto j = Exec({"isoinfo", "-J", "-l", "-i", image_.string()});
    ASSERT_EQ(j.exit_code, 0) << j.output;
    for (const char* name :
         {"readme.txt;1", "bottom.bin;1", "a rather long file name sharing its start, twice.txt;1",
          "Directory listing of /deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/"})
        EXPECT_TRUE(Contains(j.output, name)) << name << "\n" << j.output;
}

TEST_F(DataImage, XorrisoExtractsTheSameTree) {
    ARV_REQUIRE_TOOL("xorriso");
    Build(false);
    auto info = Exec({"xorriso", "-indev", image_.string(), "-pvd_info", "-lsdl", "/"});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    // The volume date 1709210096, shown as year, month, day, hours, minutes and seconds, then two
    // digits of hundredths.
    EXPECT_TRUE(Contains(info.output, "2024022912345600")) << info.output;
    fs::path extracted = out_ / "x";
    auto x = Exec({"xorriso", "-indev", image_.string(), "-osirrox", "on", "-extract", "/",
                   extracted.string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    // With -r, diff compares both trees file by file; exit code 0 means they have the same names
    // and contents.
    auto diff = Exec({"diff", "-r", src_.path().string(), extracted.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

TEST_F(DataImage, UdfBridgeReadByUdfinfoAnd7zip) {
    ARV_REQUIRE_TOOL("udfinfo");
    ARV_REQUIRE_TOOL("7z");
    Build(true);
    auto u = Exec({"udfinfo", image_.string()});
    ASSERT_EQ(u.exit_code, 0) << u.output;
    // Nine files come from MakeDataFolder; the 13 folders are root, deep, l1 to l9, the non-ASCII
    // folder and sub.
    for (const char* line :
         {"udfrev=1.02", "label=Data Disc", "numfiles=9", "numdirs=13", "integrity=closed"})
        EXPECT_TRUE(Contains(u.output, line)) << line << "\n" << u.output;
    auto udf = SevenZipList(image_, "udf");
    auto iso = SevenZipList(image_, "iso");
    // 7-Zip lists the nine files and 12 folders, leaving out the root.
    EXPECT_EQ(udf.size(), 9u + 12u);
    EXPECT_EQ(udf, iso);
    EXPECT_TRUE(udf.contains("Ünïcödé folder/日本語のファイル.txt"));
}

class DvdImage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::DvdFolder().empty())
            GTEST_SKIP() << "ffmpeg or dvdauthor missing";
        // Dated before the scan: folders made for the image (AUDIO_TS) take this date,
        // so the command below writes the same bytes whatever second it runs in.
        tree_.VolumeDate = 1709210096;
        test::SetUpDvdTree(tree_, test::DvdFolder());
        // Must return 0 before the image is written, so the image holds the tree as it is after
        // this run.
        ASSERT_EQ(fixer_.Run(tree_), 0);  // as the writing job does
        test::WriteImage(tree_, image_);
    }
    TImageTree tree_;
    TIfoCheckAndFix fixer_;
    arv::test::TempDir out_{"arv-dvd-img"};
    fs::path image_ = out_ / "dvd.iso";
};

TEST_F(DvdImage, LibdvdreadFindsFilesAtTheIsoExtents) {
    dvd_reader_t* dvd = DVDOpen(image_.c_str());
    ASSERT_NE(dvd, nullptr);
    TDirEntry* video = tree_.FindFolder("VIDEO_TS");
    ASSERT_NE(video, nullptr);
    ASSERT_GE(video->Files().size(), 5u);
    auto isoList = Exec({"isoinfo", "-l", "-i", image_.string()});
    for (auto& f : video->Files()) {
        uint32_t size = 0;
        std::string path = "/VIDEO_TS/" + f->Name;
        // Returns the file's start sector as the UDF side sees it and sets size; both are checked
        // against the tree's layout.
        uint32_t sector = UDFFindFile(dvd, path.c_str(), &size);
        EXPECT_EQ(sector, f->StartSector) << path;
        EXPECT_EQ(size, f->Size()) << path;
        // The ISO 9660 record points at the same sector.
        if (HaveTool("isoinfo")) {
            char extent[16];
            // Matches isoinfo's extent column: sector 300 gives "[    300 00]", which is followed
            // by two spaces and the name with ";1".
            std::snprintf(extent, sizeof extent, "[%7u 00]", f->StartSector);
            EXPECT_TRUE(Contains(isoList.output, std::string(extent) + "  " + f->Name + ";1"))
                << extent << " " << f->Name << "\n"
                << isoList.output;
        }
    }
    // Title 0 opens the video manager (VIDEO_TS.IFO), title 1 the first title set; both have to be
    // readable.
    for (int title = 0; title <= 1; ++title) {
        ifo_handle_t* ifo = ifoOpen(dvd, title);
        EXPECT_NE(ifo, nullptr) << title;
        if (ifo)
            ifoClose(ifo);
    }
    DVDClose(dvd);
}

TEST_F(DvdImage, LsdvdAndMpvPlayTheImage) {
    ARV_REQUIRE_TOOL("lsdvd");
    auto l = Exec({"lsdvd", "-x", image_.string()});
    ASSERT_EQ(l.exit_code, 0) << l.output;
    EXPECT_TRUE(Contains(l.output, "Disc Title: TESTDVD")) << l.output;
    // The 2-second length matches the fixture's ffmpeg "-t 2".
    EXPECT_TRUE(Contains(l.output, "Title: 01, Length: 00:00:02")) << l.output;
    ARV_REQUIRE_TOOL("mpv");
    // A null video output with no audio and untimed playback decodes the whole disc as fast as
    // possible.
    auto m = Exec({"mpv", "--no-config", "--untimed", "--no-audio", "--vo=null",
                   "--dvd-device=" + image_.string(), "dvd://"});
    EXPECT_EQ(m.exit_code, 0) << m.output;
    EXPECT_FALSE(Contains(m.output, "Failed")) << m.output;
}

TEST_F(DvdImage, UdfinfoAndToolAgree) {
    ARV_REQUIRE_TOOL("udfinfo");
    auto u = Exec({"udfinfo", image_.string()});
    ASSERT_EQ(u.exit_code, 0) << u.output;
    EXPECT_TRUE(Contains(u.output, "udfrev=1.02"));
    // The five files are those in VIDEO_TS; AUDIO_TS is empty.
    EXPECT_TRUE(Contains(u.output, "numfiles=5")) << u.output;
    // The command writes the same image from the same folder.
    fs::path byTool = out_ / "tool.iso";
    // Same label and date as SetUp; cmp exit code 0 means the tool wrote a byte-identical image.
    auto t = Exec({ARV_MKIMAGE, "--dvd-video", "--label", "TESTDVD", "--date", "1709210096",
                   test::DvdFolder().string(), byTool.string()});
    ASSERT_EQ(t.exit_code, 0) << t.output;
    auto cmp = Exec({"cmp", image_.string(), byTool.string()});
    EXPECT_EQ(cmp.exit_code, 0) << cmp.output;
}

}  // namespace
}  // namespace arv::image
