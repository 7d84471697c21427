// A process told apart from a later one with the same id.

#include "platform/process_mark.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace arv::platform {

namespace {

struct ProcStat {
    char state = 0;
    uint64_t started = 0;
};

// Fields 3 (state) and 22 (start time) of /proc/PID/stat; nullopt when the
// process is gone. The name in parentheses may hold spaces and brackets, so
// fields count from the last ')'.
std::optional<ProcStat> ReadProcStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    ProcStat stat;
    for (int n = 3; n <= 22; ++n) {
        if (!(fields >> field))
            return std::nullopt;
        if (n == 3)
            stat.state = field.empty() ? 0 : field[0];
    }
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), stat.started);
    if (ec != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return stat;
}

bool ProcMounted() {
    return access("/proc/self/stat", R_OK) == 0;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

ProcessMark CurrentProcessMark() {
    return ProcessMarkOf(getpid()).value_or(ProcessMark{getpid(), 0});
}

std::optional<ProcessMark> ProcessMarkOf(pid_t pid) {
    const auto stat = ReadProcStat(pid);
    if (!stat)
        return std::nullopt;
    return ProcessMark{pid, stat->started};
}

bool IsRunning(const ProcessMark& mark) {
    if (mark.pid <= 0)
        return false;
    // A process that was killed but not yet waited for (a zombie) has let go
    // of everything it held.
    if (const auto stat = ReadProcStat(mark.pid))
        return stat->started == mark.started && stat->state != 'Z' && stat->state != 'X';
    if (ProcMounted())
        return false;
    // Without /proc only the id can be asked for.
    return kill(mark.pid, 0) == 0 || errno == EPERM;
}

std::string ProcessMarkText(const ProcessMark& mark) {
    return std::to_string(mark.pid) + ":" + std::to_string(mark.started);
}

std::optional<ProcessMark> ParseProcessMark(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    ProcessMark mark;
    if (!ParseNumber(text.substr(0, colon), mark.pid) ||
        !ParseNumber(text.substr(colon + 1), mark.started) || mark.pid <= 0)
        return std::nullopt;
    return mark;
}

}  // namespace arv::platform
