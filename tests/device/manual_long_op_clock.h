#pragma once
// A clock for the long drive operations that only moves when told: pauses
// advance it at once, so fixed waits of seconds take no time in a test.
// Shared with the virtual writer's clock, it moves the drive's time too.

#include <chrono>
#include <cstdint>

#include "device/long_ops.h"

namespace arv::device::test_support {

class ManualLongOpClock final : public LongOpClock {
  public:
    explicit ManualLongOpClock(int64_t& now) : now_(now) {}
    int64_t NowMs() const override { return now_; }
    void Pause(std::chrono::milliseconds time, bool) override { now_ += time.count(); }

  private:
    int64_t& now_;
};

}  // namespace arv::device::test_support
