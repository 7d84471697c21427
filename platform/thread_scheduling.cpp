// How a conversion's threads share the processors.

#include "platform/thread_scheduling.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace arv::platform {

namespace {

// The kernel's scheduling attributes (its first version), which the C library
// does not declare.
struct TSchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;  // for a normal-policy thread: its slice
    uint64_t sched_deadline;
    uint64_t sched_period;
};

// Reads the thread's nice value; false when it cannot be read.
bool NiceOf(pid_t thread, int& nice) {
    errno = 0;
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    return errno == 0;
}

}  // namespace

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool PreferShortTimeSlices(pid_t thread, std::chrono::microseconds slice) {
    const pid_t target = thread == 0 ? CurrentThreadId() : thread;
    // An idle or batch thread keeps its policy: the hint would raise it.
    int nice = 0;
    if (sched_getscheduler(target) != SCHED_OTHER || !NiceOf(target, nice))
        return false;
    TSchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_nice = nice;
    attr.sched_runtime = static_cast<uint64_t>(std::chrono::nanoseconds(slice).count());
    return syscall(SYS_sched_setattr, target, &attr, 0) == 0;
}

bool LowerThreadPriority(int steps) {
    const pid_t self = CurrentThreadId();
    int nice = 0;
    if (!NiceOf(self, nice))
        return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(nice + steps, 19)) == 0;
}

}  // namespace arv::platform
