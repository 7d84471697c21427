// The image rules of a DVD-Video job, as the writing jobs and arv-mkimage use them.

#include "engine/image/dvd_video_job.h"

#include <gtest/gtest.h>

#include "engine/image/image_stream.h"
#include "tests/conversion/dvd/dvd_folder_fixture.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::WriteBytes;

TEST(DvdVideoJob, FolderWithoutVideoTsGoesIntoOneAndGetsAudioTs) {
    arv::test::TempDir src("arv-img-src");
    WriteBytes(src / "VIDEO_TS.IFO", 2048, 'i');
    WriteBytes(src / ".hidden.VOB", 10, 'h');
    TImageTree tree;
    tree.BuildJoliet = true;  // whatever the tree held before, the job decides
    tree.SystemUseBytes = false;
    ASSERT_TRUE(ScanDvdVideoFolder(tree, src.path()));
    EXPECT_TRUE(tree.BuildIso);
    EXPECT_TRUE(tree.BuildUdf);
    EXPECT_FALSE(tree.BuildJoliet);
    EXPECT_TRUE(tree.SystemUseBytes);
    EXPECT_TRUE(tree.VersionSuffix);
    TDirEntry* video = tree.FindFolder("VIDEO_TS");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Files().size(), 2u);  // hidden files are part of the disc
    ASSERT_NE(tree.FindFolder("AUDIO_TS"), nullptr);
    EXPECT_TRUE(tree.FindFolder("AUDIO_TS")->Files().empty());
    EXPECT_EQ(tree.GetFolderCount(), 2u);
}

TEST(DvdVideoJob, ExistingFoldersAreKeptWhateverTheirCase) {
    arv::test::TempDir src("arv-img-src");
    WriteBytes(src / "VIDEO_TS/VIDEO_TS.IFO", 2048, 'i');
    fs::create_directories(src / "audio_ts");
    TImageTree tree;
    ASSERT_TRUE(ScanDvdVideoFolder(tree, src.path()));
    ASSERT_NE(tree.FindFolder("VIDEO_TS"), nullptr);
    EXPECT_NE(tree.FindFile("VIDEO_TS.IFO"), nullptr);
    EXPECT_EQ(tree.FindFolder("VIDEO_TS/VIDEO_TS"), nullptr);
    EXPECT_EQ(tree.GetFolderCount(), 2u);  // VIDEO_TS and audio_ts, nothing added
}

// A folder that neither holds a VIDEO_TS folder nor is one (no VIDEO_TS.IFO) is no
// DVD-Video: the job refuses it, naming it, where it would have made a data disc.
TEST(DvdVideoJob, AFolderWithoutDvdVideoIsRefused) {
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    WriteBytes(src / "movie.vob", 4096, 'v');
    WriteBytes(src / "VIDEO_TS", 10, 'f');  // a file of that name is no folder
    WriteBytes(src / "sub/VIDEO_TS.IFO", 2048, 'i');
    TImageTree tree;
    try {
        (void)ScanDvdVideoFolder(tree, src.path());
        ADD_FAILURE() << "no refusal";
    } catch (const ENoDvdVideoFolder& e) {
        EXPECT_TRUE(Contains(e.what(), "\"" + src.path().string() + "\" holds no DVD-Video"))
            << e.what();
    }
    EXPECT_EQ(tree.GetFileCount(), 0u);

    const fs::path image = out / "dvd.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, "--dvd-video", src.path().string(), image.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(Contains(
        r.output, "arv-mkimage: The folder \"" + src.path().string() + "\" holds no DVD-Video"))
        << r.output;
    EXPECT_FALSE(fs::exists(image));
    // Its VIDEO_TS.IFO in any case makes it the VIDEO_TS folder itself.
    fs::remove(src / "VIDEO_TS");
    WriteBytes(src / "video_ts.ifo", 2048, 'i');
    EXPECT_TRUE(ScanDvdVideoFolder(tree, src.path()));
}

// A VIDEO_TS folder without a file in it holds no DVD-Video either: the job
// refuses it (the engine ends with "no files", the tool with exit code 1) and
// no image appears.
TEST(DvdVideoJob, AnEmptyVideoTsFolderIsRefused) {
    arv::test::TempDir out("arv-img-out");
    for (const char* inside : {"", "VIDEO_TS/empty", "video_ts"}) {
        SCOPED_TRACE(inside);
        arv::test::TempDir src("arv-img-src");
        fs::create_directories(src / "VIDEO_TS");
        if (*inside)
            fs::create_directories(src / inside);
        WriteBytes(src / "notes" / "readme.txt", 10, 'n');  // beside VIDEO_TS, not in it
        TImageTree tree;
        try {
            (void)ScanDvdVideoFolder(tree, src.path());
            ADD_FAILURE() << "no refusal";
        } catch (const ENoDvdVideoFolder& e) {
            EXPECT_TRUE(Contains(e.what(), "holds no DVD-Video")) << e.what();
        }
        const fs::path image = out / "dvd.iso";
        fs::remove(image);
        auto r = arv::test::Run({ARV_MKIMAGE, "--dvd-video", src.path().string(), image.string()});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "holds no DVD-Video")) << r.output;
        EXPECT_FALSE(fs::exists(image));
    }
}

TEST(DvdVideoJob, ImageOfTheToolCarriesSystemUseBytesAndNoJoliet) {
    ARV_REQUIRE_TOOL("isoinfo");
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    (void)arv::test::WriteDvdFolder(src.path(), {});
    fs::path image = out / "dvd.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, "--dvd-video", src.path().string(), image.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto d = arv::test::Run({"isoinfo", "-d", "-i", image.string()});
    ASSERT_EQ(d.exit_code, 0) << d.output;
    EXPECT_TRUE(Contains(d.output, "NO Joliet present")) << d.output;
    // The root's records: "." and ".." of 34 + 6 bytes, then AUDIO_TS of 33 + 8 + 1 + 6.
    std::string bytes = arv::test::ReadFile(image);
    size_t pvd = 16 * 2048;
    ASSERT_EQ(bytes.compare(pvd + 1, 5, "CD001"), 0);
    size_t root = size_t{uint8_t(bytes[pvd + 158])} | size_t{uint8_t(bytes[pvd + 159])} << 8 |
                  size_t{uint8_t(bytes[pvd + 160])} << 16;
    root *= 2048;
    EXPECT_EQ(uint8_t(bytes[root]), 40);
    EXPECT_EQ(uint8_t(bytes[root + 40]), 40);
    EXPECT_EQ(bytes.compare(root + 80 + 33, 8, "AUDIO_TS"), 0);
    EXPECT_EQ(uint8_t(bytes[root + 80]), 48);
}

}  // namespace
}  // namespace arv::image
