#pragma once
// The desktop's "open" and the machine's power-off, each a helper program run
// from an argument vector (never through a shell, so no character of a name
// can change what runs).

#include <string>
#include <string_view>
#include <vector>

namespace arv::platform {

// Opens a file or address with the user's chosen program through xdg-open
// (found on PATH), without waiting for it. True when xdg-open was started.
[[nodiscard]] bool ShellOpenFile(std::string_view name);

// Opens a web address (http or https) in the user's browser through
// xdg-open, the address its one argument. Any other address is refused:
// false, nothing started.
[[nodiscard]] bool OpenUrl(std::string_view address);

// The command that powers the machine off: the program named by
// ARV_POWEROFF_COMMAND when set (a path or a name on PATH, no arguments),
// else systemctl with "poweroff".
std::vector<std::string> PowerOffCommand();

// Runs the power-off command and waits for it (a few seconds at most). True
// when it ran and answered success.
[[nodiscard]] bool PowerOffComputer();

}  // namespace arv::platform
