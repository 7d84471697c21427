#pragma once
// Time for the write engine and its writer: a microsecond counter for the timing
// of blocks and the pauses of the set-ups and of write-error recovery. Tests put
// in a clock whose pauses only move its own time, so a 25 x 5 s readiness wait
// costs nothing.

#include <chrono>
#include <cstdint>

namespace arv::engine {

class TWriteClock {
  public:
    virtual ~TWriteClock() = default;
    // A monotonic counter in microseconds.
    virtual int64_t NowUs() const;
    virtual void Sleep(std::chrono::milliseconds time);
};

// The steady clock and real sleeps.
TWriteClock& SystemWriteClock();

}  // namespace arv::engine
