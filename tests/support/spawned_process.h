#pragma once
// A helper process a test starts and talks to: its standard input and output
// are pipes, lines are read with a time limit, and the process is killed and
// reaped when the object goes, so a failing test leaves nothing behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace arv::test {

class SpawnedProcess {
  public:
    // Starts argv (no shell) with this process's environment; throws
    // std::runtime_error when it cannot be started.
    explicit SpawnedProcess(const std::vector<std::string>& argv);
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of its output without the line feed; nullopt at the end of
    // the output or when none comes in time.
    std::optional<std::string> ReadLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WriteLine(const std::string& line);
    void CloseInput() { input_.reset(); }
    void Signal(int signal);
    // Its exit code (128 + signal when killed); nullopt when it has not ended in time.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    platform::UniqueFd input_, output_;
    std::string pending_;
};

// Runs argv (no shell) to its end while pump lets this process go on working
// (its windows answer the helper); the exit code, nullopt when it did not end
// in time (it is killed then), and all it wrote, standard error included.
struct ServedRun {
    std::optional<int> exit_code;
    std::string output;
};
ServedRun RunWhilePumping(const std::vector<std::string>& argv, const std::function<void()>& pump,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace arv::test
