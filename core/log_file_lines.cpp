// Reading and writing the lines of log files.

#include "core/log_file_lines.h"

#include <algorithm>
#include <fstream>

#include "core/file_replace.h"
#include "core/stream.h"

namespace arv {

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
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines)
        out << line << '\n';
    out.close();
    if (!out)
        throw EFCreateError("Cannot create file \"" + file.string() + "\"");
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
