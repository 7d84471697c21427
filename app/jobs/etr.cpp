// The time-remaining estimate of a long job.
#include "app/jobs/etr.h"

#include <chrono>
#include <cmath>

#include "core/format.h"

namespace arv {

namespace {

// TDateTime counts in days, so one second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;

TDateTime SteadyNow() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    // Seconds on the steady clock turned into days. Only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(t).count() * kSecond;
}

}  // namespace

// An empty clock is replaced by SteadyNow.
TEtr::TEtr(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadyNow)) {}

void TEtr::SetMin(int32_t v) {
    if (!started_)
        min_ = v;
}

void TEtr::SetMax(int32_t v) {
    if (!started_)
        max_ = v;
}

float TEtr::Percentage() const {
    // Equal bounds give 0 instead of a division by zero. Otherwise, for min 0, max 200 and
    // position 50, the result is 25.
    if (max_ == min_)
        return 0;
    return static_cast<float>((static_cast<double>(position_) - min_) * 100.0 /
                              (static_cast<double>(max_) - min_));
}

void TEtr::Start() {
    if (started_ || !OnPoll)
        return;
    // The position starts at min, so the estimate stays -1 until a sample moves it.
    position_ = min_;
    start_ = last_sample_ = clock_();
    started_ = true;
    if (OnDisplay)
        OnDisplay();
}

void TEtr::Stop() {
    if (!started_)
        return;
    started_ = false;
    stop_ = clock_();
    if (OnDisplay)
        OnDisplay();
}

void TEtr::SetPosition(int32_t position) {
    position_ = position;
    last_sample_ = clock_();
}

bool TEtr::PastDelay() const {
    // NoEtrDelay is in milliseconds and is turned into days: 20000 / 86,400,000.
    return clock_() - start_ >= NoEtrDelay / 86'400'000.0;
}

void TEtr::PollTick() {
    if (!started_ || !PastDelay() || !OnPoll)
        return;
    int32_t position = position_;
    // OnPoll may change the copy, and SetPosition stores it and stamps the time of the sample.
    OnPoll(position);
    SetPosition(position);
}

void TEtr::DisplayTick() {
    if (started_ && OnDisplay)
        OnDisplay();
}

TDateTime TEtr::ElapsedTime() const {
    return started_ ? clock_() - start_ : CompletionTime();
}

TDateTime TEtr::CompletionTime() const {
    return started_ ? -1 : stop_ - start_;
}

TDateTime TEtr::EstimatedTimeRemaining() const {
    if (!PastDelay() || position_ == min_)
        return -1;
    const double done = static_cast<double>(position_) - min_;
    // The total is projected from the last sample. With 25 of 100 done at 30 s, the total is 120
    // s, so at 40 s the remaining time is 80 s.
    const double total = (last_sample_ - start_) * (static_cast<double>(max_) - min_) / done;
    double remaining = total - (clock_() - start_);
    if (MaximumTimeEstimation > 0 && remaining > MaximumTimeEstimation)
        remaining = MaximumTimeEstimation;
    return remaining < 0 ? 0 : remaining;
}

std::string TEtr::RemainingText() const {
    const double t = EstimatedTimeRemaining();
    if (t < 0)
        return {};
    // Whole milliseconds, so that 65 s of day fractions is not 64.999 s.
    const double seconds = std::round(t / kSecond * 1000) / 1000;
    // 9000 s gives "2 hours", 100 s gives 100 / 60 + 1 = "2 minutes", and 23 s is rounded down to
    // "20 seconds".
    if (seconds > 7200)
        return Format("%d %s", {static_cast<int>(seconds / 3600), Words[0]});
    if (seconds > 3600)
        return "1 " + Words[1];
    if (seconds > 66)
        return Format("%d %s", {static_cast<int>(seconds / 60) + 1, Words[2]});
    if (seconds > 5)
        return Format("%d %s", {static_cast<int>(seconds) / 5 * 5, Words[4]});
    return "5 " + Words[4];
}

}  // namespace arv
