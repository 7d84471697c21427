#pragma once
// Parts whose threads are still inside calls that may take minutes (a drive
// command the kernel holds) when their owner goes: each set is freed on a
// thread of its own once its threads have ended, so the owner need not wait.
// Sets still waiting when the process exits are left as they are.

#include <functional>
#include <memory>

namespace arv::engine {

// `ended` answers whether the threads have ended; `parts` is freed after that.
void FreeWhenEnded(std::function<bool()> ended, std::shared_ptr<void> parts);

// Sets not yet freed (for tests).
size_t PartsWaitingToBeFreed();

}  // namespace arv::engine
