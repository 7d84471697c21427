/*
 * Checks the knot curve of gain against level and the rounding helper. A curve is built with
 * MakeLevels and then MakeRamp, and GainAt reads gains between knots and beyond both ends.
 * RoundClamp must round halves to even and hold results within the given bounds.
 */
#include "conversion/gain_curve.h"

#include <gtest/gtest.h>

#include "conversion/ffmpeg/av_base.h"

namespace arv {
namespace {

// Gives 51 knots from 0 to -100 dB in 2 dB steps. The gain rises 0.2 dB per dB below 0, so -30
// gives 6 and -31 falls halfway between 6 and 6.4, giving 6.2.
TKnotArray DefaultCurve() {
    TKnotArray curve;
    curve.MakeLevels(50, 0, -100);
    curve.MakeRamp(-100, 20);
    return curve;
}

TEST(GainCurve, DefaultCurveRisesFromZeroToTwentyDecibels) {
    TKnotArray curve = DefaultCurve();
    ASSERT_EQ(curve.Count(), 51);
    EXPECT_FLOAT_EQ(curve[0].in_dBLevel, 0);
    EXPECT_FLOAT_EQ(curve[50].in_dBLevel, -100);
    struct {
        double level, gain;
        // Between the last two knots the last knot's gain holds, not a slope.
    } cases[] = {{3, 0},      {0, 0},    {-1, 0.2},  {-30, 6},  {-31, 6.2},
                 {-97, 19.4}, {-99, 20}, {-100, 20}, {-150, 20}};
    for (auto c : cases)
        EXPECT_NEAR(curve.GainAt(c.level), c.gain, 1e-5) << c.level;
}

TEST(GainCurve, RampOnlyFromItsLevel) {
    TKnotArray curve;
    curve.MakeLevels(4, 0, -40);  // 0 -10 -20 -30 -40
    curve.MakeRamp(-20, 8);
    // Only the knots from 0 down to -20 dB get the ramp: 8 dB across the full 40 dB span, so -10
    // gives 2. The knots below -20 keep a gain of 0.
    float expected[] = {0, 2, 4, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(curve[i].GaindB, expected[i]) << i;
    TKnotArray one;
    one.Add(0, 5);
    one.MakeRamp(-100, 20);  // fewer than two knots: unchanged
    EXPECT_FLOAT_EQ(one[0].GaindB, 5);
}

TEST(RoundClamp, RoundsHalfToEvenAndClamps) {
    struct {
        double value;
        int expected;
    } cases[] = {{0.5, 0},    {1.5, 2},   {2.5, 2},       {-0.5, 0},        {-1.5, -2},
                 {2.4999, 2}, {-2.6, -3}, {40000, 32767}, {-40000, -32767}, {32767.4, 32767}};
    for (auto c : cases)
        EXPECT_EQ(ffmpeg::RoundClamp(-32767, 32767, c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace arv
