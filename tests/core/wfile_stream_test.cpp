/*
 * Tests the file stream on real files: creating over an existing file, the system's reason in
 * write errors, long and non-ASCII paths, open and create failures that name the file, and
 * resizing beyond 4 GiB. Open failures throw EFOpenError, create failures throw EFCreateError,
 * write failures throw EWriteError, and resizing a read-only handle throws EOSError.
 */
#include "core/wfile_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::AsBytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(WFileStream, CreateEmptiesExistingFile) {
    TempDir dir;
    fs::path f = dir / "out.bin";
    WriteFile(f, "old content");
    TWFileStream s(f, fmCreate);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    s.WriteBuffer(AsBytes("new"));
    EXPECT_EQ(s.Seek(0, SeekOrigin::Begin), 0);
    uint8_t buf[8] = {};
    EXPECT_EQ(s.Read(buf), 3u);
    // The handle is opened with close-on-exec set, just as WideFileOpen does.
    EXPECT_EQ(fcntl(s.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

// A full disk names itself: the caller logs why its output stopped.
TEST(WFileStream, WriteFailureCarriesTheSystemsReason) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full opens normally but fails every write with ENOSPC, so the error text must carry
    // that system message.
    TWFileStream s("/dev/full", fmOpenWrite);
    try {
        s.WriteBuffer(AsBytes("data"));
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
            << e.what();
    }
}

TEST(WFileStream, NonAsciiAndLongPaths) {
    TempDir dir;
    // A path well above 260 bytes, through folders of 200-byte names.
    fs::path deep = dir.path() / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(deep);
    fs::path f = deep / "Übersetzung – 字幕.sub";
    ASSERT_GT(f.string().size(), 400u);
    {
        // The writer lives only inside this block, so the file is closed before it is opened again
        // for reading.
        TWFileStream w(f, fmCreate);
        w.WriteBuffer(AsBytes("hello"));
    }
    TWFileStream r(f, fmOpenRead | fmShareDenyWrite);
    std::string text(5, '\0');
    r.ReadBuffer({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(text, "hello");
}

TEST(WFileStream, OpenAndCreateErrorsCarryTheName) {
    TempDir dir;
    fs::path missing = dir / "nope.ifo";
    try {
        TWFileStream s(missing, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        // The message is "Cannot open file " followed by the path as it was given.
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing.string());
    }
    fs::path through_file = dir / "plain" / "x.vob";
    WriteFile(dir / "plain", "x");
    try {
        TWFileStream s(through_file, fmCreate);
        FAIL() << "created below a file";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + through_file.string());
    }
    WriteFile(dir / "f", "x");
    // Access values above 2 and share values above 0x40 are refused here as they are in
    // WideFileOpen.
    EXPECT_THROW(TWFileStream(dir / "f", 3), EFOpenError);
    EXPECT_THROW(TWFileStream(dir / "f", 0x50), EFOpenError);
    EXPECT_THROW(TWFileStream("", fmOpenRead), EFOpenError);
    // An empty name fails with the error type that matches the mode, open or create.
    EXPECT_THROW(TWFileStream("", fmCreate), EFCreateError);
    // Two-character names are ordinary names here.
    EXPECT_NO_THROW(TWFileStream(dir / "ab", fmCreate, 0644));
}

TEST(WFileStream, SetSizeTruncatesAndExtends) {
    TempDir dir;
    fs::path f = dir / "s.bin";
    TWFileStream s(f, fmCreate);
    s.WriteBuffer(AsBytes("0123456789"));
    // SetSize leaves the position at the new end, both when shrinking to 4 and when growing to
    // 5e9.
    EXPECT_TRUE(s.SetSize(4));
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(fs::file_size(f), 4u);
    EXPECT_TRUE(s.SetSize(5'000'000'000LL));  // sparse, above 4 GiB
    EXPECT_EQ(s.Position(), 5'000'000'000LL);
    EXPECT_EQ(s.Size(), 5'000'000'000LL);
    EXPECT_EQ(s.Seek(-1, SeekOrigin::End), 4'999'999'999LL);
    EXPECT_TRUE(s.SetSize(4));
    EXPECT_EQ(ReadFile(f), "0123");
    // A negative size gives false rather than an exception, while a read-only handle throws, as
    // the next test shows.
    EXPECT_FALSE(s.SetSize(-1));
}

TEST(WFileStream, SetSizeOnReadOnlyHandleRaisesOSError) {
    TempDir dir;
    WriteFile(dir / "r.bin", "abc");
    TWFileStream s(dir / "r.bin", fmOpenRead);
    EXPECT_THROW(s.SetSize(1), EOSError);
    // Seeking before the start returns -1 and does not throw.
    EXPECT_EQ(s.Seek(-10, SeekOrigin::Begin), -1);
}

}  // namespace
}  // namespace arv
