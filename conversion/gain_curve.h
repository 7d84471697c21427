#pragma once
// The level-to-gain curve of the automatic audio gain.

#include <vector>

namespace arv {

struct TKnot {
    float in_dBLevel = 0;
    float GaindB = 0;
};

// Knots ordered from the highest level down.
class TKnotArray {
  public:
    void Clear() { knots_.clear(); }
    void Add(float level, float gain) { knots_.push_back({level, gain}); }
    int Count() const { return static_cast<int>(knots_.size()); }
    const TKnot& operator[](int i) const { return knots_[i]; }

    // Steps + 1 knots from High down to Low, gain 0.
    void MakeLevels(int steps, double high, double low);
    // Knot c at or above fromLevel gets maxGain * c / (count - 1), the others 0.
    void MakeRamp(double fromLevel, double maxGain);
    // The gain for a level, interpolated between the knots around it.
    double GainAt(double level) const;

  private:
    std::vector<TKnot> knots_;
};

}  // namespace arv
