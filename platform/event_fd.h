#pragma once
// An event object over an eventfd: signalled by any thread or by whoever
// holds a duplicate of its descriptor, waited for with a limit. Manual
// reset: it stays signalled until Reset.

#include <chrono>

#include "platform/exception.h"
#include "platform/unique_fd.h"

namespace arv::platform {

class EventFd {
  public:
    // Throws EOSError when no eventfd can be made.
    EventFd();

    void Signal();
    void Reset();
    // True when signalled within the limit (a negative limit waits for ever).
    [[nodiscard]] bool Wait(std::chrono::milliseconds limit) const;
    bool IsSignalled() const { return Wait(std::chrono::milliseconds(0)); }
    int Descriptor() const { return fd_.get(); }

    // Signals an eventfd known only by its descriptor.
    static void SignalDescriptor(int fd);

  private:
    UniqueFd fd_;
};

}  // namespace arv::platform
