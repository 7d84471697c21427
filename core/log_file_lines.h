#pragma once
// Reading and writing the lines of log files, shared by the program's log and
// the engine's.

#include <filesystem>
#include <string>
#include <vector>

namespace arv {

// How much of an earlier log is read back, at most: the lines kept in front of
// a new session are only the newest of it.
inline constexpr size_t kLogReadBackLimit = size_t(16) << 20;

// The file's lines without their ends ("\r\n" or "\n"), from its start up to
// about kLogReadBackLimit bytes; none for a missing file or one that is not a
// regular file (a device or a pipe is only written to).
std::vector<std::string> ReadLogLines(const std::filesystem::path& file);
// Writes the lines, each ended by "\n"; throws EFCreateError when it cannot,
// errno telling why. A pipe or device is opened without waiting: one nobody
// reads is not written (ENXIO), nor one that stays full for seconds.
void WriteLogLines(const std::filesystem::path& file, const std::vector<std::string>& lines);
// Written beside the target and renamed over it, so a crash half-way through a
// rewrite still leaves the previous file whole. Throws EFCreateError.
void ReplaceLogLines(const std::filesystem::path& file, const std::vector<std::string>& lines);

}  // namespace arv
