/*
 * Tests the path and file helpers against real files in a temporary folder. They cover splitting a
 * path into name, folder, extension and base; opening and creating files with mode flags; size,
 * existence and folder checks; and finding a folder entry whose name matches without regard to
 * ASCII case. Each test makes its own TempDir, so no test relies on files from another. Failures
 * show up as -1, 0, false or an empty optional, never as exceptions.
 */
#include "core/unicode_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

TEST(UnicodeUtils, PathText) {
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
        const char* dir_delim;
        const char* ext;
        const char* ext_no_dot;
        const char* base;
    };
    // The extension comes from the final name only: "/dir.x/file" has none because its dot is in
    // the folder, while ".hidden" counts wholly as extension and leaves an empty base.
    const Case cases[] = {
        {"/dir/f.txt", "f.txt", "/dir", "/dir/", ".txt", "txt", "f"},
        {"/dir.x/file", "file", "/dir.x", "/dir.x/", "", "", "file"},
        {"a.b.c", "a.b.c", "", "", ".c", "c", "a.b"},
        {"/d/archive.tar.gz", "archive.tar.gz", "/d", "/d/", ".gz", "gz", "archive.tar"},
        {".hidden", ".hidden", "", "", ".hidden", "hidden", ""},
        {"/d/", "", "/d", "/d/", "", "", ""},
        {"", "", "", "", "", "", ""},
        {"/vidéo/Ärger.vob", "Ärger.vob", "/vidéo", "/vidéo/", ".vob", "vob", "Ärger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WideExtractFileName(c.path), c.name);
        EXPECT_EQ(WideExtractFilePath(c.path, false), c.dir);
        EXPECT_EQ(WideExtractFilePath(c.path, true), c.dir_delim);
        EXPECT_EQ(WideExtractFileExt(c.path, false), c.ext);
        EXPECT_EQ(WideExtractFileExt(c.path, true), c.ext_no_dot);
        EXPECT_EQ(WideExtractFileBaseName(c.path), c.base);
    }
    EXPECT_EQ(WideChangeFileExt("movie", ".idx"), "movie.idx");
    EXPECT_EQ(WideChangeFileExt("movie.sub", ".idx"), "movie.idx");
    // The dot in the folder "a.b" is not taken as an extension, so the new one is appended to the
    // name.
    EXPECT_EQ(WideChangeFileExt("/a.b/movie", ".idx"), "/a.b/movie.idx");
    // An empty path stays empty rather than becoming a lone separator.
    EXPECT_EQ(WideIncludeTrailingBackslash(""), "");
    EXPECT_EQ(WideIncludeTrailingBackslash("/a"), "/a/");
    EXPECT_EQ(WideIncludeTrailingBackslash("/a/"), "/a/");
    EXPECT_EQ(WideExcludeTrailingBackslash("/a/"), "/a");
    EXPECT_EQ(WideExcludeTrailingBackslash("/a"), "/a");
}

TEST(UnicodeUtils, FileOpenModesAndErrors) {
    TempDir dir;
    fs::path f = dir / "f.bin";
    WriteFile(f, "abc");
    int fd = WideFileOpen(f, fmOpenRead | fmShareDenyNone);
    ASSERT_GE(fd, 0);
    // Descriptors come back with close-on-exec set, so a program started through exec does not
    // inherit them.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    fd = WideFileOpen(f, fmOpenReadWrite | fmShareExclusive);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    close(fd);
    // Each of these must return -1: an empty name, access or share bits out of range, a missing
    // file, a folder, and a path that runs through a regular file.
    EXPECT_EQ(WideFileOpen("", fmOpenRead), -1);
    EXPECT_EQ(WideFileOpen(f, 3), -1);     // access above 2
    EXPECT_EQ(WideFileOpen(f, 0x50), -1);  // share above $40
    EXPECT_EQ(WideFileOpen(dir / "missing", fmOpenRead), -1);
    EXPECT_EQ(WideFileOpen(dir.path(), fmOpenRead), -1);  // a folder is not a file
    EXPECT_EQ(WideFileOpen("/etc/passwd/x", fmOpenRead), -1);

    // CreateNew refuses the existing file, and CreateAlways then opens it emptied, which the size
    // 0 below confirms.
    EXPECT_EQ(WideCreateFile(f, fmOpenReadWrite, TCreateDisposition::CreateNew), -1);
    fd = WideCreateFile(f, fmOpenReadWrite, TCreateDisposition::CreateAlways);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(WideFileSize(f), 0);
    // Short names are fine on Linux.
    fd = WideCreateFile(dir / "a", fmOpenWrite, TCreateDisposition::CreateNew);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(WideDeleteFile(dir / "a"));
    EXPECT_FALSE(WideDeleteFile(dir / "a"));
}

TEST(UnicodeUtils, FileSizeAboveFourGiB) {
    ARV_REQUIRE_TOOL("truncate");
    TempDir dir;
    fs::path f = dir / "big.bin";
    // 4294967297 is 2^32 + 1, so a size held in 32 bits would wrap to 1.
    ASSERT_EQ(test::Run({"truncate", "-s", "4294967297", f.string()}).exit_code, 0);
    EXPECT_EQ(WideFileSize(f), 4294967297LL);
    // A folder and a missing file both report size 0 rather than an error.
    EXPECT_EQ(WideFileSize(dir.path()), 0);
    EXPECT_EQ(WideFileSize(dir / "missing"), 0);
}

TEST(UnicodeUtils, ExistenceAndFolders) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(WideFileExists(dir / "file"));
    EXPECT_FALSE(WideFileExists(dir.path()));
    EXPECT_FALSE(WideFileExists(dir / "missing"));
    EXPECT_TRUE(WideDirectoryExists(dir.path()));
    EXPECT_FALSE(WideDirectoryExists(dir / "file"));

    // A folder that does not exist counts as empty.
    EXPECT_TRUE(WideDirectoryIsEmpty(dir / "missing"));
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(WideDirectoryIsEmpty(dir / "empty"));
    EXPECT_FALSE(WideDirectoryIsEmpty(dir.path()));

    // A trailing separator is accepted, and a folder that already exists still gives true; a path
    // through a regular file gives false.
    EXPECT_TRUE(WideForceDirectories(dir / "a" / "b/"));
    EXPECT_TRUE(WideDirectoryExists(dir / "a" / "b"));
    EXPECT_TRUE(WideForceDirectories(dir / "a" / "b"));  // already there
    EXPECT_FALSE(WideForceDirectories(dir / "file" / "sub"));
}

TEST(UnicodeUtils, ResolveNameIgnoringCase) {
    TempDir dir;
    WriteFile(dir / "vts_01_1.vob", "1");
    WriteFile(dir / "VTS_01_2.VOB", "2");
    WriteFile(dir / "Vts_01_2.vob", "2b");
    WriteFile(dir / "VIDEO_TS.IFO", "i");
    WriteFile(dir / "vidéo.ifo", "i");

    struct Case {
        const char* name;
        const char* found;  // nullptr: nothing
    } cases[] = {
        {"VTS_01_1.VOB", "vts_01_1.vob"},
        {"vts_01_1.vob", "vts_01_1.vob"},
        {"VIDEO_TS.IFO", "VIDEO_TS.IFO"},  // exact name first
        {"VTS_01_2.VOB", "VTS_01_2.VOB"},  // exact wins over other matches
        {"vts_01_2.vob", "VTS_01_2.VOB"},  // several: the first in byte order
        {"VIDÉO.IFO", nullptr},            // only ASCII letters fold
        {"VIDéO.IFO", "vidéo.ifo"},
        {"VTS_01_3.VOB", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = ResolveNameIgnoringCase(dir.path(), c.name);
        if (!c.found) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value());
            // The result joins the folder with the name as it is stored on disk, not with the name
            // as it was asked for.
            EXPECT_EQ(*found, dir / c.found);
        }
    }
    // A missing folder, or a file given in place of the folder, yields no result rather than an
    // error.
    EXPECT_FALSE(ResolveNameIgnoringCase(dir / "missing", "x").has_value());
    EXPECT_FALSE(ResolveNameIgnoringCase(dir / "VIDEO_TS.IFO", "x").has_value());
}

}  // namespace
}  // namespace arv
