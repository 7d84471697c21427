// Debugger output lines, sent to standard error when ARV_DEBUG_OUTPUT is set.

#include "platform/debug_output.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace arv::platform {

namespace {

void WriteStandardErrorLine(std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // One write call so that lines of several threads do not interleave.
    [[maybe_unused]] auto n = write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void OutputDebugString(std::string_view text) {
    static const bool enabled = std::getenv("ARV_DEBUG_OUTPUT") != nullptr;
    if (enabled)
        WriteStandardErrorLine(text);
}

void OutputErrorString(std::string_view text) {
    WriteStandardErrorLine(text);
}

}  // namespace arv::platform
