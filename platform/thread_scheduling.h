#pragma once
// How a conversion's threads share the processors. The thread that paces a run
// (it feeds the decoder, whose own threads it starts) asks to be woken
// promptly; helpers that have work queued ahead step back behind it, so the
// pacing chain never waits for a processor they hold.

#include <sys/types.h>

#include <chrono>

namespace arv::platform {

// The calling thread's id, as the kernel's scheduling calls take it.
[[nodiscard]] pid_t CurrentThreadId();

// Asks the scheduler to run thread (0: the calling one) in short slices, so it
// gets a processor soon after it wakes; threads it starts afterwards inherit
// this. Kept to normal-policy threads; a kernel without the hint ignores it.
// False when the request was refused.
[[nodiscard]] bool PreferShortTimeSlices(pid_t thread, std::chrono::microseconds slice);

// Lowers the calling thread's priority by steps (nice, at most 19) below what
// it had; false when refused.
[[nodiscard]] bool LowerThreadPriority(int steps);

}  // namespace arv::platform
