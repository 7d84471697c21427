#include "conversion/audio_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/ffmpeg/speaker_tones.h"
#include "tests/conversion/input_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

constexpr const char* kNullDevice = "null";

class AudioPlayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    // 1 s of video, a stereo MP2 stream and a 5.1 AC3 stream.
    static std::filesystem::path Clip() {
        return test::MediaFixture("two_audio.mkv",
                                  {"-f",     "lavfi", "-i",      "testsrc2=s=160x120:r=25:d=1",
                                   "-f",     "lavfi", "-i",      "sine=f=440:sample_rate=48000:d=1",
                                   "-f",     "lavfi", "-i",      "sine=f=220:sample_rate=44100:d=1",
                                   "-map",   "0",     "-map",    "1",
                                   "-map",   "2",     "-c:v",    "mpeg4",
                                   "-c:a:0", "mp2",   "-ac:a:0", "2",
                                   "-c:a:1", "ac3",   "-ac:a:1", "6"});
    }

    static bool WaitUntilStopped(const TAVAudioStreamPlayer& player) {
        for (int i = 0; i < 1000 && player.Playing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !player.Playing();
    }
};

TEST_F(AudioPlayer, PlaysEachStreamToTheEndAndRaisesItsEvents) {
    struct Case {
        int stream;
        int64_t bytes_per_second;
    } cases[] = {{0, 48000 * 2 * 2}, {1, 44100 * 6 * 2}};
    for (const auto& c : cases) {
        TAVAudioStreamPlayer player(test::SinglePart(Clip()), c.stream, kNullDevice);
        ASSERT_TRUE(player.CanPlay()) << c.stream;
        std::atomic<int> started = 0, stopped = 0;
        player.OnStarted = [&](TAVAudioStreamPlayer&) { ++started; };
        player.OnStopped = [&](TAVAudioStreamPlayer&) { ++stopped; };
        player.Play();
        player.Play();  // one run at a time
        ASSERT_TRUE(WaitUntilStopped(player));
        // The stopped event comes as the worker's last act.
        for (int i = 0; i < 500 && stopped == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(started, 1);
        EXPECT_EQ(stopped, 1);
        // About one second of interleaved 16-bit samples, whatever the codec's
        // frame rounding.
        EXPECT_NEAR(static_cast<double>(player.BytesPlayed()), c.bytes_per_second,
                    c.bytes_per_second * 0.1)
            << c.stream;
    }
}

TEST_F(AudioPlayer, AStreamWithoutDecoderOrNumberDoesNotStart) {
    TAVAudioStreamPlayer missing(test::SinglePart(Clip()), 5, kNullDevice);
    EXPECT_FALSE(missing.CanPlay());
    missing.Play();
    EXPECT_FALSE(missing.Playing());
    TAVAudioStreamPlayer no_file(test::SinglePart("/no/such/file.mkv"), 0, kNullDevice);
    EXPECT_FALSE(no_file.CanPlay());
}

TEST_F(AudioPlayer, StopEndsTheRunAndTheObjectCanBeFreedAtOnce) {
    TAVAudioStreamPlayer player(test::SinglePart(Clip()), 1, kNullDevice);
    ASSERT_TRUE(player.CanPlay());
    player.Play();
    player.Stop();
    EXPECT_TRUE(WaitUntilStopped(player));
    auto again = std::make_unique<TAVAudioStreamPlayer>(test::SinglePart(Clip()), 0, kNullDevice);
    again->Play();
    again.reset();  // stops and waits for the worker
}

// Each speaker of a 5.1 and a 7.1 source carries a tone of its own; ALSA's file
// plugin keeps what the device was given. Every device channel carries the
// tone of its own speaker (a device without a map of its own takes ALSA's
// order: front left and right, rear left and right, centre, low frequency,
// side left and right), so dialogue never comes from a rear speaker.
TEST_F(AudioPlayer, SurroundChannelsReachTheirSpeakers) {
    struct Case {
        const char* layout;
        std::vector<test::TSpeakerTone> tones;  // source order
        std::vector<const char*> alsa_order;
    } cases[] = {
        {"5.1(side)",
         test::SpeakerTones({"FL", "FR", "FC", "LFE", "SL", "SR"}),
         {"FL", "FR", "SL", "SR", "FC", "LFE"}},
        {"7.1",
         test::SpeakerTones({"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}),
         {"FL", "FR", "BL", "BR", "FC", "LFE", "SL", "SR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        std::vector<std::string> args = test::SpeakerToneArgs(c.layout, c.tones, 0, 1);
        args.insert(args.end(), {"-map", "[a]", "-c:a", "pcm_s16le"});
        const std::string name = std::string("tones_") + (c.tones.size() == 6 ? "51" : "71");
        const auto source = test::MediaFixture(name + ".wav", args);

        test::TempDir dir;
        const auto raw = dir / "played.raw";
        TAVAudioStreamPlayer player(test::SinglePart(source), 0,
                                    "file:FILE=" + raw.string() + ",FORMAT=raw");
        ASSERT_TRUE(player.CanPlay());
        player.Play();
        ASSERT_TRUE(WaitUntilStopped(player));
        const std::string bytes = test::ReadFile(raw);
        const int channels = static_cast<int>(c.tones.size());
        ASSERT_GE(bytes.size(), 48000u * 2 * channels / 2);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        for (int slot = 0; slot < channels; ++slot) {
            const int loudest = test::LoudestTone(samples, channels, slot, c.tones, 48000);
            ASSERT_GE(loudest, 0);
            EXPECT_STREQ(c.tones[static_cast<size_t>(loudest)].speaker,
                         c.alsa_order[static_cast<size_t>(slot)])
                << "device channel " << slot;
        }
    }
}

}  // namespace
}  // namespace arv
