// The image file appears only when it is complete: a failed write leaves the
// target as it was and names the path and the system's reason.

#include <gtest/gtest.h>

#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::WriteBytes;

// prlimit caps any file at 262144 bytes, well below the 600000-byte source, so the write fails
// part way through.
TEST(ImageOutput, FullDiskKeepsTheOldImageAndLeavesNoPart) {
    ARV_REQUIRE_TOOL("prlimit");
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    WriteBytes(src / "big.bin", 600000, 'b');
    fs::path image = out / "disc.iso";
    arv::test::WriteFile(image, "old image");
    // Files may not grow beyond 256 KiB: the write fails with EFBIG part way.
    auto r = arv::test::Run(
        {"prlimit", "--fsize=262144", ARV_MKIMAGE, src.path().string(), image.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, image.string())) << r.output;
    // The message carries both the target path and the system's text for the error.
    EXPECT_TRUE(Contains(r.output, "File too large")) << r.output;
    EXPECT_EQ(arv::test::ReadFile(image), "old image");
    // Only the old image remains in the folder, so no partly written file is left behind.
    std::vector<fs::path> left(fs::directory_iterator(out.path()), fs::directory_iterator());
    EXPECT_EQ(left, std::vector<fs::path>{image});

    // With room, the image replaces the old one.
    auto ok = arv::test::Run({ARV_MKIMAGE, src.path().string(), image.string()});
    ASSERT_EQ(ok.exit_code, 0) << ok.output;
    // The image holds the 600000-byte file plus metadata, so it is larger.
    EXPECT_GT(fs::file_size(image), 600000u);
    left.assign(fs::directory_iterator(out.path()), fs::directory_iterator());
    EXPECT_EQ(left, std::vector<fs::path>{image});
}

TEST(ImageOutput, UnwritableFolderNamesPathAndReason) {
    arv::test::TempDir src("arv-img-src");
    WriteBytes(src / "a.bin", 10, 'a');
    // /proc does not accept new files here, so creating the image fails.
    fs::path image = "/proc/arv-image.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, src.path().string(), image.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "/proc")) << r.output;
    EXPECT_FALSE(fs::exists(image));
    // A folder is refused before any sector is read.
    arv::test::TempDir out("arv-img-out");
    auto d = arv::test::Run({ARV_MKIMAGE, src.path().string(), out.path().string()});
    EXPECT_EQ(d.exit_code, 1) << d.output;
    // When the target is a directory, the error names the path followed by ": Is a directory", and
    // nothing is written into the folder.
    EXPECT_TRUE(Contains(d.output, out.path().string() + "\": Is a directory")) << d.output;
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// A character device is written directly, so /dev/null stays a character file and no ".null" file
// appears beside it.
TEST(ImageOutput, DeviceTargetIsWrittenInPlace) {
    arv::test::TempDir src("arv-img-src");
    WriteBytes(src / "a.bin", 5000, 'a');
    auto r = arv::test::Run({ARV_MKIMAGE, src.path().string(), "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    auto leftovers = [] {
        for (const auto& e : fs::directory_iterator("/dev"))
            if (e.path().filename().string().starts_with(".null"))
                return true;
        return false;
    };
    EXPECT_FALSE(leftovers());
}

TEST(ImageOutput, BadArgumentsAreUsageErrors) {
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    // Letters, trailing junk, an empty string and a number too large all give exit code 2 with
    // usage text, and nothing is written.
    for (const char* date : {"abc", "12x", "", "99999999999999999999999"}) {
        auto r = arv::test::Run(
            {ARV_MKIMAGE, "--date", date, src.path().string(), (out / "x.iso").string()});
        EXPECT_EQ(r.exit_code, 2) << date << "\n" << r.output;
        EXPECT_TRUE(Contains(r.output, "usage:")) << date << "\n" << r.output;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace arv::image
