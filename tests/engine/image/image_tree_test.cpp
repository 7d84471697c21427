/*
 * Tests for TImageTree and its naming helpers. DVD sort keys and ISO 9660 names are checked as
 * pure functions. Folders built by hand through Root(), AddFolder and AddFile are checked after
 * Sort() or BuildLayout(), which assign record names, order files and log depth or path warnings.
 * ScanSource is checked on real temporary folders for order, counts, totals and clamped dates.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>

#include "engine/image/image_metadata.h"
#include "engine/image/image_tree.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using test::WriteBytes;

// Keys fall as files come later in DVD order. Title set 1 spans 11187 for its IFO down to 11176
// for its BUP, and set 2 starts at 11175, so each set takes 12 values. AUDIO_TS names use the
// 21xxx range. A name off the pattern gets 0: ATS with .VOB, a one-digit set number, another
// extension or an extra character.
TEST(ImageTree, SortKeys) {
    struct Case {
        const char* name;
        uint32_t key;
    } cases[] = {
        {"VIDEO_TS.IFO", 11199}, {"VIDEO_TS.VOB", 11198}, {"VIDEO_TS.BUP", 11188},
        {"VTS_01_0.IFO", 11187}, {"VTS_01_0.VOB", 11186}, {"VTS_01_1.VOB", 11185},
        {"VTS_01_9.VOB", 11177}, {"VTS_01_0.BUP", 11176}, {"VTS_02_0.IFO", 11175},
        {"AUDIO_TS.IFO", 21199}, {"ATS_01_1.AOB", 21185}, {"ATS_01_1.VOB", 0},
        {"VTS_1_1.VOB", 0},      {"VIDEO_TS.TXT", 0},     {"README.TXT", 0},
        {"VTS_01_1.VOBX", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeSortKey(c.name), c.key) << c.name;
}

// ISO names hold d-characters only: every other character becomes "_", as one
// outside ASCII does; a file keeps its extension, a folder has none.
TEST(ImageTree, IsoNames) {
    // Traces: the 31-character "abcdefghijklmnopqrstuvwxyz12345" keeps 30 characters plus ".", 31
    // in all. "abcdefghijklmnopqrstuvwxy.longext" cuts the base to 23 so base, dot and extension
    // make 31. Only the last dot of "two.dots.here" stays a separator. ".hidden" is all extension.
    // A folder's dot becomes "_", as in "X_Y". "café-ÿ.txt" gives one "_" for each of é, - and ÿ.
    struct Case {
        const char* name;
        bool folder;
        const char* iso;
    } cases[] = {
        {"readme.txt", false, "README.TXT"},
        {"noext", false, "NOEXT."},
        {"abcdefghijklmnopqrstuvwxyz12345", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234."},
        {"abcdefghijklmnopqrstuvwxy.longext", false, "ABCDEFGHIJKLMNOPQRSTUVW.LONGEXT"},
        {"spaces and ;semicolons, commas.txt", false, "SPACES_AND__SEMICOLONS__COM.TXT"},
        {"x.an extension of more than thirty", false, "X.AN_EXTENSION_OF_MORE_THAN_THI"},
        {"#hash", false, "_HASH."},
        {"amp&and", false, "AMP_AND."},
        {"percent%20", false, "PERCENT_20."},
        {"quote'single", false, "QUOTE_SINGLE."},
        {"two.dots.here", false, "TWO_DOTS.HERE"},
        {".hidden", false, ".HIDDEN"},
        {"tilde~1-dash+plus=(x)[y]{z}!@$^`", false, "TILDE_1_DASH_PLUS__X__Y__Z____."},
        {"café-ÿ.txt", false, "CAF___.TXT"},
        {"a folder with a rather long name indeed", true, "A_FOLDER_WITH_A_RATHER_LONG_NAM"},
        {"x.y", true, "X_Y"},
        {"VIDEO_TS", true, "VIDEO_TS"},
        {"VTS_01_1.VOB", false, "VTS_01_1.VOB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.folder ? MakeIsoFolderName(c.name) : MakeIsoFileName(c.name), c.iso) << c.name;
}

// The cut keeps the part from the last dot: "abcdefgh.txt;1" to 10 keeps ".txt;1" (6) and 4 of the
// base. With no dot the name is simply cut. When the base is already short, the extension itself
// is cut, so "a.verylongextension" becomes "a.ver".
TEST(ImageTree, CutRecordNameKeepsExtension) {
    EXPECT_EQ(CutRecordName(u"abcdefgh.txt;1", 10), u"abcd.txt;1");
    EXPECT_EQ(CutRecordName(u"abcdefghijkl", 5), u"abcde");
    EXPECT_EQ(CutRecordName(u"a.verylongextension", 5), u"a.ver");
}

// The key depends on the folder the file is added to; the lower-case folder and file names show
// the match ignores case.
TEST(ImageTree, SortKeyOnlyInVideoTsFolder) {
    TImageTree tree;
    auto& video = tree.Root().AddFolder("video_ts", {});
    auto& other = tree.Root().AddFolder("other", {});
    EXPECT_EQ(video.AddFile("vts_01_1.vob", "/x", 1, {}).SortKey, 11185u);
    EXPECT_EQ(other.AddFile("vts_01_1.vob", "/x", 1, {}).SortKey, 0u);
}

// After Sort keyed files come in falling key order, and the unkeyed ones, VTS_1_1.VOB and zz.txt,
// follow.
TEST(ImageTree, DvdFilesInDvdOrderUnkeyedAfter) {
    TImageTree tree;
    auto& video = tree.Root().AddFolder("VIDEO_TS", {});
    for (const char* n : {"zz.txt", "VTS_01_0.BUP", "VTS_01_1.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                          "VIDEO_TS.IFO", "VTS_1_1.VOB", "VIDEO_TS.VOB"})
        video.AddFile(n, "/x", 1, {});
    tree.Root().Sort();
    std::vector<std::string> names;
    for (auto& f : video.Files())
        names.push_back(f->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP",
                                               "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_0.BUP",
                                               "VTS_1_1.VOB", "zz.txt"}));
    // DVD names stay as they are.
    EXPECT_EQ(video.Files()[0]->IsoRecordName, "VIDEO_TS.IFO;1");
}

TEST(ImageTree, CollidingIsoNamesAreMadeUniqueDeterministically) {
    // Each call builds a fresh tree, so comparing two calls shows the result does not depend on
    // anything but the names.
    auto names = [] {
        TImageTree tree;
        auto& root = tree.Root();
        // Created in an order that differs from the name order.
        for (const char* n : {"a very long file name that collides 2.txt",
                              "a very long file name that collides 1.txt", "cafè.txt", "café.txt",
                              "A VERY LONG FILE NAME THAT C~1", "CAF_~1.TXT", "CAF_.TXT"})
            root.AddFile(n, "/x", 1, {});
        // The folder maps to "CAF__TXT", its dot becoming "_", and must stay apart from every file
        // record.
        root.AddFolder("caf\xc3\xa9.txt", {});  // a folder shares the names of its folder
        tree.Root().Sort();
        std::map<std::string, std::string> out;
        for (auto& f : root.Files())
            out[f->Name] = f->IsoRecordName;
        for (auto& f : root.Folders())
            out[f->Name + "/"] = f->IsoRecordName;
        return out;
    };
    auto first = names();
    EXPECT_EQ(first, names());
    std::set<std::string> iso;
    // The ";1" version is cut off, so the set checks that the ISO names alone are all distinct.
    for (auto& [name, record] : first)
        iso.insert(record.substr(0, record.find(';')));
    EXPECT_EQ(iso.size(), first.size());
    // Worked collisions. Both long names map to "A_VERY_LONG_FILE_NAME_THAT_.TXT"; the first in
    // name order keeps it, and the other loses two base characters to fit "_1". cafè.txt and
    // café.txt both map to CAF_.TXT, which CAF_.TXT itself holds, and CAF__1.TXT is taken by
    // CAF_~1.TXT, so they get _2 and _3 in byte order (è before é).
    EXPECT_EQ(first["A VERY LONG FILE NAME THAT C~1"], "A_VERY_LONG_FILE_NAME_THAT_C_1.;1");
    EXPECT_EQ(first["a very long file name that collides 1.txt"],
              "A_VERY_LONG_FILE_NAME_THAT_.TXT;1");
    EXPECT_EQ(first["a very long file name that collides 2.txt"],
              "A_VERY_LONG_FILE_NAME_THA_1.TXT;1");
    EXPECT_EQ(first["café.txt/"], "CAF__TXT");
    // A name that needs no change keeps it, whatever comes before it in order.
    EXPECT_EQ(first["CAF_.TXT"], "CAF_.TXT;1");
    EXPECT_EQ(first["CAF_~1.TXT"], "CAF__1.TXT;1");
    EXPECT_EQ(first["cafè.txt"], "CAF__2.TXT;1");
    EXPECT_EQ(first["café.txt"], "CAF__3.TXT;1");
    // Joliet names are the names themselves.
    TImageTree tree;
    // The Joliet record is the source name with ";1" added, é kept.
    tree.Root().AddFile("café.txt", "/x", 1, {});
    tree.Root().Sort();
    EXPECT_EQ(tree.Root().Files()[0]->JolietRecordName, u"café.txt;1");
}

// ISO 9660 reaches 8 levels (the root the first) and paths of 255 characters;
// the first folder or path beyond is named in a warning, the tree stays whole.
TEST(ImageTree, TreesBeyondTheIsoLimitsAreTold) {
    const std::string longName(40, 'n');
    const struct {
        int levels;              // folders below the root
        std::string folderName;  // each of them
        const char* warned;      // a part of the warning, or nothing
    } cases[] = {
        {7, "d", nullptr},
        {8, "d", "The folder \"d/d/d/d/d/d/d/d\" lies deeper than the 8 levels ISO 9660 allows"},
        // Long names count with their ISO length: 7 x 32 + 12 characters.
        {7, longName + longName, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels of " + c.folderName);
        TImageTree tree;
        std::vector<std::string> warnings;
        // Only warnings are collected, each formatted through SafeFormat.
        tree.SetOnLog([&](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
            if (severity == EVT_WARNING)
                warnings.push_back(SafeFormat(fmt, args));
        });
        // Folders are nested levels deep below the root, with one file at the bottom, before
        // BuildLayout checks the limits.
        TDirEntry* dir = &tree.Root();
        for (int level = 0; level < c.levels; ++level)
            dir = &dir->AddFolder(c.folderName, {});
        dir->AddFile("bottom.txt", "/x", 1, {});
        (void)tree.BuildLayout();
        if (!c.warned) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warned), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("Joliet names keep the whole tree"), std::string::npos);
    }

    // Paths: 8 folders of 31 ISO characters end 256 characters deep, at a folder.
    TImageTree tree;
    std::vector<std::string> warnings;
    tree.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        warnings.push_back(SafeFormat(fmt, args));
    });
    // With Joliet off and UDF on, the warning must point readers to the UDF names instead.
    tree.BuildJoliet = false;
    tree.BuildUdf = true;
    TDirEntry* dir = &tree.Root();
    std::string path;
    for (int level = 0; level < 7; ++level) {
        dir = &dir->AddFolder(longName, {});
        path += (path.empty() ? "" : "/") + longName;
    }
    // Each folder name is cut to 31 ISO characters plus a separator, 7 x 32 = 224. The file's ISO
    // name is cut to 31 and takes ";1", making 257 > 255, so the path warning fires and the depth
    // warning does not.
    dir->AddFile(longName + ".txt", "/x", 1, {});  // 7 x 32 + 31 + ";1" = 257
    (void)tree.BuildLayout();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("The ISO 9660 path of \"" + path + "/" + longName +
                               ".txt\" is longer than the 255 characters"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("its UDF names keep the whole tree"), std::string::npos);
}

TEST(ImageTree, ScanIsSortedAndCountsEntries) {
    arv::test::TempDir dir;
    test::MakeDataFolder(dir.path());
    TImageTree tree;
    std::vector<int> steps;
    // Steps are recorded in order; the first and last must be the scan's start and end markers.
    tree.OnProgress = [&](int, int step) { steps.push_back(step); };
    tree.SetSourceFolder(dir.path());
    // The scanned files are placed under this target folder.
    tree.SetTargetFolder("\\data\\set");
    ASSERT_TRUE(tree.ScanSource());
    EXPECT_EQ(steps.front(), kProgressScanStarts);
    EXPECT_EQ(steps.back(), kProgressScanEnded);
    // The target folders count in GetFolderCount, and FindFolder finds them whatever the case and
    // with a leading backslash.
    TDirEntry* data = tree.FindFolder("\\DATA\\Set");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(tree.FindFolder("data\\missing"), nullptr);
    EXPECT_EQ(tree.GetFileCount(), 9u);  // the hidden file is included
    EXPECT_EQ(tree.GetFolderCount(), 2u + 12u);
    std::vector<std::string> names;
    for (auto& f : data->Files())
        names.push_back(f->Name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    ASSERT_NE(tree.FindFile("BOTTOM.BIN"), nullptr);
    EXPECT_EQ(tree.FindFile("BOTTOM.BIN")->Size(), 5000u);
    EXPECT_EQ(tree.TotalFileBytes, 1u + 5000 + 10 + 20 + 3000 + 7 + 4 + 6144);
}

// A file dated after 2100 keeps its date but for the year, which becomes this
// one (29 February of a common year the 28th).
TEST(ImageTree, AYearAfter2100BecomesThisYear) {
    arv::test::TempDir dir;
    const struct {
        const char* name;
        TWallTime dated;
    } cases[] = {
        {"future.txt", {2150, 7, 4, 10, 20, 30}},
        {"leap.txt", {2104, 2, 29, 23, 59, 58}},
    };
    for (const auto& c : cases) {
        WriteBytes(dir / c.name, 10);
        struct timespec times[2]{};
        // Both the access and the write time are set to the date after 2100.
        times[0].tv_sec = times[1].tv_sec = *FromWallTime(c.dated, 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), times, 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
        // Where the file system cannot store such a date, the test is skipped rather than failed.
        if (st.st_mtim.tv_sec != times[1].tv_sec)
            GTEST_SKIP() << "the file system of " << dir.path() << " holds no date after 2100";
    }
    // Taking the year before and after the scan keeps the check true when the scan crosses a new
    // year.
    const TUnixTime before = UnixNow();
    TImageTree tree;
    tree.SetSourceFolder(dir.path());
    ASSERT_TRUE(tree.ScanSource());
    const TUnixTime after = UnixNow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileEntry* file = tree.FindFile(c.name);
        ASSERT_NE(file, nullptr);
        const auto wall = ToWallTime(file->Dates.lastWrite, 0);
        ASSERT_TRUE(wall.has_value());
        EXPECT_TRUE(wall->year == ToWallTime(before, 0)->year ||
                    wall->year == ToWallTime(after, 0)->year)
            << wall->year;
        const bool leap = std::chrono::year(wall->year).is_leap();
        EXPECT_EQ(wall->month, c.dated.month);
        // 29 February 2104 becomes the 28th when the current year is not a leap year.
        EXPECT_EQ(wall->day, c.dated.day == 29 && !leap ? 28 : c.dated.day);
        EXPECT_EQ(wall->hour, c.dated.hour);
        EXPECT_EQ(wall->minute, c.dated.minute);
        EXPECT_EQ(wall->second, c.dated.second);
    }
}

TEST(ImageTree, MissingFolderStaysEmpty) {
    TImageTree tree;
    tree.SetSourceFolder("/nonexistent/arv/folder");
    // A missing source folder is no error: the scan succeeds with an empty tree.
    EXPECT_TRUE(tree.ScanSource());
    EXPECT_EQ(tree.GetFileCount(), 0u);
}

TEST(ImageTree, ReplaceSourceCorrectsTotals) {
    arv::test::TempDir dir;
    WriteBytes(dir / "a", 100);
    WriteBytes(dir / "b", 5000);
    TImageTree tree;
    auto& f = tree.Root().AddFile("a", dir / "a", 100, {});
    // 100 bytes occupy one 2048-byte sector.
    EXPECT_EQ(tree.TotalFileSectors, 1u);
    // The true flag makes dir/b a temporary source owned by the entry. 5000 bytes round up to 3
    // sectors, and the tree's totals follow the new size.
    f.ReplaceSource(dir / "b", true);
    EXPECT_EQ(f.Size(), 5000u);
    EXPECT_EQ(tree.TotalFileBytes, 5000u);
    EXPECT_EQ(tree.TotalFileSectors, 3u);
    tree.Reset();  // frees the entry, which removes its temporary source
    EXPECT_FALSE(fs::exists(dir / "b"));
    EXPECT_EQ(tree.TotalFileBytes, 0u);
}

}  // namespace
}  // namespace arv::image
