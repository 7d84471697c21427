#pragma once
// The helper threads of a run (scalers, span encoders, the menu worker) have
// work queued ahead of them. They step behind the conversion thread and the
// decoder threads it starts, which pace the whole run: a helper that holds a
// processor the decoder wants slows every stage after it.

#include "platform/thread_scheduling.h"

namespace arv {

inline constexpr int kHelperPrioritySteps = 4;

// Called by a helper thread as it starts.
inline void StepBehindPacingThreads() {
    // A refusal leaves the helper at the run's own priority: only less even.
    (void)platform::LowerThreadPriority(kHelperPrioritySteps);
}

}  // namespace arv
