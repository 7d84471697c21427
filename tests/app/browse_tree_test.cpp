/*
 * Exercises TBrowseTree, which lists source files with a byte total and numbered destination
 * names, and then copies them in the background into a destination folder. AddFiles and Browse
 * fill the tree and fire the browse events. StartCopy begins a copy whose progress and end are
 * delivered as the caller calls Tick. Cancel stops a running copy and reports the end at once. The
 * tests also cover a source that shrank after listing, a destination that cannot be created, file
 * times kept on the copies, and no partial file left behind.
 */
#include "app/jobs/browse_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using arv::test::ReadFile;
using arv::test::TempDir;
using arv::test::WriteFile;

// Runs the owner's timer until the copy ends; returns its result.
TCopyResult WaitForEnd(TBrowseTree& tree, std::vector<int>* progress = nullptr) {
    // Filled only by OnCopyEnd, so an empty optional after the loop means the end event never
    // came.
    std::optional<TCopyResult> result;
    tree.OnCopyEnd = [&](TBrowseTree&, TCopyResult r) { result = r; };
    if (progress)
        tree.OnCopyProgress = [&](TBrowseTree&, int p, const TFileEntry*) {
            progress->push_back(p);
        };
    // At most 3000 rounds of 10 ms, about 30 s, so a copy that never ends fails the test instead
    // of hanging it; each Tick is where the tree delivers its pending progress and end events.
    for (int i = 0; i < 3000 && tree.Copying(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tree.Tick();
    }
    EXPECT_FALSE(tree.Copying());
    EXPECT_TRUE(result.has_value());
    // Failed stands in when no result arrived, so a broken copy gives a failed comparison rather
    // than an exception from value().
    return result.value_or(TCopyResult::Failed);
}

std::vector<std::string> DestinationNames(const TBrowseTree& tree) {
    std::vector<std::string> names;
    for (const auto& child : tree.Root().Children())
        names.push_back(child->DestinationName());
    return names;
}

// Nine files of 1 to 9 bytes make a total of 1+2+…+9 = 45; with nine paths the number prefix needs
// one digit.
TEST(CopyOfOriginals, NumbersFilesByTheDigitsOfTheCountAndSkipsUnreadableOnes) {
    TempDir dir;
    std::vector<fs::path> nine;
    for (int i = 1; i <= 9; ++i) {
        nine.push_back(dir / ("f" + std::to_string(i) + ".avi"));
        WriteFile(nine.back(), std::string(static_cast<size_t>(i), 'x'));
    }
    TBrowseTree tree;
    ASSERT_TRUE(tree.AddFiles(nine));
    EXPECT_EQ(DestinationNames(tree).front(), "1 - f1.avi");
    EXPECT_EQ(DestinationNames(tree).back(), "9 - f9.avi");
    EXPECT_EQ(tree.BytesTotal(), 45);

    // Reset empties the tree and its total, so the next AddFiles starts from zero.
    tree.Reset();
    EXPECT_EQ(tree.BytesTotal(), 0);
    auto ten = nine;
    ten.push_back(dir / "missing.mpg");  // can't be opened: left out, not counted
    ASSERT_TRUE(tree.AddFiles(ten));
    // Ten paths were given, so the prefix is two digits wide ("01"), although only nine files
    // could be opened and listed.
    EXPECT_EQ(DestinationNames(tree).front(), "01 - f1.avi");
    EXPECT_EQ(DestinationNames(tree).size(), 9u);
    EXPECT_EQ(tree.BytesTotal(), 45);
    // An empty list, or one whose only file cannot be opened, adds nothing and returns false.
    EXPECT_FALSE(tree.AddFiles({}));
    EXPECT_FALSE(tree.AddFiles({dir / "missing.mpg"}));
}

TEST(CopyOfOriginals, BrowseCountsFromZeroAndOnlyTopLevelWithoutRecursion) {
    TempDir dir;
    WriteFile(dir / "a.vob", std::string(100, 'a'));
    WriteFile(dir / "b.ifo", std::string(20, 'b'));
    fs::create_directories(dir / "sub");
    WriteFile(dir / "sub" / "c.bup", std::string(7, 'c'));
    fs::create_directories(dir / ".hidden");
    WriteFile(dir / ".hidden" / "d", std::string(1000, 'd'));

    TBrowseTree tree;
    int starts = 0, ends = 0;
    tree.OnBrowseStart = [&](TBrowseTree&) { ++starts; };
    tree.OnBrowseEnd = [&](TBrowseTree&) { ++ends; };
    // Without recursion, only a.vob (100) and b.ifo (20) count: 120. The trailing slash on the
    // folder name makes no difference.
    ASSERT_TRUE(tree.Browse(dir.path().string() + "/", false));
    EXPECT_EQ(tree.BytesTotal(), 120);
    // With recursion, sub/c.bup adds 7, giving 127, while the 1000 bytes under .hidden are still
    // left out.
    ASSERT_TRUE(tree.Browse(dir.path(), true));  // a second listing starts again at 0
    EXPECT_EQ(tree.BytesTotal(), 127);
    // Each Browse call fires one start and one end event.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
}

TEST(CopyOfOriginals, CopiesFilesWithTheirTimesAndReportsSuccess) {
    TempDir dir;
    const fs::path big = dir / "big.mpg";
    // Three whole copy blocks plus 123 bytes, so the copy crosses block boundaries and ends on a
    // partial block.
    std::string content(3 * TBrowseTree::kCopyBlock + 123, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFile(big, content);
    WriteFile(dir / "small.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets both access and modification time of the source to 1000000000 s, which the copy must
    // carry over.
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), old_times, 0), 0);

    TBrowseTree tree;
    ASSERT_TRUE(tree.AddFiles({big, dir / "small.srt"}));
    bool started = false;
    tree.OnCopyStart = [&](TBrowseTree&) { started = true; };
    const fs::path out = dir / "DVD" / "ORIGINAL";
    ASSERT_TRUE(tree.StartCopy(out));
    // A second StartCopy is refused while the first is still running.
    EXPECT_FALSE(tree.StartCopy(out));  // one copy at a time
    EXPECT_EQ(WaitForEnd(tree), TCopyResult::Copied);
    EXPECT_TRUE(started);
    EXPECT_EQ(ReadFile(out / "1 - big.mpg"), content);
    EXPECT_EQ(ReadFile(out / "2 - small.srt"), ReadFile(dir / "small.srt"));
    EXPECT_EQ(tree.BytesCopied(), tree.BytesTotal());
    struct stat st {};
    ASSERT_EQ(::stat((out / "1 - big.mpg").c_str(), &st), 0);
    // The copy got the source's modification time, not the time it was written.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_FALSE(tree.Cancel());  // nothing runs any more
}

// A source that got shorter after it was listed ends the copy as failed,
// instead of reading the missing block for ever; the other files still copy.
TEST(CopyOfOriginals, ASourceThatEndsEarlyFailsTheCopy) {
    TempDir dir;
    const fs::path shrinking = dir / "a.avi";
    WriteFile(shrinking, std::string(500000, 's'));
    WriteFile(dir / "b.avi", "whole");
    TBrowseTree tree;
    std::vector<std::string> errors;
    tree.SetOnLog([&](const void*, TSeverity severity, std::string_view fmt, FormatArgs) {
        if (severity == EVT_ERROR)
            errors.emplace_back(fmt);
    });
    ASSERT_TRUE(tree.AddFiles({shrinking, dir / "b.avi"}));
    // Shrunk from 500000 to 1000 bytes after listing, so the copy finds fewer bytes than it
    // counted on.
    fs::resize_file(shrinking, 1000);
    ASSERT_TRUE(tree.StartCopy(dir / "out"));
    EXPECT_EQ(WaitForEnd(tree), TCopyResult::Failed);
    EXPECT_FALSE(fs::exists(dir / "out" / "1 - a.avi"));
    EXPECT_EQ(ReadFile(dir / "out" / "2 - b.avi"), "whole");
    // The short source is reported with EVT_ERROR severity.
    ASSERT_FALSE(errors.empty());
}

TEST(CopyOfOriginals, CancelLeavesNoPartialFileAndReportsCancellation) {
    TempDir dir;
    const fs::path big = dir / "big.ts";
    // 64 MiB, so the copy is surely still running when Cancel is called right after StartCopy.
    WriteFile(big, std::string(64u << 20, 'b'));
    TBrowseTree tree;
    ASSERT_TRUE(tree.AddFiles({big}));
    std::optional<TCopyResult> result;
    tree.OnCopyEnd = [&](TBrowseTree&, TCopyResult r) { result = r; };
    ASSERT_TRUE(tree.StartCopy(dir / "out"));
    ASSERT_TRUE(tree.Cancel());
    // Cancel returns only once the copy has stopped, and the end event has already fired without
    // any Tick.
    EXPECT_FALSE(tree.Copying());
    EXPECT_EQ(result, TCopyResult::Cancelled);
    EXPECT_FALSE(fs::exists(dir / "out" / "1 - big.ts"));
}

TEST(CopyOfOriginals, AnUnwritableDestinationFails) {
    TempDir dir;
    WriteFile(dir / "a.avi", "a");
    WriteFile(dir / "blocker", "not a folder");
    TBrowseTree tree;
    ASSERT_TRUE(tree.AddFiles({dir / "a.avi"}));
    // "blocker" is a plain file, so no folder can be made below it; StartCopy still accepts, and
    // the failure only shows in the end result.
    ASSERT_TRUE(tree.StartCopy(dir / "blocker" / "ORIGINAL"));
    EXPECT_EQ(WaitForEnd(tree), TCopyResult::Failed);
}

}  // namespace
}  // namespace arv::app
