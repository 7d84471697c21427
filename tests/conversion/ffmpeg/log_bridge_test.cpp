/*
 * Tests the bridge that passes ffmpeg's av_log output and the program's own log text to a sink.
 * Each test starts a capture whose callback stores level and line under a mutex. Lines() stops the
 * capture first, which delivers queued lines, and only then copies what was stored. The tests
 * cover level mapping, literal percent signs, empty and long lines, level filtering, many writing
 * threads, and the default callbacks leaving a running capture in place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::ffmpeg {
namespace {

// Counts the names test::ThreadNames returns. The many-threads test uses it to check that logging
// adds no thread per line.
int ThreadCount() {
    return static_cast<int>(test::ThreadNames().size());
}

class LogBridgeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
    void SetUp() override {
        // The lock is taken because the sink can run on a thread other than the test's.
        StartAvLogCapture([this](int level, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(level, line);
        });
    }
    void TearDown() override { InstallDefaultLogCallbacks(false); }
    std::vector<std::pair<int, std::string>> Lines() {
        // Reading before stopping could miss lines still queued.
        StopAvLogCapture();  // delivers what is queued
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// The program's levels 0, 1 and 2 become error, info and debug. A value that is already an ffmpeg
// level, such as AV_LOG_WARNING, passes through unchanged.
TEST(AvLogLevel, MapsTheProgramsLevels) {
    EXPECT_EQ(AvLogLevel(0), AV_LOG_ERROR);
    EXPECT_EQ(AvLogLevel(1), AV_LOG_INFO);
    EXPECT_EQ(AvLogLevel(2), AV_LOG_DEBUG);
    EXPECT_EQ(AvLogLevel(AV_LOG_WARNING), AV_LOG_WARNING);
}

TEST_F(LogBridgeTest, OutsideTextIsNeverAFormat) {
    Av().av_log_set_level(AV_LOG_DEBUG);
    // Text from outside is copied literally, so %n and %s never act as format directives.
    AvLogText(nullptr, 0, "100% done %s %n %d");
    // Only the format argument is interpreted, so the argument "50%s" stays literal and the line
    // is "50%s of 3" at info level.
    AvLogFmt(nullptr, 1, "%s of %d", {"50%s", 3});
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::pair(AV_LOG_ERROR, std::string("100% done %s %n %d")));
    EXPECT_EQ(lines[1], std::pair(AV_LOG_INFO, std::string("50%s of 3")));
}

TEST_F(LogBridgeTest, EmptyLinesAreDroppedAndLongLinesCut) {
    Av().av_log_set_level(AV_LOG_INFO);
    // The empty line yields nothing, and the 40000-character line arrives cut to kMaxLogLine.
    AvLogText(nullptr, 0, "");
    AvLogText(nullptr, 0, std::string(40000, 'a'));
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, std::string(kMaxLogLine, 'a'));
}

TEST_F(LogBridgeTest, OnlyImportantLevelsReachTheSink) {
    Av().av_log_set_level(AV_LOG_DEBUG);
    // The ffmpeg level allows debug, yet the program's debug line and the verbose line are
    // dropped. Only the warning arrives, without its trailing newline.
    AvLogText(nullptr, 2, "debug line");
    Av().av_log(nullptr, AV_LOG_WARNING, "warning %d\n", 7);
    Av().av_log(nullptr, AV_LOG_VERBOSE, "verbose\n");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "warning 7");
}

TEST_F(LogBridgeTest, ManyThreadsOneWorkerNoMixedLines) {
    Av().av_log_set_level(AV_LOG_INFO);
    int before = ThreadCount();
    // 8 threads × 200 lines must give 1600 whole lines, none mixed with another thread's.
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    int peak = 0;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Av().av_log(nullptr, AV_LOG_ERROR, "thread %d line %d\n", t, i);
        });
    // The thread count is sampled for about 20 ms while the writers run.
    for (int i = 0; i < 20; ++i) {
        peak = std::max(peak, ThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& th : threads)
        th.join();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const auto& [level, line] : lines)
        ASSERT_TRUE(line.rfind("thread ", 0) == 0 && line.find(" line ") != std::string::npos)
            << line;
    // The test's own threads and the one worker, nothing per line.
    EXPECT_LE(peak, before + kThreads);
}

TEST_F(LogBridgeTest, DefaultCallbacksSetTheLevelsAndLeaveTheCaptureOn) {
    // Opening an input installs the default callbacks after the capture began.
    InstallDefaultLogCallbacks(true);
    // true sets ffmpeg's level to debug and false sets it to info.
    EXPECT_EQ(Av().av_log_get_level(), AV_LOG_DEBUG);
    AvLogText(nullptr, 0, "after the first opening");
    InstallDefaultLogCallbacks(false);
    EXPECT_EQ(Av().av_log_get_level(), AV_LOG_INFO);
    AvLogText(nullptr, 1, "after the second opening");
    const auto lines = Lines();  // ends the capture
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "after the first opening");
    EXPECT_EQ(lines[1].second, "after the second opening");
    // Without a capture the default callbacks decide again.
    InstallDefaultLogCallbacks(true);
    AvLogText(nullptr, 0, "to the debugger output");
    std::lock_guard lock(mutex_);
    // After the capture has ended, the text goes elsewhere, so the sink's list keeps its two
    // lines.
    EXPECT_EQ(lines_.size(), 2u);
}

}  // namespace
}  // namespace arv::ffmpeg
