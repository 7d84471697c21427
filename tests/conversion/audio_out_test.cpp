#include "conversion/audio_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/iec61937.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// ALSA's "null" device takes samples at once and plays nothing.
constexpr const char* kNullDevice = "null";

bool WaitForPlayed(const TMCI_Out& out, int64_t bytes) {
    for (int i = 0; i < 500; ++i) {
        if (out.BytesPlayed() == bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(AudioOut, SpeakerFlagsBecomeTheExtensibleChannelMask) {
    EXPECT_EQ(TMCI_Out::ChannelMask(4983), 0x63Fu);
    EXPECT_EQ(TMCI_Out::ChannelMask(2 | 4), 0x3u);
    EXPECT_EQ(TMCI_Out::ChannelMask(0), 0u);
}

TEST(AudioOut, RefusesFormatsAndDevicesItCannotOpen) {
    TMCI_Out out(kNullDevice);
    EXPECT_FALSE(out.Open(48000, 2, 0, 4, 4096, 12));
    EXPECT_FALSE(out.Open(0, 2, 0, 4, 4096, 16));
    EXPECT_FALSE(out.Open(48000, 2, 0, 0, 4096, 16));
    TMCI_Out missing("no-such-alsa-device");
    EXPECT_FALSE(missing.Open(48000, 2, 0, 4, 4096, 16));
    missing.Write(std::vector<uint8_t>(100));  // closed: ignored
    EXPECT_EQ(missing.BytesWritten(), 0);
}

// Input many times larger than the ring goes through it block by block.
TEST(AudioOut, TakesInputLargerThanTheRingInBlocks) {
    TMCI_Out out(kNullDevice);
    ASSERT_TRUE(out.Open(48000, 2, 4 | 2, 4, 4096, 16));
    EXPECT_EQ(out.BlockSize(), 4096u * 4);
    std::vector<uint8_t> samples(out.BlockSize() * 10 + 1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i);
    out.Write(samples);
    out.Write(std::span(samples).first(3));
    EXPECT_EQ(out.BytesWritten(), static_cast<int64_t>(samples.size() + 3));
    // The partial block plays only after the flush.
    EXPECT_TRUE(WaitForPlayed(out, static_cast<int64_t>(out.BlockSize() * 10)));
    out.Flush();
    EXPECT_TRUE(WaitForPlayed(out, static_cast<int64_t>(samples.size() + 3)));
}

TEST(AudioOut, ResetDropsTheQueueAndZeroesTheCounters) {
    TMCI_Out out(kNullDevice);
    ASSERT_TRUE(out.Open(44100, 6, 4983, 4, 4096, 16));
    EXPECT_EQ(out.Mask(), 0x63Fu);
    out.Write(std::vector<uint8_t>(out.BlockSize() * 3 + 17));
    out.Reset();
    EXPECT_EQ(out.BytesWritten(), 0);
    EXPECT_EQ(out.BytesPlayed(), 0);
    // Usable again after the reset.
    out.Write(std::vector<uint8_t>(out.BlockSize()));
    EXPECT_TRUE(WaitForPlayed(out, static_cast<int64_t>(out.BlockSize())));
}

TEST(AudioOut, ClosingPlaysWhatIsQueued) {
    auto out = std::make_unique<TMCI_Out>(kNullDevice);
    ASSERT_TRUE(out->Open(48000, 1, 0, 2, 256, 8));
    out->Write(std::vector<uint8_t>(100));
    out->Flush();
    out.reset();  // waits for the short block, never hangs
    SUCCEED();
}

struct PassThroughCase {
    const char* name;
    TBurstCodec codec;
    std::vector<std::string> encoding;  // ffmpeg arguments of the compressed stream
    int rate;
    int period_samples;
};

const PassThroughCase kPassThrough[] = {
    {"ac3_48k", TBurstCodec::Ac3, {"-ar", "48000", "-c:a", "ac3", "-b:a", "192k"}, 48000, 1536},
    {"ac3_44k", TBurstCodec::Ac3, {"-ar", "44100", "-c:a", "ac3", "-b:a", "192k"}, 44100, 1536},
    {"ac3_32k", TBurstCodec::Ac3, {"-ar", "32000", "-c:a", "ac3", "-b:a", "96k"}, 32000, 1536},
    {"dts_48k",
     TBurstCodec::Dts,
     {"-ar", "48000", "-c:a", "dca", "-strict", "-2", "-b:a", "768k"},
     48000,
     512},
};

// A compressed stream as raw frames, and FFmpeg's own IEC 61937 framing of it.
std::pair<std::string, std::string> CompressedAndFramed(const PassThroughCase& c) {
    std::vector<std::string> args{"-f",  "lavfi", "-i", "sine=f=440:sample_rate=48000:d=1",
                                  "-ac", "2"};
    args.insert(args.end(), c.encoding.begin(), c.encoding.end());
    const auto raw = test::MediaFixture(
        std::string("pass_through_") + c.name + (c.codec == TBurstCodec::Ac3 ? ".ac3" : ".dts"),
        args);
    // Both pass-through suites run at once: the framing is a fixture too, so
    // neither reads the other's half-written file.
    const auto spdif = test::MediaFixture(std::string("pass_through_") + c.name + ".spdif",
                                          {"-i", raw.string(), "-c", "copy", "-f", "spdif"});
    return {test::ReadFile(raw), test::ReadFile(spdif)};
}

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Our bursts are FFmpeg's, byte for byte, whatever pieces the input comes in.
TEST(PassThrough, BurstsMatchFfmpegsFraming) {
    test::LoadFFmpegForTest();
    for (const PassThroughCase& c : kPassThrough) {
        SCOPED_TRACE(c.name);
        const auto [compressed, framed] = CompressedAndFramed(c);
        ASSERT_FALSE(framed.empty());
        TIec61937Framer framer(c.codec);
        std::string ours;
        const auto all = Bytes(compressed);
        for (size_t at = 0; at < all.size(); at += 777)
            framer.Feed(all.subspan(at, std::min<size_t>(777, all.size() - at)),
                        [&](std::span<const uint8_t> burst) {
                            EXPECT_EQ(burst.size(), static_cast<size_t>(c.period_samples) * 4);
                            ours.append(reinterpret_cast<const char*>(burst.data()), burst.size());
                        });
        EXPECT_EQ(ours.size(), framed.size());
        EXPECT_TRUE(ours == framed);
    }
}

// Through ALSA (its file plugin keeps what the device was given): one burst
// per block, as a digital output passes it on.
TEST(PassThrough, BurstsReachTheDeviceWhole) {
    test::LoadFFmpegForTest();
    for (const PassThroughCase& c : kPassThrough) {
        SCOPED_TRACE(c.name);
        const auto [compressed, framed] = CompressedAndFramed(c);
        test::TempDir dir;
        const auto raw = dir / "played.raw";
        {
            TMCI_Out out("file:FILE=" + raw.string() + ",FORMAT=raw");
            ASSERT_TRUE(out.Open(c.rate, 2, 2 | 4, 4, c.period_samples, 16));
            if (c.codec == TBurstCodec::Ac3)
                out.WriteAc3(Bytes(compressed));
            else
                out.WriteDts(Bytes(compressed));
            out.Flush();
        }
        EXPECT_TRUE(test::ReadFile(raw) == framed);
    }
}

TEST(PassThrough, NoiseAndCutFramesGiveNoBurst) {
    std::vector<uint8_t> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 37 + 11);
    // A sync word with a sample rate code no frame has.
    const uint8_t bad_rate[] = {0x0B, 0x77, 0, 0, 0xC0, 0x38};
    std::copy(std::begin(bad_rate), std::end(bad_rate), noise.begin() + 100);
    // A valid header of a 640-byte frame whose end never comes.
    const uint8_t cut[] = {0x0B, 0x77, 0, 0, 0x13, 0x38};
    std::copy(std::begin(cut), std::end(cut), noise.end() - 10);
    for (TBurstCodec codec : {TBurstCodec::Ac3, TBurstCodec::Dts}) {
        TIec61937Framer framer(codec);
        int bursts = 0;
        framer.Feed(noise, [&](std::span<const uint8_t>) { ++bursts; });
        EXPECT_EQ(bursts, 0);
    }
}

}  // namespace
}  // namespace arv
