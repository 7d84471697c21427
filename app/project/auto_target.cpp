// A source's "Auto target" line, worded from the converter's own decisions.
#include "app/project/auto_target.h"

#include <cmath>

#include "conversion/conversion_decisions.h"

namespace arv {

// The literals given to Format and Lookup in AutoTargetText are these strings, so a change here
// must be matched there.
const std::vector<std::string>& AutoTargetTextsEnglish() {
    static const std::vector<std::string> lines = {
        "Auto target: Pal 25 Fps, %s", "Auto target: Ntsc 29.97 Fps, %s",
        "pulldown required",           "no pulldown required",
        "by Frame duplication",        "by Frame removal",
    };
    return lines;
}

std::string AutoTargetText(float frame_rate, int32_t rate_num, int32_t rate_den,
                           const TTextStorage* texts) {
    static const TTextStorage english{AutoTargetTextsEnglish()};
    const TTextStorage& t = texts != nullptr ? *texts : english;
    AVRational source{rate_num, rate_den};
    // Without a usable fraction the estimate becomes thousandths: 23.976 gives 23976/1000; a zero
    // or negative estimate becomes 0/1.
    if (rate_num <= 0 || rate_den <= 0) {
        // The estimated rate as a fraction fine enough for the decisions.
        source = {static_cast<int>(std::lround(frame_rate * 1000.0)), 1000};
        if (source.num <= 0)
            source = {0, 1};
    } else {
        // With a fraction the float is recomputed from it, so 30000/1001 gives about 29.97 for the
        // standard choice and the comparisons below.
        frame_rate = static_cast<float>(rate_num) / static_cast<float>(rate_den);
    }
    const TStandardChoice standard = ChooseStandard(0, frame_rate);
    const double target = standard.pal ? 25.0 : 30000.0 / 1001.0;
    const char* line =
        standard.pal ? "Auto target: Pal 25 Fps, %s" : "Auto target: Ntsc 29.97 Fps, %s";
    const char* treatment = nullptr;
    const TPulldownChoice pulldown = ChoosePulldown(standard.pal, source);
    if (pulldown.candidate) {
        const bool needed = PulldownNeeded(true, standard.pal, pulldown.rate);
        treatment = needed ? "pulldown required" : "no pulldown required";
    } else if (std::fabs(frame_rate - target) < 0.05) {
        treatment = "no pulldown required";
    } else {
        // Without pulldown the run repeats or drops pictures to reach the target.
        treatment = frame_rate < target ? "by Frame duplication" : "by Frame removal";
    }
    // The treatment is looked up first and placed into the looked-up line, so both come from the
    // same table.
    return t.Format(line, {t.Lookup(treatment)});
}

}  // namespace arv
