#pragma once
// Time-remaining estimate of a long job from samples of its position: the
// total time is projected from the last sample and the time spent is taken
// off. The window's timers call PollTick every PollPeriod and DisplayTick
// every DisplayPeriod while TimersActive().

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/date_time.h"

namespace arv {

class TEtr {
  public:
    // Day fractions (1.0 = 24 hours) from a monotonic clock unless replaced.
    using Clock = std::function<TDateTime()>;
    explicit TEtr(Clock clock = {});

    int32_t Min() const { return min_; }
    int32_t Max() const { return max_; }
    // Both only while stopped.
    void SetMin(int32_t v);
    void SetMax(int32_t v);
    float Percentage() const;
    bool Started() const { return started_; }

    int32_t DisplayPeriod = 1000;         // ms
    int32_t PollPeriod = 15000;           // ms
    int32_t NoEtrDelay = 20000;           // ms without samples or estimate after the start
    float RatePerSecond = 75.0f;          // kept for the window; the estimate does not use it
    TDateTime MaximumTimeEstimation = 0;  // upper bound; 0 = none

    // (in-out position)
    std::function<void(int32_t&)> OnPoll;
    std::function<void()> OnDisplay;

    // The unit words in English, as text tables know them.
    static constexpr std::array<std::string_view, 6> kEnglishWords{"hours",  "hour",    "minutes",
                                                                   "minute", "seconds", "second"};
    // The unit words shown: hours, hour, minutes, minute, seconds, second.
    std::array<std::string, 6> Words{"hours", "hour", "minutes", "minute", "seconds", "second"};

    // Does nothing while running or without OnPoll.
    void Start();
    void Stop();
    void SetPosition(int32_t position);
    bool TimersActive() const { return started_; }
    void PollTick();
    void DisplayTick();

    TDateTime ElapsedTime() const;
    // -1 when unknown.
    TDateTime EstimatedTimeRemaining() const;
    // -1 while running.
    TDateTime CompletionTime() const;
    std::string RemainingText() const;

  private:
    bool PastDelay() const;

    Clock clock_;
    int32_t min_ = 0, max_ = 100;
    int32_t position_ = 0;
    bool started_ = false;
    TDateTime start_ = 0, last_sample_ = 0, stop_ = 0;
};

}  // namespace arv
