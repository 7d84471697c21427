#pragma once
// Media made by the ffmpeg command line for the conversion tests, cached in the
// test output folder so that parallel test processes generate each file once.

#include <filesystem>
#include <string>
#include <vector>

namespace arv::test {

// Runs "ffmpeg -v error -y <args> <file>" unless a file of that name and
// arguments exists already; returns its path. Fails the test when ffmpeg fails.
std::filesystem::path MediaFixture(const std::string& name, const std::vector<std::string>& args);

// Loads the FFmpeg libraries through the program's loader (fatal when missing).
void LoadFFmpegForTest();

// ffprobe's "key=value" lines for one section entry, e.g. ("-show_frames").
std::vector<std::string> ProbeValues(const std::filesystem::path& file,
                                     const std::vector<std::string>& args, const std::string& key);

}  // namespace arv::test
