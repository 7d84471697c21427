// The command-line converter meets hostile subtitle files: a hundred thousand
// entries after the end of a short video, and a line of 10 MB. Each run ends
// with exit code 0 in bounded time, its title lasts as long as its video
// (lsdvd), and the log says in one warning what was left out or cut.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "subtitles/subtitle_time.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

fs::path SixSecondClip() {
    return test::MediaFixture("hostile_subtitles.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi",
                               "-i", "sine=f=440:sample_rate=48000:d=6", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

struct TimedRun {
    test::CommandResult result;
    double seconds = 0;
};

// The converter on the files, stopped by `timeout` should it hang.
TimedRun Convert(const fs::path& out, const std::vector<fs::path>& files) {
    std::vector<std::string> argv{"timeout", "800",   ARV_CONVERT, "--threads",
                                  "2",       "--out", out.string()};
    for (const auto& f : files)
        argv.push_back(f.string());
    const auto started = std::chrono::steady_clock::now();
    TimedRun run{test::Run(argv), 0};
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

// Title 1's length as lsdvd reads it from the IFO, in seconds.
double TitleSeconds(const fs::path& folder) {
    auto l = test::Run({"lsdvd", folder.string()});
    std::smatch m;
    static const std::regex length(R"(Title: 01, Length: (\d+):(\d+):(\d+)\.(\d+))");
    if (!std::regex_search(l.output, m, length)) {
        ADD_FAILURE() << l.output;
        return -1;
    }
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
           std::stoi(m[4]) / 1000.0;
}

// Subpicture packets of the VOB as ffprobe finds them.
int SubpicturePackets(const fs::path& vob) {
    auto p = test::Run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                        "packet=pts_time", "-of", "csv=p=0", vob.string()});
    int n = 0;
    for (char c : p.output)
        n += c == '\n';
    return n;
}

// One entry inside a 6 s video, one at 10:00, a hundred thousand more until
// the last second of the day: the title is 6 s long and the late ones are
// left out with one warning that counts them.
TEST(HostileSubtitles, EntriesAfterTheVideoAreLeftOut) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const fs::path srt = dir / "late.srt";
    std::string content =
        "1\n00:00:01,000 --> 00:00:02,000\nkept\n\n"
        "2\n00:10:00,000 --> 00:10:02,000\nten minutes\n\n";
    constexpr int kLate = 100000;
    for (int i = 0; i < kLate; ++i) {
        const int64_t start = 20'000 + static_cast<int64_t>(i) * 800;
        content += std::to_string(i + 3) + "\n" + FormatSrtTime(start) + " --> " +
                   FormatSrtTime(start + 500) + "\nlate line " + std::to_string(i) + "\n\n";
    }
    content += std::to_string(kLate + 3) + "\n23:59:59,000 --> 23:59:59,999\nmidnight\n\n";
    test::WriteFile(srt, content);

    const TimedRun run = Convert(dir / "out", {SixSecondClip(), srt});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    EXPECT_LT(run.seconds, 600.0);
    const std::string late = std::to_string(kLate + 2);
    EXPECT_NE(run.result.output.find("[warning] " + late +
                                     " subtitle entries start after the end of the video - "
                                     "left out"),
              std::string::npos)
        << run.result.output;
    EXPECT_NE(run.result.output.find("[warning] Ext. Subtitle file " + srt.string() +
                                     " has provided 1 / " + std::to_string(kLate + 3) + " entries"),
              std::string::npos)
        << run.result.output;
    const fs::path folder = dir / "out" / "hostile_subtitles";
    EXPECT_NEAR(TitleSeconds(folder), 6.0, 0.1);
    const fs::path vob = folder / "VIDEO_TS" / "VTS_01_1.VOB";
    EXPECT_EQ(SubpicturePackets(vob), 1);
    EXPECT_LT(fs::file_size(vob), 20u << 20);
}

// A subtitle of one 10 MB line is cut to what a picture can show, with a
// warning; the run ends and the next subtitle is still there.
TEST(HostileSubtitles, ATenMegabyteLineIsCutToWhatAPictureShows) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const fs::path srt = dir / "huge.srt";
    std::string line;
    line.reserve(10u << 20);
    while (line.size() < (10u << 20))
        line += "word ";
    test::WriteFile(srt, "1\n00:00:01,000 --> 00:00:03,000\n" + line +
                             "\n\n2\n00:00:04,000 --> 00:00:05,000\nafter it\n\n");
    const TimedRun run = Convert(dir / "out", {SixSecondClip(), srt});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
    EXPECT_LT(run.seconds, 600.0);
    EXPECT_NE(run.result.output.find("[warning] The subtitle at 00:00:01,000 of \"" + srt.string() +
                                     "\" is too long for one picture: cut to what it can show"),
              std::string::npos)
        << run.result.output;
    const fs::path folder = dir / "out" / "hostile_subtitles";
    EXPECT_NEAR(TitleSeconds(folder), 6.0, 0.1);
    EXPECT_EQ(SubpicturePackets(folder / "VIDEO_TS" / "VTS_01_1.VOB"), 2);
}

}  // namespace
}  // namespace arv
