#include "conversion/video_spans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

#include "conversion/conversion_decisions.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/video_pipeline.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/span_test_encoder.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

using ffmpeg::Av;

using test::kDvdBuffer;

TVbvModel DvdModel() {
    return TVbvModel{
        .buffer_bits = kDvdBuffer, .max_rate = 9'800'000, .min_rate = 0, .frame_rate = 25};
}

TEST(VbvModel, LevelsFollowTheEncodersBufferSteps) {
    const TVbvModel m = DvdModel();
    const int64_t per_picture = 9'800'000 / 25;
    struct Case {
        const char* what;
        int64_t start;
        std::vector<int> sizes;
        int64_t end;
        int underflows;
    };
    const std::vector<Case> cases = {
        {"nothing leaves: the level stays", 1000, {}, 1000, 0},
        {"small pictures refill to just under full",
         kDvdBuffer / 2,
         {1000, 1000, 1000},
         kDvdBuffer - 1,
         0},
        {"a picture as big as a picture period's fill keeps the level",
         500000,
         {static_cast<int>(per_picture / 8)},
         500000,
         0},
        {"a picture bigger than the level underflows", 8000, {2000}, per_picture - 8000, 1},
    };
    for (const Case& c : cases) {
        int underflows = 0;
        EXPECT_EQ(m.After(c.start, c.sizes, &underflows), c.end) << c.what;
        EXPECT_EQ(underflows, c.underflows) << c.what;
    }
}

// What makes the joins safe: a span never ends lower when it starts higher.
TEST(VbvModel, AHigherStartNeverEndsLower) {
    const TVbvModel m = DvdModel();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> size(0, 120000);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<int> sizes(30);
        for (int& s : sizes)
            s = size(random);
        const int64_t low = random() % kDvdBuffer;
        const int64_t high = low + random() % (kDvdBuffer - low);
        int under_low = 0, under_high = 0;
        EXPECT_GE(m.After(high, sizes, &under_high), m.After(low, sizes, &under_low));
        EXPECT_LE(under_high, under_low);
    }
}

TEST(SpanBudget, SpansThatOverspendAreBalancedByTheRest) {
    // 100 pictures at 25 fps and 4 Mbit/s: 16 Mbit in all.
    TSpanBudget budget(4'000'000, 25, 100);
    const int64_t first = budget.Target(25);
    EXPECT_EQ(first, 4'000'000);
    budget.Finished(first, 25, 8'000'000 / 8);  // took twice its share
    const int64_t second = budget.Target(25);
    EXPECT_LT(second, 4'000'000);
    EXPECT_GE(second, 2'000'000);  // a single span never swings below half
    budget.Finished(second, 25, second * 25 / 25 / 8);
    // A span that took less leaves more for the ones after it.
    TSpanBudget thrifty(4'000'000, 25, 100);
    thrifty.Finished(thrifty.Target(25), 25, 2'000'000 / 8);
    EXPECT_GT(thrifty.Target(25), 4'000'000);
}

TEST(SpanBudget, SpansStillOpenCountAtTheirTarget) {
    TSpanBudget budget(4'000'000, 25, 100);
    // Three spans cut before any finished all get the average.
    EXPECT_EQ(budget.Target(25), 4'000'000);
    EXPECT_EQ(budget.Target(25), 4'000'000);
    EXPECT_EQ(budget.Target(25), 4'000'000);
    // The last span and a title of unknown length get the average too.
    EXPECT_EQ(budget.Target(25), 4'000'000);
    TSpanBudget unknown(3'000'000, 25, 0);
    unknown.Finished(unknown.Target(50), 50, 1);
    EXPECT_EQ(unknown.Target(50), 3'000'000);
}

// The lambda floor of a span follows the bits and lambdas of the spans
// before it: more bits per picture wanted, a lower floor.
TEST(SpanLambdas, FloorFollowsTheFinishedSpans) {
    TSpanLambdas lambdas;
    EXPECT_EQ(lambdas.FloorFor(4'000'000, 25), 0);  // nothing known yet
    // 25 pictures of 160,000 bits at lambda 400.
    lambdas.Finished(25, 4'000'000, 400);
    const int at_rate = lambdas.FloorFor(4'000'000, 25);
    EXPECT_GT(at_rate, 118);  // never the encoder's lowest quantizer
    EXPECT_LE(at_rate, 400);  // and below what took the rate, to leave its control room
    EXPECT_NEAR(lambdas.FloorFor(8'000'000, 25), at_rate / 2, 1);
    // Damaged figures teach nothing.
    for (const auto& [pictures, bits, lambda] :
         {std::tuple{0, 1000, 400.0}, {25, 0, 400.0}, {25, 1000, 0.0}, {25, 1000, -1.0}})
        lambdas.Finished(pictures, bits, lambda);
    EXPECT_EQ(lambdas.FloorFor(4'000'000, 25), at_rate);
    EXPECT_EQ(lambdas.FloorFor(0, 25), 0);
    EXPECT_EQ(lambdas.FloorFor(4'000'000, 0), 0);
}

TEST(GopTimeCode, CountsWholeFramesOfTheRoundedRate) {
    EXPECT_EQ(ffmpeg::GopTimeCodeText(0, {25, 1}), "00:00:00:00");
    EXPECT_EQ(ffmpeg::GopTimeCodeText(26, {25, 1}), "00:00:01:01");
    EXPECT_EQ(ffmpeg::GopTimeCodeText(30 * 3600 + 29, {30000, 1001}), "01:00:00:29");
    EXPECT_EQ(ffmpeg::GopTimeCodeText(24 * 3600 * 25 + 3, {25, 1}), "00:00:00:03");
}

// A picture of moving content, so spans differ in size.
ffmpeg::FramePtr Picture(int index) {
    ffmpeg::FramePtr f = ffmpeg::NewFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 720;
    f->height = 576;
    EXPECT_GE(Av().av_frame_get_buffer(f.get(), 0), 0);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            f->data[0][y * f->linesize[0] + x] =
                static_cast<uint8_t>(16 + ((x + index * 6) ^ (y + index * 3)) % 200);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 288; ++y)
            std::memset(f->data[p] + y * f->linesize[p], 128 + (index % 40) - 20, 360);
    return f;
}

// The picture index a GOP header's time code counts, at 25 fps; -1 for none.
int64_t GopTimeCodeFrames(const AVPacket& p) {
    for (int i = 0; i + 8 <= p.size; ++i) {
        if (p.data[i] != 0 || p.data[i + 1] != 0 || p.data[i + 2] != 1 || p.data[i + 3] != 0xB8)
            continue;
        const uint32_t v = (uint32_t{p.data[i + 4]} << 24) | (uint32_t{p.data[i + 5]} << 16) |
                           (uint32_t{p.data[i + 6]} << 8) | p.data[i + 7];
        const uint32_t tc = v >> 7;
        const int64_t hours = (tc >> 19) & 31, minutes = (tc >> 13) & 63, seconds = (tc >> 6) & 63;
        return ((hours * 60 + minutes) * 60 + seconds) * 25 + (tc & 63);
    }
    return -1;
}

class VideoSpans : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    // Opens the spans' encoders as the converter does, and notes each opening.
    TSpanEncoderFactory Factory() {
        return [this](const TSpanRate& r) {
            {
                std::lock_guard lock(mutex_);
                opened_.push_back(r);
            }
            return test::PalSpanEncoder(r);
        };
    }

    std::mutex mutex_;
    std::vector<TSpanRate> opened_;
    test::TempDir dir_;
};

// The joined stream of several spans is one stream: every picture once and in
// order, rising decode times, a closed group opening each span, GOP time codes
// that go on across the joins, and ffmpeg decodes it without a word.
TEST_F(VideoSpans, JoinedSpansDecodeAsOneStream) {
    TVideoPipelineSetup setup;
    setup.scalers = 2;
    setup.max_in_flight = 4;
    setup.spans = TSpanSetup{.encoders = 3,
                             .span_pictures = 24,
                             .open_spans = 4,
                             .bit_rate = 4'000'000,
                             .expected_pictures = 100,
                             .vbv = DvdModel()};
    setup.span_encoder = Factory();
    auto unused = std::make_unique<ffmpeg::TFFmpegEncoder>("mpeg2video", [](AVCodecContext& c) {
        c.width = 720;
        c.height = 576;
        c.time_base = {1, 25};
        c.pix_fmt = AV_PIX_FMT_YUV420P;
    });
    TVideoPipeline pipeline(*unused, setup);
    std::vector<ffmpeg::PacketPtr> packets;
    auto take = [&](bool wait) {
        while (auto r = pipeline.Take(wait)) {
            ASSERT_EQ(r->failure, TVideoResult::Failure::None);
            if (r->packet)
                packets.push_back(std::move(r->packet));
        }
    };
    int64_t index = 0;
    for (int i = 0; i < 96; ++i) {
        TVideoJob job;
        job.frame = Picture(i);
        job.copies = i == 30 ? 2 : 1;  // a duplicated picture inside a span
        job.first_index = index;
        index += job.copies;
        ASSERT_TRUE(pipeline.Push(std::move(job)));
        take(false);
    }
    pipeline.Finish();
    take(true);

    ASSERT_EQ(static_cast<int64_t>(packets.size()), index);
    std::vector<int64_t> pts;
    const fs::path stream = dir_.path() / "joined.m2v";
    std::ofstream out(stream, std::ios::binary);
    int64_t last_dts = INT64_MIN;
    std::vector<int64_t> keys;
    // A group's time code counts its first picture in display order (a leading
    // B-picture of an open group comes before its key frame).
    std::vector<std::pair<int64_t, int64_t>> groups;  // (time code, first picture)
    for (const auto& p : packets) {
        pts.push_back(p->pts);
        EXPECT_GT(p->dts, last_dts);
        last_dts = p->dts;
        if (p->flags & AV_PKT_FLAG_KEY) {
            keys.push_back(p->pts);
            groups.emplace_back(GopTimeCodeFrames(*p), p->pts);
        } else if (!groups.empty()) {
            groups.back().second = std::min(groups.back().second, p->pts);
        }
        out.write(reinterpret_cast<const char*>(p->data), p->size);
    }
    out.close();
    for (const auto& [time_code, first] : groups)
        EXPECT_EQ(time_code, first) << "group of picture " << first;
    std::sort(pts.begin(), pts.end());
    for (int64_t i = 0; i < index; ++i)
        EXPECT_EQ(pts[static_cast<size_t>(i)], i);
    // Every span opens with a key frame: 24 pictures each (one picture counts
    // twice), the last one a single picture.
    for (int64_t start : {0, 24, 48, 72, 96})
        EXPECT_NE(std::find(keys.begin(), keys.end(), start), keys.end())
            << start << " " << ::testing::PrintToString(keys);
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(opened_.size(), 5u);
    }

    auto decode = test::Run({"ffmpeg", "-v", "error", "-i", stream.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0);
    EXPECT_EQ(decode.output, "");
    auto count =
        test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", stream.string()});
    EXPECT_EQ(std::stoll(count.output), index) << count.output;
}

// A span encoded while the one before it was still open assumed the title's
// starting level; when its predecessor really left less in the buffer, it is
// encoded again from that level before it is joined.
TEST_F(VideoSpans, SpanThatAssumedTooFullABufferIsEncodedAgain) {
    std::promise<void> all_added;
    std::shared_future<void> added = all_added.get_future().share();
    TSpanEncoderFactory plain = Factory();
    // The first span waits until every span was cut, so the others are cut
    // before it is joined.
    TSpanEncoderFactory factory = [&](const TSpanRate& r) {
        if (r.first_picture == 0)
            added.wait();
        return plain(r);
    };
    // In this model nothing refills the buffer: every span ends lower.
    TSpanSetup setup{
        .encoders = 2,
        .span_pictures = 12,
        .open_spans = 3,
        .bit_rate = 4'000'000,
        .vbv =
            TVbvModel{.buffer_bits = 40'000'000, .max_rate = 0, .min_rate = 0, .frame_rate = 25}};
    std::vector<int64_t> pts;
    std::mutex pts_mutex;
    int failures = 0;
    TSpanEncoding spans(
        setup, factory,
        [&](ffmpeg::PacketPtr p) {
            std::lock_guard lock(pts_mutex);
            pts.push_back(p->pts);
        },
        [&](int) { ++failures; });
    for (int i = 0; i < 36; ++i)
        ASSERT_TRUE(spans.Add(TSpanPicture{.picture = Picture(i), .first_index = i}));
    all_added.set_value();
    spans.Finish();

    EXPECT_EQ(failures, 0);
    EXPECT_GE(spans.Reencoded(), 1);
    ASSERT_EQ(pts.size(), 36u);
    std::sort(pts.begin(), pts.end());
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(pts[static_cast<size_t>(i)], i);
    // The second span was opened once from the assumed level and once more
    // from the lower real one.
    std::lock_guard lock(mutex_);
    std::vector<int64_t> levels;
    for (const TSpanRate& r : opened_)
        if (r.first_picture == 12)
            levels.push_back(r.initial_occupancy);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], 30'000'000);
    EXPECT_LT(levels[1], levels[0]);
}

// An encoder that cannot be opened for a span ends the work with one failure,
// and nothing waits for it.
TEST_F(VideoSpans, EncoderThatFailsEndsTheWorkOnce) {
    TSpanEncoderFactory plain = Factory();
    TSpanEncoderFactory factory =
        [&](const TSpanRate& r) -> std::unique_ptr<ffmpeg::TFFmpegEncoder> {
        if (r.first_picture == 12)
            throw std::runtime_error("no encoder");
        return plain(r);
    };
    TSpanSetup setup{.encoders = 2, .span_pictures = 12, .open_spans = 2, .vbv = DvdModel()};
    std::atomic<int> failures{0};
    std::vector<int64_t> pts;
    TSpanEncoding spans(
        setup, factory, [&](ffmpeg::PacketPtr p) { pts.push_back(p->pts); },
        [&](int err) {
            EXPECT_LT(err, 0);
            ++failures;
        });
    for (int i = 0; i < 60; ++i)
        if (!spans.Add(TSpanPicture{.picture = Picture(i), .first_index = i}))
            break;
    spans.Finish();
    EXPECT_EQ(failures.load(), 1);
    // Nothing after the failed span was joined.
    for (int64_t p : pts)
        EXPECT_LT(p, 12);
}

// Dropping the work in the middle (an abort) stops every worker at once.
TEST_F(VideoSpans, DroppedMidwayStopsItsWorkers) {
    TSpanSetup setup{.encoders = 3, .span_pictures = 12, .open_spans = 4, .vbv = DvdModel()};
    auto spans = std::make_unique<TSpanEncoding>(
        setup, Factory(), [](ffmpeg::PacketPtr) {}, [](int) {});
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(spans->Add(TSpanPicture{.picture = Picture(i), .first_index = i}));
    spans.reset();
    SUCCEED();
}

TEST(VideoSpanSizes, SpansAreWholeGroupsWithinTheMemoryBudget) {
    for (int encoders : {2, 4, 6}) {
        TSpanSetup s{.encoders = encoders};
        TVideoPipeline::SizeSpans(s, 13, 720, 576);
        EXPECT_EQ(s.open_spans, encoders + 1);
        EXPECT_EQ(s.span_pictures % 13, 0);
        EXPECT_GE(s.span_pictures, 13);
        // The open spans' pictures stay near 96 MB (one group each at least).
        EXPECT_LE(int64_t{s.span_pictures} * s.open_spans * 720 * 576 * 3 / 2, 100 << 20);
    }
    struct Case {
        int threads, decoder_threads, expected;
    };
    const Case cases[] = {
        {1, 1, 1},    // one thread: no spans
        {2, 2, 2},    // two threads: two encoders
        {64, 64, 6},  // never more than six
        {8, 8, 6},    // HD source: the threads beside decoder and scalers
        {8, 1, 2},    // 4K 10-bit, one decoder thread: it feeds two at most
        {8, 2, 3},    // 4K 8-bit
        {16, 3, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVideoPipeline::SpanEncodersFor(c.threads, c.decoder_threads), c.expected)
            << c.threads << " threads, decoder of " << c.decoder_threads;
}

}  // namespace
}  // namespace arv
