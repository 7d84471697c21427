#pragma once
// Short questions to a drive as the services above the back ends ask them.
// The ASPI back end raises when a short fixed command is not answered in
// time (its readiness check allows 200 ms, which a busy machine passes): to
// the one asking, such a drive has given no answer yet, never a reason to
// leave the job, the timer tick or the client's loop that asked.

#include <cstdint>
#include <functional>

#include "device/abstract_device.h"

namespace arv::device {

enum class TReadiness : uint8_t { kReady, kNotReady, kNoAnswer };

// TEST UNIT READY until ready or the seconds pass (0 or less: one try), as
// WaitUntilReady; a try the drive leaves unanswered is made again, once when
// no time is given. The 18 sense bytes of the last answered try go to sense18
// (zeros for no answer).
[[nodiscard]] TReadiness AskReadiness(TAbstractDevice& drive, int seconds,
                                      uint8_t* sense18 = nullptr);
// True only when the drive answers ready.
[[nodiscard]] bool AnswersReady(TAbstractDevice& drive, int seconds, uint8_t* sense18 = nullptr);

// Runs a short query of the drive; false when the back end gave up on it.
[[nodiscard]] bool AnsweredInTime(const std::function<bool()>& query);

}  // namespace arv::device
