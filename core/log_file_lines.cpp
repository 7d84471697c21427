// Reading and writing the lines of log files.

#include "core/log_file_lines.h"

#include <fstream>

#include "core/file_replace.h"
#include "core/stream.h"

namespace arv {

std::vector<std::string> ReadLogLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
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
