// Reading and writing the lines of log files.

#include "core/log_file_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>

#include "core/file_replace.h"
#include "core/stream.h"
#include "platform/unique_fd.h"

namespace arv {

namespace {

// How long a log named by a pipe may stay full before the write gives up.
constexpr int kLogStallLimitMs = 10000;

}  // namespace

std::vector<std::string> ReadLogLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    // A device or a pipe named as the log has no earlier content to keep: reading
    // it back would never end (/dev/zero, /dev/full) or wait for ever (a pipe).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return lines;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    std::string text(ec ? 0 : size_t(std::min<uintmax_t>(size, kLogReadBackLimit)), '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    const bool cut = text.size() == kLogReadBackLimit;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            if (cut)
                break;  // a line cut by the limit is left out
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

void WriteLogLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    auto fail = [&file] { throw EFCreateError("Cannot create file \"" + file.string() + "\""); };
    // Never waiting to open: a pipe nobody reads fails at once (ENXIO) instead of
    // holding the program at its end for ever. Regular files ignore the flag.
    platform::UniqueFd fd(::open(
        file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.valid())
        fail();
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A reader of a pipe that stops reading keeps it full: it gets a while
        // to go on, not for ever.
        pollfd ready{fd.get(), POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&ready, 1, kLogStallLimitMs) > 0 &&
            (ready.revents & POLLOUT))
            continue;
        if (n < 0 && errno == EAGAIN)
            errno = ETIMEDOUT;
        fail();
    }
    if (::close(fd.release()) != 0)
        fail();
}

void ReplaceLogLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    ReplaceFileContents(file, text);
}

}  // namespace arv
