#include "conversion/video_decode_spans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/video_span_cutter.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/span_test_encoder.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

using ffmpeg::Av;

constexpr int kPictures = 150;  // 6 s at 25 fps

// 320x240 pictures that change every frame, in groups of 12 with B-pictures:
// closed groups in MP4, open ones (each key frame with pictures shown before
// it) in Matroska.
fs::path ClosedGroups() {
    return test::MediaFixture(
        "spans_closed.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-c:v", "libx264",
                             "-preset", "veryfast", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p"});
}

fs::path OpenGroups() {
    return test::MediaFixture(
        "spans_open.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-c:v", "libx264",
                           "-preset", "veryfast", "-g", "12", "-bf", "2", "-x264-params",
                           "open-gop=1:scenecut=0", "-pix_fmt", "yuv420p"});
}

TVbvModel DvdModel() {
    return TVbvModel{
        .buffer_bits = test::kDvdBuffer, .max_rate = 9'000'000, .min_rate = 0, .frame_rate = 25};
}

// What a run of spans over a clip gave back.
struct TSpansRun {
    std::vector<ffmpeg::PacketPtr> packets;
    int decode_errors = 0;
    TVideoResult::Failure failure = TVideoResult::Failure::None;
    int64_t pictures = 0;  // decided, copies counted
    int redone = 0;
    int previews = 0;
};

struct TRunOptions {
    int spans = 3;
    bool encoder_threads = true;
    bool previews = false;
    int min_pictures = 24;
    // Shown this many times, by picture in show order; 1 for the others.
    std::map<int, int> copies;
    // Changes a coded picture (by coded order) before it goes to its span;
    // false leaves it out.
    std::function<bool(AVPacket&, int)> tamper;
    TVbvModel vbv = DvdModel();
    TSpanEncoderFactory encoder;
    TSpanDecoderFactory decoder;
    // Stop reading after this many coded pictures and drop the work.
    int stop_after = -1;
    // The results are taken only once every span is closed.
    bool take_at_end = false;
};

TSpanEncoderFactory PalEncoder(std::vector<TSpanRate>* opened = nullptr,
                               std::mutex* opened_mutex = nullptr) {
    return [opened, opened_mutex](const TSpanRate& r) {
        if (opened != nullptr) {
            std::lock_guard lock(*opened_mutex);
            opened->push_back(r);
        }
        return test::PalSpanEncoder(r);
    };
}

// Cuts the clip's coded pictures into spans and decides each picture as it
// comes in show order, as the conversion thread does.
TSpansRun RunSpans(const fs::path& clip, const TRunOptions& o) {
    auto& registry = ffmpeg::TFormatRegistry::Instance();
    auto demuxer = registry.OpenInput(std::make_unique<TWFileStream>(clip, fmOpenRead), clip);
    const AVStream& stream = *demuxer->Context()->streams[0];
    const int64_t tick = Av().av_rescale_q(1, {1, 25}, stream.time_base);

    TSpanDecodingSetup setup;
    setup.spans = o.spans;
    setup.encoder_threads = o.encoder_threads;
    setup.previews = o.previews;
    setup.rate = TSpanSetup{.bit_rate = 4'000'000, .expected_pictures = kPictures, .vbv = o.vbv};
    setup.decoder = o.decoder ? o.decoder : [](const AVCodecParameters& p) {
        return ffmpeg::TFormatRegistry::Instance().OpenDecoder(p, 1);
    };
    setup.encoder = o.encoder ? o.encoder : PalEncoder();
    setup.pause_gate = [] {};
    auto spans = std::make_unique<TSpanDecoding>(std::move(setup));

    TSpansRun run;
    auto take = [&](bool wait) {
        while (auto r = spans->Take(wait)) {
            if (r->failure != TVideoResult::Failure::None &&
                run.failure == TVideoResult::Failure::None)
                run.failure = r->failure;
            if (r->decode_error)
                ++run.decode_errors;
            if (r->packet)
                run.packets.push_back(std::move(r->packet));
            if (r->preview) {
                EXPECT_EQ(r->preview->width, 720);
                EXPECT_EQ(r->preview->height, 576);
                ++run.previews;
            }
        }
    };
    TSpanCutter cutter(o.min_pictures, stream.codecpar->video_delay + 2);
    std::vector<TSpanCutter::TStep> steps;
    ffmpeg::PacketPtr key = ffmpeg::NewPacket();
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    int64_t first_index = 0;
    bool going = true;
    auto apply = [&](const AVPacket* p) {
        for (const auto& step : steps) {
            using Kind = TSpanCutter::TStepKind;
            switch (step.kind) {
                case Kind::Open:
                    going = going && spans->Open(step.span, *stream.codecpar, TShapeFit{}, 0, 0, 0);
                    break;
                case Kind::Send:
                    going = going && (p == nullptr || spans->Send(step.span, *p));
                    break;
                case Kind::SendKey:
                    going = going && spans->Send(step.span, *key);
                    break;
                case Kind::Decide: {
                    const int shown = static_cast<int>(step.pts / tick);
                    const auto it = o.copies.find(shown);
                    const int copies = it == o.copies.end() ? 1 : it->second;
                    spans->Decide(step.span, TFrameDecision{.pts = step.pts,
                                                            .copies = copies,
                                                            .first_index = first_index});
                    first_index += copies;
                    break;
                }
                case Kind::Close:
                    spans->Close(step.span);
                    break;
            }
        }
    };
    int coded = 0;
    while (going && demuxer->ReadPacket(*packet) == 0) {
        if (packet->stream_index != 0) {
            Av().av_packet_unref(packet.get());
            continue;
        }
        if (coded == o.stop_after) {
            spans.reset();  // an abort: the work is dropped as it stands
            run.pictures = first_index;
            return run;
        }
        const bool is_key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        steps.clear();
        cutter.Add(packet->pts, is_key, steps);
        const bool kept = !o.tamper || o.tamper(*packet, coded);
        apply(kept ? packet.get() : nullptr);
        if (is_key) {
            Av().av_packet_unref(key.get());
            EXPECT_EQ(Av().av_packet_ref(key.get(), packet.get()), 0);
        }
        Av().av_packet_unref(packet.get());
        ++coded;
        if (!o.take_at_end)
            take(false);
    }
    steps.clear();
    cutter.End(steps);
    apply(nullptr);
    spans->Finish();
    // Every picture encoded first: no preview can come after the first taken.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (o.take_at_end && spans->EncodedPictures() < first_index &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    take(true);
    run.pictures = first_index;
    run.redone = spans->Redone();
    return run;
}

// The joined packets as one elementary stream.
fs::path WriteStream(const TSpansRun& run, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& p : run.packets)
        out.write(reinterpret_cast<const char*>(p->data), p->size);
    return file;
}

// The PSNR of each of the stream's pictures against the clip's (scaled to the
// DVD frame): a picture out of its place scores far below the rest.
std::vector<double> PicturePsnr(const fs::path& stream, const fs::path& clip) {
    const auto r = test::Run(
        {"ffmpeg", "-v", "info", "-nostats", "-i", stream.string(), "-i", clip.string(), "-lavfi",
         "[0:v]settb=AVTB,setpts=N/25/TB[a];[1:v]scale=720:576:flags=bicubic,settb=AVTB,"
         "setpts=N/25/TB[b];[a][b]psnr=stats_file=-",
         "-f", "null", "-"});
    std::vector<double> psnr;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("psnr_avg:");
        if (at != std::string::npos && line.rfind("n:", 0) == 0)
            psnr.push_back(std::stod(line.substr(at + 9)));
    }
    return psnr;
}

class SpanDecoding : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
    test::TempDir dir_;
};

// Closed and open groups, cut into several spans decoded at once (their
// encoders on threads of their own, or on the decoders'): every decided
// picture comes out once, in its place, as one stream that decodes without a
// word; a dropped picture is left out and a doubled one shown twice.
TEST_F(SpanDecoding, EveryDecidedPictureComesOutInItsPlace) {
    for (const auto& [clip, encoder_threads] :
         {std::pair{ClosedGroups(), true}, std::pair{OpenGroups(), true},
          std::pair{OpenGroups(), false}}) {
        SCOPED_TRACE(clip.filename().string() +
                     (encoder_threads ? ", encoders apart" : ", encoded by the decoders"));
        TRunOptions o;
        o.encoder_threads = encoder_threads;
        o.copies = {{40, 0}, {90, 2}};
        const TSpansRun run = RunSpans(clip, o);
        ASSERT_EQ(run.failure, TVideoResult::Failure::None);
        EXPECT_EQ(run.decode_errors, 0);
        EXPECT_EQ(run.pictures, kPictures);  // one left out, one twice
        ASSERT_EQ(static_cast<int64_t>(run.packets.size()), run.pictures);
        std::vector<int64_t> pts;
        int64_t last_dts = INT64_MIN;
        for (const auto& p : run.packets) {
            pts.push_back(p->pts);
            EXPECT_GT(p->dts, last_dts);
            last_dts = p->dts;
        }
        std::sort(pts.begin(), pts.end());
        for (int64_t i = 0; i < run.pictures; ++i)
            EXPECT_EQ(pts[static_cast<size_t>(i)], i);
        test::ExpectCleanDecode(WriteStream(run, dir_ / (clip.stem().string() + ".m2v")));
        // Shown once each, the pictures match the clip's one by one.
        const TSpansRun straight = RunSpans(clip, TRunOptions{.encoder_threads = encoder_threads});
        const fs::path straight_stream =
            WriteStream(straight, dir_ / (clip.stem().string() + "_straight.m2v"));
        const std::vector<double> psnr = PicturePsnr(straight_stream, clip);
        ASSERT_EQ(psnr.size(), static_cast<size_t>(kPictures));
        EXPECT_GT(*std::min_element(psnr.begin(), psnr.end()), 30.0);
    }
}

// Asked for, previews of the fitted pictures come back beside the packets, from
// the span to be joined next (the one the output has reached); none otherwise.
TEST_F(SpanDecoding, PreviewsComeWhenAskedFor) {
    const TSpansRun without = RunSpans(ClosedGroups(), TRunOptions{});
    EXPECT_EQ(without.previews, 0);
    const TSpansRun with = RunSpans(ClosedGroups(), TRunOptions{.previews = true});
    ASSERT_EQ(with.failure, TVideoResult::Failure::None);
    EXPECT_GE(with.previews, 1);
    EXPECT_LE(with.previews, kPictures);
}

// A conversion thread slow to take the results finds one preview waiting, not
// one for every picture (each holds a fitted picture until it is taken).
// (One span, which is never encoded again: a span encoded again would show its
// pictures anew once the first preview is taken.)
TEST_F(SpanDecoding, APreviewWaitsAloneForTheResultsToBeTaken) {
    const TSpansRun run = RunSpans(
        ClosedGroups(), TRunOptions{.previews = true, .min_pictures = 1000, .take_at_end = true});
    ASSERT_EQ(run.failure, TVideoResult::Failure::None);
    EXPECT_EQ(run.previews, 1);
    EXPECT_EQ(static_cast<int64_t>(run.packets.size()), run.pictures);
}

// Damaged coded pictures, and one that never reaches its span: the span still
// gives every decided picture (a missing one shows the picture before it), and
// the damage is reported.
TEST_F(SpanDecoding, DamagedPicturesStillGiveEveryDecidedPicture) {
    TRunOptions o;
    o.tamper = [](AVPacket& p, int coded) {
        if (coded == 30)
            return false;  // lost
        if (coded == 61 || coded == 100) {
            // Not a key frame: nothing else holds this packet's data.
            std::fill(p.data + std::min(p.size, 8), p.data + p.size, 0xA5);
        }
        return true;
    };
    const TSpansRun run = RunSpans(ClosedGroups(), o);
    ASSERT_EQ(run.failure, TVideoResult::Failure::None);
    EXPECT_EQ(run.pictures, kPictures);
    EXPECT_EQ(static_cast<int64_t>(run.packets.size()), kPictures);
    EXPECT_GE(run.decode_errors, 1);
    const fs::path stream = WriteStream(run, dir_ / "damaged.m2v");
    test::ExpectCleanDecode(stream);
    // Away from the groups of the damage every picture is in its place.
    const std::vector<double> psnr = PicturePsnr(stream, ClosedGroups());
    ASSERT_EQ(psnr.size(), static_cast<size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i) {
        if (i / 12 != 2 && i / 12 != 5 && i / 12 != 8) {
            EXPECT_GT(psnr[static_cast<size_t>(i)], 30.0) << "picture " << i;
        }
    }
}

// A span whose encoder opened while the span before it was still encoding
// assumed a fuller buffer than that span left; where a picture would then come
// late, it is encoded again from the real level before it is joined.
TEST_F(SpanDecoding, SpanThatAssumedTooFullABufferIsEncodedAgain) {
    std::vector<TSpanRate> opened;
    std::mutex opened_mutex;
    std::condition_variable second_opened;
    TRunOptions o;
    // A buffer nothing refills, which the first span empties.
    o.vbv = TVbvModel{.buffer_bits = 6'000'000, .max_rate = 0, .min_rate = 0, .frame_rate = 25};
    o.min_pictures = 60;
    const TSpanEncoderFactory noted = PalEncoder(&opened, &opened_mutex);
    // The first span's encoder opens once the second one's has: the second
    // cannot know what the first leaves.
    o.encoder = [&](const TSpanRate& r) {
        auto encoder = noted(r);
        std::unique_lock lock(opened_mutex);
        if (r.first_picture == 0)
            second_opened.wait_for(lock, std::chrono::seconds(20), [&] {
                return std::any_of(opened.begin(), opened.end(),
                                   [](const TSpanRate& o) { return o.first_picture == 60; });
            });
        second_opened.notify_all();
        return encoder;
    };
    const TSpansRun run = RunSpans(ClosedGroups(), o);
    ASSERT_EQ(run.failure, TVideoResult::Failure::None);
    EXPECT_GE(run.redone, 1);
    ASSERT_EQ(static_cast<int64_t>(run.packets.size()), kPictures);
    std::map<int64_t, std::vector<int64_t>> levels;  // by first picture
    for (const TSpanRate& r : opened)
        levels[r.first_picture].push_back(r.initial_occupancy);
    ASSERT_EQ(levels.size(), 3u);  // spans of 60, 60 and 30 pictures
    const std::vector<int64_t>& second = levels.at(60);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_LT(second[1], second[0]);
    test::ExpectCleanDecode(WriteStream(run, dir_ / "redone.m2v"));
}

// Dropping the work while spans decode (an abort) stops every thread at once.
TEST_F(SpanDecoding, DroppedWhileSpansDecodeStopsItsThreads) {
    TRunOptions o;
    o.stop_after = 100;
    const TSpansRun run = RunSpans(ClosedGroups(), o);
    EXPECT_EQ(run.failure, TVideoResult::Failure::None);
}

// A decoder or an encoder that cannot be opened for a span ends the work with
// that failure, and nothing waits for the span.
TEST_F(SpanDecoding, SpanThatCannotOpenEndsTheWork) {
    std::atomic<int> decoders{0};
    TRunOptions no_decoder;
    no_decoder.decoder = [&decoders](const AVCodecParameters& p) {
        if (++decoders == 2)
            throw std::runtime_error("no decoder");
        return ffmpeg::TFormatRegistry::Instance().OpenDecoder(p, 1);
    };
    EXPECT_EQ(RunSpans(ClosedGroups(), no_decoder).failure, TVideoResult::Failure::Decoder);

    TRunOptions no_encoder;
    const TSpanEncoderFactory plain = PalEncoder();
    no_encoder.encoder = [&plain](const TSpanRate& r) -> std::unique_ptr<ffmpeg::TFFmpegEncoder> {
        if (r.first_picture > 0)
            throw std::runtime_error("no encoder");
        return plain(r);
    };
    const TSpansRun run = RunSpans(ClosedGroups(), no_encoder);
    EXPECT_EQ(run.failure, TVideoResult::Failure::Encoder);
    for (const auto& p : run.packets)
        EXPECT_LT(p->pts, 24) << "nothing after the failed span is joined";
}

TEST(SpanDecodingSizes, SpansShrinkWithThePictureSize) {
    struct Case {
        int threads, width, height, bytes_per_sample, expected;
    };
    for (const Case& c :
         {Case{8, 720, 576, 1, 8}, Case{8, 1280, 720, 1, 6}, Case{2, 1280, 720, 1, 2},
          Case{8, 1920, 1080, 1, 4}, Case{8, 3840, 2160, 2, 1}, Case{8, 3840, 2160, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.threads);
        EXPECT_EQ(TSpanDecoding::SpansFor(c.threads, c.width, c.height, c.bytes_per_sample),
                  c.expected);
    }
}

}  // namespace
}  // namespace arv
