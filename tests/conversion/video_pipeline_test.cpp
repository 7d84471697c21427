#include "conversion/video_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/bounded_queue.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/sd_picture_converter.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv {
namespace {

using ffmpeg::Av;

TEST(BoundedQueue, FullQueueHoldsTheProducerAndCloseLetsTheRestOut) {
    TBoundedQueue<int> q(2);
    ASSERT_TRUE(q.Push(1));
    ASSERT_TRUE(q.Push(2));
    std::atomic<bool> third_in{false};
    std::thread producer([&] {
        third_in = q.Push(3);
        q.Close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third_in.load());  // waits for room
    EXPECT_EQ(q.Pop(), 1);
    producer.join();
    EXPECT_TRUE(third_in.load());
    EXPECT_EQ(q.Pop(), 2);
    EXPECT_EQ(q.Pop(), 3);
    EXPECT_EQ(q.Pop(), std::nullopt);  // closed and empty: the end
    EXPECT_FALSE(q.Push(4));
}

TEST(BoundedQueue, CancelReleasesAWaitingProducerAndDropsTheItems) {
    TBoundedQueue<int> q(1);
    ASSERT_TRUE(q.Push(1));
    std::atomic<int> pushed{-1};
    std::thread producer([&] { pushed = q.Push(2) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.Cancel();
    producer.join();
    EXPECT_EQ(pushed.load(), 0);
    EXPECT_EQ(q.TryPop(), std::nullopt);
}

class VideoPipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    static std::unique_ptr<ffmpeg::TFFmpegEncoder> Mpeg2Encoder() {
        return std::make_unique<ffmpeg::TFFmpegEncoder>("mpeg2video", [](AVCodecContext& c) {
            c.width = 720;
            c.height = 576;
            c.time_base = {1, 25};
            c.framerate = {25, 1};
            c.pix_fmt = AV_PIX_FMT_YUV420P;
            c.bit_rate = 4000000;
            c.gop_size = 12;
            c.max_b_frames = 2;
        });
    }

    // A grey source picture of the given size and format, its shade by index.
    static ffmpeg::FramePtr Source(int width, int height, AVPixelFormat format, int index) {
        ffmpeg::FramePtr f = ffmpeg::NewFrame();
        f->format = format;
        f->width = width;
        f->height = height;
        EXPECT_GE(Av().av_frame_get_buffer(f.get(), 0), 0);
        for (int p = 0; p < 3 && f->data[p]; ++p)
            std::memset(f->data[p], p == 0 ? 16 + index * 4 : 128,
                        static_cast<size_t>(f->linesize[p]) * (p == 0 ? height : height / 2));
        return f;
    }
};

// Pictures come back encoded once per copy, in the order given, whatever scaler
// finished first; key frames open the groups asked for.
TEST_F(VideoPipeline, EveryCopyIsEncodedInOrder) {
    auto encoder = Mpeg2Encoder();
    TVideoPipelineSetup setup;
    setup.scalers = 3;
    setup.max_in_flight = 3;
    setup.previews = true;
    TVideoPipeline pipeline(*encoder, setup);
    std::vector<int64_t> pts;
    std::vector<int> key_at;
    int previews = 0;
    auto take = [&](bool wait) {
        while (auto r = pipeline.Take(wait)) {
            ASSERT_EQ(r->failure, TVideoResult::Failure::None);
            if (r->preview)
                ++previews;
            if (r->packet) {
                pts.push_back(r->packet->pts);
                if (r->packet->flags & AV_PKT_FLAG_KEY)
                    key_at.push_back(static_cast<int>(r->packet->pts));
            }
        }
    };
    int64_t index = 0, key_index = -1;
    for (int i = 0; i < 30; ++i) {
        TVideoJob job;
        job.frame = Source(1280, 720, AV_PIX_FMT_YUV420P, i);
        job.pads.top = job.pads.bottom = i < 15 ? 0 : 72;
        job.copies = i == 7 ? 3 : (i == 9 ? 2 : 1);
        job.first_index = index;
        job.opens_gop = i == 20;
        if (job.opens_gop)
            key_index = index;
        index += job.copies;
        ASSERT_TRUE(pipeline.Push(std::move(job)));
        take(false);
    }
    pipeline.Finish();
    take(true);
    ASSERT_EQ(static_cast<int64_t>(pts.size()), index);
    std::sort(pts.begin(), pts.end());
    for (int64_t i = 0; i < index; ++i)
        EXPECT_EQ(pts[static_cast<size_t>(i)], i);
    EXPECT_NE(std::find(key_at.begin(), key_at.end(), key_index), key_at.end());
    // One waits at a time: those made while one waited were let go.
    EXPECT_GE(previews, 1);
    EXPECT_LE(previews, 30);
}

// A chapter's picture opens a closed group, also on a copy that is not a
// picture's first: it is an I picture, and no picture shown before it is
// coded after it, so a player that jumps there decodes the chapter whole.
TEST_F(VideoPipeline, ChaptersOpenClosedGroups) {
    auto encoder = Mpeg2Encoder();
    TVideoPipelineSetup setup;
    setup.scalers = 2;
    TVideoPipeline pipeline(*encoder, setup);
    // Not on the encoder's own grid of 12, at any place among the B pictures.
    const std::vector<int64_t> chapters = {7, 17, 28, 29, 41};
    const TChapterPictures at(chapters);
    std::vector<std::pair<int64_t, bool>> coded;  // (shown at, key) in coded order
    auto take = [&](bool wait) {
        while (auto r = pipeline.Take(wait)) {
            ASSERT_EQ(r->failure, TVideoResult::Failure::None);
            if (r->packet)
                coded.emplace_back(r->packet->pts, (r->packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
    };
    int64_t index = 0;
    for (int i = 0; i < 40; ++i) {
        TVideoJob job;
        job.frame = Source(320, 240, AV_PIX_FMT_YUV420P, i);
        job.copies = i == 25 ? 6 : 1;  // a picture held over chapters 28 and 29
        job.first_index = index;
        job.chapters = at;
        index += job.copies;
        ASSERT_TRUE(pipeline.Push(std::move(job)));
        take(false);
    }
    pipeline.Finish();
    take(true);
    ASSERT_EQ(static_cast<int64_t>(coded.size()), index);
    for (const int64_t chapter : chapters) {
        SCOPED_TRACE("chapter at " + std::to_string(chapter));
        const auto it = std::find_if(coded.begin(), coded.end(),
                                     [&](const auto& c) { return c.first == chapter; });
        ASSERT_NE(it, coded.end());
        EXPECT_TRUE(it->second);
        for (auto after = std::next(it); after != coded.end(); ++after)
            EXPECT_GT(after->first, chapter) << "shown at " << after->first;
    }
}

// A picture the scaler cannot take ends the work with that failure: the
// producer is released, and what follows never blocks.
TEST_F(VideoPipeline, ScalerFailureStopsTheWorkersAndIsReported) {
    auto encoder = Mpeg2Encoder();
    TVideoPipelineSetup setup;
    setup.scalers = 2;
    setup.max_in_flight = 2;
    TVideoPipeline pipeline(*encoder, setup);
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i) {
        TVideoJob job;
        job.frame = Source(64, 64, AV_PIX_FMT_YUV420P, i);
        job.frame->format = AV_PIX_FMT_VAAPI;  // no conversion exists from it
        job.first_index = i;
        refused = !pipeline.Push(std::move(job));
    }
    pipeline.Finish();
    std::vector<TVideoResult::Failure> failures;
    while (auto r = pipeline.Take(true))
        if (r->failure != TVideoResult::Failure::None)
            failures.push_back(r->failure);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front(), TVideoResult::Failure::Scaler);
}

// Dropping the pipeline in the middle (an abort) returns at once.
TEST_F(VideoPipeline, DestroyedMidwayStopsItsWorkers) {
    auto encoder = Mpeg2Encoder();
    TVideoPipelineSetup setup;
    setup.max_in_flight = 4;
    auto pipeline = std::make_unique<TVideoPipeline>(*encoder, setup);
    for (int i = 0; i < 4; ++i) {
        TVideoJob job;
        job.frame = Source(1280, 720, AV_PIX_FMT_YUV420P, i);
        job.first_index = i;
        ASSERT_TRUE(pipeline->Push(std::move(job)));
    }
    pipeline.reset();
    SUCCEED();
}

TEST(VideoPipelineSizes, PicturesInFlightShrinkWithThePictureSize) {
    EXPECT_EQ(TVideoPipeline::InFlightFor(1280, 720, 1), 8);
    EXPECT_EQ(TVideoPipeline::InFlightFor(3840, 2160, 2), 2);
    EXPECT_GE(TVideoPipeline::ScalersFor(1), 1);
    EXPECT_LE(TVideoPipeline::ScalersFor(64), 3);
}

TEST(VideoPipelineSizes, DecoderThreadsShrinkWithThePictureSize) {
    struct Case {
        int threads, width, height, sample_bytes, expected;
    };
    const Case cases[] = {
        {8, 3840, 2160, 2, 1},                           // 4K 10-bit: one thread
        {8, 3840, 2160, 1, 2},                           // 4K 8-bit
        {8, 1920, 1080, 1, 8},                           // HD: the machine's threads
        {16, 1920, 1080, 1, 10},                         // ...up to its picture budget
        {1, 1920, 1080, 1, 1},   {8, 7680, 4320, 2, 1},  // never below one
        {8, 0, 0, 1, 8},                                 // size not known yet
        {0, 720, 576, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVideoPipeline::DecoderThreadsFor(c.threads, c.width, c.height, c.sample_bytes),
                  c.expected)
            << c.threads << " threads, " << c.width << "x" << c.height << "x" << c.sample_bytes;
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// A width x height picture of one YUV colour, 8 or 10 bits, with colour marks.
ffmpeg::FramePtr SolidPicture(AVPixelFormat format, int y, int u, int v, AVColorSpace matrix,
                              AVColorTransferCharacteristic transfer, AVColorPrimaries primaries,
                              AVColorRange range = AVCOL_RANGE_MPEG, int width = 64,
                              int height = 48) {
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(Av().av_frame_get_buffer(frame.get(), 0), 0);
    const bool wide = format == AV_PIX_FMT_YUV420P10LE;
    const int values[3] = {y, u, v};
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
                if (wide)
                    reinterpret_cast<uint16_t*>(line)[x] = static_cast<uint16_t>(values[plane]);
                else
                    line[x] = static_cast<uint8_t>(values[plane]);
            }
    }
    frame->colorspace = matrix;
    frame->color_trc = transfer;
    frame->color_primaries = primaries;
    frame->color_range = range;
    return frame;
}

// The centre pixel's Y, U and V after conversion into a 64 x 48 SD picture.
// The picture is converted twice by one converter, as a title's pictures are:
// the second must come out as the first.
std::array<int, 3> SdColourOf(const AVFrame& source) {
    ffmpeg::FramePtr target = ffmpeg::NewFrame();
    target->format = AV_PIX_FMT_YUV420P;
    target->width = 64;
    target->height = 48;
    EXPECT_GE(Av().av_frame_get_buffer(target.get(), 0), 0);
    TSdPictureConverter converter;
    std::array<int, 3> first{};
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(converter.Convert(source, ffmpeg::TPictureRef::Of(*target), 64, 48));
        const std::array<int, 3> got{target->data[0][24 * target->linesize[0] + 32],
                                     target->data[1][12 * target->linesize[1] + 16],
                                     target->data[2][12 * target->linesize[2] + 16]};
        if (round == 0)
            first = got;
        else
            EXPECT_EQ(got, first) << "the second picture";
    }
    return first;
}

// One saturated red, coded in each source's own way, comes out as BT.601's red
// (Y 81, U 90, V 240), within what rounding and the tone curve's knee leave.
TEST_F(VideoPipeline, SourceColoursBecomeSdColours) {
    struct Case {
        const char* name;
        AVPixelFormat format;
        int y, u, v;
        AVColorSpace matrix;
        AVColorTransferCharacteristic transfer;
        AVColorPrimaries primaries;
        int tolerance;
        AVColorRange range = AVCOL_RANGE_MPEG;
        int width = 64, height = 48;
    };
    const Case cases[] = {
        {"BT.601", AV_PIX_FMT_YUV420P, 81, 90, 240, AVCOL_SPC_SMPTE170M, AVCOL_TRC_SMPTE170M,
         AVCOL_PRI_SMPTE170M, 0},
        {"BT.709", AV_PIX_FMT_YUV420P, 63, 102, 240, AVCOL_SPC_BT709, AVCOL_TRC_BT709,
         AVCOL_PRI_BT709, 3},
        // BT.709's red in BT.2020's primaries with an SD transfer (its light on a
        // BT.1886 display), as a camera or a grade in wide gamut writes it. The
        // display gamma's steep start lifts the 10-bit rounding of green and
        // blue (no longer 0) by a few steps.
        {"BT.2020, bt2020-10", AV_PIX_FMT_YUV420P10LE, 458, 384, 739, AVCOL_SPC_BT2020_NCL,
         AVCOL_TRC_BT2020_10, AVCOL_PRI_BT2020, 5},
        {"BT.2020, bt709", AV_PIX_FMT_YUV420P10LE, 458, 384, 739, AVCOL_SPC_BT2020_NCL,
         AVCOL_TRC_BT709, AVCOL_PRI_BT2020, 5},
        // Y = R/4, Cg = -R/4, Co = R/2 in the U and V planes.
        {"YCgCo", AV_PIX_FMT_YUV420P, 71, 72, 240, AVCOL_SPC_YCGCO, AVCOL_TRC_BT709,
         AVCOL_PRI_BT709, 3},
        // BT.709's red in full range, as phones and cameras write it.
        {"BT.709 full range", AV_PIX_FMT_YUVJ420P, 54, 99, 255, AVCOL_SPC_BT709, AVCOL_TRC_BT709,
         AVCOL_PRI_BT709, 3, AVCOL_RANGE_JPEG},
        {"BT.709 full range, yuv420p", AV_PIX_FMT_YUV420P, 54, 99, 255, AVCOL_SPC_BT709,
         AVCOL_TRC_BT709, AVCOL_PRI_BT709, 3, AVCOL_RANGE_JPEG},
        // BT.601's red in full range, 10 bits: no pixel format says the range.
        {"BT.601 full range, 10 bits", AV_PIX_FMT_YUV420P10LE, 306, 339, 1023, AVCOL_SPC_SMPTE170M,
         AVCOL_TRC_SMPTE170M, AVCOL_PRI_SMPTE170M, 3, AVCOL_RANGE_JPEG},
        // Unmarked pictures: HD ones are BT.709, as players take them; SD ones
        // (up to 720 x 576) BT.601.
        {"unmarked 1280 x 720", AV_PIX_FMT_YUV420P, 63, 102, 240, AVCOL_SPC_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 3, AVCOL_RANGE_UNSPECIFIED, 1280, 720},
        {"unmarked 1920 x 1080", AV_PIX_FMT_YUV420P, 63, 102, 240, AVCOL_SPC_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 3, AVCOL_RANGE_UNSPECIFIED, 1920, 1080},
        {"unmarked 720 x 576", AV_PIX_FMT_YUV420P, 81, 90, 240, AVCOL_SPC_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 1, AVCOL_RANGE_UNSPECIFIED, 720, 576},
        {"unmarked 720 x 480", AV_PIX_FMT_YUV420P, 81, 90, 240, AVCOL_SPC_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 1, AVCOL_RANGE_UNSPECIFIED, 720, 480},
        {"unmarked 320 x 240", AV_PIX_FMT_YUV420P, 81, 90, 240, AVCOL_SPC_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 1, AVCOL_RANGE_UNSPECIFIED, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<int, 3> got =
            SdColourOf(*SolidPicture(c.format, c.y, c.u, c.v, c.matrix, c.transfer, c.primaries,
                                     c.range, c.width, c.height));
        EXPECT_NEAR(got[0], 81, c.tolerance);
        EXPECT_NEAR(got[1], 90, c.tolerance);
        EXPECT_NEAR(got[2], 240, c.tolerance);
    }
}

// Pictures of another matrix keep every colour, not only red: primaries,
// their mixes and greys come out as BT.601 codes of the same R'G'B', and a
// superwhite is held at white as the way through RGB holds it.
TEST_F(VideoPipeline, PicturesOfAnotherMatrixKeepEveryColour) {
    struct Weights {
        const char* name;
        AVColorSpace matrix;
        double kr, kb;
    };
    const Weights matrices[] = {{"BT.709", AVCOL_SPC_BT709, 0.2126, 0.0722},
                                {"SMPTE 240M", AVCOL_SPC_SMPTE240M, 0.212, 0.087},
                                {"FCC", AVCOL_SPC_FCC, 0.30, 0.11}};
    // Codes of R'G'B' (0..1) in a matrix, limited or full range.
    const auto codes = [](double kr, double kb, std::array<double, 3> rgb, bool full) {
        const double y = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
        const double pb = (rgb[2] - y) / (2 * (1 - kb)), pr = (rgb[0] - y) / (2 * (1 - kr));
        const double ys = full ? 255 : 219, cs = full ? 255 : 224, yo = full ? 0 : 16;
        return std::array<int, 3>{static_cast<int>(std::lround(yo + ys * y)),
                                  static_cast<int>(std::lround(128 + cs * pb)),
                                  static_cast<int>(std::lround(128 + cs * pr))};
    };
    const std::array<std::array<double, 3>, 7> colours{{{0, 1, 0},
                                                        {0, 0, 1},
                                                        {1, 1, 0},
                                                        {0, 1, 1},
                                                        {0.75, 0.25, 0.5},
                                                        {0.5, 0.5, 0.5},
                                                        {1, 1, 1}}};
    for (const Weights& m : matrices)
        for (const bool full : {false, true})
            for (const auto& rgb : colours) {
                SCOPED_TRACE(testing::Message() << m.name << (full ? " full" : " limited") << " "
                                                << rgb[0] << "," << rgb[1] << "," << rgb[2]);
                const std::array<int, 3> in = codes(m.kr, m.kb, rgb, full);
                const std::array<int, 3> want = codes(0.299, 0.114, rgb, false);
                const std::array<int, 3> got = SdColourOf(*SolidPicture(
                    full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, std::clamp(in[0], 0, 255),
                    std::clamp(in[1], 0, 255), std::clamp(in[2], 0, 255), m.matrix, AVCOL_TRC_BT709,
                    AVCOL_PRI_BT709, full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG));
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(got[i], want[i], 2) << "plane " << i;
            }
    // Luma above white, as cameras record highlights, is held at white.
    const std::array<int, 3> superwhite = SdColourOf(*SolidPicture(
        AV_PIX_FMT_YUV420P, 250, 128, 128, AVCOL_SPC_BT709, AVCOL_TRC_BT709, AVCOL_PRI_BT709));
    EXPECT_EQ(superwhite, (std::array<int, 3>{235, 128, 128}));
}

}  // namespace
}  // namespace arv
