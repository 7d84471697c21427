#include "tests/conversion/ffmpeg/media_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "tests/support/test_support.h"

namespace arv::test {

namespace fs = std::filesystem;

fs::path MediaFixture(const std::string& name, const std::vector<std::string>& args) {
    std::string key;
    for (const auto& a : args)
        key += a + '\n';
    fs::path dir = OutputDir("media-fixtures") / std::to_string(std::hash<std::string>{}(key));
    fs::create_directories(dir);
    fs::path file = dir / name;
    if (fs::exists(file))
        return file;
    // Made under a private name and renamed, so no process sees half a file.
    fs::path part = dir / (std::to_string(getpid()) + ".part." + name);
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(part.string());
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::error_code ec;
    fs::rename(part, file, ec);
    return file;
}

void LoadFFmpegForTest() {
    std::string text;
    ASSERT_TRUE(ffmpeg::LoadFFmpegDlls(text)) << text;
}

std::vector<std::string> ProbeValues(const fs::path& file, const std::vector<std::string>& args,
                                     const std::string& key) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> values;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

}  // namespace arv::test
