// The lateness of the pictures shown, as the sound follows it.

#include "conversion/shown_lateness.h"

#include <algorithm>
#include <cstdlib>

namespace arv {

namespace {

// Lateness this close is the same: times rounded to the millisecond.
constexpr int64_t kLateStep = 2'000;
// A new lateness counts once this many pictures in a row keep it.
constexpr int kSteadyPictures = 3;
// Levels kept behind the latest picture (microseconds): the sound waiting
// for the pictures is never further behind them.
constexpr int64_t kLevelHistory = 300'000'000;

bool Near(int64_t a, int64_t b) {
    return std::llabs(a - b) <= kLateStep;
}

}  // namespace

void TShownLateness::Note(int64_t t, int64_t late, bool steady) {
    if (!steady)
        late = 0;
    noted_until_ = noted_until_ ? std::max(*noted_until_, t) : t;
    if (Near(late, levels_.back().late)) {
        candidate_.reset();
        return;
    }
    if (!candidate_ || !Near(late, candidate_->late)) {
        candidate_ = TLevel{.from = t, .late = late};
        candidate_pictures_ = 0;
    }
    if (++candidate_pictures_ < kSteadyPictures)
        return;
    levels_.push_back(*candidate_);
    candidate_.reset();
    while (levels_.size() > 1 && levels_[1].from < t - kLevelHistory)
        levels_.pop_front();
}

bool TShownLateness::Settled(int64_t t) const {
    return noted_until_ && *noted_until_ >= t && (!candidate_ || candidate_->from > t);
}

TShownLateness::TLevel TShownLateness::At(int64_t t) const {
    const auto after = std::upper_bound(levels_.begin(), levels_.end(), t,
                                        [](int64_t v, const TLevel& l) { return v < l.from; });
    return after == levels_.begin() ? levels_.front() : *std::prev(after);
}

std::optional<TShownLateness::TLevel> TShownLateness::Between(int64_t after, int64_t until) const {
    const auto first = std::upper_bound(levels_.begin(), levels_.end(), after,
                                        [](int64_t v, const TLevel& l) { return v < l.from; });
    if (first == levels_.end() || first->from > until)
        return std::nullopt;
    return *first;
}

}  // namespace arv
