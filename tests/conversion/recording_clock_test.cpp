// A transport stream's clock followed and measured across its jumps, packet
// by packet and over made-up files: which jumps are followed, which stream
// decides, and how long a recording lasts without its jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion/clock_follower.h"
#include "conversion/clock_length.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv {
namespace {

using TRole = TClockFollower::TRole;

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kFrame = 40'000;
constexpr int64_t kSoundFrame = 24'000;
// Ticks of the 90 kHz clock of a transport stream.
constexpr int64_t Ticks(int64_t us) {
    return us * 9 / 100;
}

enum : int { kPicture = 0, kSound = 1, kSubtitle = 2, kOther = 3 };

class ClockFollower : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    ClockFollower() { Fresh(); }

    // A follower that has read nothing.
    void Fresh() {
        follower_ = TClockFollower({{.role = TRole::Detects},
                                    {.role = TRole::Detects},
                                    {.role = TRole::Moves},
                                    {.role = TRole::None}},
                                   kPicture);
        out_.clear();
        in_.clear();
    }

    // A packet of stream at time (microseconds) read now; what may go on
    // comes out.
    void Read(int stream, int64_t time, int64_t duration = 0) {
        ffmpeg::PacketPtr p = ffmpeg::NewPacket();
        p->stream_index = stream;
        p->pts = p->dts = Ticks(time);
        p->duration = Ticks(duration);
        in_.push_back({stream, time});
        follower_.Push(std::move(p));
        TakeOut();
    }
    void TakeOut() {
        while (ffmpeg::PacketPtr p = follower_.Pop())
            out_.push_back({p->stream_index, p->dts * 100 / 9});
    }
    // Pictures and sound of a piece from its clock's time on, read as a
    // muxer interleaves them.
    void ReadPiece(int64_t clock, int pictures, bool sound_first = false) {
        for (int i = 0; i < pictures; ++i) {
            const int64_t t = clock + i * kFrame;
            if (sound_first)
                Read(kSound, t, kSoundFrame);
            Read(kPicture, t, kFrame);
            if (!sound_first)
                Read(kSound, t, kSoundFrame);
        }
    }
    // Pictures of frame and sound frames from clock `from` until `until`,
    // read in the order of their times as a muxer interleaves them (the sound
    // from sound_from when given); the sound's times, not its place, step by
    // step from at on.
    void ReadInterleaved(int64_t from, int64_t until, int64_t frame, int64_t at = INT64_MAX,
                         int64_t step = 0, int64_t sound_from = -1) {
        int64_t picture = from;
        int64_t sound = sound_from < 0 ? from : sound_from;
        while (picture < until || sound < until) {
            if (sound < until && (sound <= picture || picture >= until)) {
                Read(kSound, sound >= at ? sound + step : sound, kSoundFrame);
                sound += kSoundFrame;
            } else {
                Read(kPicture, picture, frame);
                picture += frame;
            }
        }
    }
    // The times that came out of one stream, and that were read of it.
    std::vector<int64_t> Out(int stream) const { return TimesOf(out_, stream); }
    std::vector<int64_t> In(int stream) const { return TimesOf(in_, stream); }
    static std::vector<int64_t> TimesOf(const std::vector<std::pair<int, int64_t>>& packets,
                                        int stream) {
        std::vector<int64_t> times;
        for (const auto& [s, t] : packets)
            if (s == stream)
                times.push_back(t);
        return times;
    }

    TClockFollower follower_;
    std::vector<std::pair<int, int64_t>> out_;
    std::vector<std::pair<int, int64_t>> in_;
};

// Jumps back, and ahead beyond any gap a recording explains, are followed:
// picture and sound go on from where they were, by one step, in the order
// read, whichever of them meets the jump first; the step is said once.
TEST_F(ClockFollower, FollowsJumpsBackAndFarAheadWhicheverStreamMeetsThemFirst) {
    struct Case {
        const char* name;
        int64_t second_clock;  // the first piece's at 100 s
        bool sound_first;
    } cases[] = {
        {"back", 84 * kSecond, false},
        {"back, sound first", 84 * kSecond, true},
        {"ten hours ahead", 36100 * kSecond, false},
        {"ten hours ahead, sound first", 36100 * kSecond, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReadPiece(100 * kSecond, 25);
        ReadPiece(c.second_clock, 25, c.sound_first);
        follower_.End();
        TakeOut();
        ASSERT_EQ(out_.size(), 100u);
        const std::vector<int64_t> pictures = Out(kPicture);
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_EQ(pictures[i], 100 * kSecond + static_cast<int64_t>(i) * kFrame) << i;
        const std::vector<int64_t> sound = Out(kSound);
        // The sound keeps its place beside the pictures of its piece.
        for (size_t i = 0; i < sound.size(); ++i)
            EXPECT_EQ(sound[i], pictures[i]) << i;
        const std::vector<TClockFollower::TStep> steps = follower_.TakeSteps();
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].at, 101 * kSecond);
        EXPECT_EQ(steps[0].jump, c.second_clock - 101 * kSecond);
        EXPECT_TRUE(follower_.TakeSteps().empty());
    }
}

// Jumps ahead within a day are gaps, closed where the title's times are
// kept; steps back of less than a second are no jump of the clock.
TEST_F(ClockFollower, LeavesGapsAndSmallStepsBackAsTheyAre) {
    for (const int64_t second_clock :
         {101 * kSecond + 3600 * kSecond, 101 * kSecond - kSecond / 2}) {
        Fresh();
        ReadPiece(100 * kSecond, 25);
        ReadPiece(second_clock, 25);
        EXPECT_EQ(Out(kPicture).back(), second_clock + 24 * kFrame);
        EXPECT_TRUE(follower_.TakeSteps().empty());
    }
}

// Sound whose times alone step, ahead or back, while its samples go on beside
// the pictures: held while the picture may still meet the step, it then goes
// on from where it was, by a step of its own, said once with the stream;
// whatever the step and the frame rate, the sound keeps its place beside the
// pictures and the pictures keep their times.
TEST_F(ClockFollower, SoundWhoseTimesAloneStepGoesOnFromWhereItWas) {
    struct Case {
        int64_t step;
        int64_t frame;
    } cases[] = {
        {kSecond, kFrame},       {2'100'000, kFrame},    {3 * kSecond, kFrame},
        {3'900'000, kFrame},     {5 * kSecond, 80'000},  {-500'000, kFrame},
        {-2 * kSecond, kFrame},  {-5 * kSecond, kFrame}, {-2 * kSecond, 20'000},
        {100 * kSecond, 20'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + " us at frames of " + std::to_string(c.frame));
        Fresh();
        ReadInterleaved(100 * kSecond, 112 * kSecond, c.frame, 106 * kSecond, c.step);
        follower_.End();
        TakeOut();
        const std::vector<int64_t> pictures = Out(kPicture);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(12 * kSecond / c.frame));
        EXPECT_EQ(pictures.back(), 112 * kSecond - c.frame);
        const std::vector<int64_t> sound = Out(kSound);
        ASSERT_EQ(sound.size(),
                  static_cast<size_t>((12 * kSecond + kSoundFrame - 1) / kSoundFrame));
        for (size_t i = 0; i < sound.size(); ++i)
            ASSERT_EQ(sound[i], 100 * kSecond + static_cast<int64_t>(i) * kSoundFrame) << i;
        const std::vector<TClockFollower::TStep> steps = follower_.TakeSteps();
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].stream, kSound);
        EXPECT_EQ(steps[0].jump, c.step);
        EXPECT_NEAR(steps[0].at, 106 * kSecond, kSoundFrame);
    }
}

// Sound whose times go back because its samples came again (an overlap, read
// at once as a muxer writes what is due), sound that comes back after a hole
// of its own (read at its times), and the times of the programme's picture
// and sound going back together by less than a second, whichever meets it
// first, keep their times: the sound's timing drops the overlap and fills the
// hole. So does sound held when the input ends.
TEST_F(ClockFollower, SoundThatComesAgainOrAfterAHoleOrStepsWithItsPictureKeepsItsTimes) {
    for (const int64_t hole : {kSecond / 2, kSecond, 3 * kSecond}) {
        SCOPED_TRACE(std::to_string(hole) + " us missing");
        Fresh();
        ReadInterleaved(100 * kSecond, 106 * kSecond, kFrame);
        ReadInterleaved(106 * kSecond, 110 * kSecond, kFrame, INT64_MAX, 0, 106 * kSecond + hole);
        follower_.End();
        TakeOut();
        EXPECT_EQ(Out(kSound), In(kSound));
        EXPECT_EQ(Out(kPicture), In(kPicture));
        EXPECT_TRUE(follower_.TakeSteps().empty());
    }
    for (const int64_t again : {kSecond / 2, 2 * kSecond, 5 * kSecond}) {
        SCOPED_TRACE(std::to_string(again) + " us come again");
        Fresh();
        ReadInterleaved(100 * kSecond, 106 * kSecond, kFrame);
        for (int64_t t = 106 * kSecond - again; t < 106 * kSecond; t += kSoundFrame)
            Read(kSound, t, kSoundFrame);
        ReadInterleaved(106 * kSecond, 110 * kSecond, kFrame);
        follower_.End();
        TakeOut();
        EXPECT_EQ(Out(kSound), In(kSound));
        EXPECT_EQ(Out(kPicture), In(kPicture));
        EXPECT_TRUE(follower_.TakeSteps().empty());
    }
    for (const bool sound_first : {false, true}) {
        SCOPED_TRACE(sound_first ? "sound first" : "picture first");
        Fresh();
        ReadInterleaved(100 * kSecond, 106 * kSecond, kFrame);
        // Both go on half a second back.
        constexpr int64_t kBack = 105'500'000;
        if (sound_first)
            Read(kSound, kBack, kSoundFrame);
        else
            Read(kPicture, kBack, kFrame);
        ReadInterleaved(kBack + (sound_first ? 0 : kFrame), 110 * kSecond, kFrame, INT64_MAX, 0,
                        kBack + (sound_first ? kSoundFrame : 0));
        follower_.End();
        TakeOut();
        EXPECT_EQ(Out(kSound), In(kSound));
        EXPECT_EQ(Out(kPicture), In(kPicture));
        EXPECT_TRUE(follower_.TakeSteps().empty());
    }

    Fresh();
    ReadPiece(100 * kSecond, 25);
    Read(kSound, 90 * kSecond, kSoundFrame);
    follower_.End();
    TakeOut();
    EXPECT_EQ(Out(kSound).back(), 90 * kSecond);
    EXPECT_TRUE(follower_.TakeSteps().empty());
}

// Sound whose times alone jump ahead while its samples and its picture go on:
// held while the picture may still meet the jump, it then goes on from where
// it was, by a step of its own, said once with the stream; the picture keeps
// its times.
TEST_F(ClockFollower, SoundWhoseTimesAloneJumpAheadStaysWithItsPicture) {
    ReadPiece(100 * kSecond, 25);
    for (int i = 25; i < 100; ++i) {
        Read(kSound, 200 * kSecond + (i - 25) * kSoundFrame, kSoundFrame);
        Read(kPicture, 100 * kSecond + i * kFrame, kFrame);
    }
    follower_.End();
    TakeOut();
    const std::vector<int64_t> pictures = Out(kPicture);
    ASSERT_EQ(pictures.size(), 100u);
    EXPECT_EQ(pictures.back(), 100 * kSecond + 99 * kFrame);
    const std::vector<int64_t> sound = Out(kSound);
    ASSERT_EQ(sound.size(), 100u);
    // On from the end of the sound before the jump.
    for (size_t i = 25; i < sound.size(); ++i)
        EXPECT_EQ(sound[i],
                  100 * kSecond + 24 * kFrame + static_cast<int64_t>(i - 24) * kSoundFrame)
            << i;
    const std::vector<TClockFollower::TStep> steps = follower_.TakeSteps();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].stream, kSound);
    EXPECT_EQ(steps[0].at, 100 * kSecond + 24 * kFrame + kSoundFrame);
    EXPECT_EQ(steps[0].jump, 100 * kSecond - 24 * kFrame - kSoundFrame);
}

// Sound that jumps ahead where its picture does so too a moment later (the
// programme's clock), or that comes back after a hole beside pictures that
// ran on over it, keeps its times: both are for the title's gaps to close or
// fill.
TEST_F(ClockFollower, SoundThatJumpsWithItsPictureOrAfterAHoleKeepsItsTimes) {
    ReadPiece(100 * kSecond, 25);
    ReadPiece(200 * kSecond + 25 * kFrame, 25, true);
    follower_.End();
    TakeOut();
    EXPECT_EQ(Out(kSound), Out(kPicture));
    EXPECT_EQ(Out(kPicture).back(), 200 * kSecond + 49 * kFrame);
    EXPECT_TRUE(follower_.TakeSteps().empty());

    Fresh();
    ReadPiece(100 * kSecond, 25);
    // Thirty seconds of pictures without sound.
    for (int i = 25; i < 25 + 750; ++i)
        Read(kPicture, 100 * kSecond + i * kFrame, kFrame);
    const size_t before = out_.size();
    ReadPiece(100 * kSecond + 775 * kFrame, 25);
    EXPECT_EQ(out_.size(), before + 50);
    EXPECT_EQ(Out(kSound).back(), 100 * kSecond + 799 * kFrame);
    EXPECT_TRUE(follower_.TakeSteps().empty());
}

// The programme's subtitles move with the picture's steps; another
// programme's streams keep their times.
TEST_F(ClockFollower, SubtitlesMoveAndOtherProgrammesStay) {
    ReadPiece(100 * kSecond, 25);
    ReadPiece(84 * kSecond, 25);
    Read(kSubtitle, 85 * kSecond);
    Read(kOther, 85 * kSecond);
    EXPECT_EQ(Out(kSubtitle), std::vector<int64_t>{102 * kSecond});
    EXPECT_EQ(Out(kOther), std::vector<int64_t>{85 * kSecond});
}

// ---------------------------------------------------------------------------
// The length across the jumps

// A made-up file: a picture every bytes[i] bytes, 40 ms apart, whose clock
// jumps by jump before picture at.
struct TMadeUpFile {
    std::vector<TClockSample> pictures;
    int64_t size = 0;

    TMadeUpFile(int count, int at, int64_t jump, int still_from = -1, int still_to = -1) {
        int64_t pos = 0;
        int64_t time = 100 * kSecond;
        for (int i = 0; i < count; ++i) {
            if (i == at)
                time += jump;
            pictures.push_back({pos, time});
            // A picture that holds still takes a tenth of the bytes.
            pos += i >= still_from && i < still_to ? 2'000 : 20'000;
            time += kFrame;
        }
        size = pos;
    }
    std::optional<TClockSample> Probe(int64_t pos) const {
        for (const TClockSample& p : pictures)
            if (p.pos >= pos)
                return p;
        return std::nullopt;
    }
    std::vector<TClockSample> Run(int64_t from, int64_t to) const {
        std::vector<TClockSample> run;
        for (const TClockSample& p : pictures)
            if (p.pos >= from && p.pos <= to)
                run.push_back(p);
        return run;
    }
    TClockLength Measure() const {
        return MeasureClock([this](int64_t pos) { return Probe(pos); },
                            [this](int64_t from, int64_t to) { return Run(from, to); }, size,
                            1 << 20);
    }
};

// The length of a recording is that of its pictures less the jumps of its
// clock; a gap of up to half a minute is part of it, and a stretch whose
// pictures hold still is no jump.
TEST(ClockLength, LeavesOutTheJumpsAndKeepsTheGaps) {
    struct Case {
        const char* name;
        int64_t jump;
        int jumps;
        int64_t length;
        int still_from = -1, still_to = -1;
    } cases[] = {
        {"none", 0, 0, 1999 * kFrame},
        {"back 16 s", -16 * kSecond, 1, 1998 * kFrame},
        {"back 100 s", -100 * kSecond, 1, 1998 * kFrame},
        {"ahead 100 s", 100 * kSecond, 1, 1998 * kFrame},
        {"ahead 10 hours", 36000 * kSecond, 1, 1998 * kFrame},
        {"a gap of 20 s", 20 * kSecond, 0, 1999 * kFrame + 20 * kSecond},
        {"pictures that hold still", 0, 0, 1999 * kFrame, 200, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMadeUpFile file(2000, 1000, c.jump, c.still_from, c.still_to);
        const TClockLength l = file.Measure();
        EXPECT_EQ(l.jumps, c.jumps);
        EXPECT_EQ(l.length, c.length);
        EXPECT_EQ(l.end, file.pictures.back().time);
    }
}

}  // namespace
}  // namespace arv
