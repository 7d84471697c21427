/*
 * These tests write an image from the data-folder fixture and load it back with LoadFromImage. The
 * loaded file map, from path to sector and size, is compared with the written tree. They cover
 * import through UDF, through Joliet and through plain ISO path tables, as well as a UDF loop that
 * makes the loader fall back to the path tables. Random damage must never crash the loader, and
 * TLayerBreakInIsofile is run on an image without a DVD folder and on a missing file.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/byte_order.h"
#include "core/wfile_stream.h"
#include "engine/image/image_tree.h"
#include "engine/image/layer_break_in_isofile.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;

struct TFileSeen {
    uint32_t sector;
    uint64_t size;
    bool operator==(const TFileSeen&) const = default;
};

// path -> (sector, size) of every file of a tree.
std::map<std::string, TFileSeen> Files(const TDirEntry& dir, const std::string& prefix = "") {
    std::map<std::string, TFileSeen> out;
    for (auto& f : dir.Files())
        out[prefix + f->Name] = {f->Size() ? f->StartSector : 0, f->Size()};  // empty: no sector
    for (auto& d : dir.Folders())
        out.merge(Files(*d, prefix + d->Name + "/"));
    return out;
}

// written_ and image_ are reused, so a second Write in one test rescans the source and overwrites
// the same image.
class ImageReader : public ::testing::Test {
  protected:
    void Write(bool udf, bool joliet) {
        test::MakeDataFolder(src_.path());
        written_.BuildUdf = udf;
        written_.BuildJoliet = joliet;
        written_.VolumeDate = 1709210096;
        written_.SetVolumeLabel("Reader");
        written_.SetSourceFolder(src_.path());
        written_.ScanSource();
        test::WriteImage(written_, image_);
    }
    // ImageFile is set before LoadFromImage, and the loader's result is returned as is.
    bool Load(TImageTree& tree) {
        TWFileStream in(image_, fmOpenRead);
        tree.ImageFile = image_;
        return tree.LoadFromImage(in);
    }
    arv::test::TempDir src_{"arv-rd-src"}, out_{"arv-rd-out"};
    fs::path image_ = out_ / "image.iso";
    TImageTree written_;
};

TEST_F(ImageReader, ThroughUdf) {
    Write(true, true);
    TImageTree tree;
    ASSERT_TRUE(Load(tree));
    EXPECT_TRUE(tree.Imported.udf);
    EXPECT_EQ(tree.Imported.volumeLabel, "Reader");
    EXPECT_EQ(tree.Imported.recorded, 1709210096);
    EXPECT_EQ(Files(tree.Root()), Files(written_.Root()));
    TFileEntry* f = tree.FindFile("日本語のファイル.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Imported);
    EXPECT_EQ(f->Source(), "ISO:\\Ünïcödé folder\\日本語のファイル.txt");
    EXPECT_EQ(f->Dates.lastWrite, written_.FindFile("日本語のファイル.txt")->Dates.lastWrite);
}

TEST_F(ImageReader, ThroughJolietOrIsoPathTables) {
    Write(false, true);
    TImageTree tree;
    ASSERT_TRUE(Load(tree));
    EXPECT_FALSE(tree.Imported.udf);
    EXPECT_TRUE(tree.Imported.joliet);
    EXPECT_EQ(Files(tree.Root()), Files(written_.Root()));

    Write(false, false);
    TImageTree iso;
    ASSERT_TRUE(Load(iso));
    // Without Joliet or UDF, only the upper-case ISO label and names exist, but the file sectors
    // match the written ones.
    EXPECT_EQ(iso.Imported.volumeLabel, "READER");
    ASSERT_NE(iso.FindFile("README.TXT"), nullptr);
    EXPECT_EQ(iso.FindFile("README.TXT")->StartSector,
              written_.FindFile("readme.txt")->StartSector);
    // A folder ten levels deep is still found through the path tables.
    EXPECT_NE(iso.FindFolder("DEEP\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9"), nullptr);
}

TEST_F(ImageReader, UdfLoopIsRefusedAndPathTablesTakeOver) {
    Write(true, true);
    // Point the root's first sub-folder identifier back at the root's own entry.
    std::string bytes = arv::test::ReadFile(image_);
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    const uint32_t pstart = written_.Layout().udfPartitionStart;
    const uint32_t rootEntry = written_.Root().UdfEntrySector;
    // The sector after the root's entry holds its directory's identifiers. The first one, at byte
    // 40, must carry tag 257.
    uint8_t* fid = data + (size_t{rootEntry} + 1) * 2048 + 40;  // after the parent identifier
    ASSERT_EQ(GetLE16(fid), 257);
    // Offset 24 of that identifier holds the partition-relative block of the sub-folder's entry,
    // which is now set to the root's own entry.
    PutLE32(fid + 24, rootEntry - pstart);
    arv::test::WriteFile(image_, bytes);
    TImageTree tree;
    ASSERT_TRUE(Load(tree));
    // The loader refuses the UDF tree but still gets every file through the other trees.
    EXPECT_FALSE(tree.Imported.udf);
    EXPECT_EQ(Files(tree.Root()), Files(written_.Root()));
}

TEST_F(ImageReader, DamagedImagesNeverCrash) {
    Write(true, true);
    const std::string good = arv::test::ReadFile(image_);
    const size_t metadata = size_t{written_.Layout().metadataEnd} * 2048;
    // The fixed seed makes every run damage the same bytes.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        for (int k = 0; k < 20; ++k)
            bytes[16 * 2048 + random() % (metadata - 16 * 2048)] = static_cast<char>(random());
        if (round % 3 == 0)
            bytes.resize(random() % bytes.size());
        arv::test::WriteFile(image_, bytes);
        TImageTree tree;
        Load(tree);  // any answer, no crash, no hang
    }
    // 100 bytes do not even reach sector 16, so loading must fail.
    arv::test::WriteFile(image_, std::string(100, 'x'));
    TImageTree tree;
    EXPECT_FALSE(Load(tree));
}

TEST(LayerBreakInIsofile, ImageWithoutDvdAndMissingImage) {
    arv::test::TempDir dir;
    test::WriteBytes(dir / "src/a.txt", 10);
    TImageTree tree;
    tree.BuildUdf = true;
    tree.SetSourceFolder(dir / "src");
    tree.ScanSource();
    test::WriteImage(tree, dir / "a.iso");
    // On an image with no DVD folder, the search reports capacity 4173824 and finds nothing. A
    // missing image throws EStreamError from the constructor.
    TLayerBreakInIsofile search(dir / "a.iso", 0);
    EXPECT_EQ(search.Capacity(), 4173824u);
    EXPECT_FALSE(search.Found());
    EXPECT_THROW(TLayerBreakInIsofile(dir / "missing.iso", 0), EStreamError);
}

}  // namespace
}  // namespace arv::image
