/*
 * Tests the logger's crash log, a file that mirrors log entries with the newest on top. The file
 * is only opened once an instance index is set, and an index above 0 adds "_N" to its name. An
 * orderly save deletes it, another instance's file is left untouched, and a write failure is
 * reported once, after which the crash log stops. Children forked to die by signal or by an
 * uncaught exception must leave an exception report above their earlier entries.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/logger.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Matches by substring, because crash log lines hold more than the message, such as the
// tab-separated level seen in the "\terror\t" check.
bool Contains(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

class CrashLogTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary folder, and crash0 is the name the crash log has for
    // instance index 0, without a numeric suffix.
    test::TempDir dir{"arv-crashlog"};
    fs::path crash0 = dir / "core_logger_tests_crash.log";
};

TEST_F(CrashLogTest, StaysOffUntilTheInstanceIndexIsKnown) {
    TLog log(dir.path());
    // With autosave off, the log's destruction does not take the orderly-save path that deletes
    // the crash log, as OrderlySaveDeletesTheCrashLog shows.
    log.SetAutosave(false);
    log.AddInfo("before index");
    EXPECT_FALSE(fs::exists(crash0));  // might be a second instance's file
    log.SetInstanceIndex(0);
    ASSERT_TRUE(fs::exists(crash0));
    auto lines = test::ReadLines(crash0);
    // Two lines: the entry added before the index was known, now written on top, and below it the
    // session-start entry that the crash test finds on the bottom line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("before index"), std::string::npos);
    // EVT_DEBUG entries are not copied to the crash log but EVT_UNKNOWN ones are, so the line
    // count goes from 2 to 3, not 4.
    log.Add(nullptr, EVT_DEBUG, "debug is left out");
    log.Add(nullptr, EVT_UNKNOWN, "unknown is kept");
    lines = test::ReadLines(crash0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("unknown is kept"), std::string::npos);
    log.SetCrashLog(false);
}

TEST_F(CrashLogTest, FileNameCarriesTheInstanceIndexFromOneUp) {
    TLog log(dir.path());
    log.SetAutosave(false);
    log.SetInstanceIndex(2);
    EXPECT_EQ(log.CrashLogFileName(), dir / "core_logger_tests_crash_2.log");
    EXPECT_TRUE(fs::exists(dir / "core_logger_tests_crash_2.log"));
    // Setting the index back to 0 switches the name back to the one with no suffix.
    log.SetInstanceIndex(0);
    EXPECT_EQ(log.CrashLogFileName(), crash0);
    log.SetCrashLog(false);
}

TEST_F(CrashLogTest, OrderlySaveDeletesTheCrashLog) {
    {
        TLog log(dir.path());
        log.SetLogFileName(dir / "x.log");
        log.SetInstanceIndex(0);
        EXPECT_TRUE(fs::exists(crash0));
    }
    // Leaving the scope saves the ordinary log to x.log, and this orderly end removes the crash
    // log.
    EXPECT_FALSE(fs::exists(crash0));
    EXPECT_TRUE(fs::exists(dir / "x.log"));
}

TEST_F(CrashLogTest, AnotherInstancesCrashLogIsLeftAlone) {
    // The existing file stands for a live crash log of the first instance. This log never gets an
    // index, so it neither writes to crash0 nor deletes it.
    test::WriteFile(crash0, "first instance's live log\n");
    {
        TLog log(dir.path());
        log.SetLogFileName(dir / "x.log");
        log.AddInfo("index never set");
    }
    EXPECT_EQ(test::ReadFile(crash0), "first instance's live log\n");
}

TEST_F(CrashLogTest, WriteFailureIsReportedOnceAndStopsTheCrashLog) {
    // A directory at the crash log's path makes every write there fail.
    fs::create_directories(crash0);  // a folder where the file should go
    TLog log(dir.path());
    log.SetAutosave(false);
    log.SetInstanceIndex(0);
    log.AddInfo("more");
    log.AddInfo("and more");
    int reports = 0;
    for (size_t i = 0; i < log.Count(); ++i)
        reports += log.GetEvent(i).Text ==
                   "Log file can't be saved on disk. Please select a different location - "
                   "Current \"" +
                       crash0.string() + "\"";
    // Two more entries were added after the first failure, yet the message appears only once,
    // because the crash log is not written again.
    EXPECT_EQ(reports, 1);
}

// One crash scenario: the signal expected to end the child, the code and word expected in the
// report headline, and whether the fault happens on a second thread.
struct CrashCase {
    const char* name;
    int signal;
    const char* code;
    const char* word;
    bool on_worker = false;
    // An exception nobody catches (it ends in abort()): the report gives its text.
    const char* uncaught = nullptr;
};

// Lets gtest print a case by its name alone.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

// The faults are the point here: the undefined-behaviour checker must let them happen.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void Crash(int sig) {
    // Segmentation, divide and illegal-instruction faults are real faults. SIGBUS and SIGABRT are
    // simply raised. The final _exit(0) is only reached if the process survives, which the
    // parent's WIFSIGNALED check then reports.
    switch (sig) {
        case SIGSEGV:
            *static_cast<volatile int*>(nullptr) = 1;
            break;
        case SIGFPE: {
            volatile int zero = 0, seven = 7;
            volatile int r = seven / zero;
            (void)r;
            break;
        }
        case SIGILL:
            __builtin_trap();
        default:
            raise(sig);
    }
    _exit(0);
}

class CrashChildTest : public CrashLogTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashChildTest, ChildThatCrashesLeavesItsEntriesAndTheExceptionReport) {
    const auto& c = GetParam();
    // The crash ends only the forked child. The parent then reads the crash log the child left in
    // the shared folder.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TLog log(dir.path());
        log.SetInstanceIndex(0);
        log.AddWarning("last words");
        // An exception escaping a thread's function calls std::terminate, which aborts, so this
        // case ends with SIGABRT before Crash is reached.
        if (c.uncaught)
            std::thread([&] { throw std::runtime_error(c.uncaught); }).join();
        // In the worker case the join never returns, because the fault on the other thread ends
        // the whole process.
        if (c.on_worker)
            std::thread([&] { Crash(c.signal); }).join();
        Crash(c.signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);  // the default action still ends it

    auto lines = test::ReadLines(crash0);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(Contains(lines, "last words"));
    EXPECT_TRUE(Contains(lines, GetLogTexts().session_started));
    // For example, the Segv case expects "Exception 0xC0000005 [ACCESS VIOLATION] raised at".
    std::string headline = std::string("Exception ") + c.code + " [" + c.word + "] raised at";
    EXPECT_TRUE(Contains(lines, headline)) << test::ReadFile(crash0);
    if (c.uncaught) {
        EXPECT_TRUE(Contains(lines, std::string("Uncaught exception: ") + c.uncaught))
            << test::ReadFile(crash0);
    }
    // Report lines on top, newest first, as error entries; the old entries below.
    EXPECT_NE(lines[0].find("\terror\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines.back().find(GetLogTexts().session_started), std::string::npos);
    // The report is written with its newest line on top, so a null write reads upward from the
    // top: parameter 1 (address 0), parameter 0, the count, then the headline.
    if (c.signal == SIGSEGV) {
        EXPECT_NE(lines[0].find(" 1 - 0x00000000"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(" 0 - 0x00000001"), std::string::npos) << lines[1];  // a write
        EXPECT_NE(lines[2].find("Number of parameters 2"), std::string::npos);
        EXPECT_NE(lines[3].find(headline), std::string::npos);
    }
    // No file with the ".sig" suffix may remain beside the crash log once the child has died.
    EXPECT_FALSE(fs::exists(crash0.string() + ".sig"));
}

// Each case's name becomes the test name. The Uncaught case expects the abort headline plus a line
// with the exception's text.
INSTANTIATE_TEST_SUITE_P(
    Signals, CrashChildTest,
    ::testing::Values(CrashCase{"Segv", SIGSEGV, "0xC0000005", "ACCESS VIOLATION"},
                      CrashCase{"Fpe", SIGFPE, "0xC0000094", "INTEGER DIVIDE BY ZERO"},
                      CrashCase{"Ill", SIGILL, "0xC000001D", "ILLEGAL INSTRUCTION"},
                      CrashCase{"Bus", SIGBUS, "0xC0000006", "IN PAGE ERROR"},
                      CrashCase{"Abort", SIGABRT, "0x40000015", "FATAL APP EXIT"},
                      CrashCase{"Uncaught", SIGABRT, "0x40000015", "FATAL APP EXIT", false,
                                "File name too long"},
                      CrashCase{"SegvOnWorker", SIGSEGV, "0xC0000005", "ACCESS VIOLATION", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace arv
