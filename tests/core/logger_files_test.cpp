/*
 * Exercises how TLog writes its log file in each file mode. Each test builds a TLog on a temporary
 * folder and adds entries. It then either lets the destructor save the file or calls SaveToFile
 * itself, and reads the file back line by line. Lines hold the date, the severity word and the
 * text separated by tabs, newest first. The file filter picks which severities are written, and
 * the size limit trims differently in normal and incremental modes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "core/logger.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// The text column of a log line (date, tab, word, tab, text).
std::string TextOf(const std::string& line) {
    // Looks for the second tab; with no first tab, npos + 1 wraps to 0, the second search also
    // fails, and the result is empty, as it is for blank lines.
    auto tab = line.find('\t', line.find('\t') + 1);
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

class LogFileTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary folder, with the log path inside it.
    test::TempDir dir{"arv-logfile"};
    fs::path file = dir / "session.log";
};

TEST_F(LogFileTest, NormalModeOverwritesWithFilteredLinesNewestFirst) {
    // Content already in the file must vanish, because normal mode overwrites the file.
    test::WriteFile(file, "old line\n");
    {
        // The inner scope ends the log, whose destructor saves the file before it is read back.
        TLog log(dir.path());
        log.SetLogFileName(file);
        log.SetLogFileFilter({EVT_WARNING, EVT_ERROR});
        log.AddWarning("w1");
        log.AddInfo("i1");
        log.AddError("e1");
        log.AddWarning("w2");
    }
    auto lines = test::ReadLines(file);
    // The session banners and i1 are info entries and are filtered out, leaving the two warnings
    // and the error, newest first.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(TextOf(lines[0]), "w2");
    EXPECT_EQ(TextOf(lines[1]), "e1");
    EXPECT_EQ(TextOf(lines[2]), "w1");
    EXPECT_NE(lines[1].find("\terror\t"), std::string::npos);
}

TEST_F(LogFileTest, NormalModeLimitNeverCutsTheSessionBelowItsEntries) {
    TLog log(dir.path());
    log.SetAutosave(false);
    for (int i = 0; i < 20; ++i)
        log.AddInfo(std::to_string(i));
    std::vector<std::string> lines;
    // The limit counts every entry held, filtered or not.
    log.BuildFileLines(lines, TSeveritySet({EVT_INFO}), 5);
    EXPECT_EQ(lines.size(), 21u);
    log.SetLogFileSize(5);
    // Saving with a file size of 5 gives the same 21 lines as the direct call.
    log.SaveToFile(file);
    EXPECT_EQ(test::ReadLines(file).size(), 21u);
}

TEST_F(LogFileTest, DecoratedModeWritesANewFileNamedByDateAndTime) {
    {
        TLog log(dir.path());
        log.SetLogFileMode(LFM_DECORELOGFILE);
        log.SetLogFileName(dir / "run.log");
        log.AddInfo("decorated");
    }
    std::vector<fs::path> found;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("run_", 0) == 0)
            found.push_back(e.path());
    ASSERT_EQ(found.size(), 1u);
    // The decorated name is the base name, an underscore, then the date and time in two-digit
    // groups, then the original extension.
    EXPECT_TRUE(std::regex_match(found[0].filename().string(),
                                 std::regex(R"(run_\d\d-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
        << found[0];
    EXPECT_FALSE(fs::exists(dir / "run.log"));
    EXPECT_EQ(TextOf(test::ReadLines(found[0])[1]), "decorated");
}

TEST_F(LogFileTest, IncrementalModeKeepsTheNewestSessionOnTop) {
    for (const char* session : {"first", "second"}) {
        TLog log(dir.path());
        log.SetLogFileMode(LFM_INCREMENTAL);
        log.SetLogFileName(file);
        log.AddInfo(session);
    }
    auto lines = test::ReadLines(file);
    // second session (3 lines), 2 blank, first session (3 lines), 2 blank
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(TextOf(lines[0]), GetLogTexts().session_closed);
    EXPECT_EQ(TextOf(lines[1]), "second");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(TextOf(lines[6]), "first");
    EXPECT_EQ(lines[8], "");
}

TEST_F(LogFileTest, IncrementalLimitCutsOnlyOldContent) {
    struct Case {
        int session_entries;  // besides the two banners
        int old_lines;
        size_t expect_old_kept;
    };
    // With 5998 entries the session has 6000 lines, above the limit of 5000, so the whole session
    // is kept and no old line survives. With 8 entries the session has 10 lines, and 5000 - 10 - 2
    // blanks leaves room for 4988 old lines.
    for (Case c : {Case{5998, 100, 0}, Case{8, 6000, 4988}}) {
        std::string old;
        for (int i = 0; i < c.old_lines; ++i)
            old += "old " + std::to_string(i) + "\n";
        test::WriteFile(file, old);
        {
            TLog log(dir.path());
            log.SetLogFileMode(LFM_INCREMENTAL);
            log.SetLogFileSize(5000);
            log.SetLogFileName(file);
            for (int i = 0; i < c.session_entries; ++i)
                log.AddInfo("entry");
        }
        auto lines = test::ReadLines(file);
        size_t session = static_cast<size_t>(c.session_entries) + 2;
        size_t blanks = c.expect_old_kept > 0 ? 2 : 0;
        // The file is the session alone when that exceeds the limit, otherwise exactly the limit.
        ASSERT_EQ(lines.size(), std::max<size_t>(session, 5000)) << c.session_entries;
        EXPECT_EQ(TextOf(lines[0]), GetLogTexts().session_closed);
        EXPECT_EQ(TextOf(lines[session - 1]), GetLogTexts().session_started);
        if (c.expect_old_kept) {
            EXPECT_EQ(lines[session], "");
            // The first blank sits at index session and the second at session + 1, so the old
            // content starts at session + 2, with its first lines kept and its tail cut.
            EXPECT_EQ(lines[session + 2], "old 0");
            EXPECT_EQ(lines.back(), "old " + std::to_string(c.expect_old_kept - 1));
            EXPECT_EQ(lines.size() - session - blanks, c.expect_old_kept);
        }
    }
}

TEST_F(LogFileTest, EmptyNameWritesNothing) {
    TLog log(dir.path());
    log.SetAutosave(false);
    // An empty name writes nothing, so the folder stays empty.
    log.SaveToFile("");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(LogFileTest, UnwritableFolderFallsBackToTheBareNameInTheCurrentFolder) {
    // Because "blocker" is a file, no folder can be made under it; the save then falls back to
    // fallback.log in the current folder, which is pointed at dir here and restored afterwards.
    test::WriteFile(dir / "blocker", "a file, not a folder");
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    {
        TLog log(dir.path());
        log.SetAutosave(false);
        log.SaveToFile(dir / "blocker" / "fallback.log");
    }
    fs::current_path(cwd);
    // The log holds only its opening banner, so the fallback file has one line.
    EXPECT_EQ(test::ReadLines(dir / "fallback.log").size(), 1u);
}

}  // namespace
}  // namespace arv
