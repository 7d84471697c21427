// Inputs whose time stamps or frame rate ask for more than a DVD title can
// hold: the command-line converter bounds or refuses them within a bounded
// time and memory, ends with an honest exit code, and reports the title it
// wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "subtitles/subtitle_time.h"
#include "tests/conversion/decoders/dvd_fixtures.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// The converter under a time limit, and outside the sanitizers (whose shadow
// memory needs the whole address space) under a memory limit too.
// The first input is the video; subtitle files may follow it.
std::vector<std::string> Limited(const std::vector<fs::path>& inputs, const fs::path& out) {
    std::vector<std::string> argv{"timeout", "300"};
    if (!test::kSanitizedBuild)
        argv.insert(argv.end(), {"prlimit", "--as=4000000000"});
    argv.insert(argv.end(), {ARV_CONVERT, "--threads", "2", "--out", out.string()});
    for (const fs::path& input : inputs)
        argv.push_back(input.string());
    return argv;
}

std::vector<std::string> Limited(const fs::path& input, const fs::path& out) {
    return Limited(std::vector<fs::path>{input}, out);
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

// Hostile subtitle files beside a 6-second clip. The run ends in bounded time
// (the time limit above), and its title lasts as long as its video.
fs::path SixSecondClip() {
    return test::MediaFixture("hostile_subtitles.mp4",
                              test::Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6"},
                                          {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=6"},
                                          test::FastH264(),
                                          {"-c:a", "aac"}}));
}

// Subpicture packets of the VOB as ffprobe finds them.
int SubpicturePackets(const fs::path& vob) {
    auto p = test::Run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                        "packet=pts_time", "-of", "csv=p=0", vob.string()});
    return static_cast<int>(std::count(p.output.begin(), p.output.end(), '\n'));
}

// One entry inside the video, one at 10:00 and a hundred thousand more until
// the last second of the day: the late ones are left out with one warning
// that counts them.
TEST(HostileInput, SubtitleEntriesAfterTheVideoAreLeftOut) {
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

    const fs::path clip = SixSecondClip();
    const auto r = test::Run(Limited({clip, srt}, dir / "out"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[warning] " + std::to_string(kLate + 2) +
                            " subtitle entries start after the end of the video - left out"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[warning] Ext. Subtitle file " + srt.string() + " has provided 1 / " +
                            std::to_string(kLate + 3) + " entries"),
              std::string::npos)
        << r.output;
    const fs::path root = dir / "out" / clip.stem().string();
    EXPECT_NEAR(LsdvdSeconds(root), 6.0, 0.1);
    EXPECT_NEAR(LoggedSeconds(r.output), 6.0, 0.1);
    const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
    EXPECT_EQ(SubpicturePackets(vob), 1);
    EXPECT_LT(fs::file_size(vob), 20'000'000u);
}

// A subtitle of one 10 MB line is cut to what a picture can show, with a
// warning; the run ends and the next subtitle is still there.
TEST(HostileInput, TenMegabyteSubtitleLineIsCutToWhatAPictureShows) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const fs::path srt = dir / "huge.srt";
    std::string line;
    line.reserve(10u << 20);
    while (line.size() < (10u << 20))
        line += "word ";
    test::WriteFile(srt, "1\n00:00:01,000 --> 00:00:03,000\n" + line +
                             "\n\n2\n00:00:04,000 --> 00:00:05,000\nafter it\n\n");
    const fs::path clip = SixSecondClip();
    const auto r = test::Run(Limited({clip, srt}, dir / "out"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[warning] The subtitle at 00:00:01,000 of \"" + srt.string() +
                            "\" is too long for one picture: cut to what it can show"),
              std::string::npos)
        << r.output;
    const fs::path root = dir / "out" / clip.stem().string();
    EXPECT_NEAR(LsdvdSeconds(root), 6.0, 0.1);
    EXPECT_EQ(SubpicturePackets(root / "VIDEO_TS" / "VTS_01_1.VOB"), 2);
}

// Rewrites the presentation time of the nth PES packet of stream code (0xE0
// video, 0xBD private stream 1) that carries one, in a VOB of 2048-byte packs;
// false when there is no such packet.
bool RewritePesTime(std::string& vob, int code, int nth, int64_t ticks) {
    for (size_t pack = 0; pack + 2048 <= vob.size(); pack += 2048) {
        auto at = [&](size_t i) { return static_cast<uint8_t>(vob[i]); };
        size_t i = pack + 14 + (at(pack + 13) & 7);  // after the pack header
        if (at(i + 3) == 0xBB)                       // a system header first
            i += 6 + (at(i + 4) << 8 | at(i + 5));
        if (at(i) != 0 || at(i + 1) != 0 || at(i + 2) != 1 || at(i + 3) != code ||
            (at(i + 7) & 0x80) == 0 || nth-- > 0)
            continue;
        const size_t p = i + 9;
        const auto t = static_cast<uint64_t>(ticks);
        vob[p] = static_cast<char>((at(p) & 0xF0) | ((t >> 29) & 0x0E) | 1);
        vob[p + 1] = static_cast<char>(t >> 22);
        vob[p + 2] = static_cast<char>(((t >> 14) & 0xFE) | 1);
        vob[p + 3] = static_cast<char>(t >> 7);
        vob[p + 4] = static_cast<char>(((t << 1) & 0xFE) | 1);
        return true;
    }
    return false;
}

// An 8-second DVD title set of which one packet's time stamp says hours or
// seconds later (a damaged disc): no gap is filled and the title lasts as
// long as its pictures.
TEST(HostileInput, DamagedDvdTimeStampDoesNotStretchTheTitle) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("dvdauthor");
    const fs::path made = test::DvdauthorOneTitleFolder(8);
    const struct {
        const char* what;
        int code;
        int nth;  // the packet of the stream, about half way
        double seconds;
        const char* logged;
    } cases[] = {
        {"audio 20 hours on", 0xBD, 40, 73762, "is not filled, its time stamps are broken"},
        {"audio 30 s on", 0xBD, 40, 30, ""},
        {"picture 20 hours on", 0xE0, 100, 73762, "is not filled, its time stamps are broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path root = dir / "disc";
        fs::copy(made, root, fs::copy_options::recursive);
        const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
        std::string bytes = test::ReadFile(vob);
        ASSERT_TRUE(RewritePesTime(bytes, c.code, c.nth, static_cast<int64_t>(c.seconds * 90000)));
        test::WriteFile(vob, bytes);
        const auto r = test::Run(Limited(root / "VIDEO_TS" / "VTS_01_0.IFO", dir / "out"));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.logged), std::string::npos) << r.output;
        const double title = LsdvdSeconds(dir / "out" / "VTS_01_0");
        EXPECT_NEAR(title, 8.0, 0.2) << r.output;
        EXPECT_NEAR(LoggedSeconds(r.output), title, 0.1) << r.output;
    }
}

// Audio streams as lsdvd counts them in the first title.
int LsdvdAudioStreams(const fs::path& root) {
    auto l = test::Run({"lsdvd", root.string()});
    std::smatch m;
    static const std::regex title("Title: 01,.*Audio streams: ([0-9]+)");
    return std::regex_search(l.output, m, title) ? std::stoi(m[1]) : -1;
}

// A Matroska file with more AC3 tracks than a DVD title holds: the first 8
// are converted (decoded and encoded again at 44.1 kHz, copied at 48 kHz),
// the rest are left out with one warning naming them.
struct TManyTracks {
    int tracks;
    int sample_rate;
};

class ManyAudioTracks : public ::testing::TestWithParam<TManyTracks> {};

TEST_P(ManyAudioTracks, FirstEightAreKeptAndTheRestNamedInOneWarning) {
    ARV_REQUIRE_TOOL("lsdvd");
    const TManyTracks c = GetParam();
    const std::string rate = std::to_string(c.sample_rate);
    std::vector<std::string> maps{"-map", "0:v"};
    for (int t = 0; t < c.tracks; ++t)
        maps.insert(maps.end(), {"-map", "1:a"});
    const fs::path input = test::MediaFixture(
        "ac3_tracks_" + std::to_string(c.tracks) + "_" + rate + ".mkv",
        test::Args({{"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2"},
                    {"-f", "lavfi", "-i", "sine=f=440:sample_rate=" + rate + ":d=2"},
                    maps,
                    test::FastH264(),
                    {"-c:a", "ac3", "-b:a", "96k"}}));
    test::TempDir out;
    const auto r = test::Run(Limited(input, out.path()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string named = "#0.9";
    for (int t = 10; t <= c.tracks; ++t)
        named += ", #0." + std::to_string(t);
    const std::string warning =
        "[warning] A DVD title holds 8 audio and 32 subtitle streams: "
        "input streams " +
        named + " left out";
    const size_t first = r.output.find(warning);
    EXPECT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("left out", first + warning.size()), std::string::npos) << r.output;
    const fs::path root = out / input.stem().string();
    EXPECT_EQ(LsdvdAudioStreams(root), 8);
    EXPECT_NEAR(LsdvdSeconds(root), 2.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P(HostileInput, ManyAudioTracks,
                         ::testing::Values(TManyTracks{9, 44100}, TManyTracks{20, 44100},
                                           TManyTracks{12, 48000}),
                         [](const auto& info) {
                             return std::to_string(info.param.tracks) + "_tracks_at_" +
                                    std::to_string(info.param.sample_rate);
                         });

}  // namespace
}  // namespace arv
