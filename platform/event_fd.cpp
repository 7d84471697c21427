// The manual-reset event object over an eventfd.

#include "platform/event_fd.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace arv::platform {

// The descriptor is non-blocking, so Reset's read returns at once on an event that is not
// signalled instead of waiting. Close-on-exec keeps the descriptor out of programs started with
// exec.
EventFd::EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid())
        throw EOSError(errno);
}

void EventFd::SignalDescriptor(int fd) {
    // An eventfd takes writes of exactly eight bytes, and each write adds to its counter, so a
    // second Signal only raises the count and one Reset still clears it.
    const uint64_t one = 1;
    // A full counter is still signalled; nothing else can fail here.
    (void)!write(fd, &one, sizeof one);
}

void EventFd::Signal() {
    SignalDescriptor(fd_.get());
}

void EventFd::Reset() {
    // Outside semaphore mode, one read returns the whole counter and sets it to zero. On a zero
    // counter the non-blocking read fails, and that failure is ignored.
    uint64_t value = 0;
    (void)!read(fd_.get(), &value, sizeof value);
}

bool EventFd::Wait(std::chrono::milliseconds limit) const {
    // The deadline is fixed once, so a retry after EINTR waits only for the time left. For
    // example, with a limit of 100 ms and an interrupt after 30 ms, the next poll gets 70.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int timeout = -1;
        if (limit.count() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A deadline already passed gives 0, so poll only checks the descriptor and returns at
            // once.
            timeout = int(std::max<int64_t>(left.count(), 0));
        }
        pollfd p{fd_.get(), POLLIN, 0};
        const int n = poll(&p, 1, timeout);
        if (n > 0)
            return true;
        // Wait never reads the counter, so a signalled event keeps satisfying waits until Reset.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace arv::platform
