// Running a helper program from an argument vector, with a time limit.

#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/unique_fd.h"

extern char** environ;

namespace arv::platform {

std::optional<ChildResult> RunAndCapture(const std::vector<std::string>& argv,
                                         const ChildOptions& options) {
    if (argv.empty())
        return std::nullopt;
    // The pipe is opened close-on-exec so neither end leaks into other programs; the duplicate the
    // child gets on standard output is a new descriptor without that flag, so it stays open across
    // the exec.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd read_end(fds[0]), write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    // Standard input comes from /dev/null, so a helper that reads input sees end-of-file at once
    // instead of waiting on ours.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.merge_stderr)
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp needs a null-terminated vector, and it searches PATH for args[0] when that name
    // has no slash.
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading; while it stays open, read never sees
    // end-of-file, and the loop would run until the deadline.
    write_end.reset();
    if (rc != 0)
        return std::nullopt;

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool timed_out = false;
    std::array<char, 4096> buf;
    for (;;) {
        // The time left is measured against one fixed deadline on each pass, so the limit covers
        // the whole run, not each read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{read_end.get(), POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            timed_out = n == 0;
            break;
        }
        ssize_t got = read(read_end.get(), buf.data(), buf.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Bytes past max_output are dropped, but reading goes on so a chatty child does not block
        // on a full pipe. Example: max_output 10, output holds 8, read got 5: room is 2, so 2
        // bytes are appended.
        size_t room = options.max_output - std::min(options.max_output, result.output.size());
        result.output.append(buf.data(), std::min(room, static_cast<size_t>(got)));
    }
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    // The child is always reaped, even after a timeout kill, so it does not linger as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return std::nullopt;
    // Example: a child ended by signal 15 reports exit code 143.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace arv::platform
