// Recordings as recorders and broadcasts leave them, through the command-line
// converter: a multiplex of several programmes, a picture whose shape changes
// with the programme or on the same streams, a clock that jumps back or far
// ahead, sound whose codec changes with each programme, and a recording still
// being written. lsdvd, ffprobe and the disc's decoded pictures judge the
// discs; flashes and beeps say whether picture and sound stay together.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "conversion/av_converter.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "conversion/source_files.h"
#include "core/format.h"
#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/recording_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::Recording;
using test::RecordingEvents;
using test::RecordingPart;
using test::TProgramme;

constexpr double kSync = 0.020;

// The duration the run sized the title's bit rate for, as its log says.
double ExpectedSeconds(const std::string& output) {
    std::smatch m;
    static const std::regex line(R"(Generated duration [0-9.]+ sec\., expected ([0-9.]+) sec\.)");
    if (!std::regex_search(output, m, line)) {
        ADD_FAILURE() << output;
        return -1;
    }
    return std::stod(m[1]);
}

// The disc's title: its length, one audio stream, and the flash and beep of
// every event where they belong.
void ExpectTitle(const fs::path& root, const std::string& output, double seconds,
                 size_t beeps = 0) {
    const std::vector<double> events = RecordingEvents(seconds);
    EXPECT_NEAR(test::LsdvdTitleSeconds(root), seconds, 0.15) << output;
    const test::CommandResult l = test::Run({"lsdvd", root.string()});
    EXPECT_NE(l.output.find("Audio streams: 01"), std::string::npos) << l.output;
    test::ExpectEvents(test::JudgeFlashesAndBeeps(root / "VIDEO_TS" / "VTS_01_1.VOB"), events,
                       beeps > 0 ? beeps : events.size(), kSync);
}

// ---------------------------------------------------------------------------
// Several programmes from the start

// A multiplex of two programmes, an SD one with a steady tone and an HD one
// with the flashes and beeps: the title shows the larger picture with its own
// programme's sound alone, and the log says what it left out of the other.
TEST(SeveralProgrammes, ThePicturesOwnProgrammeGivesTheSound) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const fs::path multiplex =
        RecordingPart("two_programmes.ts", 0, 0,
                      {{.service = 100,
                        .pmt_pid = 0x100,
                        .first_pid = 0x200,
                        .events = false,
                        .tone = 440,
                        .video = "mpeg2video",
                        .size = "720x576",
                        .aspect = "4:3"},
                       {.service = 200, .pmt_pid = 0x300, .first_pid = 0x400, .size = "1280x720"}},
                      6);
    test::TempDir dir;
    test::ConvertBothWays(
        ARV_CONVERT, multiplex, dir.path(), [&](const fs::path& root, const std::string& output) {
            test::ExpectLogged(
                output,
                {R"(\[warning\] Discarding video stream #0 - I already have one video stream)",
                 R"(\[warning\] Discarding audio stream #1 - it belongs to programme 100, )"
                 R"(not to the programme 200 of the video stream)"});
            ExpectTitle(root, output, 6);
        });
}

// ---------------------------------------------------------------------------
// A picture whose shape changes

struct TShapeCase {
    const char* name;
    TProgramme before, after;
    bool wide;  // the title's frame, chosen from the first part
    // What the log says of the second part's pictures.
    std::string said;
};

void PrintTo(const TShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class ShapeChange : public ::testing::TestWithParam<TShapeCase> {};

// Each part keeps its shape: a white square stays square on the disc's
// picture, in the frame's pads where the part is narrower or wider than the
// title; the log says from when.
TEST_P(ShapeChange, EachPartKeepsItsShape) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const TShapeCase& c = GetParam();
    const std::string n = c.name;
    test::TempDir dir;
    const fs::path recording = Recording(dir / "in", "Recording.ts",
                                         {RecordingPart(n + "_before.ts", 0, 0, {c.before}),
                                          RecordingPart(n + "_after.ts", 3, 3, {c.after})});
    test::ConvertBothWays(ARV_CONVERT, recording, dir.path(),
                          [&](const fs::path& root, const std::string& output) {
                              test::ExpectLogged(output, {c.said});
                              const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
                              // Between the flashes of each part.
                              EXPECT_NEAR(test::SquareShape(vob, 1.8, c.wide), 1.0, 0.05) << output;
                              EXPECT_NEAR(test::SquareShape(vob, 4.5, c.wide), 1.0, 0.05) << output;
                              ExpectTitle(root, output, 6);
                          });
}

TProgramme Shaped(const std::string& video, const std::string& size, const std::string& aspect,
                  int first_pid = 0x200) {
    return TProgramme{.service = first_pid == 0x200 ? 100 : 200,
                      .pmt_pid = first_pid == 0x200 ? 0x100 : 0x300,
                      .first_pid = first_pid,
                      .video = video,
                      .size = size,
                      .aspect = aspect,
                      .square = true};
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ShapeChange,
    ::testing::Values(
        // A new programme of another shape: pillarboxed in a 16:9 title,
        // letterboxed in a 4:3 one.
        TShapeCase{"NewProgrammeNarrower", Shaped("libx264", "640x360", ""),
                   Shaped("libx264", "480x360", "", 0x400), true,
                   R"(Stream #0\.2 is shown at 1\.33:1 from 00:00:0[23]\.[0-9]{3}: Padded source )"
                   R"(image : Left 88, Top 0, Right 88, Bottom 0)"},
        TShapeCase{"NewProgrammeWider", Shaped("libx264", "480x360", ""),
                   Shaped("libx264", "640x360", "", 0x400), false,
                   R"(Stream #0\.2 is shown at 1\.78:1 from 00:00:0[23]\.[0-9]{3}: Padded source )"
                   R"(image : Left 0, Top 72, Right 0, Bottom 72)"},
        // An SD channel that switches between 16:9 and 4:3 on the same streams.
        TShapeCase{"SameStreamsNarrower", Shaped("mpeg2video", "720x576", "16:9"),
                   Shaped("mpeg2video", "720x576", "4:3"), true,
                   R"(Stream #0\.0 is shown at 1\.33:1 from 00:00:0[23]\.[0-9]{3}: Padded source )"
                   R"(image : Left 88, Top 0, Right 88, Bottom 0)"},
        TShapeCase{"SameStreamsWider", Shaped("mpeg2video", "720x576", "4:3"),
                   Shaped("mpeg2video", "720x576", "16:9"), false,
                   R"(Stream #0\.0 is shown at 1\.78:1 from 00:00:0[23]\.[0-9]{3}: Padded source )"
                   R"(image : Left 0, Top 72, Right 0, Bottom 72)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A clock that jumps

struct TClockCase {
    const char* name;
    double first_clock, second_clock;  // of the two 6-second pieces
    std::string said;
};

void PrintTo(const TClockCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockJump : public ::testing::TestWithParam<TClockCase> {};

// Two pieces of a recording on one programme whose clock jumps between them:
// the title is as long as both, sized for that length, with every flash and
// beep, and the log says where the clock jumped and nothing of an early end.
TEST_P(ClockJump, TheRecordingIsMeasuredAndFollowedAcrossIt) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const TClockCase& c = GetParam();
    const std::string n = c.name;
    test::TempDir dir;
    const fs::path recording =
        Recording(dir / "in", "Recording.ts",
                  {RecordingPart(n + "_first.ts", 0, c.first_clock, {TProgramme{}}, 6),
                   RecordingPart(n + "_second.ts", 6, c.second_clock, {TProgramme{}}, 6)});
    test::ConvertBothWays(ARV_CONVERT, recording, dir.path(),
                          [&](const fs::path& root, const std::string& output) {
                              test::ExpectLogged(output, {c.said});
                              EXPECT_NEAR(ExpectedSeconds(output), 12.0, 0.1) << output;
                              EXPECT_EQ(output.find("below 1 Mbit/s"), std::string::npos) << output;
                              EXPECT_EQ(output.find("ends early"), std::string::npos) << output;
                              ExpectTitle(root, output, 12);
                          });
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ClockJump,
    ::testing::Values(
        TClockCase{"TenHoursAhead", 0, 36006,
                   R"(The clock of ".*Recording\.ts" jumps ahead by 09:59:59\.9[0-9]{2} at )"
                   R"(00:00:0[56]\.[0-9]{3}: the recording goes on from there)"},
        TClockCase{"SixteenSecondsBack", 16, 6,
                   R"(The clock of ".*Recording\.ts" jumps back by 00:00:16\.0[0-9]{2} at )"
                   R"(00:00:0[56]\.[0-9]{3}: the recording goes on from there)"},
        // Back before the first time read: the times come round almost a day ahead.
        TClockCase{"HundredSecondsBack", 100, 6,
                   R"(The clock of ".*Recording\.ts" jumps back by 00:01:40\.0[0-9]{2} at )"
                   R"(00:00:0[56]\.[0-9]{3}: the recording goes on from there)"},
        // Ahead within a day's gap: closed as a discontinuity.
        TClockCase{"HundredSecondsAhead", 0, 106, R"(Discontinuity #1 in stream#0: 00:01:3)"},
        TClockCase{"HourAhead", 0, 3606, R"(Discontinuity #1 in stream#0: 00:59:5)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sound whose codec changes with each programme

// Four programmes one after another, their sound AC3, MPEG, AC3 and MPEG: the
// copied AC3 goes on encoded from the first change, and every beep is heard.
TEST(SoundAcrossChanges, TheTrackGoesOnWithWhicheverSoundFollows) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const std::vector<std::string> codecs = {"ac3", "mp2", "ac3", "mp2"};
    std::vector<fs::path> parts;
    for (size_t i = 0; i < codecs.size(); ++i) {
        const int k = static_cast<int>(i);
        parts.push_back(RecordingPart("sound_" + std::to_string(i) + "_" + codecs[i] + ".ts",
                                      3.0 * k, 3.0 * k,
                                      {{.service = 100 + k,
                                        .pmt_pid = 0x100 + 0x100 * k,
                                        .first_pid = 0x200 + 0x100 * k,
                                        .audio = codecs[i]}}));
    }
    test::TempDir dir;
    const fs::path recording = Recording(dir / "in", "Recording.ts", parts);
    test::ConvertBothWays(
        ARV_CONVERT, recording, dir.path(), [&](const fs::path& root, const std::string& output) {
            test::ExpectLogged(
                output,
                {R"(Stream #0\.3 continues output stream #1, which carries ac3 as it came: )"
                 R"(encoded to ac3 from 00:00:0[23]\.[0-9]{3} on)",
                 R"(stream #0\.5 continues stream #0\.3)",
                 R"(stream #0\.7 continues stream #0\.5)"});
            EXPECT_EQ(output.find("left out from there"), std::string::npos) << output;
            ExpectTitle(root, output, 12);
        });
}

// ---------------------------------------------------------------------------
// A programme whose streams move to new PIDs

// One programme whose PMT moves its picture and sound to new PIDs halfway, its
// pictures of one size before and after: the recording goes on across the move
// in one picture and one sound track, as long as both halves, with every flash
// and beep.
TEST(StreamsMovedToNewPids, TheRecordingGoesOnInOnePictureAndOneSoundTrack) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    test::TempDir dir;
    const fs::path recording = test::MovedStreamsRecording(dir / "in");
    // One programme with its first PIDs and its new ones.
    const test::CommandResult probe =
        test::Run({"ffprobe", "-v", "error", "-show_entries", "program=program_id:stream=id", "-of",
                   "compact", recording.string()});
    for (const char* id : {"program_id=100", "id=0x200", "id=0x201", "id=0x300", "id=0x301"})
        EXPECT_NE(probe.output.find(id), std::string::npos) << id << "\n" << probe.output;
    test::ConvertBothWays(
        ARV_CONVERT, recording, dir.path(), [&](const fs::path& root, const std::string& output) {
            test::ExpectLogged(
                output, {R"(The programme moves its streams to new PIDs at 00:00:0[56]\.[0-9]{3}: )"
                         R"(stream #0\.2 continues stream #0\.0)",
                         R"(The programme moves its streams to new PIDs at 00:00:0[56]\.[0-9]{3}: )"
                         R"(stream #0\.3 continues stream #0\.1)"});
            EXPECT_EQ(output.find("Discarding video stream"), std::string::npos) << output;
            EXPECT_EQ(output.find("left out from there"), std::string::npos) << output;
            EXPECT_NEAR(ExpectedSeconds(output), 12.0, 0.1) << output;
            ExpectTitle(root, output, 12);
        });
}

// ---------------------------------------------------------------------------
// A recording still being written

// The first half of a recording is there when the conversion begins, the rest
// comes while it runs: the title holds what was there, and the log says so.
TEST(StillBeingWritten, TheLogSaysTheTitleEndsWhereTheFileDidAtTheStart) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::LoadFFmpegForTest();
    test::TempDir dir;
    const fs::path whole = Recording(dir / "whole", "Growing.ts",
                                     {RecordingPart("growing_first.ts", 0, 0, {TProgramme{}}, 6),
                                      RecordingPart("growing_second.ts", 6, 6, {TProgramme{}}, 6)});
    const std::string bytes = test::ReadFile(whole);
    // A whole number of transport packets, as a recorder writes them.
    const size_t half = bytes.size() / 2 / 188 * 188;
    const fs::path input = dir / "Growing.ts";
    test::WriteFile(input, bytes.substr(0, half));

    const fs::path root = dir / "disc";
    fs::create_directories(root / "VIDEO_TS");
    std::vector<std::string> log;
    AvConverter converter;
    converter.SetOnLog([&log](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log.push_back(SafeFormat(fmt, args));
    });
    converter.SetOutputFolder(root / "VIDEO_TS");
    converter.IfoParameters().MenusPresent = false;
    converter.Options().thread_count = 2;
    Tav_titleset& title = converter.AddTitleset("Growing");
    ASSERT_TRUE(AddSourceFiles(title, std::vector<fs::path>{input}));
    // The recorder writes on once the title is set up.
    converter.OnVideoFormat = [&](AvConverter&, int, int, int, int, int) {
        std::ofstream(input, std::ios::binary | std::ios::app) << bytes.substr(half);
    };
    converter.Start();
    converter.WaitForEnd();
    std::string all;
    for (const std::string& line : log)
        all += line + "\n";
    ASSERT_TRUE(converter.Succeeded()) << all;
    EXPECT_TRUE(
        std::regex_search(all, std::regex(R"(The file ".*Growing\.ts" is still being )"
                                          R"(written: it was read to [56]\.[0-9]{2} s, )"
                                          R"(as far as it went when the conversion began)")))
        << all;
    EXPECT_NEAR(test::LsdvdTitleSeconds(root), 6.0, 0.5) << all;
}

}  // namespace
}  // namespace arv
