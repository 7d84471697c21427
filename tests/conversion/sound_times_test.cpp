// Sound that keeps to its times: through the joints of pieces of varied length
// joined with -c copy (AAC, AC3, Opus and Vorbis, at rates that fit the disc's
// frames and at rates that do not), through a hole or a step back in its
// times, in every codec, through a hole of half a minute or more while the
// picture goes on, through a still screen's hole in the pictures while the
// sound goes on, and through a step of the sound's times alone in a
// transport stream. The command-line converter makes the disc; each beep
// found in it lies as far from its flash as in the source, and the log says
// where the sound was moved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "conversion/dvd/mpeg2_packs.h"
#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::Judged;
using test::Pattern;

// Each beep within this (seconds) of where the source has it against its flash.
constexpr double kTolerance = 0.020;
// The same where the pictures fit the disc's frames and the sound keeps their
// lateness: what is left is the judge's step of 5 ms in the sound, in the
// source and on the disc.
constexpr double kFitTolerance = 0.010;

class SoundTimes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ARV_REQUIRE_TOOL("ffmpeg");
        ARV_REQUIRE_TOOL("ffprobe");
    }

    Judged Converted(const fs::path& clip, const std::vector<std::string>& options) {
        return test::JudgeFlashesAndBeeps(
            test::ConvertedVob(ARV_CONVERT, {clip}, options, dir_ / "out", log_));
    }
    // A PAL disc made in spans, or with one decoder.
    static std::vector<std::string> PalOptions(bool one_decoder) {
        std::vector<std::string> options{"--pal"};
        if (one_decoder)
            options.push_back("--one-encoder");
        return options;
    }
    // The disc's folder of a clip Converted made.
    fs::path Disc(const fs::path& clip) const { return dir_ / "out" / clip.stem(); }

    // The amounts (ms) of the log's lines "Audio sync at ... ms: <amount> ms <what>".
    std::vector<double> SyncAmounts(const std::string& what) const {
        std::vector<double> amounts;
        const std::regex line("Audio sync at [0-9.]+ ms: (a gap of )?([0-9.]+) ms " + what);
        for (std::sregex_iterator it(log_.begin(), log_.end(), line), end; it != end; ++it)
            amounts.push_back(std::stod((*it)[2]));
        return amounts;
    }

    test::TempDir dir_;
    std::string log_;
};

// Pieces of unlike length, as clips cut from recordings are, each in sync on
// its own with its picture 21 ms after its sound, joined with -c copy: their
// one joint shows what goes wrong at joints.
constexpr double kPieceSeconds[] = {3.13, 4.71};

struct JointCase {
    const char* codec;  // ffmpeg's encoder
    double rate;
    const char* extension;
    const char* standard;
    double tolerance;
};

// A test's name for an encoder: the codec ("libopus" is "opus").
std::string CodecName(const std::string& encoder) {
    return encoder.rfind("lib", 0) == 0 ? encoder.substr(3) : encoder;
}

std::string CaseName(const JointCase& c) {
    return CodecName(c.codec) + "_" + c.extension + "_" + std::to_string(static_cast<int>(c.rate)) +
           "fps_" + std::string(c.standard).substr(2);
}

// The pieces in Ogg carry Theora pictures, as Ogg files do.
fs::path JoinedPieces(const JointCase& c) {
    std::vector<fs::path> pieces;
    const std::string kind = std::string(c.codec) + "_" + std::to_string(static_cast<int>(c.rate));
    const bool ogg = std::string(c.extension) == "ogg";
    for (double seconds : kPieceSeconds) {
        const Pattern p{
            .seconds = seconds, .rate = c.rate, .shift = 0.021, .audio = {{0, c.codec}}};
        const std::string name = "piece_" + kind + "_" + std::to_string(seconds);
        const fs::path piece =
            test::PatternClip(name + "." + (ogg ? "mkv" : std::string(c.extension)), p);
        pieces.push_back(
            ogg ? test::MediaFixture(name + ".ogg", {"-i", piece.string(), "-c:v", "libtheora",
                                                     "-q:v", "6", "-c:a", "copy"})
                : piece);
    }
    return test::JoinedClip("joined_" + kind + "." + c.extension, pieces);
}

class Joints : public SoundTimes, public ::testing::WithParamInterface<JointCase> {};

// Pictures at a rate that fits the disc's frames keep one lateness through a
// piece, and the sound keeps it with them; at other rates the pictures are
// shown up to half a frame either side of their times and the sound keeps its
// own. A 30 fps source on PAL drops a picture in six, so some flashes of one
// picture go with them.
TEST_P(Joints, KeepTheSoundWhereTheSourceHasIt) {
    const JointCase& c = GetParam();
    const fs::path clip = JoinedPieces(c);
    const Judged source = test::JudgeFlashesAndBeeps(clip);
    const bool pictures_dropped = c.rate > 25 && std::string(c.standard) == "--pal";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const Judged disc = Converted(clip, {c.standard, "--threads", threads});
        test::ExpectSoundWhereTheSourceHasIt(source, disc, c.tolerance, pictures_dropped);
        EXPECT_NE(log_.find("Audio sync at"), std::string::npos) << log_;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, Joints,
    ::testing::Values(JointCase{"aac", 25, "mp4", "--pal", kFitTolerance},
                      JointCase{"aac", 25, "mp4", "--ntsc", kTolerance},
                      JointCase{"aac", 30, "mp4", "--pal", kTolerance},
                      JointCase{"aac", 30, "mp4", "--ntsc", kTolerance},
                      JointCase{"ac3", 25, "mp4", "--ntsc", kTolerance},
                      JointCase{"libopus", 25, "mkv", "--pal", kFitTolerance},
                      JointCase{"libopus", 25, "mkv", "--ntsc", kTolerance},
                      JointCase{"libvorbis", 25, "mkv", "--pal", kFitTolerance},
                      JointCase{"libvorbis", 25, "mkv", "--ntsc", kTolerance},
                      JointCase{"libvorbis", 25, "ogg", "--pal", kFitTolerance},
                      JointCase{"libvorbis", 25, "ogg", "--ntsc", kTolerance}),
    [](const auto& info) { return CaseName(info.param); });

// A 16-second source whose sound times skip 2 s at 9.7 s (a dropout: that
// sound is missing), or step back 0.5 s at 12.6 s (the half second before
// comes again with the same times). The hole becomes silence, the sound heard
// again is dropped, and every later beep stays on its flash, whatever the codec.
class SteppedTimes : public SoundTimes,
                     public ::testing::WithParamInterface<std::tuple<const char*, double>> {};

TEST_P(SteppedTimes, KeepEachFrameAtItsTime) {
    const auto [codec, step] = GetParam();
    const Pattern p{.seconds = 16,
                    .every = 6.2,
                    .sound_step_at = step > 0 ? 9.7 : 12.6,
                    .sound_step = step,
                    .audio = {{0, codec}}};
    const fs::path clip =
        test::PatternClip("stepped_" + std::string(codec) + "_" + std::to_string(step) + ".mkv", p);
    const Judged source = test::JudgeFlashesAndBeeps(clip);
    test::ExpectSoundWhereTheSourceHasIt(source, Converted(clip, {"--pal"}), kTolerance);
    // Said with its length: silence added (a copied stream keeps its gap), or
    // sound dropped.
    std::vector<double> said = step > 0 ? SyncAmounts("(added|is kept)") : SyncAmounts("dropped");
    ASSERT_FALSE(said.empty()) << log_;
    EXPECT_NEAR(said[0], std::abs(step) * 1000, 50) << log_;
}

INSTANTIATE_TEST_SUITE_P(Sources, SteppedTimes,
                         ::testing::Combine(::testing::Values("aac", "mp2", "libmp3lame",
                                                              "libvorbis", "ac3", "flac",
                                                              "pcm_s16le", "libopus"),
                                            ::testing::Values(2.0, -0.5)),
                         [](const auto& info) {
                             return CodecName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) > 0 ? "_hole" : "_step_back");
                         });

// A source whose sound stops for half a minute or more at 3 s while the
// picture goes on (its sound is missing there): the hole is silence where the
// pictures run on, said with its length, and every later beep stays on its
// flash; a hole in the sound alone is no discontinuity of the programme's
// clock. Copied AC3 keeps its hole.
struct LongHoleCase {
    const char* codec;
    double seconds;
};

class LongHoles : public SoundTimes, public ::testing::WithParamInterface<LongHoleCase> {};

TEST_P(LongHoles, AreSilenceWhileThePicturesGoOn) {
    ARV_REQUIRE_TOOL("lsdvd");
    const auto [codec, hole] = GetParam();
    // A few beeps before the hole and after it.
    const Pattern p{.seconds = hole + 8,
                    .every = 6.2,
                    .sound_step_at = 3,
                    .sound_step = hole,
                    .audio = {{0, codec}}};
    const fs::path clip = test::PatternClip(
        "long_hole_" + std::string(codec) + "_" + std::to_string(static_cast<int>(hole)) + ".mkv",
        p);
    const Judged source = test::JudgeFlashesAndBeeps(clip);
    test::ExpectSoundWhereTheSourceHasIt(source, Converted(clip, {"--pal"}), kTolerance);
    EXPECT_NEAR(test::LsdvdTitleSeconds(Disc(clip)), p.seconds, 0.15) << log_;
    const std::vector<double> said = SyncAmounts("(added|is kept)");
    ASSERT_FALSE(said.empty()) << log_;
    EXPECT_NEAR(said[0], hole * 1000, 50) << log_;
    EXPECT_EQ(log_.find("Discontinuity"), std::string::npos) << log_;
}

INSTANTIATE_TEST_SUITE_P(Sources, LongHoles,
                         ::testing::Values(LongHoleCase{"flac", 30}, LongHoleCase{"flac", 60},
                                           LongHoleCase{"aac", 60}, LongHoleCase{"ac3", 30}),
                         [](const auto& info) {
                             return CodecName(info.param.codec) + "_" +
                                    std::to_string(static_cast<int>(info.param.seconds)) + "s";
                         });

// A screen recording of a screen that stood still: no pictures for a while
// from 10 s on while the sound goes on, in Matroska and MP4. The last picture
// is held over the hole whatever its length, every later flash keeps its
// beep, the title is as long as the file, and a hole in the pictures alone is
// no discontinuity of the programme's clock.
struct PictureHoleCase {
    const char* extension;
    double seconds;
};

class PictureHoles : public SoundTimes, public ::testing::WithParamInterface<PictureHoleCase> {};

TEST_P(PictureHoles, HoldTheLastPictureWhileTheSoundGoesOn) {
    ARV_REQUIRE_TOOL("lsdvd");
    const auto [extension, hole] = GetParam();
    // Events again every 12.4 s: few enough for ffmpeg's expressions over a
    // minute and a half.
    const Pattern p{.seconds = hole + 20,
                    .every = 12.4,
                    .picture_hole_at = 10,
                    .picture_hole = hole,
                    .audio = {{0, "aac"}}};
    const fs::path clip = test::PatternClip(
        "picture_hole_" + std::to_string(static_cast<int>(hole)) + "." + extension, p);
    const Judged source = test::JudgeFlashesAndBeeps(clip);
    for (const bool one_decoder : {false, true}) {
        SCOPED_TRACE(one_decoder ? "one decoder" : "spans");
        test::ExpectSoundWhereTheSourceHasIt(source, Converted(clip, PalOptions(one_decoder)),
                                             kTolerance);
        EXPECT_NEAR(test::LsdvdTitleSeconds(Disc(clip)), p.seconds, 0.15) << log_;
        EXPECT_EQ(log_.find("Discontinuity"), std::string::npos) << log_;
        EXPECT_EQ(log_.find("not filled"), std::string::npos) << log_;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, PictureHoles,
                         ::testing::Values(PictureHoleCase{"mkv", 40}, PictureHoleCase{"mp4", 40},
                                           PictureHoleCase{"mkv", 10}, PictureHoleCase{"mp4", 70}),
                         [](const auto& info) {
                             return std::string(info.param.extension) + "_" +
                                    std::to_string(static_cast<int>(info.param.seconds)) + "s";
                         });

// The transport stream ts with the times of its first sound stream moved by
// `by` seconds (ahead, or back when negative) from `from` seconds after its
// first on, its samples where they were: only the PES headers of the sound
// say other times, as a recorder whose sound clock alone jumped writes them.
fs::path SoundTimesMoved(const fs::path& ts, const fs::path& out, double from, double by) {
    const test::CommandResult probe =
        test::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=id",
                   "-of", "csv=p=0", ts.string()});
    const int pid = std::stoi(probe.output, nullptr, 16);
    constexpr size_t kPacket = 188;
    constexpr int64_t kClock = 90'000;
    constexpr int64_t kWrap = int64_t{1} << 33;
    auto read = [](const uint8_t* f) {
        return (int64_t{f[0] >> 1 & 7} << 30) | (int64_t{f[1]} << 22) | (int64_t{f[2] >> 1} << 15) |
               (int64_t{f[3]} << 7) | int64_t{f[4] >> 1};
    };
    // Written again with the prefix it has ('0010' or '0011').
    auto write = [](uint8_t* f, int64_t t) {
        EncodeTimeStamp(f, static_cast<uint64_t>((t % kWrap + kWrap) % kWrap),
                        static_cast<uint8_t>(f[0] >> 4));
    };
    std::string bytes = test::ReadFile(ts);
    int64_t first = -1;
    int moved = 0;
    for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
        auto* p = reinterpret_cast<uint8_t*>(bytes.data() + at);
        if (p[0] != 0x47 || (p[1] & 0x40) == 0 || ((p[1] & 0x1f) << 8 | p[2]) != pid)
            continue;
        size_t h = 4;
        if ((p[3] & 0x20) != 0)
            h += 1u + p[4];
        // A PES header with its times: start code, stream id, length, flags.
        if (h + 19 > kPacket || p[h] != 0 || p[h + 1] != 0 || p[h + 2] != 1 ||
            (p[h + 7] & 0x80) == 0)
            continue;
        uint8_t* times = p + h + 9;
        const int64_t pts = read(times);
        if (first < 0)
            first = pts;
        if (pts - first < std::llround(from * kClock))
            continue;
        const int64_t step = std::llround(by * kClock);
        write(times, pts + step);
        if ((p[h + 7] & 0x40) != 0)
            write(times + 5, read(times + 5) + step);
        ++moved;
    }
    EXPECT_GT(moved, 0) << ts;
    test::WriteFile(out, bytes);
    return out;
}

// A 12-second transport stream whose sound times alone step at 6 s while its
// samples go on, and the picture's clock with them: a few seconds ahead, far
// ahead, or back. The step is a jump of the sound's own clock whatever its
// size: the title is as long as the file, no sound is kept silent or dropped,
// nothing is said to end early or to jump in the programme's clock, the log
// says the step with its size, and every beep stays on its flash, copied or
// encoded, in spans and with one decoder.
struct AloneStepCase {
    const char* codec;
    double step;  // seconds
};

class SoundTimesAloneJump : public SoundTimes,
                            public ::testing::WithParamInterface<AloneStepCase> {};

TEST_P(SoundTimesAloneJump, TheSoundStaysOnItsPictures) {
    ARV_REQUIRE_TOOL("lsdvd");
    const auto [codec, step] = GetParam();
    const Pattern p{.seconds = 12, .every = 6.2, .audio = {{0, codec}}};
    const fs::path plain = test::PatternClip("sound_alone_" + std::string(codec) + ".ts", p);
    const fs::path stepped = SoundTimesMoved(plain, dir_ / "Stepped.ts", 6, step);
    // The source's beeps at their own times: where the samples say.
    const Judged source = test::JudgeFlashesAndBeeps(plain);
    const std::regex said(
        "jump (ahead|back) by ([0-9]{2}):([0-9]{2}):([0-9.]+) at "
        "00:00:0[67]\\.[0-9]{3}");
    for (const bool one_decoder : {false, true}) {
        SCOPED_TRACE(one_decoder ? "one decoder" : "spans");
        test::ExpectSoundWhereTheSourceHasIt(source, Converted(stepped, PalOptions(one_decoder)),
                                             kTolerance);
        EXPECT_NEAR(test::LsdvdTitleSeconds(Disc(stepped)), 12, 0.15) << log_;
        EXPECT_EQ(log_.find("ends early"), std::string::npos) << log_;
        EXPECT_EQ(log_.find("Discontinuity"), std::string::npos) << log_;
        EXPECT_EQ(log_.find("Audio sync at"), std::string::npos) << log_;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log_, m, said)) << log_;
        EXPECT_EQ(m[1], step > 0 ? "ahead" : "back") << log_;
        const double by = std::stoi(m[2]) * 3600 + std::stoi(m[3]) * 60 + std::stod(m[4]);
        EXPECT_NEAR(by, std::abs(step), 0.05) << log_;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SoundTimesAloneJump,
                         ::testing::Values(AloneStepCase{"ac3", 100}, AloneStepCase{"aac", 100},
                                           AloneStepCase{"ac3", 2.1}, AloneStepCase{"aac", 3},
                                           AloneStepCase{"ac3", 3.9}, AloneStepCase{"aac", 2.1},
                                           AloneStepCase{"ac3", -0.5}, AloneStepCase{"aac", -2},
                                           AloneStepCase{"ac3", -5}, AloneStepCase{"aac", -5}),
                         [](const auto& info) {
                             const double step = info.param.step;
                             return std::string(info.param.codec) +
                                    (step > 0 ? "_ahead_" : "_back_") +
                                    std::to_string(std::lround(std::abs(step) * 1000)) + "ms";
                         });

}  // namespace
}  // namespace arv
