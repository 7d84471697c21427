// The decisions of a conversion run and the small rules of the transcoding
// loop, case by case: audio formats and the way of a source's colours too.
#include "conversion/conversion_decisions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "conversion/dvd_frame_fit.h"
#include "conversion/sd_colours.h"
#include "conversion/transcoder.h"

namespace arv {
namespace {

TEST(ConversionDecisions, ScreenFormat) {
    struct Case {
        int user;
        double aspect;
        bool wide;
        std::string log;
    } cases[] = {
        {0, 1.7778, true, "Widescreen (16:9) set automatically"},
        {0, 1.5, false, "Fullscreen (4:3) set automatically"},  // exactly 1.5 stays 4:3
        {0, 1.3333, false, "Fullscreen (4:3) set automatically"},
        {1, 2.35, false, "Fullscreen (4:3) set by user"},
        {2, 1.3333, true, "Widescreen (16:9) set by user"},
    };
    for (const Case& c : cases) {
        TAspectChoice r = ChooseAspect(c.user, c.aspect);
        EXPECT_EQ(r.wide, c.wide) << c.aspect;
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ConversionDecisions, VideoStandard) {
    struct Case {
        int user;
        float fps;
        bool pal;
    } cases[] = {
        {0, 23.976f, false}, {0, 24.1f, false},  {0, 24.2f, true},  {0, 25.0f, true},
        {0, 27.485f, false}, {0, 29.97f, false}, {0, 50.0f, true},  {0, 48.2f, false},
        {0, 54.97f, false},  {0, 59.94f, false}, {1, 29.97f, true}, {2, 25.0f, false},
        {0, 12.5f, true},    {0, 12.0f, false},  {0, 15.0f, false}, {2, 12.5f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseStandard(c.user, c.fps).pal, c.pal) << c.user << " " << c.fps;
    EXPECT_STREQ(ChooseStandard(0, 25).log, "PAL 25 FPS output format set automatically");
    EXPECT_STREQ(ChooseStandard(2, 25).log, "NTSC 29.97 FPS output format set by user");
}

// With the automatic choice the disc's first title decides; a standard the
// user set holds for every title, and no title is then "converted" to it.
TEST(ConversionDecisions, OneStandardPerDisc) {
    struct Case {
        int user;
        float first, fps;
        bool pal, converted;
    } cases[] = {
        {0, 25.0f, 25.0f, true, false},   {0, 25.0f, 23.976f, true, true},
        {0, 23.976f, 25.0f, false, true}, {0, 29.97f, 23.976f, false, false},
        {0, 50.0f, 29.97f, true, true},   {1, 23.976f, 29.97f, true, false},
        {2, 25.0f, 25.0f, false, false},
    };
    for (const Case& c : cases) {
        const TDiscStandardChoice choice = ChooseDiscStandard(c.user, c.first, c.fps);
        EXPECT_EQ(choice.standard.pal, c.pal) << c.user << " " << c.first << " " << c.fps;
        EXPECT_EQ(choice.converted, c.converted) << c.user << " " << c.first << " " << c.fps;
    }
}

// The encoder runs at the source's own rate, an MPEG-2 rate, and repeated
// fields take it to the target; other sources have their frames duplicated.
TEST(ConversionDecisions, PulldownOnlyWhereThreeFieldsPerPictureReachTheTarget) {
    struct Case {
        bool pal;
        AVRational source;
        bool candidate;
        AVRational rate;  // the encoder's
    } cases[] = {
        {false, {24000, 1001}, true, {24000, 1001}},  // film to NTSC
        {false, {2997, 125}, true, {24000, 1001}},    // film, its rate rounded by the file
        {false, {30000, 1001}, false, {30000, 1001}},
        {false, {25, 1}, true, {25, 1}},
        {true, {25, 1}, false, {25, 1}},
        {true, {24, 1}, true, {24, 1}},
        {true, {50, 1}, false, {25, 1}},
        {false, {60000, 1001}, false, {30000, 1001}},
        // Ratios above 1.5 cannot be reached with repeated fields: duplication instead.
        {true, {165, 10}, false, {25, 1}},           // 16.5 fps, ratio 1.515
        {true, {1666, 100}, false, {25, 1}},         // 16.66 fps
        {true, {50, 3}, true, {50, 3}},              // 16.667 fps, exactly 1.5
        {false, {195, 10}, false, {30000, 1001}},    // 19.5 fps
        {false, {1997, 100}, false, {30000, 1001}},  // 19.97 fps
        {true, {16, 1}, false, {25, 1}},
        // Rates of the MPEG-2 sequence extension: 30 x 2/3, 29.97 x 2/3, 30 x 3/4, 24 x 3/4.
        {false, {20, 1}, true, {20, 1}},
        {false, {20000, 1001}, true, {20000, 1001}},
        {false, {45, 2}, true, {45, 2}},
        {true, {18, 1}, true, {18, 1}},
        {true, {20, 1}, true, {20, 1}},
        // No MPEG-2 rate: the encoder cannot run at it.
        {false, {22, 1}, false, {30000, 1001}},
        {false, {239, 10}, false, {30000, 1001}},  // 23.9 fps
        {true, {49, 2}, false, {25, 1}},           // 24.5 fps
    };
    for (const Case& c : cases) {
        TPulldownChoice r = ChoosePulldown(c.pal, c.source);
        SCOPED_TRACE(std::to_string(c.pal) + " " + std::to_string(c.source.num) + "/" +
                     std::to_string(c.source.den));
        EXPECT_EQ(r.candidate, c.candidate);
        EXPECT_EQ(r.rate.num, c.rate.num);
        EXPECT_EQ(r.rate.den, c.rate.den);
    }
}

TEST(ConversionDecisions, EncoderRateAndPulldownNeed) {
    EXPECT_TRUE(PulldownNeeded(true, false, {24000, 1001}));
    EXPECT_TRUE(PulldownNeeded(true, true, {24, 1}));
    EXPECT_FALSE(PulldownNeeded(true, true, {25, 1}));
    EXPECT_FALSE(PulldownNeeded(false, false, {24000, 1001}));
    EXPECT_FALSE(PulldownNeeded(true, false, {30000, 1001}));
}

TEST(ConversionDecisions, VideoRateFromRemainingSizeAndTime) {
    EXPECT_EQ(ComputeVideoRate(1'000'000'000, 3'600'000'000LL, 0), 2'133'333);
    EXPECT_EQ(ComputeVideoRate(1'000'000'000, 0, 0), kMaxVideoRate);  // no durations at all
    EXPECT_EQ(ComputeVideoRate(1'000'000'000, 0, 3'600'000'000LL), 2'133'333);
    EXPECT_EQ(ComputeVideoRate(4'000'000'000LL, 60'000'000, 0), kMaxVideoRate);
    EXPECT_EQ(ComputeVideoRate(0, 60'000'000, 0), 0);
}

TEST(ConversionDecisions, VideoRateFollowsTheWantedRateUpToThePeak) {
    struct Case {
        int64_t wanted, audio;
        int64_t bit_rate, max_rate;
        bool peak_raised, below_minimum;
    } cases[] = {
        {6'000'000, 448'000, 6'000'000, 8'500'000 - 448'000, false, false},
        {9'000'000, 0, 8'500'000, 8'500'000, false, false},
        // A long title: the rate the size gives, however low, said in the log.
        {400'000, 192'000, 400'000, 8'500'000 - 192'000, false, true},
        {999'999, 0, 999'999, 8'500'000, false, true},
        {1'000'000, 0, 1'000'000, 8'500'000, false, false},
        // Audio takes nearly everything: the peak keeps room, never 0 bit/s.
        {6'000'000, 8'000'000, kMinVideoRate, kMinVideoRate, true, false},
    };
    for (const Case& c : cases) {
        const TVideoRates r = LimitVideoRate(c.wanted, c.audio);
        EXPECT_EQ(r.bit_rate, c.bit_rate) << c.wanted << " " << c.audio;
        EXPECT_EQ(r.max_rate, c.max_rate) << c.wanted << " " << c.audio;
        EXPECT_EQ(r.peak_raised, c.peak_raised) << c.wanted << " " << c.audio;
        EXPECT_EQ(r.below_minimum, c.below_minimum) << c.wanted << " " << c.audio;
    }
}

TEST(ConversionDecisions, Letterbox) {
    struct Case {
        double target, source;
        int height;
        TPads pads;
    } cases[] = {
        {16.0 / 9, 1.3333, 576, {0, 0, 88, 88}},  // pillar box: 90 cut to 88
        {16.0 / 9, 2.35, 576, {64, 64, 0, 0}},    // 70 cut to 64
        {16.0 / 9, 1.79, 576, {}},                // within 0.02
        {4.0 / 3, 1.7778, 576, {72, 72, 0, 0}},
        {4.0 / 3, 1.5, 480, {24, 24, 0, 0}},
        {4.0 / 3, 1.40, 576, {8 * 0, 0, 0, 0}},  // 13 cut to 8: too thin, none
        {16.0 / 9, 0, 576, {}},                  // unknown source aspect
    };
    for (const Case& c : cases) {
        TPads p = ComputeLetterbox(c.target, c.source, 720, c.height);
        EXPECT_EQ(p.top, c.pads.top) << c.target << " " << c.source;
        EXPECT_EQ(p.bottom, c.pads.bottom) << c.target << " " << c.source;
        EXPECT_EQ(p.left, c.pads.left) << c.target << " " << c.source;
        EXPECT_EQ(p.right, c.pads.right) << c.target << " " << c.source;
    }
}

// A picture whose own shape differs from its stream's keeps its own in the
// frame (a channel that switches between 16:9 and 4:3, a new programme's
// pictures); the container's word on a stream's shape stays with it.
TEST(ConversionDecisions, PicturesKeepTheirShape) {
    constexpr double kWide = 16.0 / 9, kFull = 4.0 / 3;
    struct Case {
        const char* name;
        double target, stream;  // the stream's shape, 0: none
        AVRational coded_sar;   // of its coded parameters
        int coded_width, coded_height;
        AVRational sar;  // of the picture
        int width, height;
        double shape;
        TPads pads;
    } cases[] = {
        {"as its stream", kWide, kWide, {64, 45}, 720, 576, {64, 45}, 720, 576, kWide, {}},
        {"4:3 on a 16:9 stream",
         kWide,
         kWide,
         {64, 45},
         720,
         576,
         {16, 15},
         720,
         576,
         kFull,
         {.left = 88, .right = 88}},
        {"16:9 on a 4:3 stream",
         kFull,
         kFull,
         {16, 15},
         720,
         576,
         {64, 45},
         720,
         576,
         kWide,
         {.top = 72, .bottom = 72}},
        {"a new programme's",
         kWide,
         0,
         {0, 1},
         0,
         0,
         {1, 1},
         480,
         360,
         kFull,
         {.left = 88, .right = 88}},
        {"no sample aspect of its own",
         kWide,
         kWide,
         {64, 45},
         720,
         576,
         {0, 1},
         480,
         576,
         kWide,
         {}},
        {"the container's shape", kWide, kWide, {1, 1}, 640, 480, {1, 1}, 640, 480, kWide, {}},
        {"the container's shape, wider",
         kWide,
         kWide,
         {1, 1},
         640,
         480,
         {1, 1},
         640,
         360,
         kWide * kWide / kFull,
         {.top = 72, .bottom = 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVCodecParameters coded{};
        coded.sample_aspect_ratio = c.coded_sar;
        coded.width = c.coded_width;
        coded.height = c.coded_height;
        const TShapeFit fit = TShapeFit::Of(c.target, TDvdFrame{}, c.stream, coded, 0);
        AVFrame picture{};
        picture.sample_aspect_ratio = c.sar;
        picture.width = c.width;
        picture.height = c.height;
        EXPECT_NEAR(fit.ShapeOf(picture), c.shape, 0.001);
        EXPECT_EQ(fit.PadsOf(picture), c.pads);
    }
}

// Each frame shows the latest picture that comes before its middle: a picture
// is dropped when the next one will still come before it, and frames a picture
// lies half a frame or more after show the picture before it.
TEST(ConversionDecisions, FrameSync) {
    struct Case {
        double ahead, step;
        bool shown;
        int before;
    } cases[] = {
        {0.0, 1, true, 0},      {-0.49, 1, true, 0},  {-0.51, 1, false, 0},    // 30 -> 29.97 fps
        {-0.5, 0.5, false, 0},  {0.0, 0.5, true, 0},  {-0.02, 0.48, true, 0},  // halved
        {-0.06, 0.5, false, 0}, {-0.51, 0, false, 0}, {-0.49, 3, true, 0},     // unknown, gap
        {0.49, 1, true, 0},     {0.5, 2, true, 1},    {1.49, 2, true, 1},     {2.6, 4, true, 3},
    };
    for (const Case& c : cases) {
        const TFramePlace p = PlaceOnFrames(c.ahead, c.step);
        EXPECT_EQ(p.shown, c.shown) << c.ahead << " " << c.step;
        if (p.shown) {
            EXPECT_EQ(p.before, c.before) << c.ahead << " " << c.step;
        }
    }
}

TEST(ConversionDecisions, GopLength) {
    EXPECT_EQ(GopSize({25, 1}), 13);
    EXPECT_EQ(GopSize({30000, 1001}), 15);
    EXPECT_EQ(GopSize({24000, 1001}), 12);
}

TEST(ConversionDecisions, AudioIsCopiedOnlyWhenDvdLegal) {
    struct Case {
        AVCodecID codec;
        int rate;
        int64_t bits;
        int channels;
        bool copy;
    } cases[] = {
        {AV_CODEC_ID_AC3, 48000, 448'000, 6, true},
        {AV_CODEC_ID_AC3, 48000, 192'000, 2, true},
        {AV_CODEC_ID_AC3, 48000, 640'000, 6, false},  // above the DVD's 448 kbit/s
        {AV_CODEC_ID_AC3, 44100, 192'000, 2, false},
        {AV_CODEC_ID_AC3, 48000, 0, 2, false},  // unknown rate
        {AV_CODEC_ID_EAC3, 48000, 384'000, 6, false},
        {AV_CODEC_ID_DTS, 48000, 768'000, 6, true},
        {AV_CODEC_ID_DTS, 48000, 1'536'000, 6, true},
        {AV_CODEC_ID_DTS, 48000, 1'509'000, 6, true},
        {AV_CODEC_ID_DTS, 96000, 1'536'000, 6, false},
        {AV_CODEC_ID_DTS, 48000, 3'840'000, 8, false},
        {AV_CODEC_ID_AAC, 48000, 192'000, 2, false},
        {AV_CODEC_ID_AC3, 48000, 448'000, 8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioCopyAllowed(c.codec, c.rate, c.bits, c.channels), c.copy)
            << c.codec << " " << c.rate << " " << c.bits;
}

// Every codec follows its times to the millisecond; times known only roughly
// (Windows Media packets, ADPCM blocks, sound in AVI) get more.
TEST(ConversionDecisions, SoundTimesTolerance) {
    for (AVCodecID codec : {AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3,
                            AV_CODEC_ID_DTS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC,
                            AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE})
        EXPECT_EQ(SoundTimesTolerance(codec, "matroska,webm"), 2'000) << codec;
    EXPECT_EQ(SoundTimesTolerance(AV_CODEC_ID_WMAV2, "asf"), 1'000'000);
    EXPECT_EQ(SoundTimesTolerance(AV_CODEC_ID_ADPCM_MS, "wav"), 500'000);
    EXPECT_EQ(SoundTimesTolerance(AV_CODEC_ID_MP3, "avi"), 32'000);
    EXPECT_EQ(SoundTimesTolerance(AV_CODEC_ID_ADPCM_MS, "avi"), 500'000);
}

TEST(ConversionDecisions, PicturesKeepTheirLateness) {
    struct Case {
        AVRational source, frames;
        bool keep;
    } cases[] = {
        {{25, 1}, {25, 1}, true},           {{30000, 1001}, {30000, 1001}, true},
        {{50, 1}, {25, 1}, true},           {{60000, 1001}, {30000, 1001}, true},
        {{25, 2}, {25, 1}, true},           {{24000, 1001}, {24000, 1001}, true},
        {{30, 1}, {30000, 1001}, false},    {{25, 1}, {30000, 1001}, false},
        {{30, 1}, {25, 1}, false},          {{15, 1}, {30000, 1001}, false},
        {{2997, 100}, {30000, 1001}, true}, {{0, 1}, {25, 1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PicturesKeepTheirLateness(c.source, c.frames), c.keep)
            << c.source.num << "/" << c.source.den << " on " << c.frames.num << "/" << c.frames.den;
}

struct LogLines : TLoggingObject {
    std::vector<std::string> lines;
    LogLines() {
        SetOnLog([this](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
            lines.push_back(SafeFormat(fmt, args));
        });
    }
};

TEST(GapRepair, FirstStreamLogsTheDiscontinuityOthersShiftByTheSameGap) {
    LogLines log;
    TGapState state;
    TStreamTiming video, audio;
    video.last = 2'000'000;
    audio.last = 2'010'000;
    EXPECT_EQ(CloseGap(video, state, 47'040'000, 0, false, log), 45'040'000);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "Discontinuity #1 in stream#0: 00:00:45.040 of gap. This is frequent from TV "
              "source (ADVs time)");
    // The audio meets the same discontinuity 20 ms later: shifted by the first gap.
    EXPECT_EQ(CloseGap(audio, state, 47'070'000, 1, false, log), 45'040'000);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1],
              "Discontinuity #1 in stream#1: 00:00:45.060 of gap, 20.0 ms of gap delta");
    EXPECT_EQ(video.Shift(47'040'000), 45'040'000);
    EXPECT_EQ(video.Shift(46'000'000), 0);  // earlier pictures still in the decoder
    EXPECT_EQ(audio.Shift(50'000'000), 45'040'000);
}

TEST(GapRepair, ThirtySecondsIsNoDiscontinuityAndNoGapFixStaysQuiet) {
    LogLines log;
    TGapState state;
    TStreamTiming t;
    t.last = 1'000'000;
    EXPECT_EQ(CloseGap(t, state, 31'000'000, 0, false, log), 0);
    EXPECT_TRUE(log.lines.empty());
    t.last = 31'000'000;
    EXPECT_EQ(CloseGap(t, state, 80'000'000, 0, true, log), 49'000'000);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(state.count, 0);
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// The speakers a re-encoded track is written for: the source's own where the
// encoder takes them (AC3's layouts here), else those that keep most of its
// speakers, the usual ones of that count on a tie.
TEST(AudioFormats, EncodedTrackKeepsTheSourcesSpeakers) {
    constexpr uint64_t kLfe = AV_CH_LOW_FREQUENCY;
    const std::vector<uint64_t> ac3 = {
        AV_CH_LAYOUT_MONO,         AV_CH_LAYOUT_STEREO,  AV_CH_LAYOUT_2_1,
        AV_CH_LAYOUT_SURROUND,     AV_CH_LAYOUT_2_2,     AV_CH_LAYOUT_QUAD,
        AV_CH_LAYOUT_4POINT0,      AV_CH_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT0_BACK,
        AV_CH_LAYOUT_MONO | kLfe,  AV_CH_LAYOUT_2POINT1, AV_CH_LAYOUT_2_1 | kLfe,
        AV_CH_LAYOUT_3POINT1,      AV_CH_LAYOUT_4POINT1, AV_CH_LAYOUT_5POINT1,
        AV_CH_LAYOUT_5POINT1_BACK,
    };
    const std::vector<uint64_t> mp2 = {AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_STEREO};
    const std::vector<uint64_t> any;  // an encoder that lists no layouts (LPCM)
    struct Case {
        const char* name;
        uint64_t source;
        int channels;
        const std::vector<uint64_t>* taken;
        uint64_t usual, speakers;
    };
    const Case cases[] = {
        {"3.0", AV_CH_LAYOUT_SURROUND, 3, &ac3, AV_CH_LAYOUT_2POINT1, AV_CH_LAYOUT_SURROUND},
        {"quad", AV_CH_LAYOUT_QUAD, 4, &ac3, AV_CH_LAYOUT_4POINT0, AV_CH_LAYOUT_QUAD},
        {"2.1", AV_CH_LAYOUT_2POINT1, 3, &ac3, AV_CH_LAYOUT_2POINT1, AV_CH_LAYOUT_2POINT1},
        {"stereo", AV_CH_LAYOUT_STEREO, 2, &ac3, AV_CH_LAYOUT_STEREO, AV_CH_LAYOUT_STEREO},
        {"5.0", AV_CH_LAYOUT_5POINT0_BACK, 5, &ac3, AV_CH_LAYOUT_5POINT0_BACK,
         AV_CH_LAYOUT_5POINT0_BACK},
        {"5.1(side)", AV_CH_LAYOUT_5POINT1, 6, &ac3, AV_CH_LAYOUT_5POINT1_BACK,
         AV_CH_LAYOUT_5POINT1},
        // Not taken as they are: the speakers that keep most of the source's.
        {"6.0", AV_CH_LAYOUT_6POINT0, 6, &ac3, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_5POINT1},
        {"hexagonal", AV_CH_LAYOUT_HEXAGONAL, 6, &ac3, AV_CH_LAYOUT_5POINT1_BACK,
         AV_CH_LAYOUT_5POINT1_BACK},
        // Folded to six channels: both 5.1 layouts keep six, the usual one is taken.
        {"7.1", AV_CH_LAYOUT_7POINT1, 6, &ac3, AV_CH_LAYOUT_5POINT1_BACK,
         AV_CH_LAYOUT_5POINT1_BACK},
        {"unknown speakers", 0, 3, &ac3, AV_CH_LAYOUT_2POINT1, AV_CH_LAYOUT_2POINT1},
        {"mixed down to stereo", AV_CH_LAYOUT_SURROUND, 2, &mp2, AV_CH_LAYOUT_STEREO,
         AV_CH_LAYOUT_STEREO},
        {"no layouts listed", AV_CH_LAYOUT_SURROUND, 3, &any, AV_CH_LAYOUT_2POINT1,
         AV_CH_LAYOUT_2POINT1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodedSpeakers(c.source, c.channels, *c.taken, c.usual), c.speakers) << c.name;
}

TEST(AudioFormats, EachFormatHasItsEncoderChannelsAndRate) {
    struct Case {
        TAudioFormat format;
        int source_channels;
        AVCodecID codec;
        int channels;
        int64_t bit_rate;
    };
    const Case cases[] = {
        {TAudioFormat::Automatic, 2, AV_CODEC_ID_AC3, 2, 192'000},
        {TAudioFormat::Automatic, 8, AV_CODEC_ID_AC3, 6, 448'000},
        {TAudioFormat::Ac3, 1, AV_CODEC_ID_AC3, 1, 192'000},
        {TAudioFormat::Mpeg1, 6, AV_CODEC_ID_MP2, 2, 224'000},
        {TAudioFormat::Mpeg1, 1, AV_CODEC_ID_MP2, 1, 128'000},
        {TAudioFormat::Pcm, 2, AV_CODEC_ID_PCM_S16BE, 2, 1'536'000},
        // Six 16-bit channels at 48 kHz stay within the DVD's 6.144 Mbit/s for LPCM.
        {TAudioFormat::Pcm, 8, AV_CODEC_ID_PCM_S16BE, 6, 4'608'000},
    };
    for (const Case& c : cases) {
        const TAudioEncoding e = AudioEncodingFor(c.format, c.source_channels);
        EXPECT_EQ(e.codec, c.codec);
        EXPECT_EQ(e.channels, c.channels);
        EXPECT_EQ(e.bit_rate, c.bit_rate);
        EXPECT_LE(e.bit_rate, 6'144'000);
    }
}

TEST(AudioFormats, OnlyTheChosenFormatIsCopied) {
    EXPECT_TRUE(FormatKeepsAudioCodec(TAudioFormat::Automatic, AV_CODEC_ID_AC3));
    EXPECT_TRUE(FormatKeepsAudioCodec(TAudioFormat::Automatic, AV_CODEC_ID_DTS));
    EXPECT_TRUE(FormatKeepsAudioCodec(TAudioFormat::Ac3, AV_CODEC_ID_AC3));
    EXPECT_FALSE(FormatKeepsAudioCodec(TAudioFormat::Ac3, AV_CODEC_ID_DTS));
    for (AVCodecID codec : {AV_CODEC_ID_AC3, AV_CODEC_ID_DTS, AV_CODEC_ID_MP2}) {
        EXPECT_FALSE(FormatKeepsAudioCodec(TAudioFormat::Mpeg1, codec));
        EXPECT_FALSE(FormatKeepsAudioCodec(TAudioFormat::Pcm, codec));
    }
}

TEST(SdColours, SourcesTakeTheirWayByTheirMarks) {
    struct Case {
        AVColorSpace matrix;
        AVColorTransferCharacteristic transfer;
        AVColorPrimaries primaries;
        TColourPath path;
    };
    const Case cases[] = {
        {AVCOL_SPC_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, TColourPath::AsIs},
        {AVCOL_SPC_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_PRI_SMPTE170M, TColourPath::AsIs},
        {AVCOL_SPC_BT470BG, AVCOL_TRC_GAMMA28, AVCOL_PRI_BT470BG, TColourPath::AsIs},
        {AVCOL_SPC_BT709, AVCOL_TRC_BT709, AVCOL_PRI_BT709, TColourPath::Matrix},
        {AVCOL_SPC_BT709, AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, TColourPath::Matrix},
        {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, TColourPath::Light},
        {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, TColourPath::Light},
        {AVCOL_SPC_UNSPECIFIED, AVCOL_TRC_SMPTE2084, AVCOL_PRI_UNSPECIFIED, TColourPath::Light},
        {AVCOL_SPC_BT2020_NCL, AVCOL_TRC_BT2020_10, AVCOL_PRI_BT2020, TColourPath::Light},
    };
    for (const Case& c : cases) {
        TSourceColours colours;
        colours.matrix = c.matrix;
        colours.transfer = c.transfer;
        colours.primaries = c.primaries;
        EXPECT_EQ(ColourPathFor(colours), c.path) << c.matrix << " " << c.transfer;
    }
}

// HDR light is coded for the SD display as an SD source's light is: grey of
// 50 cd/m2 (half SD white's light, below the tone curve's knee), made as PQ
// and as HLG on its 1000 cd/m2 display, comes out as the code an SD display
// shows at half white's light.
TEST(SdColours, HdrGreyComesOutAsSdGreyOfTheSameLight) {
    const auto pq = [](double nits) {
        const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
        const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
        const double y = std::pow(nits / 10000, m1);
        return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
    };
    // Below HLG's knee (scene light 1/12): the square-root part.
    const auto hlg = [](double nits) { return std::sqrt(3 * std::pow(nits / 1000, 1 / 1.2)); };
    const struct {
        const char* name;
        AVColorTransferCharacteristic transfer;
        double signal;
    } cases[] = {{"PQ", AVCOL_TRC_SMPTE2084, pq(50)}, {"HLG", AVCOL_TRC_ARIB_STD_B67, hlg(50)}};
    const double sd_code = std::pow(0.5, 1 / 2.4) * 65535;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto code = static_cast<uint16_t>(std::lround(c.signal * 65535));
        uint16_t rgb[3] = {code, code, code};
        TSourceColours colours;
        colours.matrix = AVCOL_SPC_BT2020_NCL;
        colours.transfer = c.transfer;
        colours.primaries = AVCOL_PRI_BT2020;
        colours.peak_nits = 1000;
        ConvertLightToSd(rgb, 1, 1, sizeof rgb, colours);
        for (uint16_t component : rgb)
            EXPECT_NEAR(component, sd_code, 64);
    }
}

TEST(SdColours, ToneCurveKeepsSdLightAndRollsHighlightsOffToWhite) {
    const double peak = 10;  // 1000 cd/m2 over SD white's 100
    EXPECT_DOUBLE_EQ(ToneCurve(0.5, peak), 0.5);
    EXPECT_DOUBLE_EQ(ToneCurve(peak, peak), 1.0);
    EXPECT_DOUBLE_EQ(ToneCurve(40, peak), 1.0);
    EXPECT_DOUBLE_EQ(ToneCurve(2, 1), 1.0);  // no highlights: clipped SD light
    double last = 0;
    for (double light = 0; light <= peak; light += 0.01) {
        const double mapped = ToneCurve(light, peak);
        EXPECT_GE(mapped, last) << light;
        EXPECT_LE(mapped, std::min(light, 1.0) + 1e-12) << light;
        last = mapped;
    }
    // SD white keeps most of its light.
    EXPECT_GT(ToneCurve(1, peak), 0.85);
}

}  // namespace
}  // namespace arv
