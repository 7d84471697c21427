// The resampler's output is measured by ffmpeg's astats filter and the AC3
// frames by ffprobe, not by our own code.
#include "conversion/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "conversion/audio_frame_queue.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_muxer.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

using ffmpeg::Av;

// astats' values per channel (index 0 = channel 1), overall last, for
// interleaved samples.
std::vector<std::map<std::string, double>> Astats(const std::vector<int16_t>& samples, int rate,
                                                  int channels) {
    test::TempDir dir;
    auto raw = dir / "samples.raw";
    // ffmpeg is told s16le below, so the int16_t bytes are written as they lie in memory.
    test::WriteFile(
        raw, std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    // The audio goes to the null muxer; only the astats lines in the run's output are used.
    auto r = test::Run({"ffmpeg", "-nostdin", "-hide_banner", "-f", "s16le", "-ar",
                        std::to_string(rate), "-ac", std::to_string(channels), "-i", raw.string(),
                        "-af", "astats", "-f", "null", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::map<std::string, double>> sections;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // Text after the first "] " is astats' own statement; lines from any other source are
        // skipped.
        auto tag = line.find("] ");
        if (line.find("Parsed_astats") == std::string::npos || tag == std::string::npos)
            continue;
        std::string text = line.substr(tag + 2);
        // Each header opens a new map, so the sections come in printed order: the channels first,
        // Overall last; stereo gives three.
        if (text.rfind("Channel:", 0) == 0 || text.rfind("Overall", 0) == 0) {
            sections.emplace_back();
            continue;
        }
        auto colon = text.find(':');
        // Key lines seen before any header have no section to go into and are dropped.
        if (colon == std::string::npos || sections.empty())
            continue;
        // Values that do not start with a number make stod throw and that key is left out.
        try {
            sections.back()[text.substr(0, colon)] = std::stod(text.substr(colon + 1));
        } catch (const std::exception&) {
        }
    }
    return sections;
}

// Interleaved frames with the same value in every channel; count is the number of frames, not of
// samples. At 48000 Hz a 500 Hz tone repeats every 96 frames.
std::vector<int16_t> Sine(int rate, int channels, int count, double freq, double amplitude) {
    std::vector<int16_t> s(static_cast<size_t>(count) * channels);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
    return s;
}

// The map comes from av_mallocz and belongs to the layout; the caller frees it with
// av_channel_layout_uninit, as the mixdown test does straight after SetChannelOrder.
AVChannelLayout CustomLayout(std::initializer_list<AVChannel> channels) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_CUSTOM;
    layout.nb_channels = static_cast<int>(channels.size());
    layout.u.map =
        static_cast<AVChannelCustom*>(Av().av_mallocz(sizeof(AVChannelCustom) * channels.size()));
    int i = 0;
    for (AVChannel ch : channels)
        layout.u.map[i++].id = ch;
    return layout;
}

class ResamplerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
};

// Mixdown formulas at equal rates, slots taken from the decoder's layout.
TEST_F(ResamplerTest, MixesDownByTheLayoutsChannelOrder) {
    // order is the decoder's channel order, frame one value per input channel in that order,
    // expected the one output frame.
    struct Case {
        const char* what;
        std::vector<AVChannel> order;
        int out;
        std::vector<int16_t> frame;
        std::vector<int16_t> expected;
    };
    // Distinct values make each formula show; division truncates toward zero. For AC3 order to 2:
    // left = ((7000 + 1400 + 700) * 2 + 2100) / 7 = 2900, right = ((-3000 + 1400 + 700) * 2 - 700)
    // / 7 = -357.
    const int L = 7000, R = -3000, C = 1400, LFE = 700, SL = 2100, SR = -700;
    std::vector<Case> cases = {
        // AC3's order in the old decoders: LFE, left, centre, right, surrounds.
        {"ac3 order to 2",
         {AV_CHAN_LOW_FREQUENCY, AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT,
          AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
         2,
         {LFE, L, C, R, SL, SR},
         {((L + C + LFE) * 2 + SL) / 7, ((R + C + LFE) * 2 + SR) / 7}},
        {"native 5.1 to 1",
         {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
          AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT},
         1,
         {L, R, C, LFE, SL, SR},
         {(L + R) / 4 + C / 2}},
        {"5.1 to 3",
         {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
          AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
         3,
         {L, R, C, LFE, SL, SR},
         {(3 * L + SL + LFE) / 5, C, (3 * R + SR + LFE) / 5}},
        {"5.1 to 4",
         {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
          AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
         4,
         {L, R, C, LFE, SL, SR},
         {((L + C) * 2 + LFE) / 5, ((R + C) * 2 + LFE) / 5, SL, SR}},
        {"5.1 to 5",
         {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
          AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT},
         5,
         {L, R, C, LFE, SL, SR},
         {(2 * L + LFE) / 3, C, (2 * R + LFE) / 3, SL, SR}},
        {"mono to 6", {AV_CHAN_FRONT_CENTER}, 6, {3000}, {600, 1500, 600, 300, 300, 1000}},
        {"mono to 2", {AV_CHAN_FRONT_CENTER}, 2, {-3001}, {-3001, -3001}},
        {"stereo to 6",
         {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT},
         6,
         {L, R},
         {L / 3, (L + R) / 2, R / 3, L / 10, R / 10, (L + R) / 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TAv_audio_resampler resampler;
        AVChannelLayout layout{};
        // CustomLayout takes an initializer list, so the order is spelled out for each size the
        // cases use: six, two or one.
        if (c.order.size() == 6)
            layout = CustomLayout(
                {c.order[0], c.order[1], c.order[2], c.order[3], c.order[4], c.order[5]});
        else if (c.order.size() == 2)
            layout = CustomLayout({c.order[0], c.order[1]});
        else
            layout = CustomLayout({c.order[0]});
        resampler.SetChannelOrder(layout);
        // Freed at once, so the test relies on SetChannelOrder not keeping this map.
        Av().av_channel_layout_uninit(&layout);
        int in = static_cast<int>(c.order.size());
        ASSERT_TRUE(resampler.Setup(c.out, in, 48000, 48000));
        std::vector<int16_t> input;
        // Three identical frames go in; only the third output frame is compared below.
        for (int i = 0; i < 3; ++i)
            input.insert(input.end(), c.frame.begin(), c.frame.end());
        std::vector<int16_t> output;
        // At equal rates three frames in must give three frames out.
        ASSERT_EQ(resampler.Convert(input, 3, output), 3);
        ASSERT_EQ(output.size(), 3 * c.expected.size());
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ(output[2 * c.expected.size() + k], c.expected[k]) << k;
    }
}

TEST_F(ResamplerTest, RefusesCountsItCannotServe) {
    {
        TAv_audio_resampler resampler;
        // Seven input channels, zero output channels and a zero rate are refused; the object still
        // takes a valid Setup afterwards.
        EXPECT_FALSE(resampler.Setup(2, 7, 48000, 48000));
        EXPECT_FALSE(resampler.Setup(0, 2, 48000, 48000));
        EXPECT_FALSE(resampler.Setup(2, 2, 0, 48000));
        EXPECT_TRUE(resampler.Setup(2, 2, 44100, 48000));
    }
    // Without the libraries: refused, never a call into them.
    ffmpeg::UnloadFFmpegDlls();
    TAv_audio_resampler unloaded;
    EXPECT_FALSE(unloaded.Setup(2, 2, 44100, 48000));
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    EXPECT_THROW(TAudioFrameQueue(stereo, 48000), Exception);
    // The checks above are EXPECTs, so this reload is always reached and later tests find the
    // libraries.
    test::LoadFFmpegForTest();
}

// 44.1 kHz stereo to 48 kHz in uneven blocks: the count follows the ratio, and
// astats finds the tone's level and frequency unchanged.
TEST_F(ResamplerTest, ResamplesAcrossCallsMeasuredByAstats) {
    ARV_REQUIRE_TOOL("ffmpeg");
    // count is two seconds of frames at 44.1 kHz.
    const int inRate = 44100, outRate = 48000, count = inRate * 2;
    auto input = Sine(inRate, 2, count, 1000, 16384);
    TAv_audio_resampler resampler;
    ASSERT_TRUE(resampler.Setup(2, 2, inRate, outRate));
    std::vector<int16_t> all, part;
    int produced = 0;
    // Block sizes run 1000, 2971, 396 and so on: 1000 * 7 % 4093 + 64 = 2971, never under 64 nor
    // over 4156.
    for (int done = 0, block = 1000; done < count; done += block, block = block * 7 % 4093 + 64) {
        // The last block is cut to what remains of the input.
        block = std::min(block, count - done);
        produced +=
            resampler.Convert(std::span(input).subspan(static_cast<size_t>(done) * 2), block, part);
        all.insert(all.end(), part.begin(), part.end());
    }
    // Flush hands over whatever the resampler still holds after the last input.
    produced += resampler.Flush(part);
    all.insert(all.end(), part.begin(), part.end());
    // 88200 frames at 44.1 kHz should become 96000 at 48 kHz, within 32.
    EXPECT_NEAR(produced, count * 48000.0 / 44100, 32);
    auto before = Astats(input, inRate, 2);
    auto after = Astats(all, outRate, 2);
    // Two channel sections plus Overall.
    ASSERT_EQ(after.size(), 3u);
    // The overall count must match the number of frames the resampler reported.
    EXPECT_EQ(after[2]["Number of samples"], produced);
    EXPECT_NEAR(after[0]["RMS level dB"], before[0]["RMS level dB"], 0.1);
    EXPECT_NEAR(after[1]["RMS level dB"], before[1]["RMS level dB"], 0.1);
    // Two zero crossings per period of 1 kHz.
    EXPECT_NEAR(after[0]["Zero crossings rate"], 2000.0 / outRate, 0.0005);
}

// More input in one call than the working planes take: processed in steps.
TEST_F(ResamplerTest, LongInputGoesInSteps) {
    // At least two full working planes plus a remainder in one Convert call.
    const int count = TAv_audio_resampler::kPlaneSamples * 2 + 12345;
    auto input = Sine(8000, 1, count, 100, 8000);
    TAv_audio_resampler resampler;
    resampler.SetChannelOrder(AVChannelLayout(AV_CHANNEL_LAYOUT_MONO));
    ASSERT_TRUE(resampler.Setup(1, 1, 8000, 16000));
    std::vector<int16_t> output;
    int produced = resampler.Convert(input, count, output);
    // Doubling 8000 to 16000 Hz gives about twice the count; without a Flush up to 64 frames may
    // still be held back.
    EXPECT_NEAR(produced, 2.0 * count, 64);
    // Mono, so one value per frame.
    EXPECT_EQ(output.size(), static_cast<size_t>(produced));
}

TEST_F(ResamplerTest, AutomaticGainRisesAtItsRateMeasuredByAstats) {
    ARV_REQUIRE_TOOL("ffmpeg");
    // count is half a second of frames.
    const int rate = 48000, count = rate / 2;
    // A tone at -30 dB RMS: the curve targets 6 dB, the rise limit allows 2 dB in 0.5 s.
    auto input = Sine(rate, 2, count, 500, 32768 * std::pow(10, -1.5) * std::sqrt(2.0));
    TAv_audio_resampler resampler;
    ASSERT_TRUE(resampler.Setup(2, 2, rate, rate));
    // Switched on after Setup and before the first Convert.
    resampler.auto_gain = true;
    std::vector<int16_t> output;
    ASSERT_EQ(resampler.Convert(input, count, output), count);
    // LeveldB is the input's measured level.
    EXPECT_NEAR(resampler.LeveldB(), -30, 0.05);
    // Exactly 2 dB: the gain stops at the rise limit for half a second, far short of the 6 dB
    // target.
    EXPECT_NEAR(resampler.GaindB(), 2.0, 1e-9);
    auto before = Astats(input, rate, 2);
    auto after = Astats(output, rate, 2);
    ASSERT_EQ(after.size(), 3u);
    // The factor is 10^(G/10): 2 dB of gain raise the level by 4 dB.
    EXPECT_NEAR(after[2]["RMS level dB"] - before[2]["RMS level dB"], 4.0, 0.02);

    // Silence measures -100 dB and heads for the curve's last gain, 20 dB.
    std::vector<int16_t> silence(static_cast<size_t>(count) * 2, 0);
    // Another half-second, of silence: the gain keeps rising at the same limit, from 2 to 4 dB,
    // still below 20.
    resampler.Convert(silence, count, output);
    EXPECT_DOUBLE_EQ(resampler.LeveldB(), -100);
    EXPECT_NEAR(resampler.GaindB(), 4.0, 1e-9);
}

// Resampled audio cut into 1536-sample planar float frames encodes to AC3;
// ffprobe and ffmpeg read the result.
TEST_F(ResamplerTest, FeedsTheAc3EncoderWholeFrames) {
    // The test is skipped when ffprobe is not installed.
    ARV_REQUIRE_TOOL("ffprobe");
    const int inRate = 44100, count = inRate;
    auto input = Sine(inRate, 2, count, 440, 12000);
    TAv_audio_resampler resampler;
    ASSERT_TRUE(resampler.Setup(2, 2, inRate, 48000));
    ffmpeg::TFFmpegEncoder encoder("ac3", [](AVCodecContext& c) {
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = 48000;
        Av().av_channel_layout_default(&c.ch_layout, 2);
        c.bit_rate = 192000;
        c.time_base = AVRational{1, 48000};
    });
    // The queue cuts frames of exactly the size the AC3 encoder asks for.
    ASSERT_EQ(encoder.Context()->frame_size, TAudioFrameQueue::kFrameSamples);
    test::TempDir dir;
    TWFileStream file(dir / "out.ac3", fmCreate);
    ffmpeg::TFFmpegMuxer muxer("ac3", file);
    ffmpeg::CodecParametersPtr par(Av().avcodec_parameters_alloc());
    Av().avcodec_parameters_from_context(par.get(), encoder.Context());
    muxer.AddStream(*par, AVRational{1, 48000});
    ASSERT_GE(muxer.WriteHeader(), 0);
    // The queue is built with the encoder's own channel layout, so its frames fit the encoder.
    TAudioFrameQueue queue(encoder.Context()->ch_layout, 48000);
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    int frames = 0;
    auto write = [&](AVPacket& packet) {
        packet.stream_index = 0;
        EXPECT_GE(muxer.WritePacket(packet), 0);
    };
    std::vector<int16_t> part;
    // Ten calls of 4410 input frames cover the whole second of input.
    for (int done = 0; done < count; done += 4410) {
        int n =
            resampler.Convert(std::span(input).subspan(static_cast<size_t>(done) * 2), 4410, part);
        queue.Push(part, n);
        // Pop gives only full 1536-sample frames; the rest stays queued for the next call.
        while (queue.Pop(*frame)) {
            EXPECT_EQ(frame->nb_samples, 1536);
            test::EncodeFrame(encoder, frame.get(), write);
            ++frames;
        }
    }
    int n = resampler.Flush(part);
    queue.Push(part, n);
    // After the flush, full frames come first, then PopLast gives the short final frame; the loop
    // ends when both return false.
    while (queue.Pop(*frame) || queue.PopLast(*frame)) {
        test::EncodeFrame(encoder, frame.get(), write);
        ++frames;
    }
    // A null frame drains the encoder's remaining packets before the trailer.
    test::EncodeFrame(encoder, nullptr, write);
    ASSERT_GE(muxer.WriteTrailer(), 0);
    // 48000 samples make 31 full frames and 384 over, hence 32 frames.
    EXPECT_EQ(frames, (48000 + 1535) / 1536);
    auto out = dir / "out.ac3";
    EXPECT_EQ(test::ProbeValues(out, {"-show_streams"}, "codec_name"),
              std::vector<std::string>{"ac3"});
    EXPECT_EQ(test::ProbeValues(out, {"-show_streams"}, "sample_rate"),
              std::vector<std::string>{"48000"});
    EXPECT_EQ(test::ProbeValues(out, {"-show_streams"}, "channels"), std::vector<std::string>{"2"});
    // A full decode of the file must run without errors.
    test::ExpectCleanDecode(out);
}

}  // namespace
}  // namespace arv
