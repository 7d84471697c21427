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
#include <functional>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "conversion/av_converter.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "conversion/source_files.h"
#include "core/format.h"
#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/ffmpeg/speaker_tones.h"
#include "tests/conversion/recording_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::Recording;
using test::RecordingEvents;
using test::RecordingPart;
using test::TPartEdit;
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
// every event (from events_from seconds on) where they belong.
void ExpectTitle(const fs::path& root, const std::string& output, double seconds, size_t beeps = 0,
                 double events_from = 0) {
    std::vector<double> events = RecordingEvents(seconds);
    std::erase_if(events, [&](double e) { return e < events_from; });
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

// A recording whose sound goes on six seconds after its last picture, its
// times jumping 3 s ahead (the samples of those seconds missing) a second
// after that picture: the title, as long as its pictures, keeps its beeps on
// its flashes, and the log says where the sound's times jumped, as it says
// every jump of a stream's times.
TEST(SoundAfterThePictures, AJumpOfItsTimesIsSaid) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const test::Pattern p{
        .seconds = 6, .sound_after = 6, .sound_step_at = 7, .sound_step = 3, .audio = {{0, "ac3"}}};
    const fs::path clip = test::PatternClip("sound_jumps_after_pictures.ts", p);
    const test::Judged source = test::JudgeFlashesAndBeeps(clip);
    test::TempDir dir;
    test::ConvertBothWays(
        ARV_CONVERT, clip, dir.path(), [&](const fs::path& root, const std::string& output) {
            test::ExpectLogged(output, {R"(The times of stream #1 of ".*sound_jumps_after_)"
                                        R"(pictures\.ts" jump ahead by 00:00:03\.0[0-9]{2} at )"
                                        R"(00:00:0[67]\.[0-9]{3})"});
            EXPECT_NEAR(test::LsdvdTitleSeconds(root), 6, 0.15) << output;
            test::ExpectSoundWhereTheSourceHasIt(
                source, test::JudgeFlashesAndBeeps(root / "VIDEO_TS" / "VTS_01_1.VOB"), kSync);
        });
}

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
// Streams that move at different moments, wherever in the file

// A recording of parts one after another, each edited so (its times moved
// so that its clock goes on from the part before: a recorder's clock runs on).
fs::path Joined(const fs::path& folder, const std::vector<std::pair<fs::path, TPartEdit>>& parts) {
    std::vector<fs::path> edited;
    for (const auto& [part, edit] : parts) {
        TPartEdit moved = edit;
        if (!edited.empty())
            moved.shift = test::ContinuingShift(edited.back(), part);
        edited.push_back(test::EditedPart(part, folder / "parts", moved));
    }
    return Recording(folder, "Recording.ts", edited);
}

// The programme's PMT at a new version, its streams renamed.
TPartEdit Moved(int version, std::vector<std::pair<int, int>> pids = {}, int pmt_pid = 0x100) {
    return {.pmt_pid = pmt_pid, .version = version, .pids = std::move(pids)};
}

// A recording and what its disc must show.
struct TMoveCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> recording;
    double seconds;
    std::vector<std::string> said;  // what the log says of the moves
    std::vector<std::string> options = {};
    int chapters = 1;  // on the disc, with those options
    // The pattern's events before this second lie too near the end of a
    // short first part to be drawn.
    double events_from = 0;
};

void PrintTo(const TMoveCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamsMove : public ::testing::TestWithParam<TMoveCase> {};

// Whenever and wherever in the file the programme moves its picture or its
// sound to a new PID, apart or together: the length sized for is the
// recording's across every move, as are the chapters of a grid, and the
// title shows every flash and beep in one picture and one sound track.
TEST_P(StreamsMove, TheRecordingIsMeasuredAndFollowedAcrossTheMoves) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const TMoveCase& c = GetParam();
    test::TempDir dir;
    const fs::path recording = c.recording(dir / "in");
    test::ConvertBothWays(
        ARV_CONVERT, recording, dir.path(),
        [&](const fs::path& root, const std::string& output) {
            test::ExpectLogged(output, c.said);
            EXPECT_NEAR(ExpectedSeconds(output), c.seconds, 0.15) << output;
            // Whatever the log says the recording lasts, it is the whole of it.
            static const std::regex lasts(R"(the recording lasts 00:00:([0-9.]+))");
            for (auto m = std::sregex_iterator(output.begin(), output.end(), lasts);
                 m != std::sregex_iterator(); ++m)
                EXPECT_NEAR(std::stod((*m)[1]), c.seconds, 0.15) << output;
            // The first streams are the file's first: what comes later is no
            // stream of its own.
            for (const char* wrong :
                 {"Duration of", R"(Discarding video stream #[1-9])", "Cannot get # of channels",
                  "left out from there", "ends early", "Estimated Duration"})
                EXPECT_FALSE(std::regex_search(output, std::regex(wrong))) << wrong << "\n"
                                                                           << output;
            ExpectTitle(root, output, c.seconds, 0, c.events_from);
            const test::CommandResult l = test::Run({"lsdvd", root.string()});
            EXPECT_NE(l.output.find("Chapters: " + Format("%.2d", {c.chapters})), std::string::npos)
                << l.output;
        },
        c.options);
}

// The moves the log names: of the picture (stream #0.n continues #0.0) and
// of the sound (of #0.1), each at its moment.
std::string MovedAt(const std::string& at, int stream, int from) {
    return R"(The programme moves its streams to new PIDs at 00:00:)" + at +
           R"(\.[0-9]{3}: stream #0\.)" + std::to_string(stream) + R"( continues stream #0\.)" +
           std::to_string(from);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, StreamsMove,
    ::testing::Values(
        TMoveCase{"PictureAloneAtSix",
                  [](const fs::path& in) {
                      return Joined(
                          in,
                          {{RecordingPart("picture_alone_0.ts", 0, 0, {TProgramme{}}, 6), {}},
                           {RecordingPart("picture_alone_1.ts", 6, 6, {{.first_pid = 0x300}}, 6),
                            Moved(1, {{0x301, 0x201}})}});
                  },
                  12,
                  {MovedAt("0[56]", 2, 0)},
                  {"--chapters", "3"},
                  4},
        TMoveCase{"PictureAtFourSoundAtEight",
                  [](const fs::path& in) {
                      return Joined(
                          in,
                          {{RecordingPart("picture_first_0.ts", 0, 0, {TProgramme{}}, 4), {}},
                           {RecordingPart("picture_first_1.ts", 4, 4, {{.first_pid = 0x300}}, 4),
                            Moved(1, {{0x301, 0x201}})},
                           {RecordingPart("picture_first_2.ts", 8, 8, {{.first_pid = 0x300}}, 4),
                            Moved(2)}});
                  },
                  12,
                  {MovedAt("0[34]", 2, 0), MovedAt("0[78]", 3, 1)},
                  {"--chapters", "3"},
                  4},
        TMoveCase{"SoundAtFourPictureAtEight",
                  [](const fs::path& in) {
                      return Joined(
                          in, {{RecordingPart("sound_first_0.ts", 0, 0, {TProgramme{}}, 4), {}},
                               {RecordingPart("sound_first_1.ts", 4, 4, {{.first_pid = 0x300}}, 4),
                                Moved(1, {{0x300, 0x200}})},
                               {RecordingPart("sound_first_2.ts", 8, 8, {{.first_pid = 0x300}}, 4),
                                Moved(2)}});
                  },
                  12,
                  {MovedAt("0[34]", 2, 1), MovedAt("0[78]", 3, 0)}},
        // Moved about half a second in (twelve pictures, twenty frames of
        // sound): the first PIDs played only a moment.
        TMoveCase{"AtHalfASecond",
                  [](const fs::path& in) {
                      return Joined(
                          in, {{RecordingPart("half_second_0.ts", 0, 0, {TProgramme{}}, 0.48), {}},
                               {RecordingPart("half_second_1.ts", 0.48, 0.48,
                                              {{.first_pid = 0x300}}, 11.52),
                                Moved(1)}});
                  },
                  12,
                  {MovedAt("00", 2, 0), MovedAt("00", 3, 1)},
                  {},
                  1,
                  1},
        // Of two programmes, the pictured one moves; the other stays.
        TMoveCase{"PicturedProgrammeOfTwo",
                  [](const fs::path& in) {
                      const std::vector<TProgramme> both = {
                          {.service = 100, .events = false, .tone = 440, .size = "160x120"},
                          {.service = 200}};
                      return Joined(in, {{RecordingPart("two_moving_0.ts", 0, 0, both, 6), {}},
                                         {RecordingPart("two_moving_1.ts", 6, 6, both, 6),
                                          Moved(1, {{0x202, 0x302}, {0x203, 0x303}}, 0x101)}});
                  },
                  12,
                  {MovedAt("0[56]", 4, 2), MovedAt("0[56]", 5, 3)}},
        // Moved so early that the library finds none of the first streams at
        // the file's end (broadcasts fill their multiplex to a rate).
        TMoveCase{"FarBeforeTheEnd",
                  [](const fs::path& in) {
                      constexpr int kRate = 24'000'000;
                      return Joined(
                          in, {{RecordingPart("far_0.ts", 0, 0, {TProgramme{}}, 4, kRate), {}},
                               {RecordingPart("far_1.ts", 4, 4, {{.first_pid = 0x300}}, 6, kRate),
                                Moved(1)}});
                  },
                  10,
                  {MovedAt("0[34]", 2, 0), MovedAt("0[34]", 3, 1)},
                  {"--chapters", "3"},
                  3},
        // Moved in the last bytes of the file, where the first streams still
        // play before.
        TMoveCase{
            "InTheLastBytes",
            [](const fs::path& in) {
                constexpr int kRate = 8'000'000;
                return Joined(
                    in,
                    {{RecordingPart("last_bytes_0.ts", 0, 0, {TProgramme{}}, 12, kRate), {}},
                     {RecordingPart("last_bytes_1.ts", 12, 12, {{.first_pid = 0x300}}, 2, kRate),
                      Moved(1)}});
            },
            14,
            {MovedAt("1[12]", 2, 0), MovedAt("1[12]", 3, 1)},
            {"--chapters", "3"},
            5}),
    [](const auto& info) { return std::string(info.param.name); });

// Picture and sound trade their PIDs with a new version of the PMT: the title
// goes on in each as far as the file does.
TEST(StreamsMoveOntoEachOther, PictureAndSoundTradingPidsGoOn) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    test::TempDir dir;
    const fs::path recording =
        Joined(dir / "in", {{RecordingPart("trading_0.ts", 0, 0, {TProgramme{}}, 6), {}},
                            {RecordingPart("trading_1.ts", 6, 6, {{.first_pid = 0x201}}, 6),
                             Moved(1, {{0x202, 0x200}})}});
    test::ConvertBothWays(ARV_CONVERT, recording, dir.path(),
                          [&](const fs::path& root, const std::string& output) {
                              EXPECT_EQ(output.find("ends early"), std::string::npos) << output;
                              EXPECT_NEAR(ExpectedSeconds(output), 12.0, 0.15) << output;
                              ExpectTitle(root, output, 12);
                          });
}

// ---------------------------------------------------------------------------
// Tracks in another order

struct TLanguageCase {
    const char* name;
    TProgramme after;  // the programme after the change
    TPartEdit edit;    // of its part
};

void PrintTo(const TLanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguagesInAnotherOrder : public ::testing::TestWithParam<TLanguageCase> {};

// German (440 Hz) and English (880 Hz) sound whose programme goes on with
// them listed the other way round: each disc track keeps its language, and
// the log pairs them so.
TEST_P(LanguagesInAnotherOrder, EachTrackKeepsItsLanguage) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const TLanguageCase& c = GetParam();
    const std::string n = c.name;
    const std::vector<test::TTrack> german_english = {{"deu", 440}, {"eng", 880}};
    test::TempDir dir;
    const fs::path recording = Joined(
        dir / "in",
        {{RecordingPart(n + "_0.ts", 0, 0, {{.events = false, .tracks = german_english}}, 6), {}},
         {RecordingPart(n + "_1.ts", 6, 6, {c.after}, 6), c.edit}});
    test::ConvertBothWays(
        ARV_CONVERT, recording, dir.path(), [&](const fs::path& root, const std::string& output) {
            // Streams #0.4 and #0.5 list English and German.
            test::ExpectLogged(output, {R"(stream #0\.4 continues stream #0\.2)",
                                        R"(stream #0\.5 continues stream #0\.1)"});
            EXPECT_NEAR(test::LsdvdTitleSeconds(root), 12, 0.15) << output;
            const test::CommandResult l = test::Run({"lsdvd", "-a", root.string()});
            EXPECT_TRUE(std::regex_search(l.output,
                                          std::regex(R"(Language: de - Deutsch.*Stream id: 0x80)")))
                << l.output;
            EXPECT_TRUE(std::regex_search(l.output,
                                          std::regex(R"(Language: en - English.*Stream id: 0x81)")))
                << l.output;
            const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
            for (const double t : {3.0, 9.0}) {
                SCOPED_TRACE(t);
                EXPECT_GT(test::ToneLevel(vob, 0x80, t, 440), 1000) << output;
                EXPECT_LT(test::ToneLevel(vob, 0x80, t, 880), test::kQuietTone) << output;
                EXPECT_GT(test::ToneLevel(vob, 0x81, t, 880), 1000) << output;
                EXPECT_LT(test::ToneLevel(vob, 0x81, t, 440), test::kQuietTone) << output;
            }
        });
}

const std::vector<test::TTrack> kEnglishGerman = {{"eng", 880}, {"deu", 440}};

INSTANTIATE_TEST_SUITE_P(
    Recordings, LanguagesInAnotherOrder,
    ::testing::Values(TLanguageCase{"StreamsMoved",
                                    {.first_pid = 0x300, .events = false, .tracks = kEnglishGerman},
                                    Moved(1)},
                      TLanguageCase{"ProgrammeChanges",
                                    {.service = 200,
                                     .pmt_pid = 0x300,
                                     .first_pid = 0x400,
                                     .events = false,
                                     .tracks = kEnglishGerman},
                                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every picture across a change

struct TPicturesCase {
    const char* name;
    // The programmes of the parts of four seconds, and how each part's
    // streams are renamed and its PMT's version set.
    std::vector<TProgramme> parts;
    std::vector<TPartEdit> edits;
};

void PrintTo(const TPicturesCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryPicture : public ::testing::TestWithParam<TPicturesCase> {};

// A counter in every picture, its clock going on from part to part: the
// title shows each picture once, in order, across the move, the change or the
// splice, with and without pictures that the decoder reorders.
TEST_P(EveryPicture, IsShownOnceAcrossTheChange) {
    ARV_REQUIRE_TOOL("ffprobe");
    const TPicturesCase& c = GetParam();
    const std::string n = c.name;
    constexpr double kPart = 4;
    test::TempDir dir;
    std::vector<std::pair<fs::path, TPartEdit>> parts;
    for (size_t i = 0; i < c.parts.size(); ++i) {
        const double from = kPart * static_cast<double>(i);
        parts.emplace_back(
            RecordingPart(n + "_" + std::to_string(i) + ".ts", from, from, {c.parts[i]}, kPart),
            c.edits[i]);
    }
    const fs::path recording = Joined(dir / "in", parts);
    const auto pictures = static_cast<int>(kPart * 25) * static_cast<int>(c.parts.size());
    std::vector<int> expected(static_cast<size_t>(pictures));
    std::iota(expected.begin(), expected.end(), 0);
    test::ConvertBothWays(
        ARV_CONVERT, recording, dir.path(), [&](const fs::path& root, const std::string& output) {
            EXPECT_EQ(test::PictureNumbers(root / "VIDEO_TS" / "VTS_01_1.VOB"), expected) << output;
        });
}

TProgramme Counted(int first_pid = 0x200, bool b_pictures = true) {
    return {.service = first_pid < 0x400 ? 100 : 200,
            .pmt_pid = first_pid < 0x400 ? 0x100 : 0x300,
            .first_pid = first_pid,
            .events = false,
            .counter = true,
            .b_pictures = b_pictures};
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, EveryPicture,
    ::testing::Values(
        TPicturesCase{"Moved", {Counted(), Counted(0x300)}, {{}, {.version = 1}}},
        TPicturesCase{"MovedWithoutReorderedPictures",
                      {Counted(0x200, false), Counted(0x300, false)},
                      {{}, {.version = 1}}},
        TPicturesCase{
            "MovedTwice",
            {Counted(), Counted(0x300), Counted(0x300)},
            {{}, {.version = 1}, {.version = 2, .pids = {{0x300, 0x380}, {0x301, 0x381}}}}},
        TPicturesCase{"ProgrammeChanges", {Counted(), Counted(0x400)}, {{}, {.pmt_pid = 0x300}}},
        TPicturesCase{"SplicedOnTheSamePids", {Counted(), Counted()}, {{}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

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
