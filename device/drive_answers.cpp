// Short questions to a drive, a back end's time-out taken as no answer.

#include "device/drive_answers.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "device/aspi_device.h"

namespace arv::device {

// The deadline is fixed once, so time spent in a try that raised counts against the total, and
// each retry gets the remaining whole seconds rounded up. With seconds 0, after the first timeout
// rest is at most 0 and unanswered becomes 1, so one more try runs; a second timeout makes it 2
// and gives kNoAnswer.
TReadiness AskReadiness(TAbstractDevice& drive, int seconds, uint8_t* sense18) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 0));
    int left = std::max(seconds, 0);
    for (int unanswered = 0;;) {
        try {
            return drive.WaitUntilReady(left, sense18) ? TReadiness::kReady : TReadiness::kNotReady;
        } catch (const EAspiTimeout&) {
            if (sense18)
                std::fill_n(sense18, 18, uint8_t(0));
        }
        const auto rest = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (rest <= 0 && (seconds > 0 || ++unanswered > 1))
            return TReadiness::kNoAnswer;
        left = std::max(0, int(std::ceil(rest)));
    }
}

bool AnswersReady(TAbstractDevice& drive, int seconds, uint8_t* sense18) {
    return AskReadiness(drive, seconds, sense18) == TReadiness::kReady;
}

// Only EAspiTimeout is caught; any other exception from the query passes through to the caller.
bool AnsweredInTime(const std::function<bool()>& query) {
    try {
        return query();
    } catch (const EAspiTimeout&) {
        return false;
    }
}

}  // namespace arv::device
