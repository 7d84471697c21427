// Where sound frames go on the disc: each at its own time with the pictures'
// lateness, a hole filled, an overlap dropped, a jump following the pictures
// after it; and the lateness of the pictures as the sound follows it.
#include "conversion/sound_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "conversion/shown_lateness.h"

namespace arv {
namespace {

using TSaid = TSoundTiming::TSaid;
using TPlace = TSoundTiming::TPlace;

constexpr int64_t kFrame = 21'333;  // an AAC frame, microseconds
constexpr int64_t kPicture = 40'000;

// Pictures of a 25 fps source from `from` to `until` (title microseconds),
// each shown late microseconds after its time.
void ShowPictures(TShownLateness& pictures, int64_t from, int64_t until, int64_t late,
                  bool steady = true) {
    for (int64_t t = from; t < until; t += kPicture)
        pictures.Note(t, late, steady);
}

// A stream of decoded sound: where each frame went, the sound so far.
struct Decoded {
    TSoundTiming timing{2'000, false};
    int64_t produced = 0;
    std::vector<TPlace> places;
    std::deque<int64_t> lengths;  // of the frames waiting

    void Add(int64_t time, int64_t length = kFrame, bool starts = false) {
        timing.Add({.time = time, .length = length, .starts_stream = starts});
        lengths.push_back(length);
    }
    // Places what may go; returns how many frames went.
    size_t Release(const TShownLateness& pictures, bool all = false) {
        size_t n = 0;
        while (const auto place = timing.Next(pictures, produced, all)) {
            places.push_back(*place);
            produced += place->silence + std::max<int64_t>(0, lengths.front() - place->cut);
            lengths.pop_front();
            ++n;
        }
        return n;
    }
};

// Every frame went on from the one before: nothing added, nothing cut.
void ExpectNothingMoved(const Decoded& sound) {
    for (const TPlace& p : sound.places) {
        EXPECT_EQ(p.silence, 0);
        EXPECT_EQ(p.cut, 0);
        EXPECT_EQ(p.dropped, 0);
    }
}

TEST(ShownLateness, ALatenessCountsOnceThreePicturesKeepIt) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 400'000, 0);
    EXPECT_EQ(pictures.At(200'000).late, 0);
    // A picture with a rounded time moves nothing; a joint's lateness holds.
    pictures.Note(400'000, 5'000, true);
    ShowPictures(pictures, 440'000, 520'000, 0);
    ShowPictures(pictures, 520'000, 640'000, -13'000);
    EXPECT_EQ(pictures.At(510'000).late, 0);
    EXPECT_EQ(pictures.At(520'000).late, -13'000);
    EXPECT_EQ(pictures.At(520'000).from, 520'000);
    ASSERT_TRUE(pictures.Between(400'000, 600'000).has_value());
    EXPECT_EQ(pictures.Between(400'000, 600'000)->from, 520'000);
    EXPECT_FALSE(pictures.Between(520'000, 600'000).has_value());
}

TEST(ShownLateness, PicturesOfAnotherRateKeepTheSoundAtItsTime) {
    TShownLateness pictures;
    for (int i = 0; i < 30; ++i)
        pictures.Note(i * 33'333, (i * 6'667) % 40'000 - 20'000, false);
    EXPECT_EQ(pictures.At(900'000).late, 0);
}

TEST(ShownLateness, IsSettledOncePicturesPassAndALatenessIsDecided) {
    TShownLateness pictures;
    EXPECT_FALSE(pictures.Settled(0));
    ShowPictures(pictures, 0, 200'000, 0);
    EXPECT_TRUE(pictures.Settled(160'000));
    EXPECT_FALSE(pictures.Settled(200'000));
    pictures.Note(200'000, 9'000, true);
    pictures.Note(240'000, 9'000, true);
    // Two pictures of a new lateness: what holds from 200 ms is not known yet.
    EXPECT_TRUE(pictures.Settled(199'000));
    EXPECT_FALSE(pictures.Settled(240'000));
    pictures.Note(280'000, 9'000, true);
    EXPECT_TRUE(pictures.Settled(280'000));
}

TEST(SoundTiming, FramesAtTheirTimesGoOnAsTheyCome) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 2'000'000, 0);
    Decoded sound;
    for (int i = 0; i < 50; ++i)
        sound.Add(i * kFrame + (i % 2) * 500, kFrame, i == 0);  // times rounded to 1 ms
    // The last waits for the frame after it.
    EXPECT_EQ(sound.Release(pictures), 49u);
    EXPECT_EQ(sound.Release(pictures, true), 1u);
    ExpectNothingMoved(sound);
    for (const TPlace& p : sound.places)
        EXPECT_EQ(p.said, TSaid::Nothing);
}

TEST(SoundTiming, AHoleBecomesSilence) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 4'000'000, 0);
    Decoded sound;
    sound.Add(0, kFrame, true);
    sound.Add(kFrame);
    sound.Add(2 * kFrame + 2'000'000);
    sound.Release(pictures, true);
    ASSERT_EQ(sound.places.size(), 3u);
    EXPECT_EQ(sound.places[2].silence, 2'000'000);
    EXPECT_EQ(sound.places[2].said, TSaid::Added);
    EXPECT_EQ(sound.places[2].amount, 2'000'000);
    EXPECT_EQ(sound.places[2].at, 2 * kFrame);
}

// Times that step back half a second: the sound heard again is cut, frame
// after frame, until it reaches new sound; said once, all of it, with the
// first frame after it.
TEST(SoundTiming, AnOverlapIsDroppedAndSaidOnceItIsOver) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 4'000'000, 0);
    Decoded sound;
    for (int i = 0; i < 40; ++i)
        sound.Add(i * kFrame, kFrame, i == 0);
    for (int i = 0; i < 40; ++i)
        sound.Add(40 * kFrame - 500'000 + i * kFrame);
    sound.Release(pictures, true);
    int64_t cut = 0;
    std::vector<TPlace> said;
    for (const TPlace& p : sound.places) {
        cut += std::min(p.cut, kFrame);
        if (p.dropped > 0)
            said.push_back(p);
    }
    EXPECT_EQ(cut, 500'000);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].dropped, 500'000);
    EXPECT_EQ(said[0].dropped_at, 40 * kFrame);
    EXPECT_EQ(sound.produced, 40 * kFrame + 40 * kFrame - 500'000);
}

// The joint of two pieces: the sound's times jump back by a frame, and the
// pictures after the joint show 13 ms earlier than their times. The sound
// after the jump goes where those pictures are, from the jump on (the overlap
// and the 13 ms dropped, said once); frames wait until the pictures past them
// are known.
TEST(SoundTiming, AJumpFollowsThePicturesAfterIt) {
    const int64_t joint = 39 * kFrame;
    TShownLateness pictures;
    ShowPictures(pictures, 0, joint, 0);
    Decoded sound;
    for (int i = 0; i < 40; ++i)
        sound.Add(i * kFrame, kFrame, i == 0);
    for (int i = 0; i < 20; ++i)
        sound.Add(joint + i * kFrame);
    sound.Release(pictures);
    EXPECT_LT(sound.places.size(), 40u);  // the last ones wait for pictures
    ShowPictures(pictures, joint + 21'000, 2'000'000, -13'000);
    sound.Release(pictures, true);
    ASSERT_EQ(sound.places.size(), 60u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(sound.places[i].cut, 0) << i;
    EXPECT_EQ(sound.places[40].cut, kFrame);
    EXPECT_EQ(sound.places[41].cut, 13'000);
    EXPECT_EQ(sound.places[42].dropped, kFrame + 13'000);
    EXPECT_EQ(sound.places[42].dropped_at, 40 * kFrame);
    for (size_t i = 42; i < 60; ++i)
        EXPECT_EQ(sound.places[i].cut, 0) << i;
}

// Sound that goes on across the joint without a jump of its own moves where
// the pictures' lateness changes.
TEST(SoundTiming, SoundWithoutAJumpMovesWhereThePicturesDo) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 1'000'000, 0);
    ShowPictures(pictures, 1'000'000, 3'000'000, 17'000);
    Decoded sound;
    for (int i = 0; i < 100; ++i)
        sound.Add(i * kFrame, kFrame, i == 0);
    sound.Release(pictures);
    int64_t silence = 0;
    for (size_t i = 0; i < sound.places.size(); ++i) {
        silence += sound.places[i].silence;
        if (sound.places[i].silence > 0) {
            EXPECT_GE(static_cast<int64_t>(i) * kFrame, 1'000'000 - kFrame);
            EXPECT_EQ(sound.places[i].said, TSaid::Added);
        }
    }
    EXPECT_EQ(silence, 17'000);
}

// A frame whose time is off while the frame after it goes on from the frame
// before (a Vorbis frame where short blocks begin, as the Ogg demuxer times
// it) has slipped: nothing is added or dropped.
TEST(SoundTiming, ASingleFrameOffItsTimeHasSlipped) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 1'000'000, 0);
    Decoded sound;
    sound.Add(0, kFrame, true);
    sound.Add(kFrame + 9'333, 12'000);
    sound.Add(kFrame + 12'000);
    sound.Add(2 * kFrame + 12'000);
    sound.Release(pictures, true);
    ExpectNothingMoved(sound);
}

TEST(SoundTiming, AStreamStartsExactlyWhereItsTimeSays) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 1'000'000, 0);
    Decoded sound;
    // Wholly before the picture, then across its start.
    sound.Add(-30'000, kFrame, true);
    sound.Add(-30'000 + kFrame);
    sound.Add(-30'000 + 2 * kFrame);
    sound.Release(pictures, true);
    ASSERT_EQ(sound.places.size(), 3u);
    EXPECT_GE(sound.places[0].cut, kFrame);
    EXPECT_EQ(sound.places[1].cut, 30'000 - kFrame);
    EXPECT_EQ(sound.places[1].said, TSaid::Nothing);
    EXPECT_EQ(sound.places[1].dropped, 0);
    EXPECT_EQ(sound.places[2].cut, 0);
    // A later stream that starts half a millisecond late gets its half millisecond.
    sound.Add(3 * kFrame - 30'000 + 500, kFrame, true);
    sound.Release(pictures, true);
    EXPECT_EQ(sound.places[3].silence, 500);
}

TEST(SoundTiming, FramesWaitForThePicturesUntilToldOrHeldTooLong) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 100'000, 0);
    Decoded sound;
    sound.Add(0, kFrame, true);
    EXPECT_EQ(sound.Release(pictures), 0u);
    EXPECT_EQ(sound.Release(pictures, true), 1u);
    // Sound beside a still: no more pictures come, it goes two seconds behind.
    for (int i = 1; i < 200; ++i)
        sound.Add(i * kFrame);
    sound.Release(pictures);
    EXPECT_GT(sound.places.size(), 100u);
    EXPECT_TRUE(sound.timing.Holding());
}

// Rough times (a codec's or a container's) are followed only beyond their
// tolerance; with no limit a stream's frames follow each other after its start.
TEST(SoundTiming, ToleranceAndNoLimit) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 4'000'000, 0);
    for (const int64_t tolerance : {int64_t{150'000}, TSoundTiming::kNoLimit}) {
        Decoded sound;
        sound.timing = TSoundTiming(tolerance, false);
        sound.Add(0, kFrame, true);
        sound.Add(kFrame + 100'000);  // within 150 ms
        sound.Add(2 * kFrame + 100'000 + 1'000'000);
        sound.Release(pictures, true);
        ASSERT_EQ(sound.places.size(), 3u);
        EXPECT_EQ(sound.places[1].silence, 0);
        EXPECT_EQ(sound.places[2].silence, tolerance == TSoundTiming::kNoLimit ? 0 : 1'100'000);
    }
}

// Frames copied as they came are kept or left out whole; a hole stays.
TEST(SoundTiming, WholeFramesAreKeptOrLeftOut) {
    constexpr int64_t kAc3 = 32'000;
    TShownLateness pictures;
    ShowPictures(pictures, 0, 4'000'000, 0);
    TSoundTiming timing(2'000, true);
    auto place = [&](int64_t time, int64_t produced, bool starts = false) {
        timing.Add({.time = time, .length = kAc3, .starts_stream = starts});
        return *timing.Next(pictures, produced, true);
    };
    EXPECT_EQ(place(0, TSoundTiming::kNoTime, true).start, 0);
    // 10 ms over the frame before: right after it.
    TPlace p = place(kAc3 - 10'000, kAc3);
    EXPECT_EQ(p.cut, 0);
    EXPECT_EQ(p.start, kAc3);
    // 20 ms over: left out, said with the frame after.
    p = place(2 * kAc3 - 20'000, 2 * kAc3);
    EXPECT_EQ(p.cut, kAc3);
    p = place(2 * kAc3 + 12'000, 2 * kAc3);
    EXPECT_EQ(p.cut, 0);
    EXPECT_EQ(p.start, 2 * kAc3 + 12'000);
    EXPECT_EQ(p.dropped, kAc3);
    EXPECT_EQ(p.said, TSaid::GapKept);
    EXPECT_EQ(p.amount, 12'000);
}

// One frame stamped hours ahead, the next in line: its time is broken, said
// once; nothing is filled.
TEST(SoundTiming, AFrameHoursAheadIsBrokenTimesSaid) {
    TShownLateness pictures;
    Decoded sound;
    sound.Add(0, kFrame, true);
    sound.Add(kFrame + 3'600'000'000);
    sound.Add(2 * kFrame);
    sound.Release(pictures, true);
    ASSERT_EQ(sound.places.size(), 3u);
    EXPECT_EQ(sound.places[1].said, TSaid::NotFilled);
    EXPECT_EQ(sound.places[1].amount, 3'600'000'000);
    ExpectNothingMoved(sound);
}

// Sound missing for longer than a filled gap while the pictures run on over
// it: the hole is the stream's own, silence as long as it is.
TEST(SoundTiming, AHoleThePicturesRunOnOverIsFilledWhateverItsLength) {
    constexpr int64_t kHole = 90'000'000;
    TShownLateness pictures;
    ShowPictures(pictures, 0, kHole + 4'000'000, 0);
    Decoded sound;
    sound.Add(0, kFrame, true);
    sound.Add(kFrame);
    sound.Add(2 * kFrame + kHole);
    sound.Add(3 * kFrame + kHole);
    sound.Release(pictures, true);
    ASSERT_EQ(sound.places.size(), 4u);
    EXPECT_EQ(sound.places[2].said, TSaid::Added);
    EXPECT_EQ(sound.places[2].silence, kHole);
    EXPECT_EQ(sound.places[2].amount, kHole);
    EXPECT_EQ(sound.places[3].silence, 0);
}

TEST(SoundTiming, AGapLongerThanATitleIsBrokenTimesSaidOnce) {
    TShownLateness pictures;
    ShowPictures(pictures, 0, 1'000'000, 0);
    Decoded sound;
    sound.Add(0, kFrame, true);
    sound.Add(kFrame + 3'600'000'000);
    sound.Add(2 * kFrame + 7'200'000'000);
    sound.Release(pictures, true);
    ASSERT_EQ(sound.places.size(), 3u);
    EXPECT_EQ(sound.places[1].said, TSaid::NotFilled);
    EXPECT_EQ(sound.places[1].silence, 0);
    EXPECT_EQ(sound.places[2].said, TSaid::Nothing);
    EXPECT_EQ(sound.places[2].silence, 0);
}

}  // namespace
}  // namespace arv
