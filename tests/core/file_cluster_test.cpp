/*
 * Checks that TFileCluster presents a run of part files as one seekable stream, and checks the
 * read-only and write streams opened on it. Parts are built on disk with split, truncate and
 * pwrite. Regions read back through a stream are then compared with a reference file by cmp. The
 * tests cover how a cluster finds its parts from one name, its total size and per-part offsets,
 * output parts cut at kCap, SetSize across parts, error reports on missing or changed parts, empty
 * clusters and copies. A stream opened from a cluster shows as its CurrentStream until the stream
 * is released.
 */
#include "core/file_cluster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "core/file_cluster_stream.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::AsBytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Capacity of every output VOB part, as PrepareOutputVobs and the menu test check; SparseTitleset
// also uses it as the size of its two full parts.
constexpr int64_t kCap = 0x3FFF8000;  // 1,073,709,056

// Bytes at an offset of a file, without truncating it (made if missing).
void Poke(const fs::path& file, int64_t offset, std::string_view bytes) {
    // O_CREAT without O_TRUNC keeps what the file already holds, and a pwrite past the end leaves
    // a hole, so a sparse file stays sparse.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Goes through the truncate tool so sizes near kCap cost no disk space; the tests that reach this
// check for the tool first.
void Truncate(const fs::path& file, int64_t size) {
    ASSERT_EQ(test::Run({"truncate", "-s", std::to_string(size), file.string()}).exit_code, 0);
}

// The same seed gives the same bytes on every run, so a failure can be reproduced; each 32-bit
// value from the generator is cut to its low byte.
std::string RandomAsBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Reads len bytes at pos through the stream into a file of its own.
fs::path ReadRegion(TStream& s, int64_t pos, size_t len, const fs::path& out) {
    // Seek must report the new absolute position. The buffer is written to out even when Read
    // falls short, so cmp can still show where the bytes differ.
    EXPECT_EQ(s.Seek(pos, SeekOrigin::Begin), pos);
    std::string buf(len, '\0');
    EXPECT_EQ(s.Read({reinterpret_cast<uint8_t*>(buf.data()), len}), len);
    WriteFile(out, buf);
    return out;
}

// cmp judges: region file against the reference file at offset.
void ExpectSameAsReference(const fs::path& region, const fs::path& reference, int64_t offset) {
    // "-i 0:offset" skips nothing in the region and offset bytes in the reference, and -n limits
    // the compare to the region's size; cmp's output is attached on a mismatch.
    auto r =
        test::Run({"cmp", "-i", "0:" + std::to_string(offset), "-n",
                   std::to_string(fs::file_size(region)), region.string(), reference.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Only base names, so the expectations don't depend on the temporary folder's location.
std::vector<std::string> Names(const TFileCluster& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.Count(); ++i)
        out.push_back(fs::path(c[i].FileName()).filename().string());
    return out;
}

// 5000 bytes split into 1500-byte pieces give four parts: 1500, 1500, 1500 and 500.
TEST(FileCluster, NumberedPartsFromSplitReadBackAsOneStream) {
    ARV_REQUIRE_TOOL("split");
    ARV_REQUIRE_TOOL("cmp");
    TempDir dir;
    const fs::path whole = dir / "whole.mpg";
    WriteFile(whole, RandomAsBytes(5000, 1));
    fs::create_directory(dir / "parts");
    // movie.mpg, movie.mpg.001, movie.mpg.002...
    ASSERT_EQ(test::Run({"split", "-b", "1500", "-d", "-a", "3", whole.string(),
                         (dir / "parts" / "movie.mpg.").string()})
                  .exit_code,
              0);
    // The cluster starts from the bare name and looks for .001, .002 and on, so split's first
    // piece must carry the bare name.
    fs::rename(dir / "parts" / "movie.mpg.000", dir / "parts" / "movie.mpg");
    TFileCluster c;
    c.LoadFromFile(dir / "parts" / "movie.mpg");
    EXPECT_EQ(Names(c), (std::vector<std::string>{"movie.mpg", "movie.mpg.001", "movie.mpg.002",
                                                  "movie.mpg.003"}));
    EXPECT_EQ(c.GetTotalSize(), 5000);
    // The part at index 2 begins after two 1500-byte parts: 2 * 1500 = 3000.
    EXPECT_EQ(c[2].Cluster_offset(), 3000);
    auto s = c.OpenReadStream();
    EXPECT_EQ(c.CurrentStream(), s.get());
    EXPECT_EQ(s->Size(), 5000);
    ExpectSameAsReference(ReadRegion(*s, 0, 5000, dir / "all.bin"), whole, 0);
    // Bytes 1490 to 1509 cross the boundary at 1500, so this read takes 10 bytes from each of the
    // first two parts.
    ExpectSameAsReference(ReadRegion(*s, 1490, 20, dir / "r.bin"), whole, 1490);
    // Releasing the stream also clears the cluster's CurrentStream pointer.
    s.reset();
    EXPECT_EQ(c.CurrentStream(), nullptr);
}

TEST(FileCluster, NumberedPartNameForms) {
    TempDir dir;
    for (const char* f :
         {"a.avi", "b.mpg", "b.mpg.001", "b.mpg.002", "c.01.mpg", "c.02.mpg", "c.03.mpg",
          "c.05.mpg", "d.0000000001.mpg", "d.0000000002.mpg", "e.999999999.ts", "e.1000000000.ts",
          "VTS_03_2.VOB", "VTS_03_3.VOB", "VTS_03_5.VOB", "x.vob"})
        WriteFile(dir / f, f);
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    } cases[] = {
        {"a.avi", {"a.avi"}},
        {"b.mpg", {"b.mpg", "b.mpg.001", "b.mpg.002"}},
        {"c.01.mpg", {"c.01.mpg", "c.02.mpg", "c.03.mpg"}},  // stops at the gap
        {"c.02.mpg", {"c.02.mpg", "c.03.mpg"}},
        {"d.0000000001.mpg", {"d.0000000001.mpg"}},  // ten digits: not a numbered name
        {"e.999999999.ts", {"e.999999999.ts"}},      // no number past nine digits
        {"VTS_03_2.VOB", {"VTS_03_2.VOB", "VTS_03_3.VOB"}},
        {"x.vob", {"x.vob"}},  // shorter than 8 characters
        {"missing.avi", {"missing.avi"}},
    };
    // Every case loads into a fresh cluster; a starting file that doesn't exist still gives a
    // one-part cluster of that name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileCluster cluster;
        cluster.LoadFromFile(dir / c.name);
        EXPECT_EQ(Names(cluster), c.parts);
    }
}

// An IFO or BUP name selects the VOBs of its own titleset: with menu set only the _0 VOB, without
// it _1 upward until the first gap (here before _5). Case on disk is ignored.
TEST(FileCluster, TitlesetVobsIgnoreCase) {
    TempDir dir;
    for (const char* f : {"video_ts.vob", "vts_01_0.vob", "vts_01_1.vob", "VTS_01_2.VOB",
                          "Vts_01_3.Vob", "vts_01_5.vob", "vts_02_1.vob"})
        WriteFile(dir / f, f);
    struct Case {
        const char* name;
        bool menu;
        std::vector<std::string> parts;
    } cases[] = {
        {"VTS_01_0.IFO", false, {"vts_01_1.vob", "VTS_01_2.VOB", "Vts_01_3.Vob"}},
        {"vts_01_0.bup", true, {"vts_01_0.vob"}},
        {"VIDEO_TS.IFO", true, {"video_ts.vob"}},
        {"VIDEO_TS.IFO", false, {}},
        {"VTS_02_0.IFO", true, {}},
        {"VTS_02_0.IFO", false, {"vts_02_1.vob"}},
        {"VTS_ab_0.IFO", true, {"video_ts.vob"}},  // no number: the video manager
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cluster = TFileCluster::CreateForTitleset(dir / c.name, c.menu);
        EXPECT_EQ(Names(*cluster), c.parts);
        // Path() is the folder of the titleset with a trailing separator, even when no part was
        // found.
        EXPECT_EQ(cluster->Path(), (dir.path() / "").string());
    }
    // The VOB run finds lower-case neighbours too.
    TFileCluster run;
    run.LoadVobRun(dir / "vts_01_1.vob");
    EXPECT_EQ(Names(run),
              (std::vector<std::string>{"vts_01_1.vob", "VTS_01_2.VOB", "Vts_01_3.Vob"}));
}

// Three sparse parts of a titleset beside one sparse reference file of the
// whole, with markers at the part boundaries.
struct SparseTitleset {
    TempDir dir;
    fs::path reference;
    // Two full parts of kCap bytes plus a last part of 5000 bytes.
    int64_t total = 2 * kCap + 5000;
    std::vector<std::pair<int64_t, std::string>> markers;

    SparseTitleset() {
        reference = dir / "whole.bin";
        const int64_t sizes[] = {kCap, kCap, 5000};
        int64_t offset = 0;
        for (int i = 0; i < 3; ++i) {
            fs::path part = dir / ("VTS_01_" + std::to_string(i + 1) + ".VOB");
            Truncate(part, sizes[i]);
            offset += sizes[i];
        }
        Truncate(reference, total);
        // The markers sit at the start, across both part boundaries and at the very end:
        // "END-OF-1" at kCap - 7 puts 7 bytes in part 1 and 1 in part 2, and "LAST" at total - 4
        // ends at the last byte.
        markers = {{0, "START"},
                   {kCap - 7, "END-OF-1"},  // crosses into part 2
                   {kCap + 1, "part2"},
                   {2 * kCap - 3, "XYZW"},
                   {total - 4, "LAST"}};
        for (const auto& [at, text] : markers) {
            Poke(reference, at, text);
            // The same bytes, part by part.
            for (size_t k = 0; k < text.size(); ++k) {
                int64_t pos = at + static_cast<int64_t>(k);
                // Part index is pos / kCap, kept at 2 or below; e.g. pos = kCap - 1 gives part 0
                // at offset kCap - 1, and pos = kCap gives part 1 at offset 0.
                int part = static_cast<int>(std::min<int64_t>(pos / kCap, 2));
                Poke(dir / ("VTS_01_" + std::to_string(part + 1) + ".VOB"), pos - part * kCap,
                     text.substr(k, 1));
            }
        }
    }
};

TEST(FileCluster, SparseMultiGigabytePartsReadAsOneStream) {
    ARV_REQUIRE_TOOL("truncate");
    ARV_REQUIRE_TOOL("cmp");
    SparseTitleset t;
    // menu = false: the cluster holds VTS_01_1 to VTS_01_3.
    auto cluster = TFileCluster::CreateForTitleset(t.dir / "VTS_01_0.IFO", false);
    ASSERT_EQ(cluster->Count(), 3);
    EXPECT_EQ(cluster->GetTotalSize(), t.total);
    TFileClusterReadOnlyStream s(std::move(cluster));  // the stream owns it
    EXPECT_EQ(s.Size(), t.total);
    int k = 0;
    // Regions start at the beginning, just before each boundary and near the end; the length is
    // the smaller of 8192 and the bytes left.
    for (int64_t at : {int64_t{0}, kCap - 4096, kCap - 1, 2 * kCap - 100, t.total - 4096}) {
        SCOPED_TRACE(at);
        fs::path region = t.dir / ("region" + std::to_string(k++));
        ExpectSameAsReference(ReadRegion(s, at, 8192 > t.total - at ? t.total - at : 8192, region),
                              t.reference, at);
    }
    // 100 bytes at 10 before the end of part 1: 10 from part 1, 90 from part 2.
    ExpectSameAsReference(ReadRegion(s, kCap - 10, 100, t.dir / "r100"), t.reference, kCap - 10);
    // The end: position kept, reads give nothing.
    EXPECT_EQ(s.Seek(0, SeekOrigin::End), t.total);
    uint8_t b[16];
    EXPECT_EQ(s.Read(b), 0u);
    // A negative offset from the end: total - 4, where "LAST" starts.
    EXPECT_EQ(s.Seek(-4, SeekOrigin::End), t.total - 4);
    EXPECT_EQ(s.Read(b), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "LAST");
    // A negative position is refused and the stream stays where it was.
    EXPECT_EQ(s.Seek(kCap - 7, SeekOrigin::Begin), kCap - 7);
    // A refused seek returns -1 and doesn't move the stream.
    EXPECT_EQ(s.Seek(-1, SeekOrigin::Begin), -1);
    EXPECT_EQ(s.Seek(-2 * kCap, SeekOrigin::Current), -1);
    EXPECT_EQ(s.Position(), kCap - 7);
    // From kCap - 7, eight bytes take 7 from part 1 and 1 from part 2.
    EXPECT_EQ(s.Read(std::span<uint8_t>(b, 8)), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), "END-OF-1");
    // The read-only stream refuses changes: Write gives 0 and SetSize false.
    EXPECT_EQ(s.Write(AsBytes("no")), 0u);
    EXPECT_FALSE(s.SetSize(0));
}

TEST(FileCluster, OutputVobsCutExactlyAtPartCapacity) {
    ARV_REQUIRE_TOOL("cmp");
    ARV_REQUIRE_TOOL("truncate");
    TempDir dir;
    const fs::path out = dir / "out" / "VIDEO_TS";  // made by the first write
    // A stale, oversized part must not move the boundaries.
    fs::create_directories(out);
    // A leftover first part three times the capacity.
    Truncate(out / "VTS_01_1.VOB", 3 * kCap);
    TFileCluster c;
    c.SetPath(out.string());
    EXPECT_EQ(c.Path(), out.string() + "/");
    // Titleset 1 without menu: nine parts of kCap each at i * kCap, whatever is on disk.
    c.PrepareOutputVobs(1, false);
    ASSERT_EQ(c.Count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(c[i].Cluster_offset(), i * kCap) << i;
        EXPECT_EQ(c[i].Capacity(), kCap) << i;
    }
    // DeleteFiles also removes the leftover part, and the recorded total drops to 0.
    EXPECT_TRUE(c.DeleteFiles());
    EXPECT_FALSE(fs::exists(out / "VTS_01_1.VOB"));
    EXPECT_EQ(c.GetTotalSize(), 0);

    const std::string payload = RandomAsBytes(300, 7);
    {
        // Opening creates only the first part; the second comes into being with its first byte.
        auto w = c.OpenWriteStream();
        EXPECT_EQ(w->Position(), 0);
        EXPECT_TRUE(fs::exists(out / "VTS_01_1.VOB"));
        EXPECT_FALSE(fs::exists(out / "VTS_01_2.VOB"));  // created by its first byte
        // Jump near the boundary (the file gets a hole) and write across it.
        EXPECT_EQ(w->Seek(kCap - 100, SeekOrigin::Begin), kCap - 100);
        EXPECT_EQ(w->Write(AsBytes(payload)), payload.size());
        EXPECT_EQ(w->Position(), kCap + 200);
        EXPECT_EQ(w->Size(), kCap + 200);
    }
    // The hole before the payload counts: part 1 is exactly kCap bytes.
    EXPECT_EQ(fs::file_size(out / "VTS_01_1.VOB"), static_cast<uintmax_t>(kCap));
    EXPECT_EQ(fs::file_size(out / "VTS_01_2.VOB"), 200u);
    EXPECT_FALSE(fs::exists(out / "VTS_01_3.VOB"));
    EXPECT_EQ(c.GetTotalSize(), kCap + 200);
    std::string bad;
    // CheckFiles passes because the sizes recorded by the write match the files on disk.
    EXPECT_TRUE(c.CheckFiles(bad)) << bad;
    // Judge the cut: the payload's halves sit at the end of part 1 and the start of part 2.
    WriteFile(dir / "payload", payload);
    auto r1 = test::Run({"cmp", "-i", "0:" + std::to_string(kCap - 100), "-n", "100",
                         (dir / "payload").string(), (out / "VTS_01_1.VOB").string()});
    EXPECT_EQ(r1.exit_code, 0) << r1.output;
    // "-i 100:0" skips the payload's first 100 bytes, the half that went to part 1.
    auto r2 = test::Run({"cmp", "-i", "100:0", "-n", "200", (dir / "payload").string(),
                         (out / "VTS_01_2.VOB").string()});
    EXPECT_EQ(r2.exit_code, 0) << r2.output;

    // Reading back the two parts gives the same bytes.
    TFileCluster back;
    // The run stops at VTS_01_2 because no third part was written.
    back.LoadVobRun(out / "VTS_01_1.VOB");
    ASSERT_EQ(back.Count(), 2);
    auto rs = back.OpenReadStream();
    ExpectSameAsReference(ReadRegion(*rs, kCap - 100, 300, dir / "back"), dir / "payload", 0);

    // Appending continues where the parts end.
    {
        // A new write stream opens at the cluster's total size, so "tail" lands at byte 200 of
        // part 2.
        auto w = c.OpenWriteStream();
        EXPECT_EQ(w->Position(), kCap + 200);
        EXPECT_EQ(w->Write(AsBytes("tail")), 4u);
    }
    EXPECT_EQ(ReadFile(out / "VTS_01_2.VOB").substr(200), "tail");
}

TEST(FileCluster, MenuOutputIsOnePart) {
    TempDir dir;
    TFileCluster c;
    c.SetPath(dir.path().string());
    // Titleset 0 with menu set gives one VIDEO_TS.VOB part of kCap.
    c.PrepareOutputVobs(0, true);
    ASSERT_EQ(c.Count(), 1);
    EXPECT_EQ(c[0].FileName(), (dir / "VIDEO_TS.VOB").string());
    EXPECT_EQ(c[0].Capacity(), kCap);
}

TEST(FileCluster, WriteStopsAtTheLastPartsCapacity) {
    TempDir dir;
    TFileCluster c;
    // The second argument is the part's capacity: 10 and 5 give 15 bytes in all.
    c.AddFile(dir / "p1", 10);
    c.AddFile(dir / "p2", 5);
    auto w = c.OpenWriteStream();
    // Of 20 bytes only 15 fit; the next write gets nothing.
    EXPECT_EQ(w->Write(AsBytes("0123456789ABCDEFGHIJ")), 15u);
    EXPECT_EQ(w->Write(AsBytes("more")), 0u);
    w.reset();
    EXPECT_EQ(ReadFile(dir / "p1"), "0123456789");
    EXPECT_EQ(ReadFile(dir / "p2"), "ABCDE");
}

TEST(FileCluster, SetSizeRecordsEveryPartsSize) {
    TempDir dir;
    TFileCluster c;
    for (const char* f : {"p1", "p2", "p3"})
        c.AddFile(dir / f, 10);
    {
        auto w = c.OpenWriteStream();
        // 25 bytes fill p1 and p2 and put 5 in p3; SetSize(14) leaves 10 in p1, 4 in p2 and none
        // in p3, and pulls the position back to 14.
        EXPECT_EQ(w->Write(AsBytes("0123456789abcdefghijABCDE")), 25u);
        EXPECT_TRUE(w->SetSize(14));  // part 3 is open: emptied
        EXPECT_EQ(w->Size(), 14);
        EXPECT_EQ(w->Position(), 14);
    }
    std::string bad;
    EXPECT_TRUE(c.CheckFiles(bad)) << bad;
    EXPECT_EQ(c.GetTotalSize(), 14);
    EXPECT_EQ(c[1].FileSize(), 4);
    EXPECT_EQ(c[2].FileSize(), 0);
    EXPECT_EQ(ReadFile(dir / "p2"), "abcd");
    {
        // A new stream opens only part 1; part 2 is closed and still emptied.
        auto w = c.OpenWriteStream();
        EXPECT_EQ(w->Position(), 14);
        // The new size 6 falls inside p1: p1 is cut to 6 and p2 emptied, and the position moves to
        // 6, so "XY" follows "012345".
        EXPECT_TRUE(w->SetSize(6));
        EXPECT_EQ(w->Write(AsBytes("XY")), 2u);
    }
    EXPECT_EQ(fs::file_size(dir / "p2"), 0u);
    EXPECT_EQ(ReadFile(dir / "p1"), "012345XY");
    EXPECT_TRUE(c.CheckFiles(bad)) << bad;
    EXPECT_EQ(c.GetTotalSize(), 8);
    {
        // Beyond the total capacity: every part full, size = the capacity.
        auto w = c.OpenWriteStream();
        // A size above the total capacity stops at 3 * 10 = 30; a negative size is refused.
        EXPECT_TRUE(w->SetSize(1000));
        EXPECT_EQ(w->Size(), 30);
        EXPECT_FALSE(w->SetSize(-1));
    }
    EXPECT_TRUE(c.CheckFiles(bad)) << bad;
    EXPECT_EQ(c.GetTotalSize(), 30);
}

TEST(FileCluster, BadInputGivesClearErrors) {
    TempDir dir;
    WriteFile(dir / "a.mpg", "aaaa");
    WriteFile(dir / "a.mpg.001", "bbbb");
    TFileCluster c;
    c.LoadFromFile(dir / "a.mpg");
    ASSERT_EQ(c.Count(), 2);

    struct Case {
        const char* what;
        std::function<void()> damage;
        fs::path named;
    } cases[] = {
        {"missing part", [&] { fs::remove(dir / "a.mpg.001"); }, dir / "a.mpg.001"},
        {"truncated part", [&] { WriteFile(dir / "a.mpg", "aa"); }, dir / "a.mpg"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both parts are rewritten before each case so one case's damage doesn't carry into the
        // next.
        WriteFile(dir / "a.mpg", "aaaa");
        WriteFile(dir / "a.mpg.001", "bbbb");
        k.damage();
        std::string bad;
        EXPECT_FALSE(c.CheckFiles(bad));
        // bad names the part that no longer matches the recorded sizes.
        EXPECT_EQ(bad, k.named.string());
        try {
            // Opening checks the parts and throws EStreamError; after the failed open neither the
            // cluster nor any part holds a stream.
            c.OpenReadStream();
            FAIL() << "opened a damaged cluster";
        } catch (const EStreamError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "File \"" + k.named.string() + "\" missing or modified");
        }
        EXPECT_EQ(c.CurrentStream(), nullptr);
        for (int i = 0; i < c.Count(); ++i)
            EXPECT_EQ(c[i].Stream(), nullptr);
    }

    // A folder that can't be read: a path through a regular file.
    const fs::path through = dir / "a.mpg.001" / "VIDEO_TS";
    auto none = TFileCluster::CreateForTitleset(through / "VTS_01_0.IFO", false);
    EXPECT_EQ(none->Count(), 0);
    TFileCluster unreadable;
    // LoadFromFile still records the given name, with size 0, and opening it then throws.
    unreadable.LoadFromFile(through / "movie.avi");
    ASSERT_EQ(unreadable.Count(), 1);
    EXPECT_EQ(unreadable[0].FileSize(), 0);
    EXPECT_THROW(unreadable.OpenReadStream(), EStreamError);
    // Writing there fails softly: a short count, no crash.
    TFileCluster out;
    out.SetPath(through.string());
    // Preparing output parts doesn't touch the disk; the failure only shows when writing.
    out.PrepareOutputVobs(1, false);
    auto w = out.OpenWriteStream();
    EXPECT_EQ(w->Write(AsBytes("data")), 0u);
    EXPECT_FALSE(w->SetSize(10));
}

TEST(FileCluster, ShortReadStopsAndPositionFollowsTheBytesRead) {
    TempDir dir;
    WriteFile(dir / "a.mpg", "0123456789");
    WriteFile(dir / "a.mpg.001", "abcdefghij");
    TFileCluster c;
    c.LoadFromFile(dir / "a.mpg");
    auto s = c.OpenReadStream();
    // The first part shrinks behind the stream's back.
    ASSERT_EQ(truncate((dir / "a.mpg").c_str(), 4), 0);
    uint8_t buf[20];
    EXPECT_EQ(s->Read(buf), 4u);
    // The position follows the bytes actually delivered.
    EXPECT_EQ(s->Position(), 4);
}

TEST(FileCluster, EmptyClusterIsSafe) {
    TFileCluster c;
    EXPECT_EQ(c.Path(), "");
    auto s = c.OpenReadStream();
    EXPECT_EQ(s->Size(), 0);
    uint8_t buf[4];
    EXPECT_EQ(s->Read(buf), 0u);
    // Seeking past the end of an empty stream is allowed; reads there give 0.
    EXPECT_EQ(s->Seek(10, SeekOrigin::Begin), 10);
    EXPECT_EQ(s->Read(buf), 0u);
    s.reset();
    auto w = c.OpenWriteStream();
    EXPECT_EQ(w->Size(), 0);
    EXPECT_EQ(w->Write(AsBytes("x")), 0u);
    EXPECT_FALSE(w->SetSize(5));
    std::string bad = "x";
    // With no parts CheckFiles succeeds and clears bad.
    EXPECT_TRUE(c.CheckFiles(bad));
    EXPECT_EQ(bad, "");
    EXPECT_TRUE(c.DeleteFiles());
}

TEST(FileCluster, ListsTextAndCopies) {
    TempDir dir;
    WriteFile(dir / "one.vob", "111");
    WriteFile(dir / "t\"wo.vob", "22");
    // Entries are separated by ';', blanks around them are trimmed, a quoted entry takes "" as one
    // quote, empty entries are skipped and a missing file is left out.
    const std::string text = "  " + (dir / "one.vob").string() + " ; \"" +
                             (dir / "t\"\"wo.vob").string() + "\";;" + (dir / "gone.vob").string();
    auto c = TFileCluster::CreateFromText(text);
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"one.vob", "t\"wo.vob"}));
    EXPECT_EQ(c->Path(), (dir.path() / "").string());
    // The second part begins after one.vob's 3 bytes.
    EXPECT_EQ((*c)[1].Cluster_offset(), 3);

    auto s = c->OpenReadStream();
    // The copy takes the part list and sizes but no open stream.
    TFileCluster copy(*c);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy[1].FileSize(), 2);
    EXPECT_EQ(copy[0].Stream(), nullptr);  // streams are never copied
    EXPECT_EQ(copy.CurrentStream(), nullptr);

    // Restored parts: capacity follows the recorded size.
    TFileCluster restored;
    // Add() appends an empty part; setting the recorded size also sets its capacity.
    TFileAtom& a = restored.Add();
    a.SetFileName((dir / "one.vob").string());
    a.SetCluster_offset(0);
    a.SetFileSize(3);
    EXPECT_EQ(a.Capacity(), 3);
    std::string bad;
    EXPECT_TRUE(restored.CheckFiles(bad));

    // The read stream is released before the files are deleted.
    s.reset();
    EXPECT_TRUE(c->DeleteFiles());
    EXPECT_EQ(c->GetTotalSize(), 0);
    EXPECT_FALSE(fs::exists(dir / "one.vob"));
}

}  // namespace
}  // namespace arv
