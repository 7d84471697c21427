// Files as recorders and interrupted downloads leave them, through the
// command-line converter: a TV recording whose programme changes midway (new
// stream ids, as a recorder writes them), a download cut in half, a Matroska
// header followed by noise, a DVD title set whose VOB is cut short, and a
// video track without pictures beside its sound. lsdvd and ffprobe judge the
// discs; a run that fails leaves an earlier disc of the name as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conversion/decoders/dvd_fixtures.h"
#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/recording_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::PacketTimes;
using test::Recording;
using test::RecordingPart;
using test::TProgramme;

constexpr double kSync = 0.020;

test::CommandResult Convert(const fs::path& input, const fs::path& out, bool one_decoder = false) {
    return test::RunConverter(ARV_CONVERT, input, out, one_decoder);
}

// ---------------------------------------------------------------------------
// A recording whose programme changes

struct TChangeCase {
    const char* name;
    std::vector<TProgramme> before;
    std::vector<TProgramme> after;
    // What the log says of the streams of the programme after the change
    // (patterns of whole lines).
    std::vector<std::string> said;
    // Events whose beep the disc carries (all flash).
    size_t beeps;
    // How far apart a beep and its flash may be.
    double sync = kSync;
    // The clock of the programme after the change (a recorder keeps it going
    // on, 3 seconds).
    double after_clock = 3;
};

void PrintTo(const TChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgrammeChange : public ::testing::TestWithParam<TChangeCase> {};

// The title covers the whole recording: the pictures go on in the new
// programme's streams, and so does the sound where it can, each beep on its
// flash; what cannot go on is named with the time it is left out from.
TEST_P(ProgrammeChange, TheTitleGoesOnInTheNewStreams) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffprobe");
    const TChangeCase& c = GetParam();
    const std::string n = c.name;
    test::TempDir dir;
    const fs::path recording =
        Recording(dir / "in", "Recording.ts",
                  {RecordingPart(n + "_before.ts", 0, 0, c.before),
                   RecordingPart(n + "_after.ts", 3, c.after_clock, c.after)});
    test::ConvertBothWays(
        ARV_CONVERT, recording, dir.path(), [&](const fs::path& root, const std::string& output) {
            test::ExpectLogged(output, c.said);
            // Sized for the whole recording, not for its first programme.
            EXPECT_EQ(output.find("Estimated Duration of the video was inaccurate"),
                      std::string::npos)
                << output;
            EXPECT_NEAR(test::LsdvdTitleSeconds(root), 5.95, 0.1) << output;
            const fs::path vob = root / "VIDEO_TS" / "VTS_01_1.VOB";
            const std::vector<double> pictures = PacketTimes(vob, "v");
            ASSERT_FALSE(pictures.empty());
            EXPECT_NEAR(*std::max_element(pictures.begin(), pictures.end()) - pictures.front(), 5.9,
                        0.1);
            // The sound goes on without going back (no second programme's sound
            // over the first's).
            const std::vector<double> sound = PacketTimes(vob, "a");
            EXPECT_TRUE(std::adjacent_find(sound.begin(), sound.end(), std::greater_equal<>()) ==
                        sound.end());
            test::ExpectEvents(test::JudgeFlashesAndBeeps(vob), test::RecordingEvents(6), c.beeps,
                               c.sync);
        });
}

const TProgramme kFirst{100, 0x100, 0x200, "mp2"};

// The log when both streams of the new programme continue the old ones.
const std::vector<std::string> kBothContinue = {R"(stream #0\.2 continues stream #0\.0)",
                                                R"(stream #0\.3 continues stream #0\.1)"};

// The new programme starts a few hundredths before the old one ends.
std::string LeftOut(const std::string& stream, const std::string& reason) {
    return R"(\[warning\] Stream #0\.)" + stream +
           R"(\) starts at 00:00:0[23]\.[0-9]{3} and is left out from there: )" + reason;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ProgrammeChange,
    ::testing::Values(
        // Another service with its own PMT and stream ids.
        TChangeCase{"OtherIds", {kFirst}, {{200, 0x300, 0x400, "mp2"}}, kBothContinue, 8},
        // The same service with new stream ids.
        TChangeCase{"SameServiceNewPids", {kFirst}, {{100, 0x300, 0x400, "mp2"}}, kBothContinue, 8},
        // A new programme on a clock of its own: one that starts again goes
        // on where the old one stops; one far ahead closes the gap as any
        // discontinuity does.
        TChangeCase{
            "ClockStartsAgain", {kFirst}, {{200, 0x300, 0x400, "mp2"}}, kBothContinue, 8, kSync, 0},
        TChangeCase{"ClockFarAhead",
                    {kFirst},
                    {{200, 0x300, 0x400, "mp2"}},
                    {R"(stream #0\.2 continues stream #0\.0)",
                     R"(stream #0\.3 continues stream #0\.1)", "Discontinuity #1"},
                    8,
                    kSync,
                    3600},
        // AC3 sound goes to the disc as it is, and so does the AC3 sound after
        // it, from where the first ends.
        TChangeCase{"CopiedSoundGoesOn",
                    {{100, 0x100, 0x200, "ac3"}},
                    {{200, 0x300, 0x400, "ac3"}},
                    kBothContinue,
                    8},
        // AC3 sound goes to the disc as it is: MPEG sound after it cannot go
        // on in that stream as it is, and goes on encoded to AC3.
        TChangeCase{"SoundThatCannotBeCopiedOn",
                    {{100, 0x100, 0x200, "ac3"}},
                    {{200, 0x300, 0x400, "mp2"}},
                    {R"(stream #0\.2 continues stream #0\.0)",
                     R"(Stream #0\.3 continues output stream #1, which carries ac3 as it came: )"
                     R"(encoded to ac3 from 00:00:0[23]\.[0-9]{3} on)"},
                    8},
        // A second service that starts midway beside the first one is no
        // change: the title stays with the first, and says what it left out.
        // (The muxer numbers the second service's PMT and streams on.) The
        // first service's second part starts a few hundredths before its
        // first part ends, a joint the frame-rate sync keeps within a frame.
        TChangeCase{"ServiceAddedBeside",
                    {kFirst},
                    {kFirst, {200, 0x101, 0x202, "mp2", false}},
                    {LeftOut(R"(2 \(video)", R"(stream #0\.0 goes on beside it)"),
                     LeftOut(R"(3 \(audio)", R"(stream #0\.1 goes on beside it)")},
                    8,
                    0.045}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files that end early

double LoggedReach(const std::string& output, double* stated) {
    std::smatch m;
    static const std::regex line(
        "ends early: it was read to ([0-9.]+) s of the ([0-9.]+) s it states");
    if (!std::regex_search(output, m, line))
        return -1;
    *stated = std::stod(m[2]);
    return std::stod(m[1]);
}

struct TCutCase {
    const char* name;
    // Makes the whole input in folder and then cuts it; both give its path.
    std::function<fs::path(const fs::path& folder)> whole;
    std::function<void(const fs::path& input)> cut;
    double stated;
    double title;  // seconds; 0: the run fails
};

void PrintTo(const TCutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutFile : public ::testing::TestWithParam<TCutCase> {};

// The log says plainly that the file ends early and how far it was read; a
// title under a second from a file that states many seconds is a failure,
// and the disc made earlier from the whole file stays as it was.
TEST_P(CutFile, SaysWhereItEndsAndMakesNoDiscOfCrumbs) {
    ARV_REQUIRE_TOOL("lsdvd");
    const TCutCase& c = GetParam();
    test::TempDir dir;
    const fs::path input = c.whole(dir / "in");
    const fs::path out = dir / "out";
    const auto earlier = Convert(input, out);
    ASSERT_EQ(earlier.exit_code, 0) << earlier.output;
    const auto before = test::FolderSnapshot(out);
    c.cut(input);

    const auto r = Convert(input, out);
    double stated = 0;
    const double reach = LoggedReach(r.output, &stated);
    EXPECT_NEAR(stated, c.stated, 0.1) << r.output;
    if (c.title > 0) {
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const double title = test::LsdvdTitleSeconds(out / input.stem().string());
        EXPECT_NEAR(title, c.title, 0.5) << r.output;
        EXPECT_NEAR(reach, title, 0.1) << r.output;
    } else {
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_GE(reach, 0) << r.output;
        EXPECT_LT(reach, 1.0) << r.output;
        EXPECT_NE(r.output.find("[error] The title lasts"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("too little of them can be read to make a disc"), std::string::npos)
            << r.output;
        EXPECT_TRUE(test::FolderSnapshot(out) == before) << "the earlier disc changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, CutFile,
    ::testing::Values(
        // An interrupted download: the first half of its bytes.
        TCutCase{"HalfDownloadedMp4",
                 [](const fs::path& folder) {
                     fs::create_directories(folder);
                     fs::copy_file(test::TwentySecondClip("mp4"), folder / "Download.mp4");
                     return folder / "Download.mp4";
                 },
                 [](const fs::path& input) {
                     const std::string bytes = test::ReadFile(input);
                     test::WriteFile(input, bytes.substr(0, bytes.size() / 2));
                 },
                 20.0, 10.0},
        // The header and first pictures of a Matroska file, then noise.
        TCutCase{"MatroskaHeaderThenNoise",
                 [](const fs::path& folder) {
                     fs::create_directories(folder);
                     fs::copy_file(test::TwentySecondClip("mkv"), folder / "Film.mkv");
                     return folder / "Film.mkv";
                 },
                 [](const fs::path& input) { test::NoiseAfter(input, 12000); }, 20.0, 0},
        // A DVD title set whose VOB is cut to 100 KB.
        TCutCase{"TitleSetWithItsVobCut",
                 [](const fs::path& folder) {
                     fs::create_directories(folder);
                     fs::copy(test::DvdauthorOneTitleFolder(10), folder,
                              fs::copy_options::recursive);
                     return folder / "VIDEO_TS" / "VTS_01_0.IFO";
                 },
                 [](const fs::path& input) {
                     fs::resize_file(input.parent_path() / "VTS_01_1.VOB", 100 * 1024);
                 },
                 10.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole file says nothing of an early end.
TEST(WholeFile, SaysNothingOfAnEarlyEnd) {
    test::TempDir dir;
    const auto r = Convert(test::TwentySecondClip("mkv"), dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("ends early"), std::string::npos) << r.output;
}

// A video track without a single picture beside six seconds of sound: the
// run is refused, and says that the pictures are missing, not the sound.
TEST(NoPictures, TheRefusalSaysThePicturesAreMissing) {
    const fs::path input = test::MediaFixture(
        "pictureless.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000:d=6", "-map", "0:v", "-map", "1:a", "-vf",
                            "select=0", "-c:v", "mpeg4", "-c:a", "aac"});
    test::TempDir dir;
    const auto r = Convert(input, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("[error] The input file contains no image, only sound"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("no image and no sound"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "pictureless"));
}

}  // namespace
}  // namespace arv
