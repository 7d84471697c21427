/*
 * Tests copying a disc file's sectors into a stream through a simulated drive, and finding and
 * reading files of an ISO 9660 image. Each fixture test builds a 200-sector disc of 2048-byte
 * sectors with a patterned file at sector 100 and calls CopyFileExtent. It then checks the bytes
 * written, the progress totals, the READ(10) commands the drive received and the log lines. The
 * directory tests load a real image into the drive's memory and read it back through
 * TDiscDirectory and TDiscFileStream.
 */
#include "conversion/disc/disc_files.h"

#include <gtest/gtest.h>

#include "tests/conversion/disc/sector_drive.h"
#include "tests/support/test_support.h"

namespace arv::disc {
namespace {

namespace fs = std::filesystem;
using test_support::SectorDrive;

// Log lines of the copy, formatted.
struct LogCatcher : TLoggingObject {
    LogCatcher() {
        SetOnLog([this](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
            lines.push_back({severity, SafeFormat(fmt, args)});
        });
    }
    std::vector<std::pair<TSeverity, std::string>> lines;
};

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 31 + i / 2048 + seed);
    return data;
}

class DiscFiles : public ::testing::Test {
  protected:
    // A file of 70,000 bytes at sector 100 of a 200-sector disc.
    void SetUp() override {
        d.state->cooked.assign(200 * 2048, 0);
        content = Pattern(70000, 3);
        std::copy(content.begin(), content.end(), d.state->cooked.begin() + 100 * 2048);
        file = {"FILE.BIN", 100, 70000, {}};
    }
    std::vector<int> ReadCounts() const {
        std::vector<int> counts;
        // Byte 8 is the low byte of the READ(10) transfer length, which is enough because no chunk
        // here exceeds 16 sectors.
        for (const auto& cdb : d.SentWith(0x28))
            counts.push_back(cdb[8]);
        return counts;
    }

    SectorDrive d;
    TReadMethodDriver driver{d.device.get()};
    std::vector<uint8_t> content;
    TDiscFileEntry file;
};

TEST_F(DiscFiles, CopiedInChunksOf32KiBTheLastReadAsWholeSectors) {
    TMemoryStream out;
    std::vector<int64_t> totals;
    const int64_t written =
        CopyFileExtent(file, driver, out, [&](const TDiscFileEntry& f, bool&, int64_t total) {
            EXPECT_EQ(f.name, "FILE.BIN");
            totals.push_back(total);
        });
    // The 70,000 bytes span 35 sectors (34 * 2048 = 69,632), read as chunks of 16, 16 and 3
    // sectors. The last chunk fetches 6,144 bytes, but only 4,464 are written, so the total stops
    // at 70,000.
    EXPECT_EQ(written, 70000);
    EXPECT_EQ(out.Data(), content);
    EXPECT_EQ(totals, (std::vector<int64_t>{32768, 65536, 70000}));
    EXPECT_EQ(ReadCounts(), (std::vector<int>{16, 16, 3}));
    // After the copy the driver is left on method 5, the plain 2048-byte READ(10).
    EXPECT_EQ(driver.Method(), 5);
}

TEST_F(DiscFiles, ExcludedAndUnreadableSectorsBecomeZerosAndAreLogged) {
    // The range {0, 0} stands for the first 16-sector chunk, sectors 100 to 115, as the first log
    // line confirms.
    file.excluded = {{0, 0}};          // the first chunk must not be read
    // Sector 133 lies in the third chunk (sectors 132 to 134), so that whole chunk is zeroed, from
    // byte 65536 to the end.
    d.state->badSectors = {100 + 33};  // one sector of the last chunk is damaged
    TMemoryStream out;
    LogCatcher log;
    EXPECT_EQ(CopyFileExtent(file, driver, out, {}, &log), 70000);
    auto expected = content;
    std::fill_n(expected.begin(), 32768, 0);
    std::fill(expected.begin() + 65536, expected.end(), 0);
    EXPECT_EQ(out.Data(), expected);
    // Nothing of the excluded chunk was asked of the drive.
    for (const auto& cdb : d.SentWith(0x28))
        EXPECT_GE(GetBigEndian32(&cdb[2]), 116u);
    // The excluded chunk and the unreadable chunk are not next to each other, because the middle
    // chunk reads fine, so each gets its own line.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].first, EVT_WARNING);
    EXPECT_EQ(log.lines[0].second,
              "Sectors 100 to 115 of \"FILE.BIN\" are not to be read - written as zeros");
    EXPECT_EQ(log.lines[1].second,
              "Sectors 132 to 134 of \"FILE.BIN\" could not be read - written as zeros");
}

TEST_F(DiscFiles, NeighbouringZeroChunksAreOneLogLine) {
    // All 35 sectors of the file fail, so the three zeroed chunks touch and are merged into one
    // line.
    for (uint32_t s = 100; s < 135; ++s)
        d.state->badSectors.insert(s);
    TMemoryStream out;
    LogCatcher log;
    EXPECT_EQ(CopyFileExtent(file, driver, out, {}, &log), 70000);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second,
              "Sectors 100 to 134 of \"FILE.BIN\" could not be read - written as zeros");
}

TEST_F(DiscFiles, CallbackAndShortWritesStopTheCopy) {
    TMemoryStream out;
    EXPECT_EQ(
        CopyFileExtent(file, driver, out,
                       [](const TDiscFileEntry&, bool& keepGoing, int64_t) { keepGoing = false; }),
        32768);
    EXPECT_EQ(ReadCounts().size(), 1u);

    // A stream that takes only part of a chunk ends the copy there.
    struct Short final : TMemoryStream {
        size_t Write(std::span<const uint8_t> data) override {
            return TMemoryStream::Write(data.first(std::min<size_t>(data.size(), 1000)));
        }
    } full;
    // The stream takes only 1000 bytes of the first 32768-byte chunk, and the copy returns the
    // count actually written.
    EXPECT_EQ(CopyFileExtent(file, driver, full), 1000);
    TDiscFileEntry empty{"EMPTY", 100, 0, {}};
    // A file of size 0 writes nothing and returns 0.
    EXPECT_EQ(CopyFileExtent(empty, driver, out), 0);
}

// An ISO 9660 image made by genisoimage, read through the drive.
TEST(DiscDirectory, FindsFilesOfAnImageMadeByGenisoimage) {
    ARV_REQUIRE_TOOL("genisoimage");
    test::TempDir dir("arv-disc");
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "VIDEO_TS");
    fs::create_directories(tree / "AUDIO_TS");
    const auto ifo = Pattern(6144, 1);
    const auto vob = Pattern(300000, 2);
    test::WriteFile(tree / "VIDEO_TS" / "VTS_01_0.IFO", std::string(ifo.begin(), ifo.end()));
    test::WriteFile(tree / "VIDEO_TS" / "VTS_01_1.VOB", std::string(vob.begin(), vob.end()));
    test::WriteFile(tree / "README.TXT", "hello");
    const fs::path image = dir.path() / "disc.iso";
    auto r = test::Run({"genisoimage", "-quiet", "-o", image.string(), tree.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    SectorDrive d;
    const std::string bytes = test::ReadFile(image);
    d.state->cooked.assign(bytes.begin(), bytes.end());
    TReadMethodDriver driver(d.device.get());
    auto directory = TDiscDirectory::Read(driver);
    ASSERT_TRUE(directory);
    // A lower-case path finds the upper-case names of the image.
    const auto found = directory->Find("video_ts/vts_01_1.vob");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 300000);
    TMemoryStream copy;
    EXPECT_EQ(CopyFileExtent(*found, driver, copy), 300000);
    EXPECT_EQ(copy.Data(), vob);

    // The VOB and the IFO read as one stream, with seeks across the join.
    TDiscFileStream both(driver, {*found, *directory->Find("VIDEO_TS/VTS_01_0.IFO")});
    // The size is 300000 bytes of VOB plus 6144 bytes of IFO.
    EXPECT_EQ(both.Size(), 306144);
    std::vector<uint8_t> middle(5000);
    // Position 298000 leaves 2000 bytes of the VOB, so the other 3000 bytes come from the start of
    // the IFO.
    ASSERT_TRUE(both.SetPosition(298000));
    EXPECT_EQ(both.Read(middle), 5000u);
    EXPECT_TRUE(std::equal(middle.begin(), middle.begin() + 2000, vob.begin() + 298000));
    EXPECT_TRUE(std::equal(middle.begin() + 2000, middle.end(), ifo.begin()));
    EXPECT_EQ(directory->Files("VIDEO_TS").size(), 2u);
    // The root holds only README.TXT as a file, because its directories are not counted.
    EXPECT_EQ(directory->Files("").size(), 1u);  // README.TXT
    // A directory, a path that goes below a file, and a missing directory are not files either.
    for (const char* missing : {"VIDEO_TS/VTS_02_0.IFO", "VIDEO_TS", "README.TXT/X", "NOPE/A"})
        EXPECT_FALSE(directory->Find(missing)) << missing;

    // A damaged sector inside the stream is an error that names the file.
    d.state->badSectors.insert(found->firstSector + 2);
    TDiscFileStream damaged(driver, {*found});
    std::vector<uint8_t> all(300000);
    // Unlike CopyFileExtent, the stream does not zero-fill a damaged sector. It throws instead.
    EXPECT_THROW(damaged.ReadBuffer(all), EReadError);
}

TEST(DiscDirectory, NoIsoVolumeNoDirectory) {
    SectorDrive d;
    d.state->cooked.assign(40 * 2048, 0);
    TReadMethodDriver driver(d.device.get());
    // A blank disc has no volume descriptor, and a drive with no medium cannot be read, so neither
    // case yields a directory.
    EXPECT_FALSE(TDiscDirectory::Read(driver));
    d.state->noMedium = true;
    EXPECT_FALSE(TDiscDirectory::Read(driver));
}

}  // namespace
}  // namespace arv::disc
