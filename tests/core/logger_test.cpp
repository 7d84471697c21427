/*
 * Tests TLog's in-memory log: the opening banner and the add helpers with their newest-first
 * positions, the handoff of entries added on other threads through the owning thread's messages,
 * the routing of TLoggingObject callbacks, the list and tree display adapters, the close events,
 * the system report, the formatting of exceptions, and the default folder and file name. FakeList
 * and FakeTree stand in for the display interfaces and record what TLog pushes into them. Most
 * tests turn autosave off so that destroying the log writes no file.
 */
#include "core/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/language_ids.h"
#include "core/stream.h"
#include "core/version_info.h"
#include "platform/user_folders.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

using platform::ProcessMessages;

// Records rows the way a list view would: InsertTopRow puts the newest row first, DeleteLastRow
// drops the oldest, and the column count chosen by the test decides how many cells TLog fills.
struct FakeList : TLogListDisplay {
    explicit FakeList(int columns) : columns(columns) {}
    int ColumnCount() const override { return columns; }
    int RowCount() const override { return static_cast<int>(rows.size()); }
    void InsertTopRow(const std::vector<std::string>& cells, int image) override {
        rows.insert(rows.begin(), {cells, image});
    }
    void DeleteLastRow() override { rows.pop_back(); }
    void Clear() override { rows.clear(); }
    int columns;
    std::vector<std::pair<std::vector<std::string>, int>> rows;
};

// Keeps only the root node count TLog sets; cell texts are pulled back through TLog::TreeCellText.
struct FakeTree : TLogTreeDisplay {
    int ColumnCount() const override { return 2; }
    void SetRootNodeCount(size_t n) override { count = n; }
    size_t count = 0;
};

class LoggerTest : public ::testing::Test {
  protected:
    test::TempDir dir{"arv-logger"};
};

TEST_F(LoggerTest, FirstEntryIsSessionBannerWithIndexZero) {
    TLog log(dir.path());
    // A new log already holds one entry, the info-level session-started banner, with Index 0.
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.GetEvent(0).Text, GetLogTexts().session_started);
    EXPECT_EQ(log.GetEvent(0).Index, 0);
    EXPECT_EQ(log.GetEvent(0).Severity, EVT_INFO);
    log.AddWarning("w");
    log.AddErrorFmt("%d files", {3});
    log.AddCheckItem("burn", true);
    log.AddCheckItem("verify", false);
    log.AddInfoFmt("bad %d", {"text"});  // a formatting error logs the format itself
    ASSERT_EQ(log.Count(), 6u);
    // Position 0 is the newest entry, while Index counts up from the banner, so the warning, now
    // at position 4, has Index 1.
    EXPECT_EQ(log.GetEvent(0).Text, "bad %d");
    // Check items are prefixed "[X] " when true and "[ ] " when false.
    EXPECT_EQ(log.GetEvent(1).Text, "[ ] verify");
    EXPECT_EQ(log.GetEvent(2).Text, "[X] burn");
    EXPECT_EQ(log.GetEvent(3).Text, "3 files");
    EXPECT_EQ(log.GetEvent(3).Severity, EVT_ERROR);
    EXPECT_EQ(log.GetEvent(4).Index, 1);
    EXPECT_EQ(log.LastLogEntry(), "bad %d");
    // Position 6 is one past the six entries held, so GetEvent throws.
    EXPECT_THROW(log.GetEvent(6), std::out_of_range);
    log.SetAutosave(false);
}

TEST_F(LoggerTest, LinesFromOtherThreadsArriveThroughTheOwnerThreadsMessages) {
    TLog log(dir.path());
    log.SetAutosave(false);
    std::thread::id added_on;
    log.OnLogEntryAdded = [&](const void*, TSeverity, std::string_view) {
        added_on = std::this_thread::get_id();
    };
    constexpr int kThreads = 6, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.Add(nullptr, EVT_WARNING, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(log.Count(), 1u);  // nothing stored before the owner handles its messages
    ProcessMessages();
    ASSERT_EQ(log.Count(), 1u + kThreads * kLines);
    // OnLogEntryAdded runs on the thread that processed the messages, not on the threads that
    // added the lines.
    EXPECT_EQ(added_on, std::this_thread::get_id());
    // Oldest first, each sender's lines keep their order.
    std::map<int, int> next;
    // Starting at Count() - 1 with a post-decrement skips the banner at the last position and
    // walks from the oldest line to the newest; for each thread, next[t] starts at 0 and must
    // match 0, 1, 2 and so on in turn.
    for (size_t i = log.Count() - 1; i-- > 0;) {
        const auto& e = log.GetEvent(i);
        EXPECT_EQ(e.Severity, EVT_WARNING);
        int t = std::stoi(e.Text);
        int n = std::stoi(e.Text.substr(e.Text.find(':') + 1));
        EXPECT_EQ(n, next[t]++);
    }
}

TEST_F(LoggerTest, LinesStillPostedWhenTheLoggerGoesAreDropped) {
    auto file = dir / "dropped.log";
    {
        TLog log(dir.path());
        log.SetLogFileName(file);
        // The line is posted from another thread, and no messages are processed before the log is
        // destroyed, so the saved file has the closing banner but not this line.
        std::thread([&] { log.AddError("never handled"); }).join();
    }
    auto text = test::ReadFile(file);
    EXPECT_EQ(text.find("never handled"), std::string::npos);
    EXPECT_NE(text.find(GetLogTexts().session_closed), std::string::npos);
}

TEST_F(LoggerTest, LogCallbackOfLoggingObjectsFormatsSafely) {
    TLog log(dir.path());
    log.SetAutosave(false);
    TLoggingObject object;
    // AsLogCallback lets the object's formatted messages become entries of this log.
    object.SetOnLog(log.AsLogCallback());
    object.LogFmt(EVT_CRITICAL, "%s at %d%%", {"disc", 50});
    EXPECT_EQ(log.GetEvent(0).Text, "disc at 50%");
    EXPECT_EQ(log.LastLogSeverity(), EVT_CRITICAL);
}

TEST_F(LoggerTest, ListViewShowsByColumnsFilterAndSize) {
    struct Case {
        int columns;
        size_t cells;
    };
    // Cases by column count: 1 gives only the text, 2 gives time and text, 3 gives time, severity
    // word and text, and 4 leaves the list empty.
    for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 0}}) {
        TLog log(dir.path());
        log.SetAutosave(false);
        FakeList list(c.columns);
        log.SetListView(&list);
        // A log size of 2 caps the rows shown at two while Count keeps every entry; the filter
        // hides the warning from the list, but it is still stored and announced.
        log.SetLogSize(2);
        log.SetFilter({EVT_INFO, EVT_ERROR});
        int announced = 0;
        log.OnLogEntryAdded = [&](const void*, TSeverity, std::string_view) { ++announced; };
        log.AddInfo("one");
        log.AddWarning("hidden");
        log.AddError("two");
        log.AddInfo("three");
        EXPECT_EQ(announced, 4);
        EXPECT_EQ(log.Count(), 5u);
        if (c.cells == 0) {
            EXPECT_TRUE(list.rows.empty());
            continue;
        }
        ASSERT_EQ(list.rows.size(), 2u) << c.columns;
        EXPECT_EQ(list.rows[0].first.back(), "three");
        EXPECT_EQ(list.rows[1].first.back(), "two");
        // A row's image number is the entry's severity as an int.
        EXPECT_EQ(list.rows[1].second, static_cast<int>(EVT_ERROR));
        ASSERT_EQ(list.rows[0].first.size(), c.cells);
        if (c.columns == 3) {
            EXPECT_EQ(list.rows[1].first[1], "error");
        }
        if (c.columns >= 2) {
            EXPECT_EQ(list.rows[0].first[0].size(), 8u);  // hh:nn:ss
        }
        // A new date format rebuilds the rows from the entries.
        log.SetDateFormat("hh");
        ASSERT_EQ(list.rows.size(), 2u);
        EXPECT_EQ(list.rows[0].first.back(), "three");
        if (c.columns >= 2) {
            EXPECT_EQ(list.rows[0].first[0].size(), 2u);
        }
        // The list is destroyed before the log at the end of each pass, since locals go in reverse
        // order, so it is detached first.
        log.SetListView(nullptr);
    }
}

TEST_F(LoggerTest, TreeCountsEveryEntryAndAsksForCells) {
    TLog log(dir.path());
    log.SetAutosave(false);
    FakeTree tree;
    log.SetFilter({});
    log.SetVTV(&tree);
    // With an empty filter the tree still counts every entry, the banner included.
    EXPECT_EQ(tree.count, 1u);
    log.AddWarning("w");
    EXPECT_EQ(tree.count, 2u);
    // TreeCellText(row, column) uses row 0 for the newest entry, column 1 for the text and column
    // 0 for an 8-character time; a row past the count, or no attached tree, gives an empty string.
    EXPECT_EQ(log.TreeCellText(0, 1), "w");
    EXPECT_EQ(log.TreeCellText(0, 0).size(), 8u);
    EXPECT_EQ(log.TreeCellText(5, 1), "");
    log.SetVTV(nullptr);
    EXPECT_EQ(log.TreeCellText(0, 1), "");
}

TEST_F(LoggerTest, CloseEventsFollowTheSeveritiesSeen) {
    std::vector<std::string> raised;
    {
        TLog log(dir.path());
        log.SetAutosave(false);
        log.OnCloseWithInfo = [&](TLog&) { raised.push_back("info"); };
        log.OnCloseWithWarning = [&](TLog&) { raised.push_back("warning"); };
        log.OnCloseWithError = [&](TLog&) { raised.push_back("error"); };
        log.OnCloseWithCritical = [&](TLog&) { raised.push_back("critical"); };
        // The banner supplies info, critical and warning are added here, and EVT_FILE raises none
        // of the four events; no error was logged, so OnCloseWithError stays silent.
        log.Add(nullptr, EVT_CRITICAL, "c");
        log.AddWarning("w");
        log.Add(nullptr, EVT_FILE, "f");
    }
    // Events fire in a fixed order, info, warning, critical, whatever order the severities were
    // added in.
    EXPECT_EQ(raised, (std::vector<std::string>{"info", "warning", "critical"}));
}

TEST_F(LoggerTest, SystemReportNamesSystemProgramAndLanguages) {
    TLog log(dir.path());
    log.SetAutosave(false);
    log.LogSystemReport();
    std::vector<std::string> texts;
    // Walks from the oldest entry to the newest, skipping the banner at the last position.
    for (size_t i = log.Count() - 1; i-- > 0;)
        texts.push_back(log.GetEvent(i).Text);
    ASSERT_EQ(texts.size(), 5u);  // no library lines: the code is linked into the program
    EXPECT_EQ(texts[0].rfind("OS : ", 0), 0u);
    EXPECT_NE(texts[0].find("Linux"), std::string::npos);
    EXPECT_NE(texts[1].find("ExeName : \""), std::string::npos);
    EXPECT_NE(texts[1].find("core_logger_tests\""), std::string::npos);
    // The test binary's own version record is the judge of the version line.
    std::string version = TVersionInfo(platform::ExecutablePath()).FileVersion();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(texts[2], "Version " + version);
    EXPECT_EQ(texts[3], "System default language : " + LanguageName(SystemDefaultLanguageId()));
    EXPECT_EQ(texts[4], "User default language : " + LanguageName(UserDefaultLanguageId()));
    auto uname = test::Run({"uname", "-r"});
    ASSERT_EQ(uname.exit_code, 0);
    // Drops the newline at the end of uname's output before searching for it.
    uname.output.pop_back();
    EXPECT_NE(log.OSText().find(uname.output), std::string::npos) << log.OSText();
}

TEST_F(LoggerTest, ExceptionsAreReportedByClassOrRecord) {
    TLog log(dir.path());
    log.SetAutosave(false);
    log.LogException(EReadError("Stream read error"));
    // A class-based exception is logged as its class name, a dash and its message, at error level.
    EXPECT_EQ(log.GetEvent(0).Text, "Exception EReadError - Stream read error");
    EXPECT_EQ(log.GetEvent(0).Severity, EVT_ERROR);
    TExceptionRecord record;
    record.ExceptionCode = 0xC0000094;
    record.ExceptionAddress = 0x401000;
    log.LogException(EExternalException(record));
    // An external exception record is shown with its code and name and with its address padded to
    // eight hex digits.
    EXPECT_EQ(log.GetEvent(0).Text,
              "Continuable Exception 0xC0000094 [INTEGER DIVIDE BY ZERO] raised at address "
              "0x00401000");
}

TEST_F(LoggerTest, DefaultFolderIsArvInTheDataFolder) {
    // With no folder given, TLog uses XDG_DATA_HOME/Arv, creates it, and names the file after the
    // executable; the test needs XDG_DATA_HOME to be set.
    TLog log;
    log.SetAutosave(false);
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(log.LogFolder(), std::filesystem::path(data) / "Arv");
    EXPECT_TRUE(std::filesystem::is_directory(log.LogFolder()));
    EXPECT_EQ(log.LogFileName(), log.LogFolder() / "core_logger_tests.log");
}

}  // namespace
}  // namespace arv
