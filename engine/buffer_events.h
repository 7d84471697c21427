#pragma once
// The transfer buffer's waiting points: manual-reset flags that stay set until
// reset, all guarded by one mutex so a thread can wait for any of several.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace arv::engine {

enum TBufferEvent : uint8_t {
    kReaderDone = 1,
    kWriterDone = 2,
    kSpaceFreed = 4,
    kAbortEvent = 8,
    // Not an event of its own: the delayed writer's permission to run.
    kWriterResumed = 16,
};

class TBufferEvents {
  public:
    void Set(uint8_t events);
    void ResetAll();
    [[nodiscard]] bool IsSet(uint8_t event) const;
    // Blocks until one of `events` is set; returns those of them that are set.
    uint8_t WaitAny(uint8_t events);
    // As WaitAny, at most `timeout`; 0 when none was set in time.
    uint8_t WaitAnyFor(uint8_t events, std::chrono::milliseconds timeout);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t set_ = 0;
};

}  // namespace arv::engine
