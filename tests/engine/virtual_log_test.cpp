// The engine's log: entries from other threads stored at once, real order by
// stamp, the incremental file and the crash log that follows the log file.
#include "engine/virtual_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/window_messages.h"
#include "tests/support/test_support.h"

namespace arv::engine {
namespace {

// Log lines carry text in front of the entry, so entries are matched by their ending.
bool HasLineEndingWith(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& line : lines)
        if (line.ends_with(text))
            return true;
    return false;
}

TEST(VirtualLog, AnEntryFromAnotherThreadIsStoredAtOnceAndNotifiedOnTheOwnerThread) {
    test::TempDir dir;
    std::vector<std::string> notified;  // outlives the log, which notifies when it closes
    TVirtualLog log(dir.path());
    log.SetLogFileName(dir / "engine.log");
    log.OnLogEntryAdded = [&](const void*, TSeverity, std::string_view text) {
        notified.emplace_back(text);
    };
    // Joining ensures AddError has returned before the checks, so anything seen or not seen
    // afterwards comes from the owner thread's side.
    std::thread([&] { log.AddError("from the writer thread"); }).join();

    // In the crash log before the owner thread handled anything.
    EXPECT_TRUE(
        HasLineEndingWith(test::ReadLines(log.CrashLogFileName()), "from the writer thread"));
    // Until messages are pumped, the entry is only in the crash log: not yet the last entry and
    // not yet notified.
    EXPECT_NE(log.LastLogEntry(), "from the writer thread");
    EXPECT_TRUE(notified.empty());
    ASSERT_TRUE(
        platform::WaitPumpingMessages(std::chrono::seconds(2), [&] { return !notified.empty(); }));
    EXPECT_EQ(log.LastLogEntry(), "from the writer thread");
    EXPECT_EQ(log.LastLogSeverity(), EVT_ERROR);
}

TEST(VirtualLog, EntriesKeepTheirRealOrderNewestFirst) {
    test::TempDir dir;
    TVirtualLog log(dir.path());
    for (int i = 0; i < 20; ++i)
        log.AddInfo("entry " + std::to_string(i));
    const auto lines = log.SessionLines();
    // At least 20, since the session can hold banner lines besides the entries; index 0 is the
    // newest.
    ASSERT_GE(lines.size(), 20u);
    EXPECT_TRUE(lines[0].ends_with("entry 19"));
    EXPECT_TRUE(lines[19].ends_with("entry 0"));
}

TEST(VirtualLog, IncrementalFileHoldsTheSessionTwoBlankLinesThenEarlierContentCut) {
    test::TempDir dir;
    const auto file = dir / "engine.log";
    std::vector<std::string> earlier;
    for (int i = 0; i < 50; ++i)
        earlier.push_back("old " + std::to_string(i));
    {
        std::string text;
        for (const auto& l : earlier)
            text += l + "\n";
        test::WriteFile(file, text);
    }
    TVirtualLog log(dir.path());
    // With autosave off, only the explicit SaveToFile writes the file.
    log.SetAutosave(false);
    log.SetLogFileMode(LFM_INCREMENTAL);
    // The file is capped at 20 lines: session first, then two " " lines, then the 50 earlier lines
    // kept from "old 0" on and cut at the tail.
    log.SetLogFileSize(20);
    log.AddInfo("new one");
    log.SaveToFile(file);
    const auto lines = test::ReadLines(file);
    const size_t session = log.Count();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_TRUE(lines[0].ends_with("new one"));
    EXPECT_EQ(lines[session], " ");
    EXPECT_EQ(lines[session + 1], " ");
    EXPECT_EQ(lines[session + 2], "old 0");
}

// A log file that cannot be written (a pipe nobody reads) goes to the log
// folder instead, and there too each session comes in front of the earlier
// ones, which stay.
TEST(VirtualLog, TheFileThatTakesTheLogInsteadKeepsEarlierSessions) {
    test::TempDir dir;
    const auto fifo = test::MakeFifo(dir / "unread.log");
    const auto instead = dir / "logs" / "unread.log";
    for (const char* session : {"first session", "second session"}) {
        TVirtualLog log(dir / "logs");
        log.SetAutosave(false);
        log.SetLogFileMode(LFM_INCREMENTAL);
        log.SetLogFileSize(2000);
        log.AddInfo(session);
        log.SaveToFile(fifo);
    }
    const auto lines = test::ReadLines(instead);
    const auto at = [&](std::string_view text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.ends_with(text); }) -
               lines.begin();
    };
    ASSERT_LT(at("second session"), std::ptrdiff_t(lines.size())) << test::ReadFile(instead);
    ASSERT_LT(at("first session"), std::ptrdiff_t(lines.size())) << test::ReadFile(instead);
    EXPECT_LT(at("second session"), at("first session"));
}

TEST(VirtualLog, CrashLogMovesWithTheLogFileAndReplacesAnOldOne) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // A stale crash log already sits in b and must be replaced, not appended to.
    test::WriteFile(dir / "b" / "engine_crash.log", "stale\n");
    TVirtualLog log(dir.path());
    log.SetAutosave(false);
    log.SetLogFileName(dir / "a" / "engine.log");
    log.AddInfo("first");
    // The crash log is named engine_crash.log beside the log file and exists once an entry is
    // added.
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "engine_crash.log"));
    log.SetLogFileName(dir / "b" / "engine.log");
    // Renaming the log file moves its crash log: a loses it and b gets the entries so far.
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "engine_crash.log"));
    const auto moved = test::ReadLines(dir / "b" / "engine_crash.log");
    EXPECT_TRUE(HasLineEndingWith(moved, "first"));
    EXPECT_FALSE(HasLineEndingWith(moved, "stale"));
}

// A log named in a folder still to be made keeps its crash log there from the
// start, with no error; only a folder that cannot be made gives the error, once.
TEST(VirtualLog, ALogInAFolderStillToBeMadeKeepsItsCrashLog) {
    test::TempDir dir;
    // A plain file where a folder is wanted, so that path can never be made.
    test::WriteFile(dir / "a file", "not a folder\n");
    const struct {
        std::filesystem::path name;
        bool writable;
    } cases[] = {
        {dir / "new" / "deeper" / "engine.log", true},
        {dir / "a file" / "engine.log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualLog log(dir.path());
        log.SetAutosave(false);
        log.SetLogFileName(c.name);
        log.AddInfo("first");
        log.AddInfo("second");
        const auto crash = c.name.parent_path() / "engine_crash.log";
        // Either way the crash log is named beside the log file.
        EXPECT_EQ(log.CrashLogFileName(), crash);
        const auto session = log.SessionLines();
        const auto errors = std::count_if(session.begin(), session.end(), [](const auto& line) {
            return line.find("Log file can't be saved on disk") != std::string::npos;
        });
        // Two entries are added, yet an unwritable folder reports its error only once.
        EXPECT_EQ(errors, c.writable ? 0 : 1);
        if (c.writable) {
            EXPECT_TRUE(HasLineEndingWith(test::ReadLines(crash), "second"));
        }
    }
}

// When the log goes it tells, in a fixed order, which severities it held; the
// file takes only the severities of its filter.
TEST(VirtualLog, ClosingTellsWhatWasSeenAndTheFileKeepsItsFilter) {
    test::TempDir dir;
    std::vector<std::string> told;
    {
        TVirtualLog log(dir.path());
        log.SetLogFileName(dir / "engine.log");
        // Defaults of a fresh log: time-only stamps, size 0, and the default filter for both the
        // view and the file.
        EXPECT_EQ(log.DateFormat(), "hh:nn:ss");
        EXPECT_EQ(log.LogSize(), 0);
        EXPECT_EQ(log.Filter(), kDefaultSeverityFilter);
        EXPECT_EQ(log.LogFileFilter(), kDefaultSeverityFilter);
        // The file filter takes only errors, so the critical entry and the information banners
        // stay out of it.
        log.SetLogFileFilter(TSeveritySet{EVT_ERROR});
        log.OnCloseWithInfo = [&](TVirtualLog&) { told.push_back("info"); };
        log.OnCloseWithWarning = [&](TVirtualLog&) { told.push_back("warning"); };
        log.OnCloseWithError = [&](TVirtualLog&) { told.push_back("error"); };
        log.OnCloseWithCritical = [&](TVirtualLog&) { told.push_back("critical"); };
        log.Add(nullptr, EVT_CRITICAL, "a critical one");
        log.AddError("an error");
        // Nothing is told while the log is open; the close hooks run from its destructor.
        EXPECT_TRUE(told.empty());
    }
    // The session banners are information; no warning was logged.
    EXPECT_EQ(told, (std::vector<std::string>{"info", "error", "critical"}));
    const auto lines = test::ReadLines(dir / "engine.log");
    EXPECT_TRUE(HasLineEndingWith(lines, "an error"));
    EXPECT_FALSE(HasLineEndingWith(lines, "a critical one"));
    // The file holds exactly one line, the error.
    EXPECT_EQ(lines.size(), 1u);
}

TEST(VirtualLog, AnExceptionRecordIsLoggedAsErrors) {
    test::TempDir dir;
    TVirtualLog log(dir.path());
    log.SetAutosave(false);
    TExceptionRecord record;
    record.ExceptionCode = 0xC0000005;
    record.ExceptionAddress = 0x1234;
    // Two parameters are given; only the second is set, and it is logged as index 1.
    record.NumberParameters = 2;
    record.ExceptionInformation[1] = 0xDEAD;
    log.LogExceptionRecord(record);
    const auto lines = log.SessionLines();
    // The address is written as 0x with eight hex digits, and each record line is logged as an
    // error.
    EXPECT_TRUE(HasLineEndingWith(lines, "raised at address 0x00001234")) << lines[0];
    EXPECT_TRUE(HasLineEndingWith(lines, " 1 - 0x0000DEAD"));
    EXPECT_EQ(log.LastLogSeverity(), EVT_ERROR);
}

}  // namespace
}  // namespace arv::engine
