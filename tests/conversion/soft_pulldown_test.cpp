#include "conversion/soft_pulldown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/stream.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

std::vector<int> FieldCounts(const TPulldown& p, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(2 + (p.PatternEntry(i) & 1));
    return v;
}

TEST(SoftPulldown, FilmToNtscIsThreeTwo) {
    TPulldown p(29.97, 24000.0 / 1001);
    EXPECT_EQ(p.TargetNumerator(), 30000);
    EXPECT_EQ(p.SourceNumerator(), 24000);
    EXPECT_EQ(p.FrameDuration90k(), 3003);
    EXPECT_EQ(p.FrameRateCode(), 4);
    p.BuildPattern(1);
    EXPECT_EQ(FieldCounts(p, 8), (std::vector<int>{3, 2, 3, 2, 3, 2, 3, 2}));
    EXPECT_EQ(p.FieldsOf(0, 4), 10);  // 4 pictures, 5 frames
    // Top field first flips after each repeated picture.
    std::vector<int> top;
    for (int i = 0; i < 8; ++i)
        top.push_back(p.PatternEntry(i) >> 1);
    EXPECT_EQ(top, (std::vector<int>{1, 0, 0, 1, 1, 0, 0, 1}));
    p.BuildPattern(0);
    EXPECT_EQ(p.PatternEntry(0) >> 1, 0);
    EXPECT_EQ(p.PatternEntry(1) >> 1, 1);
}

TEST(SoftPulldown, TwentyFourToPal) {
    TPulldown p(25, 24);
    EXPECT_EQ(p.TargetNumerator(), 50);  // odd numerators doubled
    EXPECT_EQ(p.SourceNumerator(), 48);
    EXPECT_EQ(p.FrameDuration90k(), 3600);
    p.BuildPattern(1);
    std::vector<int64_t> repeats;
    for (int i = 0; i < 50; ++i)
        if (p.PatternEntry(i) & 1)
            repeats.push_back(i + 1);  // counted from one
    EXPECT_EQ(repeats, (std::vector<int64_t>{6, 18, 30, 42}));
}

// 20 fps to 29.97: three fields for nearly every picture, and each picture
// shown within half a field of its own time, however long the title.
TEST(SoftPulldown, TwentyToNtscShowsEachPictureAtItsTime) {
    TPulldown p(29.97, 20);
    EXPECT_EQ(p.TargetNumerator(), 30000);
    EXPECT_EQ(p.SourceNumerator(), 20020);  // 20 = 20020/1001
    p.BuildPattern(1);
    EXPECT_EQ(p.FieldsOf(0, 1001), 3000);  // 1001 pictures at 20 fps: 1500 frames
    const double field = 1001.0 / 60000;
    for (int64_t k = 0; k < 200'000; k += 7) {
        const double shown = static_cast<double>(p.FieldsOf(0, k)) * field;
        EXPECT_NEAR(shown, static_cast<double>(k) / 20, field / 2 + 1e-9) << k;
    }
}

TEST(SoftPulldown, EqualRatesNeverRepeat) {
    TPulldown p(29.97, 29.97);
    p.BuildPattern(1);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(p.PatternEntry(i), 2) << i;
}

// The pattern has no end: far past 1,296,000 pictures it keeps its period and
// its field count follows the rate ratio.
TEST(SoftPulldown, PatternHasNoEnd) {
    TPulldown p(29.97, 24000.0 / 1001);
    p.BuildPattern(1);
    for (int64_t base : {int64_t{1'296'000}, int64_t{1'296'001}, int64_t{1'000'000'000'000}})
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(p.PatternEntry(base + k), p.PatternEntry((base + k) % 4)) << base + k;
    EXPECT_EQ(p.FieldsOf(0, 4'000'000), 10'000'000);
    TPulldown pal(25, 24);
    pal.BuildPattern(0);
    int64_t fields = 0;
    for (int64_t i = 1'295'990; i < 1'296'100; ++i)
        fields += 2 + (pal.PatternEntry(i) & 1);
    EXPECT_EQ(pal.FieldsOf(1'295'990, 110), fields);
}

TEST(SoftPulldown, RefusesRatesItCannotServe) {
    struct Case {
        double target, source;
        const char* message;
    } cases[] = {
        {27, 24, "Target rate (27.000 fps) is not a legal MPEG2 rate."},
        {29.97, 22, "Source rate (22.000 fps) is not an MPEG2 frame rate."},
        {25, 24.5, "Source rate (24.500 fps) is not an MPEG2 frame rate."},
        {25, 16, "Target/Source rate (25.000 / 16.000 ) must not be > 1.5."},
        {29.97, 30, "Target/Source rate (29.970 / 30.000 ) must not be < 1.0."},
        {25, 29.97, "Target/Source rate (25.000 / 29.970 ) must not be < 1.0."},
        {50, 25, "Target/Source rate (50.000 / 25.000 ) must not be > 1.5."},
    };
    for (const auto& c : cases) {
        try {
            TPulldown p(c.target, c.source);
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(TPulldown(30, 24));  // 1.25
    EXPECT_NO_THROW(TPulldown(29.97, 23.976));
    EXPECT_NO_THROW(TPulldown(29.97, 20));  // 30 x 2/3, an MPEG-2 rate by its extension
}

TEST(SoftPulldown, DropFrameTimeCode) {
    struct Case {
        int64_t frames;
        int rate;
        bool drop;
        TGopTimeCode expected;
    } cases[] = {
        {0, 30, true, {0, 0, 0, 0}},
        {1799, 30, true, {0, 0, 59, 29}},
        {1800, 30, true, {0, 1, 0, 2}},  // frames 0 and 1 of minute 1 are dropped
        {17982, 30, true, {0, 10, 0, 0}},
        {17982 * 6, 30, true, {1, 0, 0, 0}},
        {17982 * 6 * 24, 30, true, {0, 0, 0, 0}},
        {90000, 25, false, {1, 0, 0, 0}},
        {1234, 25, false, {0, 0, 49, 9}},
    };
    for (const auto& c : cases) {
        TGopTimeCode tc = TPulldown::GopTimeCode(c.frames * 2, c.rate, c.drop);
        EXPECT_EQ(tc.hours, c.expected.hours) << c.frames;
        EXPECT_EQ(tc.minutes, c.expected.minutes) << c.frames;
        EXPECT_EQ(tc.seconds, c.expected.seconds) << c.frames;
        EXPECT_EQ(tc.pictures, c.expected.pictures) << c.frames;
    }
}

// Hand-made headers: sequence header, sequence extension, GOP, picture header
// and picture coding extension.
std::vector<uint8_t> Picture(int temporalReference, bool withGop, bool withExtension) {
    std::vector<uint8_t> b = {0, 0,   1, 0xB3, 0x2D, 0x01, 0xE0, 0x21,  // 720x480, 4:3, code 1
                              0, 0,   1, 0xB5, 0x14, 0x8A, 0,    0x01,
                              0, 0x5F};  // prog_seq, rate ext
    if (withGop)
        b.insert(b.end(), {0, 0, 1, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF});
    b.insert(b.end(), {0, 0, 1, 0x00, static_cast<uint8_t>(temporalReference >> 2),
                       static_cast<uint8_t>((temporalReference & 3) << 6 | 0x08), 0xFF});
    if (withExtension)
        b.insert(b.end(), {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x00, 0x00});
    b.insert(b.end(), {0, 0, 1, 0x01, 0x12, 0x34});  // a slice
    return b;
}

TEST(SoftPulldown, RewritesTheHeaders) {
    TPulldown p(29.97, 24000.0 / 1001);
    std::vector<uint8_t> first = Picture(0, true, true);
    EXPECT_FALSE(p.RewritePulldownFlags(first));  // no pattern yet
    p.BuildPattern(1);
    ASSERT_TRUE(p.RewritePulldownFlags(first));
    EXPECT_EQ(first[7], 0x24);       // frame-rate code 4, aspect kept
    EXPECT_EQ(first[13] & 0x08, 0);  // progressive_sequence cleared
    EXPECT_EQ(first[17], 0x00);      // frame-rate extension cleared
    // GOP 00:00:00;00 with drop flag, marker, closed GOP and broken link kept.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 22, first.begin() + 26),
              (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x60}));
    const size_t ext = first.size() - 6 - 5;
    EXPECT_EQ(first[ext + 3], 0x80 | 0x02 | 0x01);  // top first, repeat, chroma_420_type
    EXPECT_EQ(first[ext + 4], 0x80);                // progressive_frame
    EXPECT_EQ(p.FieldsOfPicture(), 3);
    EXPECT_EQ(p.TotalFields(), 3);

    std::vector<uint8_t> second = Picture(1, false, true);
    ASSERT_TRUE(p.RewritePulldownFlags(second));
    EXPECT_EQ(second[second.size() - 6 - 5 + 3], 0x01);  // bottom first, no repeat
    EXPECT_EQ(p.FieldsOfPicture(), 2);
    EXPECT_EQ(p.FieldsBeforePicture(), 3);
    EXPECT_EQ(p.TotalFields(), 5);

    // No picture coding extension: false, field counters unchanged.
    std::vector<uint8_t> bare = Picture(2, false, false);
    EXPECT_FALSE(p.RewritePulldownFlags(bare));
    EXPECT_EQ(p.TotalFields(), 5);
    // Cut inside the extension: false, nothing read or written past the end.
    std::vector<uint8_t> cut = Picture(2, false, true);
    cut.resize(cut.size() - 6 - 2);
    EXPECT_FALSE(p.RewritePulldownFlags(cut));
    EXPECT_EQ(p.TotalFields(), 5);
}

// The source's pictures encoded, each packet rewritten (the pattern built on
// the first, top field first) and written to out; the count of pictures.
int EncodeWithPulldown(const std::filesystem::path& source, ffmpeg::TFFmpegEncoder& encoder,
                       TPulldown& pulldown, const std::filesystem::path& out) {
    TWFileStream file(out, fmCreate);
    int pictures = 0;
    auto rewriteAndWrite = [&](AVPacket& packet) {
        if (pictures++ == 0)
            pulldown.BuildPattern(1);
        EXPECT_TRUE(pulldown.RewritePulldownFlags({packet.data, size_t(packet.size)}));
        file.WriteBuffer({packet.data, size_t(packet.size)});
    };
    int64_t pts = 0;
    test::DecodeFrames(source, [&](AVFrame& frame) {
        frame.pts = pts++;
        frame.pict_type = AV_PICTURE_TYPE_NONE;
        test::EncodeFrame(encoder, &frame, rewriteAndWrite);
    });
    test::EncodeFrame(encoder, nullptr, rewriteAndWrite);
    return pictures;
}

// 23.976 fps pictures encoded by FFmpeg's MPEG-2 encoder, rewritten, and read
// back by ffprobe: 3:2 repeat pattern, field order flips, 29.97 fps, GOP time
// codes, and a clean decode.
TEST(SoftPulldown, FfprobeSeesThePulldown) {
    ARV_REQUIRE_TOOL("ffprobe");
    test::LoadFFmpegForTest();
    using namespace ffmpeg;
    auto source = test::MediaFixture(
        "film.nut", {"-f", "lavfi", "-i", "testsrc2=size=352x240:rate=24000/1001", "-frames:v",
                     "48", "-c:v", "rawvideo", "-pix_fmt", "yuv420p"});
    TFFmpegEncoder encoder("mpeg2video", [](AVCodecContext& c) {
        test::SetVideoEncoding(c, 352, 240, AVRational{24000, 1001});
        c.bit_rate = 2000000;
        c.gop_size = 12;
        c.max_b_frames = 2;
        c.flags |= AV_CODEC_FLAG_CLOSED_GOP;
        // Closed GOPs of fixed length: no scene-change key frames.
        Av().av_opt_set_int(c.priv_data, "sc_threshold", 1000000000, 0);
    });
    TPulldown pulldown(29.97, 24000.0 / 1001);
    auto dir = test::OutputDir("soft-pulldown");  // left for a person to play
    const int pictures = EncodeWithPulldown(source, encoder, pulldown, dir / "film.m2v");
    ASSERT_EQ(pictures, 48);
    EXPECT_EQ(pulldown.TotalFields(), 120);  // 60 frames at 29.97

    auto file = dir / "film.m2v";
    EXPECT_EQ(test::ProbeValues(file, {"-show_streams"}, "avg_frame_rate"),
              std::vector<std::string>{"30000/1001"});
    auto repeat = test::ProbeValues(file, {"-show_frames"}, "repeat_pict");
    auto top = test::ProbeValues(file, {"-show_frames"}, "top_field_first");
    auto interlaced = test::ProbeValues(file, {"-show_frames"}, "interlaced_frame");
    ASSERT_EQ(repeat.size(), 48u);
    for (size_t i = 0; i < repeat.size(); ++i) {
        EXPECT_EQ(repeat[i], i % 2 == 0 ? "1" : "0") << i;
        EXPECT_EQ(top[i], (i % 4 == 0 || i % 4 == 3) ? "1" : "0") << i;
        EXPECT_EQ(interlaced[i], "0") << i;
    }
    // Each GOP starts with its I picture (closed GOPs). Before display picture k
    // of a 3:2 pattern lie 2k + ceil(k / 2) fields, half as many 29.97 frames.
    auto keys = test::ProbeValues(file, {"-show_frames"}, "key_frame");
    std::vector<std::string> expected;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] != "1")
            continue;
        int64_t frames = (2 * static_cast<int64_t>(k) + (k + 1) / 2) / 2;
        char text[32];
        std::snprintf(text, sizeof text, "00:00:%02d;%02d", static_cast<int>(frames / 30),
                      static_cast<int>(frames % 30));
        expected.push_back(text);
    }
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(test::ProbeValues(file, {"-show_frames"}, "timecode"), expected);
    test::ExpectCleanDecode(file);
}

// 20 fps pictures encoded at their own rate (an MPEG-2 rate only with the
// sequence extension's factor, 25 x 4/5) and rewritten: ffprobe reads 29.97
// fps video without the factor, nearly every picture repeating a field.
TEST(SoftPulldown, FfprobeSeesTwentyFpsAsNtsc) {
    ARV_REQUIRE_TOOL("ffprobe");
    test::LoadFFmpegForTest();
    using namespace ffmpeg;
    auto source = test::MediaFixture(
        "twenty.nut", {"-f", "lavfi", "-i", "testsrc2=size=352x240:rate=20", "-frames:v", "40",
                       "-c:v", "rawvideo", "-pix_fmt", "yuv420p"});
    TFFmpegEncoder encoder("mpeg2video", [](AVCodecContext& c) {
        test::SetVideoEncoding(c, 352, 240, AVRational{20, 1});
        c.bit_rate = 2000000;
        c.gop_size = 11;
        c.max_b_frames = 2;
    });
    TPulldown pulldown(29.97, 20);
    auto dir = test::OutputDir("soft-pulldown");  // left for a person to play
    const int pictures = EncodeWithPulldown(source, encoder, pulldown, dir / "twenty.m2v");
    ASSERT_EQ(pictures, 40);
    EXPECT_EQ(pulldown.TotalFields(), pulldown.FieldsOf(0, 40));

    const auto file = dir / "twenty.m2v";
    // 29.97 fps frames, most of them shown for one and a half: pictures at
    // 19.98 a second (with the factor left, 29.97 x 4/5 for 3 fields each
    // would make 15.98).
    EXPECT_EQ(test::ProbeValues(file, {"-show_streams"}, "r_frame_rate"),
              std::vector<std::string>{"20000/1001"});
    const auto repeat = test::ProbeValues(file, {"-show_frames"}, "repeat_pict");
    ASSERT_EQ(repeat.size(), 40u);
    int64_t fields = 0;
    for (const std::string& r : repeat)
        fields += 2 + std::stoi(r);
    EXPECT_EQ(fields, pulldown.FieldsOf(0, 40));
    EXPECT_GE(fields, 40 * 3 - 1);
    test::ExpectCleanDecode(file);
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// Ten minutes of 29.97 fps drop-frame time code come after 17982 frames: 14386
// film pictures in 3:2 pulldown show 35965 fields. Tiny intra-only pictures
// make every picture start a GOP, and ffprobe reads the time codes back.
TEST(SoftPulldown, FfprobeSeesTenMinutesOfDropFrameTimeCode) {
    ARV_REQUIRE_TOOL("ffprobe");
    test::LoadFFmpegForTest();
    using namespace ffmpeg;
    TFFmpegEncoder encoder("mpeg2video", [](AVCodecContext& c) {
        test::SetVideoEncoding(c, 32, 32, AVRational{24000, 1001});
        c.gop_size = 1;
        c.max_b_frames = 0;
    });
    TPulldown pulldown(29.97, 24000.0 / 1001);
    pulldown.BuildPattern(1);
    test::TempDir dir;
    TWFileStream out(dir / "long.m2v", fmCreate);
    auto rewriteAndWrite = [&](AVPacket& packet) {
        EXPECT_TRUE(pulldown.RewritePulldownFlags({packet.data, size_t(packet.size)}));
        out.WriteBuffer({packet.data, size_t(packet.size)});
    };
    FramePtr frame = NewFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = frame->height = 32;
    ASSERT_GE(Av().av_frame_get_buffer(frame.get(), 0), 0);
    constexpr int kPictures = 14390;
    for (int i = 0; i < kPictures; ++i) {
        ASSERT_GE(Av().av_frame_make_writable(frame.get()), 0);
        for (int p = 0; p < 3; ++p)
            std::memset(frame->data[p], p ? 128 : 16 + i % 200, frame->linesize[p] * (p ? 16 : 32));
        frame->pts = i;
        test::EncodeFrame(encoder, frame.get(), rewriteAndWrite);
    }
    test::EncodeFrame(encoder, nullptr, rewriteAndWrite);
    auto codes = test::ProbeValues(dir / "long.m2v", {"-show_entries", "frame_side_data=timecode"},
                                   "timecode");
    // ffprobe leaves the first picture's time code out; the rest follow in order.
    ASSERT_GE(codes.size(), static_cast<size_t>(kPictures - 1));
    auto ten = std::find(codes.begin(), codes.end(), "00:10:00;00");
    ASSERT_NE(ten, codes.end());
    EXPECT_EQ(*(ten - 1), "00:09:59;29");
    EXPECT_EQ(*(ten + 1), "00:10:00;02");  // 35968 fields: frame 17984
    EXPECT_EQ(codes.end() - ten, kPictures - 14386);
    EXPECT_EQ(codes.back(), "00:10:00;04");
}

}  // namespace
}  // namespace arv
