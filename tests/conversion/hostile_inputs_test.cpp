// Inputs whose time stamps or frame rate ask for more than a DVD title can
// hold: the command-line converter bounds or refuses them within a bounded
// time and memory, ends with an honest exit code, and reports the title it
// wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// The converter under a time limit, and outside the sanitizers (whose shadow
// memory needs the whole address space) under a memory limit too.
std::vector<std::string> Limited(const fs::path& input, const fs::path& out) {
    std::vector<std::string> argv{"timeout", "300"};
    if (!test::kSanitizedBuild)
        argv.insert(argv.end(), {"prlimit", "--as=4000000000"});
    argv.insert(argv.end(), {ARV_CONVERT, "--threads", "2", "--out", out.string(), input.string()});
    return argv;
}

double LoggedSeconds(const std::string& output) {
    std::smatch m;
    static const std::regex line("Generated duration ([0-9.]+) sec\\.");
    return std::regex_search(output, m, line) ? std::stod(m[1]) : -1;
}

double LsdvdSeconds(const fs::path& root) {
    auto l = test::Run({"lsdvd", root.string()});
    std::smatch m;
    static const std::regex title("Title: 01, Length: ([0-9]+):([0-9]+):([0-9.]+)");
    if (!std::regex_search(l.output, m, title))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
}

// One audio packet and one picture whose time stamps say eleven hours later
// (a flipped bit in a transport stream): neither becomes hours of silence or
// of repeated pictures.
TEST(HostileInput, TimeStampsHoursAheadAreNotFilled) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::LoadFFmpegForTest();
    const fs::path input = test::MediaFixture(
        "hours_ahead.ts", test::Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3"},
                                      {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=3"},
                                      test::FastH264(),
                                      {"-c:a", "aac"},
                                      {"-bsf:a", "setts=pts=if(eq(N\\,30)\\,PTS+3564000000\\,PTS)"},
                                      {"-bsf:v", "setts=pts=if(eq(N\\,40)\\,PTS+3564000000\\,PTS)"},
                                      {"-pes_payload_size", "0", "-f", "mpegts"}}));
    test::TempDir out;
    const auto r = test::Run(Limited(input, out.path()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Audio sync at"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("is not filled, its time stamps are broken"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Video frame at"), std::string::npos) << r.output;
    const fs::path root = out / input.stem().string();
    const double title = LsdvdSeconds(root);
    EXPECT_NEAR(title, 3.0, 0.5) << r.output;
    // The log tells the title's length as a player shows it.
    EXPECT_NEAR(LoggedSeconds(r.output), title, 0.2) << r.output;
    EXPECT_LT(fs::file_size(root / "VIDEO_TS" / "VTS_01_1.VOB"), 20'000'000u);
}

// A raw video stream of one frame in a million seconds would be weeks of
// repeated pictures: it is refused, and no disc folder is left.
TEST(HostileInput, FrameRateUnderOnePerSecondIsRefused) {
    test::TempDir dir;
    std::string y4m = "YUV4MPEG2 W64 H48 F1:1000000 Ip A1:1 C420jpeg\n";
    for (int f = 0; f < 5; ++f)
        y4m += "FRAME\n" + std::string(64 * 48 * 3 / 2, static_cast<char>(16 + 40 * f));
    const fs::path input = dir / "slow.y4m";
    test::WriteFile(input, y4m);
    const fs::path out = dir / "out";
    const auto r = test::Run(Limited(input, out));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("fewer than a DVD title can show"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out / "slow")) << r.output;
}

}  // namespace
}  // namespace arv
