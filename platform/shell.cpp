// The desktop's "open" and the machine's power-off, through helper programs.

#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/debug_output.h"

extern char** environ;

namespace arv::platform {

namespace {

// Starts argv detached from us: a thread of its own reaps it, so no zombie
// stays and nobody waits for it.
bool StartDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a terminal signal meant for us does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        OutputDebugString("Cannot start " + argv[0] + ": " + std::strerror(rc));
        return false;
    }
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

bool ShellOpenFile(std::string_view name) {
    if (name.empty())
        return false;
    // "--" is not understood by xdg-open; a name that starts with "-" gets a
    // path prefix instead so that it cannot pass for an option.
    std::string target(name);
    if (target.front() == '-')
        target = "./" + target;
    return StartDetached({"xdg-open", target});
}

bool OpenUrl(std::string_view address) {
    // Only web addresses: a configured "address" must not open a local file
    // or hand xdg-open something it could take for an option.
    const auto starts = [&](std::string_view scheme) {
        return address.size() > scheme.size() &&
               strncasecmp(address.data(), scheme.data(), scheme.size()) == 0;
    };
    if (!starts("http://") && !starts("https://"))
        return false;
    if (address.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return false;
    return StartDetached({"xdg-open", std::string(address)});
}

std::vector<std::string> PowerOffCommand() {
    const char* command = std::getenv("ARV_POWEROFF_COMMAND");
    if (command && *command)
        return {command};
    return {"systemctl", "poweroff"};
}

bool PowerOffComputer() {
    const auto argv = PowerOffCommand();
    ChildOptions options;
    options.timeout = std::chrono::seconds(30);
    options.merge_stderr = true;
    auto result = RunAndCapture(argv, options);
    if (!result || result->exit_code != 0) {
        OutputDebugString("Power-off through " + argv[0] + " failed" +
                          (result ? ": " + result->output : std::string()));
        return false;
    }
    return true;
}

}  // namespace arv::platform
