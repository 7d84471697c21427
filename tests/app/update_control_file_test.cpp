/*
 * Tests that UpdateControlFile keeps a control file of version lines, each a version, a tab, a
 * date as year/month/day time and CRLF, and that ParseUpdateControlFile reads the newest line
 * back. Each test works in its own temporary folder, passing the folder as the root and a relative
 * path to the file. A newer version is written above the lines already there, while an equal or
 * older one leaves the file untouched. A FIFO at the file's path, or a file in the place of its
 * folder, ends in a Failed outcome with a message.
 */
#include "app/update/update_control_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/update/net_updater.h"
#include "core/date_time.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using Outcome = TControlFileUpdate::Outcome;

// Relative to the root given to each call; the tests join it to the temporary folder to find the
// file.
constexpr std::string_view kControlFile = "update/vidmorphtodvd.htm";

TEST(ControlFileMaintenance, NewVersionGoesOnTopAndTheCheckReadsIt) {
    test::TempDir dir;
    // A fixed moment, so the written text is known exactly: it shows as 2026/12/12 23:05:09.
    const TDateTime when = EncodeDateTime(2026, 12, 12, 23, 5, 9);
    // No file yet: its folder is made and the file holds the one line.
    TControlFileUpdate first = UpdateControlFile(dir.path(), kControlFile, "1.2.9.0", when);
    ASSERT_EQ(first.outcome, Outcome::Written) << first.message;
    EXPECT_EQ(first.file, dir / "update" / "vidmorphtodvd.htm");
    EXPECT_EQ(test::ReadFile(first.file), "1.2.9.0\t2026/12/12 23:05:09\r\n");

    // A later version goes above the earlier lines, which stay.
    TControlFileUpdate second = UpdateControlFile(dir.path(), kControlFile, "1.2.10.0", when);
    ASSERT_EQ(second.outcome, Outcome::Written);
    // latest is the top version found before this write, here the one the first call wrote.
    EXPECT_EQ(second.latest, "1.2.9.0");
    const std::string text = test::ReadFile(second.file);
    EXPECT_EQ(text, "1.2.10.0\t2026/12/12 23:05:09\r\n1.2.9.0\t2026/12/12 23:05:09\r\n");
    // The parser takes the top line, the newest, and gives back its date as the same TDateTime.
    const auto entry = ParseUpdateControlFile(text);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->version, "1.2.10.0");
    ASSERT_TRUE(entry->date);
    EXPECT_DOUBLE_EQ(*entry->date, when);
}

TEST(ControlFileMaintenance, SameOrOlderVersionLeavesTheFileAlone) {
    test::TempDir dir;
    const fs::path file = dir / "update" / "vidmorphtodvd.htm";
    fs::create_directories(file.parent_path());
    const std::string original = "2.1.4.33\t2006/05/04 10:00:00\r\n";
    // Equal, lower in the last part (9 against 33 compared as numbers, not as text), shorter, and
    // empty: each counts as not newer.
    for (const char* current : {"2.1.4.33", "2.1.4.9", "2.1", ""}) {
        // Rewritten each round, so a write in one round cannot hide a write in the next.
        test::WriteFile(file, original);
        const TControlFileUpdate result =
            UpdateControlFile(dir.path(), kControlFile, current, Now());
        EXPECT_EQ(result.outcome, Outcome::NotNewer) << current;
        EXPECT_EQ(result.message, "Current version (" + std::string(current) +
                                      ") is lower or equal to the latest version stored in the "
                                      "update file (2.1.4.33) - Update file not modified");
        EXPECT_EQ(test::ReadFile(file), original) << current;
    }
}

// A FIFO in the control file's place is not read (that would wait for ever)
// nor replaced: a failure that names it.
TEST(ControlFileMaintenance, FifoInItsPlaceIsAFailureWithoutWaiting) {
    test::TempDir dir;
    const fs::path fifo = test::MakeFifo(dir.path() / kControlFile);
    TControlFileUpdate result;
    EXPECT_TRUE(test::EndsBesideFifo(fifo, [&] {
        result = UpdateControlFile(dir.path(), kControlFile, "1.0.0.1", Now());
    })) << "it waited on the FIFO";
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_NE(result.message.find(fifo.string()), std::string::npos) << result.message;
    // lstat looks at the entry itself: still a FIFO means it was neither replaced nor followed.
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ControlFileMaintenance, UnwritableFolderIsAFailureNotACrash) {
    test::TempDir dir;
    // A file where the folder should be.
    test::WriteFile(dir / "update", "not a folder");
    const TControlFileUpdate result = UpdateControlFile(dir.path(), kControlFile, "1.0.0.1", Now());
    EXPECT_EQ(result.outcome, Outcome::Failed);
    // Only that some message is given; its wording is not fixed here.
    EXPECT_FALSE(result.message.empty());
}

}  // namespace
}  // namespace arv::app
