#include "conversion/audio_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace arv
