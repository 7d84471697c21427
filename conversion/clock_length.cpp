// The length of a recording across the jumps of its clock.

#include "conversion/clock_length.h"

#include <algorithm>

#include "conversion/conversion_decisions.h"

namespace arv {

namespace {

constexpr int kMinSamples = 16;
constexpr int kMaxSamples = 256;
// Bytes read one packet after another once the halving has come this close.
constexpr int64_t kRunBytes = 256 << 10;
// How much longer than its bytes say a stretch between two samples may last:
// a picture that holds still needs far fewer bytes than the rest.
constexpr double kSlowerBytes = 2.0;

// Two pictures read one after the other: their clock jumped between them.
bool Jumped(int64_t step) {
    return step < -kClockStepBack || step > kGapThreshold;
}

class TWalk {
  public:
    TWalk(const TClockProbe& probe, const TClockRun& run) : probe_(probe), run_(run) {}

    // The time from sample a to sample b, less the jumps between them;
    // us_per_byte says how long their bytes should last.
    int64_t Between(const TClockSample& a, const TClockSample& b, double us_per_byte) {
        const int64_t step = b.time - a.time;
        const double expected = static_cast<double>(b.pos - a.pos) * us_per_byte;
        if (step >= -kClockStepBack &&
            static_cast<double>(step) <=
                kSlowerBytes * expected + static_cast<double>(kGapThreshold))
            return step;
        if (b.pos - a.pos > kRunBytes) {
            const std::optional<TClockSample> m = probe_(a.pos + (b.pos - a.pos) / 2);
            if (m && m->pos > a.pos && m->pos < b.pos)
                return Between(a, *m, us_per_byte) + Between(*m, b, us_per_byte);
        }
        const std::vector<TClockSample> pictures = run_(a.pos, b.pos);
        if (pictures.size() < 2)
            return 0;
        int64_t length = 0;
        for (size_t i = 1; i < pictures.size(); ++i) {
            const int64_t d = pictures[i].time - pictures[i - 1].time;
            if (Jumped(d))
                ++jumps;
            else
                length += d;
        }
        return length;
    }

    int jumps = 0;

  private:
    const TClockProbe& probe_;
    const TClockRun& run_;
};

}  // namespace

TClockLength MeasureClock(const TClockProbe& probe, const TClockRun& run, int64_t size,
                          int64_t sample_bytes) {
    TClockLength result;
    if (size <= 0 || sample_bytes <= 0)
        return result;
    const int count =
        static_cast<int>(std::clamp<int64_t>(size / sample_bytes, kMinSamples, kMaxSamples));
    std::vector<TClockSample> samples;
    auto add = [&samples](const std::optional<TClockSample>& s) {
        if (s && (samples.empty() || s->pos > samples.back().pos))
            samples.push_back(*s);
    };
    for (int i = 0; i < count; ++i)
        add(probe(size / count * i));
    if (!samples.empty()) {
        const std::vector<TClockSample> tail = run(samples.back().pos, size);
        if (!tail.empty())
            add(tail.back());
    }
    if (samples.size() < 2)
        return result;
    // How long a byte lasts: the middle of what the stretches between samples say.
    std::vector<double> rates;
    for (size_t i = 1; i < samples.size(); ++i) {
        const int64_t step = samples[i].time - samples[i - 1].time;
        if (step > 0)
            rates.push_back(static_cast<double>(step) /
                            static_cast<double>(samples[i].pos - samples[i - 1].pos));
    }
    double us_per_byte = 0;
    if (!rates.empty()) {
        std::nth_element(rates.begin(),
                         rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2),
                         rates.end());
        us_per_byte = rates[rates.size() / 2];
    }
    TWalk walk(probe, run);
    for (size_t i = 1; i < samples.size(); ++i)
        result.length += walk.Between(samples[i - 1], samples[i], us_per_byte);
    result.end = samples.back().time;
    result.jumps = walk.jumps;
    return result;
}

}  // namespace arv
