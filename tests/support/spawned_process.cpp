/*
 * Starts a helper program with its standard input and output on pipes and gives time-limited,
 * line-by-line access to them. The constructor makes two close-on-exec pipes, keeps the parent's
 * ends in input_ and output_, and has posix_spawnp put the child's ends on descriptors 0 and 1.
 * ReadLine collects raw reads in pending_ and hands out one line per call. Wait polls waitpid and
 * sets reaped_, which Signal and the destructor check so that a reaped pid is never signalled
 * again. RunWhilePumping wraps the command in sh to merge standard error, alternates the caller's
 * pump with non-blocking Wait calls until exit or deadline, then drains the output.
 */
#include "tests/support/spawned_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace arv::test {

using Clock = std::chrono::steady_clock;

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // An empty argv is refused here because args[0] below would be the terminating null; O_CLOEXEC
    // keeps the parent's pipe ends out of the child, and dup2 gives the duplicated descriptors 0
    // and 1 without that flag.
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for a helper process");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("cannot make a pipe for a helper process");
    }
    platform::UniqueFd child_in(in[0]), child_out(out[1]);
    input_.reset(in[1]);
    output_.reset(out[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
    // hence strerror(rc).
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

SpawnedProcess::~SpawnedProcess() {
    // A process still running is killed, then waited for (retrying when a signal interrupts
    // waitpid) so no zombie stays.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<std::string> SpawnedProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // A whole line already buffered is returned before any waiting, so several lines from one
        // read come out one per call; bytes after the last line feed stay in pending_, and a final
        // piece without a line feed is never returned.
        if (auto eol = pending_.find('\n'); eol != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            return line;
        }
        // The time left is worked out again each round so the whole call stays within timeout:
        // with 100 ms given and 60 ms spent, poll gets 40.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !output_.valid())
            return std::nullopt;
        pollfd p{output_.get(), POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t got = read(output_.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes is end of file; resetting output_ makes later calls return nullopt at
        // once through the valid() check.
        if (got <= 0) {
            output_.reset();
            return std::nullopt;
        }
        pending_.append(buf, static_cast<size_t>(got));
    }
}

bool SpawnedProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    // One write call: a short write gives false with no retry, and so does a closed input
    // (CloseInput).
    return input_.valid() &&
           write(input_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void SpawnedProcess::Signal(int signal) {
    if (!reaped_)
        kill(pid_, signal);
}

std::optional<int> SpawnedProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs; with a timeout of 0 the loop checks
        // once and returns. An exit with status 3 gives 3, a death by SIGKILL (9) gives 137.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Interruptions are retried; any other error gives nullopt without setting reaped_.
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ServedRun RunWhilePumping(const std::vector<std::string>& argv, const std::function<void()>& pump,
                          std::chrono::milliseconds timeout) {
    // With sh -c, the word after the script becomes $0 and the rest $@, so {"ls", "-l"} runs as sh
    // -c 'exec "$@" 2>&1' sh ls -l; exec replaces the shell, so the pid and exit code are the
    // program's own.
    std::vector<std::string> merged = {"sh", "-c", "exec \"$@\" 2>&1", "sh"};
    merged.insert(merged.end(), argv.begin(), argv.end());
    SpawnedProcess process(merged);
    ServedRun run;
    const auto deadline = Clock::now() + timeout;
    // The pump runs before each non-blocking check; when the deadline passes first, exit_code
    // stays empty and the destructor kills the process when it goes.
    while (!run.exit_code && Clock::now() < deadline) {
        pump();
        run.exit_code = process.Wait(std::chrono::milliseconds(0));
    }
    // Draining ends at end of file or after 100 ms without a line, so a process still running
    // after the deadline gives what it wrote so far.
    while (auto line = process.ReadLine(std::chrono::milliseconds(100)))
        run.output += *line + "\n";
    return run;
}

}  // namespace arv::test
