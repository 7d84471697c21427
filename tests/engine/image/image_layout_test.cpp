/*
 * These tests build an image tree from a temporary folder, lay it out and check both the sector
 * map in Layout() and the bytes a TImageStream reads back. The data-folder tests pin exact
 * descriptor, path table and extent sectors, and they check whole-sector reads, seeking and what
 * CurrentSource reports. The DVD-Video tests check the UDF descriptor sequences, the anchors
 * written in the trailing area, and the layer-break padding chosen through the LayerBreakFinder
 * callback. Each test follows the same order: SetSourceFolder and ScanSource (or SetUpDvdTree),
 * then BuildLayout, then build the stream or read Layout().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "engine/image/image_stream.h"
#include "engine/image/image_tree.h"
#include "engine/image/udf_descriptors.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using test::WriteBytes;

// Sizes one buffer to the whole stream and fills it with a single Read. A short read is reported
// by the EXPECT, but the buffer is still returned, and its unread tail stays zero.
std::vector<uint8_t> ReadAll(TImageStream& s) {
    std::vector<uint8_t> all(static_cast<size_t>(s.Size()));
    EXPECT_EQ(s.Read(all), all.size());
    return all;
}

// Sparse files make a DVD folder too large for one layer without using the disk.
void MakeSparseDvd(const fs::path& root) {
    // 6144 bytes is exactly three 2048-byte sectors.
    WriteBytes(root / "VIDEO_TS/VIDEO_TS.IFO", 6144);
    WriteBytes(root / "VIDEO_TS/VTS_01_0.IFO", 6144);
    for (int k = 1; k <= 5; ++k) {
        fs::path vob = root / ("VIDEO_TS/VTS_01_" + std::to_string(k) + ".VOB");
        WriteBytes(vob, 0);
        // Each VOB has an apparent size of 1000 MiB, which is 512000 sectors, so the five of them
        // give 2,560,000 sectors of video data.
        fs::resize_file(vob, 1000u * 1024 * 1024);
    }
}

// Looks at the 2048 bytes starting at sector * 2048. The caller must pass a sector that lies
// wholly inside the image, or the iterators run past its end.
bool ZeroSector(const std::vector<uint8_t>& image, uint32_t sector) {
    auto begin = image.begin() + sector * 2048;
    return std::all_of(begin, begin + 2048, [](uint8_t b) { return b == 0; });
}

// With Joliet, the descriptors sit at 16, 17 and 18 and sector 19 is left empty. The ISO path
// tables are at 20 and 21, the ISO root at 22, the Joliet path tables from 23 and the Joliet root
// at 25. The one-byte file then starts at 26, and because it takes one sector, dataEnd is 27.
TEST(ImageLayout, DataFolderWithOneByteFile) {
    arv::test::TempDir dir;
    WriteBytes(dir / "one.bin", 1, 'Z');
    TImageTree tree;
    tree.SetSourceFolder(dir.path());
    tree.ScanSource();
    TImageStream stream(tree, tree.BuildLayout());
    const TImageLayout& l = tree.Layout();
    EXPECT_EQ(l.isoDescriptor, 16u);
    EXPECT_EQ(l.jolietDescriptor, 17u);
    EXPECT_EQ(l.terminator, 18u);
    EXPECT_EQ(l.isoPathTableL, 20u);
    EXPECT_EQ(l.isoPathTableM, 21u);
    EXPECT_EQ(l.jolietPathTableL, 23u);  // after the ISO directory at 22
    EXPECT_EQ(tree.Root().JolietExtent, 25u);
    EXPECT_EQ(l.metadataEnd, 26u);
    EXPECT_EQ(l.dataEnd, 27u);
    // The volume space size counts 166 sectors past the data end, 27 + 166 = 193. The total sector
    // count is a multiple of 16 and keeps at least those 166 trailing sectors.
    EXPECT_EQ(l.volumeSpaceSize, 27u + 166);
    EXPECT_EQ(l.totalSectors % 16, 0u);
    EXPECT_GE(l.trailingLength, 166u);
    EXPECT_EQ(tree.FindFile("one.bin")->StartSector, 26u);

    auto image = ReadAll(stream);
    // Sectors 0 to 15 and the gap at 19 must read as zeros.
    for (uint32_t s : {0u, 5u, 15u, 19u})
        EXPECT_TRUE(ZeroSector(image, s)) << s;
    // Byte 0 of each ISO 9660 volume descriptor is its type: 1 for the primary, 2 for the
    // supplementary (Joliet) and 255 for the terminator. Each descriptor carries "CD001" at offset
    // 1.
    EXPECT_EQ(image[16 * 2048], 1);
    EXPECT_EQ(image[17 * 2048], 2);
    EXPECT_EQ(image[18 * 2048], 255);
    EXPECT_EQ(std::memcmp(&image[18 * 2048 + 1], "CD001", 5), 0);
    // Offset 80 of the primary descriptor holds the little-endian half of the volume space size,
    // which is 193 here.
    EXPECT_EQ(GetLE32(&image[16 * 2048 + 80]), 27u + 166);
    // The file's byte is followed by zero padding up to the end of its sector.
    EXPECT_EQ(image[26 * 2048], 'Z');
    EXPECT_EQ(image[26 * 2048 + 1], 0);
    // In a data image the trailing area is blank, unlike the DVD case, where every trailing sector
    // holds an anchor.
    for (uint32_t s = l.dataEnd; s < l.totalSectors; ++s)
        ASSERT_TRUE(ZeroSector(image, s)) << s;
    // After a read to the end, the position lies in no file, so a fixed text is reported.
    EXPECT_EQ(stream.CurrentSource(), "Outside filesystem");
}

// The file covers four sectors: three full ones and a last one holding only 5 bytes.
TEST(ImageLayout, StreamReadsWholeSectorsAndSeeks) {
    arv::test::TempDir dir;
    WriteBytes(dir / "f.bin", 3 * 2048 + 5, 'q');
    TImageTree tree;
    tree.SetSourceFolder(dir.path());
    tree.ScanSource();
    TImageStream stream(tree, tree.BuildLayout());
    std::vector<uint8_t> buf(4095);
    // The stream hands out whole sectors only, so a 4095-byte buffer, one byte short of two
    // sectors, gets a single sector.
    EXPECT_EQ(stream.Read(buf), 2048u);
    EXPECT_EQ(stream.Position(), 2048);
    uint32_t start = tree.FindFile("f.bin")->StartSector;
    // Seeks to the file's fourth sector, whose first 5 bytes are 'q' and whose rest is zero
    // padding.
    EXPECT_EQ(stream.Seek(int64_t{start + 3} * 2048, SeekOrigin::Begin), int64_t{start + 3} * 2048);
    std::vector<uint8_t> sector(2048);
    EXPECT_EQ(stream.Read(sector), 2048u);
    EXPECT_EQ(sector[4], 'q');
    EXPECT_EQ(sector[5], 0);
    // While the position lies inside a file's sectors, CurrentSource names that file's path.
    EXPECT_EQ(stream.CurrentSource(), (dir / "f.bin").string());
    // At the end, Read returns 0, and Write always returns 0 because the stream cannot be written.
    stream.Seek(0, SeekOrigin::End);
    EXPECT_EQ(stream.Read(sector), 0u);
    EXPECT_EQ(stream.Write(sector), 0u);
}

// With no Joliet, the terminator follows the ISO descriptor at 17, and the UDF recognition
// sequence takes sectors 18 to 20.
TEST(ImageLayout, DvdVideoLayout) {
    arv::test::TempDir dir;
    for (auto [name, size] : {std::pair{"VIDEO_TS.IFO", 6144},
                              {"VIDEO_TS.BUP", 6144},
                              {"VTS_01_0.IFO", 12288},
                              {"VTS_01_1.VOB", 40960},
                              {"VTS_01_0.BUP", 12288}})
        WriteBytes(dir / name, static_cast<size_t>(size));
    TImageTree tree;
    test::SetUpDvdTree(tree, dir.path());
    TImageStream stream(tree, tree.BuildLayout());
    const TImageLayout& l = tree.Layout();
    EXPECT_EQ(l.isoDescriptor, 16u);
    EXPECT_EQ(l.terminator, 17u);
    EXPECT_EQ(l.udfRecognition, 18u);
    // The ISO path table comes right after the anchor at 256. Volume space size equals dataEnd, so
    // the trailing sectors fall outside the ISO size.
    EXPECT_EQ(l.isoPathTableL, 257u);
    EXPECT_EQ(l.volumeSpaceSize, l.dataEnd);
    EXPECT_EQ(l.totalSectors % 16, 0u);
    EXPECT_GE(l.trailingLength, 256u);

    auto image = ReadAll(stream);
    auto at = [&](uint32_t sector) { return std::span(image).subspan(sector * 2048, 2048); };
    EXPECT_EQ(std::memcmp(&at(18)[1], "BEA01", 5), 0);
    EXPECT_EQ(std::memcmp(&at(19)[1], "NSR02", 5), 0);
    EXPECT_EQ(std::memcmp(&at(20)[1], "TEA01", 5), 0);
    const uint16_t sequence[] = {udf::kTagPrimaryVD,          udf::kTagImplUseVD,
                                 udf::kTagPartitionVD,        udf::kTagLogicalVD,
                                 udf::kTagUnallocatedSpaceVD, udf::kTagTerminator};
    // The main volume descriptor sequence is at 32 to 37 and the reserve copy at 48 to 53. Each
    // tag records its own sector at offset 12.
    for (uint32_t base : {32u, 48u})
        for (uint32_t k = 0; k < 6; ++k) {
            EXPECT_TRUE(udf::CheckTag(at(base + k), sequence[k])) << base + k;
            EXPECT_EQ(GetLE32(&at(base + k)[12]), base + k);
        }
    EXPECT_TRUE(udf::CheckTag(at(64), udf::kTagIntegrity));
    EXPECT_TRUE(udf::CheckTag(at(65), udf::kTagTerminator));
    // The gaps between these structures stay zero, including 255 just before the anchor.
    for (uint32_t s : {21u, 31u, 38u, 63u, 66u, 255u})
        EXPECT_TRUE(ZeroSector(image, s)) << s;
    EXPECT_TRUE(udf::CheckTag(at(256), udf::kTagAnchor));
    // Every trailing sector holds another anchor tagged with its own sector number.
    for (uint32_t s = l.dataEnd; s < l.totalSectors; ++s) {
        ASSERT_TRUE(udf::CheckTag(at(s), udf::kTagAnchor)) << s;
        ASSERT_EQ(GetLE32(&at(s)[12]), s);
    }
    // Next unique id: one above the highest used (root 0, then 28 upwards: 3 folders + 5 files).
    EXPECT_EQ(GetLE64(&at(64)[40]), 28u + 2 + 5);
    // DVD files follow the metadata in DVD order.
    EXPECT_EQ(tree.FindFile("VIDEO_TS.IFO")->StartSector, l.metadataEnd);
    // VTS_01_0.BUP sorts before VTS_01_1.VOB by name, so this checks that DVD order overrides name
    // order.
    EXPECT_LT(tree.FindFile("VTS_01_1.VOB")->StartSector,
              tree.FindFile("VTS_01_0.BUP")->StartSector);
    // UDF folder link counts: sub-folders + 1.
    udf::TFileEntryInfo root;
    ASSERT_TRUE(udf::ReadFileEntry(at(tree.Root().UdfEntrySector), root));
    EXPECT_TRUE(root.directory);
    // A count of 3 means the root holds two sub-folders, while VIDEO_TS holds none and so counts
    // 1.
    EXPECT_EQ(root.linkCount, 3);
    udf::TFileEntryInfo video;
    ASSERT_TRUE(udf::ReadFileEntry(at(tree.FindFolder("VIDEO_TS")->UdfEntrySector), video));
    EXPECT_EQ(video.linkCount, 1);
}

// Sixty long names with SystemUseBytes make each directory span several sectors, so records must
// be moved to the next sector rather than split.
TEST(ImageLayout, DirectoryRecordsNeverCrossSectors) {
    arv::test::TempDir dir;
    for (int k = 0; k < 60; ++k)
        WriteBytes(dir / ("file number " + std::to_string(100 + k) + " with a longer name.dat"), 1);
    TImageTree tree;
    tree.SystemUseBytes = true;
    tree.SetSourceFolder(dir.path());
    tree.ScanSource();
    TImageStream stream(tree, tree.BuildLayout());
    auto image = ReadAll(stream);
    for (bool joliet : {false, true}) {
        TDirEntry& root = tree.Root();
        uint32_t extent = joliet ? root.JolietExtent : root.IsoExtent;
        uint32_t size = joliet ? root.JolietSize : root.IsoSize;
        ASSERT_EQ(size % 2048, 0u);
        ASSERT_GT(size, 2048u);
        // A zero length byte marks padding to the end of the sector. For example, pos 2030 jumps
        // to 2048.
        int records = 0;
        for (uint32_t pos = 0; pos < size;) {
            uint8_t length = image[extent * 2048 + pos];
            if (length == 0) {
                pos = (pos / 2048 + 1) * 2048;
                continue;
            }
            EXPECT_EQ(pos / 2048, (pos + length - 1) / 2048);
            ++records;
            pos += length;
        }
        // Sixty files plus the "." and ".." records.
        EXPECT_EQ(records, 62);
    }
}

// Two independent builds with the same VolumeDate must give byte-identical images, UDF included.
TEST(ImageLayout, SameTreeGivesSameImage) {
    arv::test::TempDir dir;
    test::MakeDataFolder(dir.path());
    auto build = [&] {
        TImageTree tree;
        tree.BuildUdf = true;
        tree.VolumeDate = 1700000000;
        tree.SetSourceFolder(dir.path());
        tree.ScanSource();
        TImageStream stream(tree, tree.BuildLayout());
        return ReadAll(stream);
    };
    EXPECT_EQ(build(), build());
}

// After the scan, a.bin is removed and b.bin grows from 3000 to 3010 bytes, so the stream meets
// both changes only when it reads.
TEST(ImageLayout, ChangedSourcesAfterTheScan) {
    arv::test::TempDir dir;
    WriteBytes(dir / "a.bin", 3000, 'a');
    WriteBytes(dir / "b.bin", 3000, 'b');
    TImageTree tree;
    std::vector<std::string> log;
    tree.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log.push_back(SafeFormat(fmt, args));
    });
    // Zeros in place of what changed, as a caller may accept.
    tree.OnQuery = [](int, const std::string&) { return true; };
    tree.SetSourceFolder(dir.path());
    tree.ScanSource();
    fs::remove(dir / "a.bin");
    WriteBytes(dir / "b.bin", 3010, 'B');
    TImageStream stream(tree, tree.BuildLayout());
    auto image = ReadAll(stream);
    uint32_t a = tree.FindFile("a.bin")->StartSector, b = tree.FindFile("b.bin")->StartSector;
    EXPECT_TRUE(ZeroSector(image, a));
    EXPECT_EQ(image[b * 2048 + 2999], 'B');
    EXPECT_EQ(image[b * 2048 + 3000], 0);  // only the recorded size
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "Can't open file \"" + (dir / "a.bin").string() +
                          "\" - file will be zeroed on media.");

    // Answered no, the open error goes up.
    tree.OnQuery = [](int code, const std::string&) { return code != kQueryFileBigger; };
    // A fresh layout and stream are built from the same scanned tree.
    TImageStream refusing(tree, tree.BuildLayout());
    std::vector<uint8_t> all(static_cast<size_t>(refusing.Size()));
    try {
        refusing.Read(all);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "File \"" + (dir / "b.bin").string() + "\" BIGGER (3010) than expected (3000)");
    }
}

// The profile and capacity used here make BuildLayout ask for a layer break inside the VIDEO_TS
// folder.
TEST(ImageLayout, LayerBreakIsPaddedToSixteen) {
    arv::test::TempDir dir;
    MakeSparseDvd(dir.path());
    TImageTree tree;
    tree.Profile = 0x2B;
    tree.Capacity = 4173824;
    uint32_t askedLow = 0, askedHigh = 0;
    const TDirEntry* asked = nullptr;
    tree.LayerBreakFinder = [&](const TDirEntry& folder, uint32_t low, uint32_t high) {
        asked = &folder;
        askedLow = low;
        askedHigh = high;
        // The returned sector is relative to the start of VIDEO_TS.IFO, so the absolute break is
        // that sector plus q.
        return std::optional<TCellBreak>(TCellBreak{1300000 - 275, 3, "00:41:05"});
    };
    std::vector<std::string> log;
    tree.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log.push_back(SafeFormat(fmt, args));
    });
    test::SetUpDvdTree(tree, dir.path());
    tree.BuildLayout();
    const TImageLayout& l = tree.Layout();
    uint32_t ifoStart = tree.FindFile("VIDEO_TS.IFO")->StartSector;
    ASSERT_EQ(asked, tree.FindFolder("VIDEO_TS"));
    uint32_t q = l.metadataEnd;
    // The lower bound is half of the data, metadata and 256 sectors, rounded up to 16 and then
    // made relative to q. The upper bound is half of the capacity less 256, that is 2086784, minus
    // q.
    uint64_t low = ((tree.TotalFileBytes / 2048) + q + 256) / 2;
    low = (low + 15) / 16 * 16;
    EXPECT_EQ(askedLow, low - q);
    EXPECT_EQ(askedHigh, (4173824u - 256) / 2 - q);
    uint32_t brk = 1300000 - 275 + q;
    // The padding goes before VIDEO_TS.IFO and moves the whole folder by pad sectors, so the break
    // lands on a multiple of 16. The IFO then starts at q + pad.
    uint32_t pad = 16 - brk % 16;
    EXPECT_EQ(l.padding, pad);
    EXPECT_EQ(tree.LayerBreak, brk + pad);
    EXPECT_EQ(tree.LayerBreak % 16, 0u);
    EXPECT_EQ(ifoStart, q + pad);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Optimal Layer Break is in cell 3, around 00:41:05");
}

// Because the padding is 16 - brk % 16, a break already on a multiple of 16 still gets 16 sectors.
// A finder that returns nothing gives no padding and a warning that names the range.
TEST(ImageLayout, LayerBreakAlreadyAlignedStillPadsSixteenOrWarns) {
    arv::test::TempDir dir;
    MakeSparseDvd(dir.path());
    struct Case {
        std::optional<TCellBreak> found;
        uint32_t padding;
        std::string message;
    } cases[] = {
        {TCellBreak{0, 0, "00:10:00"}, 16, "Layer Break is around 00:10:00, optimal value"},
        {std::nullopt, 0, "Optimal layer break can't be set within the possible range of ["},
    };
    for (const auto& c : cases) {
        TImageTree tree;
        tree.Profile = 0x15;
        tree.Capacity = 4173824;
        tree.LayerBreakFinder = [&](const TDirEntry& folder, uint32_t low, uint32_t) {
            auto r = c.found;
            uint32_t base = folder.Files().front()->StartSector;  // VIDEO_TS.IFO
            if (r)                                                // a break on a multiple of 16
                r->sector = (low + base + 15) / 16 * 16 - base;
            return r;
        };
        std::vector<std::string> log;
        tree.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
            log.push_back(SafeFormat(fmt, args));
        });
        test::SetUpDvdTree(tree, dir.path());
        tree.BuildLayout();
        EXPECT_EQ(tree.Layout().padding, c.padding);
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().starts_with(c.message)) << log.back();
    }
}

// With single-layer media the finder is never called, and LayerBreak stays 0.
TEST(ImageLayout, NoLayerBreakOnSingleLayerMedia) {
    arv::test::TempDir dir;
    MakeSparseDvd(dir.path());
    TImageTree tree;
    tree.Profile = 0x1B;  // DVD+R
    tree.Capacity = 2295104;
    bool asked = false;
    tree.LayerBreakFinder = [&](const TDirEntry&, uint32_t, uint32_t) {
        asked = true;
        return std::optional<TCellBreak>();
    };
    test::SetUpDvdTree(tree, dir.path());
    tree.BuildLayout();
    EXPECT_FALSE(asked);
    EXPECT_EQ(tree.LayerBreak, 0u);
}

}  // namespace
}  // namespace arv::image
