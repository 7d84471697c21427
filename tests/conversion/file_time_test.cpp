// Time at the start and the end of a file: a clip cut between key frames, a
// last picture shown for long, a clip whose times start at hours, a subtitle
// file moved earlier and a song with a cover picture, each converted and
// judged on the disc by lsdvd and ffprobe against what ffmpeg reads in the
// source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/av_converter.h"
#include "conversion/source_files.h"
#include "subtitles/subtitle_file.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// The command-line converter, with spans of decoders or with one decoder.
test::CommandResult ConvertFile(const fs::path& input, const fs::path& out, bool one_decoder) {
    return test::RunConverter(ARV_CONVERT, input, out, one_decoder);
}

// Times of the white flashes in the file's pictures, from its first picture.
std::vector<double> Flashes(const fs::path& file) {
    auto p = test::Run({"ffprobe", "-v", "error", "-f", "lavfi", "-i",
                        "movie=" + file.string() + ",signalstats", "-show_entries",
                        "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    std::vector<double> flashes;
    std::istringstream in(p.output);
    bool first = true, above = false;
    double start = 0;
    for (std::string line; std::getline(in, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const double time = std::stod(line.substr(0, comma));
        const double luma = std::stod(line.substr(comma + 1));
        if (first)
            start = time;
        first = false;
        if (luma > 100 && !above)
            flashes.push_back(time - start);
        above = luma > 100;
    }
    return flashes;
}

// White flashes at uneven times over six seconds of black, with sound; the
// encoder's B pictures and a key frame every gop pictures.
fs::path FlashClip(int gop) {
    const std::string g = std::to_string(gop);
    return test::MediaFixture(
        "flashes_gop" + g + ".mp4",
        test::Args({{"-f", "lavfi", "-i",
                     "color=c=black:s=320x240:r=25:d=6,drawbox=c=white:t=fill:enable='between(t,"
                     "1.24,1.27)+between(t,2.84,2.87)+between(t,3.56,3.59)+between(t,4.72,4.75)'"},
                    {"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=6"},
                    {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", g,
                     "-keyint_min", g, "-sc_threshold", "0", "-c:a", "aac"}}));
}

struct TCutCase {
    int gop;
    bool one_decoder;
};

class CutClip : public ::testing::TestWithParam<TCutCase> {};

// Cut with "-ss 2.3 -c copy": an edit list starts the file between key
// frames. The title starts at the cut, as players show the file, and lasts
// as long.
TEST_P(CutClip, StartsAtTheCutAndLastsAsTheFile) {
    ARV_REQUIRE_TOOL("lsdvd");
    const TCutCase c = GetParam();
    const fs::path source = FlashClip(c.gop);
    const fs::path cut = test::MediaFixture("cut_gop" + std::to_string(c.gop) + ".mp4",
                                            {"-ss", "2.3", "-i", source.string(), "-c", "copy"});
    const std::vector<double> expected = Flashes(cut);
    ASSERT_EQ(expected.size(), 3u);

    test::TempDir out;
    const auto r = ConvertFile(cut, out.path(), c.one_decoder);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path root = out / cut.stem().string();
    EXPECT_NEAR(test::LsdvdTitleSeconds(root), test::ProbedDuration(cut), 0.045) << r.output;
    const std::vector<double> flashes = Flashes(root / "VIDEO_TS" / "VTS_01_1.VOB");
    ASSERT_EQ(flashes.size(), expected.size()) << r.output;
    for (size_t i = 0; i < flashes.size(); ++i)
        EXPECT_NEAR(flashes[i], expected[i], 0.020) << "flash " << i;
}

INSTANTIATE_TEST_SUITE_P(KeyFrames, CutClip,
                         ::testing::Values(TCutCase{250, false}, TCutCase{250, true},
                                           TCutCase{25, false}, TCutCase{25, true}),
                         [](const auto& info) {
                             return "Gop" + std::to_string(info.param.gop) +
                                    (info.param.one_decoder ? "OneDecoder" : "Spans");
                         });

struct TLastPictureCase {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    double seconds;
};

class LastPicture : public ::testing::TestWithParam<TLastPictureCase> {};

// The last picture is shown for its own time, as long as each before it.
TEST_P(LastPicture, IsShownForItsOwnTime) {
    ARV_REQUIRE_TOOL("lsdvd");
    const TLastPictureCase& c = GetParam();
    const fs::path clip = test::MediaFixture(c.file, c.args);
    ASSERT_NEAR(test::ProbedDuration(clip), c.seconds, 0.01);
    for (const bool one_decoder : {false, true}) {
        test::TempDir out;
        const auto r = ConvertFile(clip, out.path(), one_decoder);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NEAR(test::LsdvdTitleSeconds(out / clip.stem().string()), c.seconds, 0.045)
            << (one_decoder ? "one decoder" : "spans") << "\n"
            << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LastPicture,
    ::testing::Values(
        TLastPictureCase{
            "EightPicturesAtOnePerSecond", "eight_at_1fps.mp4",
            test::Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=1:d=8"}, test::FastH264()}),
            8.0},
        TLastPictureCase{"HugePicturesAtFivePerSecond",
                         "huge_at_5fps.mkv",
                         {"-f", "lavfi", "-i", "color=c=gray:s=8000x8000:r=5:d=1", "-c:v", "mjpeg",
                          "-q:v", "20", "-pix_fmt", "yuvj420p"},
                         1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes of the video a VOB carries.
int64_t VideoBytes(const fs::path& vob) {
    auto p = test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "packet=size", "-of", "csv=p=0", vob.string()});
    int64_t bytes = 0;
    std::istringstream in(p.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            bytes += std::stoll(line);
    return bytes;
}

// A four-second clip whose times start at ten hours, as remuxes that keep a
// recording's times make it: a title of four seconds at the rate of the same
// clip starting at 0, not one sized for ten hours.
class LateStart : public ::testing::TestWithParam<const char*> {};

TEST_P(LateStart, LastsFromItsFirstTimeToItsLast) {
    ARV_REQUIRE_TOOL("lsdvd");
    const std::string extension = GetParam();
    const fs::path zero =
        test::MediaFixture("from_zero." + extension,
                           test::Args({{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=4"},
                                       {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=4"},
                                       test::FastH264(),
                                       {"-c:a", "aac"}}));
    const fs::path late =
        test::MediaFixture("from_ten_hours." + extension,
                           {"-i", zero.string(), "-c", "copy", "-output_ts_offset", "36000"});
    test::TempDir out;
    int64_t bytes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const fs::path& clip = i == 0 ? zero : late;
        const auto r = ConvertFile(clip, out.path(), false);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find("pictures will show blocks"), std::string::npos) << r.output;
        const fs::path root = out / clip.stem().string();
        EXPECT_NEAR(test::LsdvdTitleSeconds(root), 4.0, 0.1) << r.output;
        bytes[i] = VideoBytes(root / "VIDEO_TS" / "VTS_01_1.VOB");
    }
    ASSERT_GT(bytes[0], 0);
    EXPECT_NEAR(static_cast<double>(bytes[1]) / static_cast<double>(bytes[0]), 1.0, 0.05)
        << bytes[1] << " bytes of video against " << bytes[0];
}

INSTANTIATE_TEST_SUITE_P(Containers, LateStart, ::testing::Values("mkv", "mp4", "ts"),
                         [](const auto& info) { return std::string(info.param); });

// A song of twenty seconds with a cover picture: a title as long as the song,
// its picture held still.
class CoverSong : public ::testing::TestWithParam<const char*> {};

TEST_P(CoverSong, IsATitleAsLongAsTheSong) {
    ARV_REQUIRE_TOOL("lsdvd");
    const std::string extension = GetParam();
    const fs::path cover = test::MediaFixture(
        "cover.png", {"-f", "lavfi", "-i", "testsrc2=s=300x300:d=1", "-frames:v", "1"});
    const std::vector<std::string> audio =
        extension == "mp3" ? std::vector<std::string>{"-c:a", "libmp3lame", "-b:a", "64k"}
                           : std::vector<std::string>{"-c:a", "aac", "-b:a", "64k"};
    const fs::path song =
        test::MediaFixture("cover_song." + extension,
                           test::Args({{"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=20",
                                        "-i", cover.string(), "-map", "0", "-map", "1"},
                                       audio,
                                       {"-c:v", "png", "-disposition:v", "attached_pic"}}));
    test::TempDir out;
    const auto r = ConvertFile(song, out.path(), false);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path root = out / song.stem().string();
    EXPECT_NEAR(test::LsdvdTitleSeconds(root), test::ProbedDuration(song), 0.1) << r.output;
    // The sound is all there.
    const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
    auto sound = test::Run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            "packet=pts_time", "-of", "csv=p=0", vob.string()});
    std::vector<double> times;
    std::istringstream in(sound.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            times.push_back(std::stod(line));
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.back() - times.front(), 20.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Formats, CoverSong, ::testing::Values("mp3", "m4a"),
                         [](const auto& info) { return std::string(info.param); });

// A subtitle file moved 3.6 s earlier (and one moved 36 s): the subtitles
// move, the film keeps its six seconds; cues moved before its start are left
// out.
TEST(SubtitleDelay, MovesTheSubtitlesAlone) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::LoadFFmpegForTest();
    const fs::path clip = test::MediaFixture(
        "six_seconds.mp4", test::Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6"},
                                       {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=6"},
                                       test::FastH264(),
                                       {"-c:a", "aac"}}));
    for (const int64_t delay : {int64_t{-3'600'000}, int64_t{-36'000'000}}) {
        SCOPED_TRACE(delay);
        test::TempDir dir;
        const fs::path srt = dir / "six_seconds.srt";
        test::WriteFile(srt,
                        "1\n00:00:01,000 --> 00:00:02,000\nGone\n\n"
                        "2\n00:00:05,000 --> 00:00:06,000\nFirst\n\n"
                        "3\n00:00:08,000 --> 00:00:09,000\nSecond\n\n"
                        "4\n00:00:40,000 --> 00:00:41,000\nLate\n\n");
        const fs::path root = dir / "disc";
        fs::create_directories(root / "VIDEO_TS");
        fs::create_directories(root / "AUDIO_TS");
        AvConverter conv;
        conv.SetOutputFolder(root / "VIDEO_TS");
        conv.IfoParameters().LoopPlayback = false;
        conv.IfoParameters().MenusPresent = false;
        conv.Options().thread_count = 2;
        Tav_titleset& title = conv.AddTitleset("Title 1");
        const std::vector<fs::path> files{clip, srt};
        ASSERT_TRUE(AddSourceFiles(title, files, 0));
        ASSERT_EQ(title.SubtitleFiles().size(), 1u);
        title.SubtitleFiles()[0]->SetStreamDelay(0, delay);
        conv.Start();
        conv.WaitForEnd();
        ASSERT_TRUE(conv.Succeeded());
        EXPECT_NEAR(test::LsdvdTitleSeconds(root), 6.0, 0.045);
        const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
        auto first = test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                "packet=pts_time", "-read_intervals", "%+#1", "-of", "csv=p=0",
                                vob.string()});
        auto units = test::Run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                                "packet=pts_time", "-of", "csv=p=0", vob.string()});
        std::vector<double> shown;
        std::istringstream in(units.output);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                shown.push_back(std::stod(line) - std::stod(first.output));
        // The cues left within the film, where the delay puts them.
        std::vector<double> expected;
        for (const double cue : {1.0, 5.0, 8.0, 40.0}) {
            const double at = cue + static_cast<double>(delay) / 1e6;
            if (at >= 0 && at < 6.0)
                expected.push_back(at);
        }
        ASSERT_EQ(shown.size(), expected.size()) << units.output;
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shown[i], expected[i], 0.045) << "cue " << i;
    }
}

}  // namespace
}  // namespace arv
