// Scheduling hints of the conversion's threads, read back from the kernel.
#include "platform/thread_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace arv::platform {
namespace {

// The fields follow the order of the kernel's sched_attr, so sched_getattr can fill the struct
// directly; SliceOf reads only runtime from it.
struct TAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};

// getpriority may return -1 as a real nice value, so errno is cleared first and checked afterwards
// to tell an error from a nice of -1. With PRIO_PROCESS and a thread id, Linux reports that single
// thread's nice value.
int NiceOf(pid_t thread) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    EXPECT_EQ(errno, 0);
    return nice;
}

// The slice the kernel keeps for a normal-policy thread (0 where it keeps none).
uint64_t SliceOf(pid_t thread) {
    TAttr attr{};
    // Called through syscall with flags 0; if the call fails, the expectation fails and the zeroed
    // runtime, 0, is returned.
    EXPECT_EQ(syscall(SYS_sched_getattr, thread, &attr, sizeof attr, 0), 0);
    return attr.runtime;
}

// Runs body on a thread of its own, so the test's thread keeps its priority.
template <typename F>
void OnOwnThread(F body) {
    // The thread is joined at once, so a body that captures by reference keeps valid captures. A
    // failed ASSERT inside only leaves the body.
    std::thread(body).join();
}

TEST(ThreadScheduling, HelpersStepBackFromWhatTheyInheritedUpToTheLowest) {
    // Read before the helper runs, so the check at the end shows that only the helper's nice
    // changed.
    const int main_nice = NiceOf(CurrentThreadId());
    OnOwnThread([&] {
        const pid_t self = CurrentThreadId();
        const int before = NiceOf(self);
        ASSERT_TRUE(LowerThreadPriority(4));
        // Nice values stop at 19: from an inherited 0 the expected value is 4, and from 17 it is
        // 19, not 21.
        EXPECT_EQ(NiceOf(self), std::min(before + 4, 19));
        // Seven steps of 4 add 28, which reaches the cap of 19 from any start of -9 or above.
        // Steps taken at the cap must still report success.
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(LowerThreadPriority(4));
        EXPECT_EQ(NiceOf(self), 19);
    });
    EXPECT_EQ(NiceOf(CurrentThreadId()), main_nice) << "only the calling thread steps back";
}

TEST(ThreadScheduling, ShortSlicesKeepPriorityAndReachThreadsStartedLater) {
    OnOwnThread([] {
        const pid_t self = CurrentThreadId();
        // Lowering first gives the thread a priority that the slice hint must leave as it is.
        ASSERT_TRUE(LowerThreadPriority(2));
        const int nice = NiceOf(self);
        // Thread 0 is passed here and self's slice is checked afterwards, so here 0 targets the
        // calling thread.
        ASSERT_TRUE(PreferShortTimeSlices(0, std::chrono::microseconds{100}));
        EXPECT_EQ(sched_getscheduler(self), SCHED_OTHER);
        EXPECT_EQ(NiceOf(self), nice) << "the hint must not change the thread's priority";
        const uint64_t slice = SliceOf(self);
        if (slice == 0)
            GTEST_SKIP() << "this kernel keeps no slice for normal-policy threads";
        // The slice is read back in nanoseconds: 100 microseconds are 100'000.
        EXPECT_EQ(slice, 100'000u);
        uint64_t child_slice = 0;
        int child_nice = 0;
        // A thread started after the hint must inherit both the slice and the lowered nice value.
        std::thread([&] {
            child_slice = SliceOf(CurrentThreadId());
            child_nice = NiceOf(CurrentThreadId());
        }).join();
        EXPECT_EQ(child_slice, 100'000u);
        EXPECT_EQ(child_nice, nice);
    });
}

TEST(ThreadScheduling, AnIdleThreadStaysIdle) {
    OnOwnThread([] {
        const pid_t self = CurrentThreadId();
        sched_param param{};
        // A zeroed sched_param is set because SCHED_IDLE takes priority 0. The hint must then be
        // refused and must leave the policy untouched.
        ASSERT_EQ(sched_setscheduler(self, SCHED_IDLE, &param), 0);
        EXPECT_FALSE(PreferShortTimeSlices(self, std::chrono::microseconds{100}));
        EXPECT_EQ(sched_getscheduler(self), SCHED_IDLE);
    });
}

}  // namespace
}  // namespace arv::platform
