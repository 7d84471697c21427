// Process marks: a process is known by its id and start time, so a mark
// stops naming a running process once it ended, even when killed and not yet
// waited for, and never names a later process given the same id.
#include "platform/process_mark.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace arv::platform {
namespace {

TEST(ProcessMark, ThisProcessRunsAndItsTextReadsBack) {
    const ProcessMark self = CurrentProcessMark();
    EXPECT_EQ(self.pid, getpid());
    EXPECT_GT(self.started, 0u);
    EXPECT_TRUE(IsRunning(self));
    EXPECT_EQ(ParseProcessMark(ProcessMarkText(self)), self);
}

TEST(ProcessMark, AKilledChildNoLongerRuns) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const auto mark = ProcessMarkOf(child);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(IsRunning(*mark));
    // The same id with another start time is another process.
    EXPECT_FALSE(IsRunning(ProcessMark{child, mark->started + 1}));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Killed but not yet waited for: it holds nothing any more.
    for (int i = 0; i < 200 && IsRunning(*mark); ++i)
        usleep(10000);
    EXPECT_FALSE(IsRunning(*mark));
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(IsRunning(*mark));
    EXPECT_FALSE(ProcessMarkOf(child));
}

TEST(ProcessMark, MalformedTextsAreRefused) {
    for (const char* text : {"", "12", ":5", "12:", "a:1", "12:b", "0:5", "-3:5", "12:5x", "1 :2"})
        EXPECT_FALSE(ParseProcessMark(text)) << text;
    EXPECT_EQ(ParseProcessMark("12:5"), (ProcessMark{12, 5}));
}

}  // namespace
}  // namespace arv::platform
