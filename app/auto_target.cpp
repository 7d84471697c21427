#include "app/auto_target.h"

#include <cmath>

#include "conversion/conversion_decisions.h"

namespace arv {

std::string AutoTargetText(float frame_rate, int32_t rate_num, int32_t rate_den) {
    AVRational source{rate_num, rate_den};
    if (rate_num <= 0 || rate_den <= 0) {
        // The estimated rate as a fraction fine enough for the decisions.
        source = {static_cast<int>(std::lround(frame_rate * 1000.0)), 1000};
        if (source.num <= 0)
            source = {0, 1};
    } else {
        frame_rate = static_cast<float>(rate_num) / static_cast<float>(rate_den);
    }
    const TStandardChoice standard = ChooseStandard(0, frame_rate);
    const double target = standard.pal ? 25.0 : 30000.0 / 1001.0;
    std::string text = standard.pal ? "Auto target: Pal 25 Fps, " : "Auto target: Ntsc 29.97 Fps, ";
    const TPulldownChoice pulldown = ChoosePulldown(standard.pal, source);
    if (pulldown.candidate) {
        const bool needed = PulldownNeeded(true, standard.pal, NearestMpeg2Rate(pulldown.rate));
        return text + (needed ? "pulldown required" : "no pulldown required");
    }
    // Without pulldown the run repeats or drops pictures to reach the target.
    if (std::fabs(frame_rate - target) < 0.05)
        return text + "no pulldown required";
    return text + (frame_rate < target ? "by Frame duplication" : "by Frame removal");
}

}  // namespace arv
