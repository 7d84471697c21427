#pragma once
// Runs a helper program from an argument vector (never through a shell) and
// collects what it prints, with a time limit so a stuck helper cannot hang us.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace arv::platform {

struct ChildResult {
    int exit_code = -1;  // 128 + signal when killed by a signal
    std::string output;  // standard output only
};

// nullopt when the program cannot be started or does not finish in time (it is
// killed then). Output beyond max_output bytes is dropped.
std::optional<ChildResult> RunAndCapture(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds timeout = std::chrono::seconds(5), size_t max_output = 1 << 20);

}  // namespace arv::platform
