// The level-to-gain curve of the automatic audio gain.

#include "conversion/gain_curve.h"

namespace arv {

void TKnotArray::MakeLevels(int steps, double high, double low) {
    // Knot d sits at high minus d steps of (high − low) / steps; steps 4 from 0 to −40 gives 0,
    // −10, −20, −30, −40.
    knots_.clear();
    for (int d = 0; d <= steps; ++d)
        Add(static_cast<float>(high - (high - low) / steps * d), 0);
}

void TKnotArray::MakeRamp(double fromLevel, double maxGain) {
    // Fewer than two knots would make the divisor Count() − 1 zero.
    if (Count() < 2)
        return;
    // Knot 0, the highest level, gets no gain and the lowest gets maxGain; five knots with maxGain
    // 12 all at or above fromLevel give 0, 3, 6, 9, 12.
    for (int c = 0; c < Count(); ++c)
        knots_[c].GaindB =
            knots_[c].in_dBLevel >= fromLevel ? static_cast<float>(maxGain * c / (Count() - 1)) : 0;
}

double TKnotArray::GainAt(double level) const {
    if (knots_.empty())
        return 0;
    int i = 0;
    // Stops at the first knot whose level is at or below the given level.
    while (i < Count() && knots_[i].in_dBLevel > level)
        ++i;
    if (i == Count())
        return knots_.back().GaindB;
    if (i == 0 || i == Count() - 1)
        return knots_[i].GaindB;
    const TKnot& below = knots_[i];
    const TKnot& above = knots_[i - 1];
    // For knots at 0, −10 and −20 dB with gains 0, 3 and 6, a level of −15 stops at the −20 knot
    // and gives 6 + (3 − 6) × 5 / 10 = 4.5.
    return below.GaindB + (above.GaindB - below.GaindB) * (level - below.in_dBLevel) /
                              (above.in_dBLevel - below.in_dBLevel);
}

}  // namespace arv
