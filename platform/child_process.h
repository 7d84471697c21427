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
    std::string output;
};

struct ChildOptions {
    std::chrono::milliseconds timeout{5000};
    size_t max_output = 1 << 20;  // bytes beyond are dropped
    bool merge_stderr = false;    // standard error joins the output (else it is dropped)
};

// nullopt when the program cannot be started or does not finish in time (it is
// killed then).
std::optional<ChildResult> RunAndCapture(const std::vector<std::string>& argv,
                                         const ChildOptions& options = {});

}  // namespace arv::platform
