#pragma once
// A process told apart from a later one that is given the same id: its id
// and the moment it started (clock ticks after boot, as /proc/PID/stat
// gives it). What a process leaves behind in shared state names its owner so;
// a later reader can tell whether that owner still runs.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arv::platform {

struct ProcessMark {
    pid_t pid = 0;
    uint64_t started = 0;
    bool operator==(const ProcessMark&) const = default;
};

ProcessMark CurrentProcessMark();
// The mark of a process that runs now; nullopt when there is none of that id.
std::optional<ProcessMark> ProcessMarkOf(pid_t pid);
// True while the process runs (also one of another user); false once it has
// ended, or when its id now belongs to a process started later.
[[nodiscard]] bool IsRunning(const ProcessMark& mark);

// "PID:STARTED"; nullopt for anything else.
std::string ProcessMarkText(const ProcessMark& mark);
std::optional<ProcessMark> ParseProcessMark(std::string_view text);

}  // namespace arv::platform
