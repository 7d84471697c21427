// Picture and sound of sources whose streams start apart, of a source joined
// from pieces and of several files made one title stay together on the disc.
// Each source shows a white flash with a beep at irregular times; the
// command-line converter makes the disc, and ffprobe finds the flashes (from
// the luma) and the beeps (from the audio level) in the VOB again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::Judged;
using test::Listed;
using test::Pattern;

constexpr double kTolerance = 0.020;

using test::PatternClip;

// A test's name from the file it makes: its dots become underscores.
std::string FileTestName(std::string name) {
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

Judged Judge(const fs::path& vob) {
    return test::JudgeFlashesAndBeeps(vob);
}

// Each event the picture carries is a flash and each the sound carries a beep
// on every audio stream, all within the tolerance of where the title puts them
// (title seconds, the disc's picture starting at 0); a beep lies on the flash
// of its event; nothing else flashes or beeps.
void ExpectTogether(const Judged& j, const std::vector<double>& flashes,
                    const std::vector<double>& beeps, size_t audio_streams) {
    ASSERT_EQ(j.beeps.size(), audio_streams);
    ASSERT_EQ(j.flashes.size(), flashes.size()) << Listed(j.flashes);
    // The title may start up to a frame before its earliest stream, all its
    // streams together.
    const double shift = j.flashes[0] - j.first_picture - flashes[0];
    EXPECT_GE(shift, -kTolerance) << Listed(j.flashes);
    EXPECT_LE(shift, 0.040 + kTolerance) << Listed(j.flashes);
    for (size_t i = 0; i < flashes.size(); ++i)
        EXPECT_NEAR(j.flashes[i] - j.first_picture - shift, flashes[i], kTolerance)
            << "flash " << i << ": " << Listed(j.flashes);
    for (size_t a = 0; a < audio_streams; ++a) {
        const std::vector<double>& heard = j.beeps[a];
        ASSERT_EQ(heard.size(), beeps.size()) << "audio " << a << ": " << Listed(heard);
        for (size_t i = 0; i < beeps.size(); ++i) {
            EXPECT_NEAR(heard[i] - j.first_picture - shift, beeps[i], kTolerance)
                << "audio " << a << ", beep " << i << ": " << Listed(heard);
            const auto flash =
                std::min_element(j.flashes.begin(), j.flashes.end(), [&](double x, double y) {
                    return std::abs(x - heard[i]) < std::abs(y - heard[i]);
                });
            if (flash != j.flashes.end() &&
                std::abs(*flash - j.first_picture - shift - beeps[i]) < kTolerance) {
                EXPECT_NEAR(heard[i], *flash, kTolerance) << "audio " << a << ", beep " << i;
            }
        }
    }
}

// Every event is seen once in the picture and once in the sound, and each
// beep lies on its flash.
void ExpectBeepsOnFlashes(const Judged& j, size_t events) {
    ASSERT_EQ(j.flashes.size(), events) << Listed(j.flashes);
    ASSERT_EQ(j.beeps.size(), 1u);
    ASSERT_EQ(j.beeps[0].size(), events) << Listed(j.beeps[0]);
    for (size_t i = 0; i < events; ++i)
        EXPECT_NEAR(j.beeps[0][i], j.flashes[i], kTolerance) << "event " << i;
}

class StreamStartSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ARV_REQUIRE_TOOL("ffmpeg");
        ARV_REQUIRE_TOOL("ffprobe");
    }

    // The files made one title by the command-line converter (with the
    // options given); its VOB.
    fs::path Convert(const std::vector<fs::path>& files,
                     const std::vector<std::string>& options = {}) {
        return test::ConvertedVob(ARV_CONVERT, files, options, dir_ / "out", log_);
    }

    test::TempDir dir_;
    std::string log_;
};

// Where a source's events fall in the title, from the start of its earliest
// stream: the flashes of the picture and the beeps of the sound.
struct TitleEvents {
    std::vector<double> flashes, beeps;
};

TitleEvents InTitle(const Pattern& p) {
    const double picture = p.shift + p.picture_start;
    double sound = 1e9;
    for (const auto& a : p.audio)
        sound = std::min(sound, a.start);
    const double start = std::min(picture, sound);
    TitleEvents t;
    for (double e : p.Events()) {
        if (e >= picture)
            t.flashes.push_back(e - start);
        if (e >= sound)
            t.beeps.push_back(e - start);
    }
    return t;
}

struct ApartCase {
    const char* name;
    Pattern pattern;
};

class StreamsStartingApart : public StreamStartSync,
                             public ::testing::WithParamInterface<ApartCase> {};

TEST_P(StreamsStartingApart, KeepFlashAndBeepTogether) {
    const ApartCase& c = GetParam();
    const fs::path clip = PatternClip(c.name, c.pattern);
    const Judged j = Judge(Convert({clip}));
    const TitleEvents expected = InTitle(c.pattern);
    ExpectTogether(j, expected.flashes, expected.beeps, c.pattern.audio.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StreamsStartingApart,
    ::testing::Values(
        // The sound starts two seconds after the picture: it keeps its delay.
        ApartCase{"late_sound.mkv", Pattern{.audio = {{1.979, "aac"}}}},
        // The picture starts half a second after the sound: one delay, its own.
        ApartCase{"late_picture.mkv", Pattern{.picture_start = 0.541, .audio = {{0, "aac"}}}},
        // A few tens of milliseconds apart, four ways, as phones record.
        ApartCase{
            "tens_of_ms.mp4",
            Pattern{.shift = 0.046, .audio = {{0.025, "aac"}, {0.019, "ac3"}, {0, "libmp3lame"}}}}),
    [](const auto& info) { return FileTestName(info.param.name); });

// Sources at rates a disc does not have: halved (50 fps on PAL, 60 fps on
// NTSC), nudged (30 fps on NTSC) or shown with repeated fields (20 fps on
// NTSC), every picture kept is shown at its own time, so each flash lies on
// its beep all the way through. (A flash of 60 fps lands on the NTSC frame
// nearest it, up to half a frame either way.)
struct RateCase {
    const char* name;
    Pattern pattern;
    const char* standard;  // the log line that says how the disc is made
};

class FrameRates : public StreamStartSync, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRates, KeepEachPictureAtItsTime) {
    const RateCase& c = GetParam();
    const fs::path clip = PatternClip(c.name, c.pattern);
    const TitleEvents expected = InTitle(c.pattern);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const Judged j = Judge(Convert({clip}, {"--threads", threads}));
        EXPECT_NE(log_.find(c.standard), std::string::npos) << log_;
        ExpectBeepsOnFlashes(j, expected.flashes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FrameRates,
    ::testing::Values(
        RateCase{"fifty.mp4",
                 Pattern{.seconds = 12, .rate = 50, .every = 6.2, .audio = {{0, "aac"}}},
                 "PAL 25 FPS output format set automatically"},
        RateCase{"sixty.mp4",
                 Pattern{.seconds = 12, .rate = 60, .every = 6.2, .audio = {{0, "aac"}}},
                 "NTSC 29.97 FPS output format set automatically"},
        // A picture is dropped every 33 s: the drift turns at half a frame.
        RateCase{"thirty.mp4",
                 Pattern{.seconds = 40, .rate = 30, .every = 6.2, .audio = {{0, "aac"}}},
                 "NTSC 29.97 FPS output format set automatically"},
        // Three fields for nearly every picture, at the source's own rate.
        RateCase{"twenty.mp4",
                 Pattern{.seconds = 40, .rate = 20, .every = 6.2, .audio = {{0, "aac"}}},
                 "Pulldown : 20.000 -> 29.97 Fps"}),
    [](const auto& info) { return FileTestName(info.param.name); });

// Slow sources are shown each picture twice, and the title lasts as long as
// its source: 15 fps on NTSC, 12.5 fps on PAL (half its rate).
struct SlowCase {
    const char* name;
    Pattern pattern;
    const char* standard;
};

class SlowSources : public StreamStartSync, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowSources, LastAsLongAsTheirSource) {
    const SlowCase& c = GetParam();
    const fs::path clip = PatternClip(c.name, c.pattern);
    const fs::path vob = Convert({clip});
    EXPECT_NE(log_.find(c.standard), std::string::npos) << log_;
    // Within two frames of what the source states (its picture may start a
    // little after its sound).
    EXPECT_NEAR(test::LsdvdTitleSeconds(vob.parent_path().parent_path()),
                test::ProbedDuration(clip), 0.085);
    const TitleEvents expected = InTitle(c.pattern);
    ExpectTogether(Judge(vob), expected.flashes, expected.beeps, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SlowSources,
    ::testing::Values(
        SlowCase{"fifteen.mp4", Pattern{.seconds = 3, .rate = 15, .audio = {{0, "aac"}}},
                 "NTSC 29.97 FPS output format set automatically"},
        SlowCase{"fifteen_long.mp4",
                 Pattern{.seconds = 20, .rate = 15, .every = 6.2, .audio = {{0, "aac"}}},
                 "NTSC 29.97 FPS output format set automatically"},
        SlowCase{"twelve_and_a_half.mkv",
                 Pattern{.seconds = 6, .rate = 12.5, .audio = {{0, "aac"}}},
                 "PAL 25 FPS output format set automatically"}),
    [](const auto& info) { return FileTestName(info.param.name); });

TEST_F(StreamStartSync, LateSoundIsLoggedAsItsDelay) {
    const Pattern p{.audio = {{1.979, "aac"}}};
    Convert({PatternClip("late_sound.mkv", p)});
    EXPECT_TRUE(std::regex_search(log_, std::regex("Stream #1 Sync. delay : 19[5-7][0-9]\\.")))
        << log_;
}

// Pictures that repeat the one before are left out of the stream: Theora
// writes them as empty packets, which the demuxer leaves out, and a decimated
// H.264 stream (as screen recorders make it) never codes them. A mostly still
// picture then comes with gaps of many frames between the times of its
// pictures. Each picture keeps its time, in an Ogg file and in Matroska, with
// one decoder or in spans of decoders.
class RepeatedPictures : public StreamStartSync, public ::testing::WithParamInterface<const char*> {
  protected:
    static const Pattern& Source() {
        static const Pattern p{.seconds = 22, .every = 6.2, .audio = {{0, "libvorbis"}}};
        return p;
    }

    static fs::path Clip(const std::string& name) {
        const fs::path source = PatternClip("still_source.mkv", Source());
        const fs::path ogg = test::MediaFixture(
            "theora.ogg",
            {"-i", source.string(), "-c:v", "libtheora", "-q:v", "6", "-c:a", "copy"});
        if (name == "theora.ogg")
            return ogg;
        if (name == "theora.mkv")
            return test::MediaFixture(name, {"-i", ogg.string(), "-c", "copy"});
        // Every fifth picture and those that change are kept; key frames every
        // ten coded pictures, so spans of decoders start after gaps.
        return test::MediaFixture(
            name, test::Args({{"-i", source.string(), "-vf",
                               "select='not(mod(n\\,5))+gt(scene\\,0.01)'", "-fps_mode:v", "vfr"},
                              test::FastH264(),
                              {"-g", "10", "-c:a", "copy"}}));
    }
};

TEST_P(RepeatedPictures, AreShownUntilTheNextPicture) {
    const fs::path clip = Clip(GetParam());
    // The source's gaps: far fewer picture packets than frames.
    const auto packets =
        test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-count_packets",
                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", clip.string()});
    ASSERT_LT(std::stoi(packets.output), 22 * 25 / 2) << packets.output;
    const TitleEvents expected = InTitle(Source());
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        ExpectTogether(Judge(Convert({clip}, {"--threads", threads})), expected.flashes,
                       expected.beeps, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RepeatedPictures,
                         ::testing::Values("theora.ogg", "theora.mkv", "decimated.mkv"),
                         [](const auto& info) { return FileTestName(info.param); });

// A picture stream whose first five packets carry no time of their own (the
// muxer of a remux made some up), its sound starting 0.2 s before it, at
// -0.2 s: the pictures take their times from those after them, on PAL and
// NTSC discs alike, with one decoder or in spans of decoders.
class FirstPicturesWithoutTimes : public StreamStartSync,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstPicturesWithoutTimes, TakeTheirTimesFromThePicturesAfter) {
    const Pattern p{.picture_start = 0.2, .audio = {{0, "aac"}}};
    const fs::path clip = test::MediaFixture(
        "first_five_untimed.mkv",
        {"-i", PatternClip("late_picture_source.mkv", p).string(), "-map", "0", "-c", "copy",
         "-bsf:v", "setts=pts='if(lt(N,5),NOPTS,PTS)':dts='if(lt(N,5),NOPTS,DTS)'",
         "-output_ts_offset", "-0.2", "-avoid_negative_ts", "disabled"});
    const TitleEvents expected = InTitle(p);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        ExpectTogether(Judge(Convert({clip}, {GetParam(), "--threads", threads})), expected.flashes,
                       expected.beeps, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, FirstPicturesWithoutTimes, ::testing::Values("--pal", "--ntsc"),
                         [](const auto& info) { return std::string(info.param).substr(2); });

// Pieces of four seconds whose picture starts 21 ms after their sound, and
// whose sound goes on 30 ms after their last picture.
std::vector<fs::path> Pieces(const Pattern& p) {
    std::vector<fs::path> pieces;
    for (int i = 0; i < 3; ++i)
        pieces.push_back(PatternClip("piece" + std::to_string(i) + ".mp4", p));
    return pieces;
}

const Pattern kPiece{.seconds = 4, .shift = 0.021, .sound_after = 0.03, .audio = {{0, "aac"}}};

// The events of three pieces one after another, from the title's start.
std::vector<double> ThreePieces() {
    std::vector<double> expected;
    for (int i = 0; i < 3; ++i)
        for (double e : InTitle(kPiece).flashes)
            expected.push_back(e + 4.0 * i);
    return expected;
}

// Sound on the picture at every event, and the flashes where the pieces put
// them (seconds): each joint may move the title by up to per_joint, all
// streams together.
void ExpectPiecesTogether(const Judged& j, const std::vector<double>& expected, double per_joint) {
    ASSERT_EQ(j.flashes.size(), expected.size()) << Listed(j.flashes);
    const size_t per_piece = expected.size() / 3;
    for (size_t i = 0; i < j.flashes.size(); ++i)
        EXPECT_NEAR(j.flashes[i] - j.flashes[0], expected[i] - expected[0],
                    0.040 + kTolerance + per_joint * static_cast<double>(i / per_piece))
            << "flash " << i << ": " << Listed(j.flashes);
    ASSERT_EQ(j.beeps.size(), 1u);
    ASSERT_EQ(j.beeps[0].size(), j.flashes.size()) << Listed(j.beeps[0]);
    for (size_t i = 0; i < j.flashes.size(); ++i)
        EXPECT_NEAR(j.beeps[0][i], j.flashes[i], kTolerance) << "event " << i;
}

TEST_F(StreamStartSync, PiecesJoinedByCopyStayTogetherAtEachJoint) {
    const fs::path joined = test::JoinedClip("joined.mp4", Pieces(kPiece));
    // ffmpeg itself reads the joined file in sync.
    const Judged source = Judge(joined);
    ASSERT_EQ(source.beeps.size(), 1u);
    ASSERT_EQ(source.beeps[0].size(), source.flashes.size());
    for (size_t i = 0; i < source.flashes.size(); ++i)
        ASSERT_NEAR(source.beeps[0][i], source.flashes[i], kTolerance);
    // The disc's pictures lie on its frames: the joints within a frame of the
    // source's.
    ExpectPiecesTogether(Judge(Convert({joined})), source.flashes, 0.0);
}

// Many pieces joined with -c copy, their picture starting 21 or 61 ms after
// their sound (as cut from recordings): each joint moves the sound with the
// pictures, so nothing adds up, on PAL and NTSC discs.
struct JointCase {
    double picture_late;
    const char* standard;
};

class ManyJoints : public StreamStartSync, public ::testing::WithParamInterface<JointCase> {};

TEST_P(ManyJoints, KeepSoundOnThePictureAtEveryJoint) {
    const JointCase& c = GetParam();
    const Pattern piece{.seconds = 6.2, .shift = c.picture_late, .audio = {{0, "aac"}}};
    const fs::path one =
        PatternClip("joint_piece_" + std::to_string(c.picture_late) + ".mp4", piece);
    constexpr int kPieces = 12;
    const fs::path joined = test::JoinedClip("joined.mp4", std::vector<fs::path>(kPieces, one));
    ExpectBeepsOnFlashes(Judge(Convert({joined}, {c.standard})), piece.Events().size() * kPieces);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ManyJoints,
                         ::testing::Values(JointCase{0.021, "--pal"}, JointCase{0.061, "--pal"},
                                           JointCase{0.021, "--ntsc"}, JointCase{0.061, "--ntsc"}),
                         [](const auto& info) {
                             return std::string(info.param.standard).substr(2) + "_" +
                                    std::to_string(static_cast<int>(
                                        std::lround(info.param.picture_late * 1000))) +
                                    "ms";
                         });

TEST_F(StreamStartSync, FilesMadeOneTitleStayTogetherInEachFile) {
    ExpectPiecesTogether(Judge(Convert(Pieces(kPiece))), ThreePieces(), 0.045);
}

}  // namespace
}  // namespace arv
