// One input file: film-source detection, damaged and unusual inputs, the two
// scans, seeking and decoding, and transport streams with many streams.
#include <gtest/gtest.h>

#include <cmath>

#include "conversion/av_input_file.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/input_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Pairs an input with a log recorder so a test can later ask Logged(severity, text). The callback
// is set before SetFiles, so later calls log into the recorder.
struct LoggedInput : test::TLogRecorder {
    TAv_input_file input;

    explicit LoggedInput(const fs::path& file) {
        input.SetOnLog(Callback());
        input.SetFiles(test::SinglePart(file));
    }
};

class InputFile : public ::testing::Test {
  protected:
    // Each test reloads the libraries, because one test unloads them.
    void SetUp() override {
        ARV_REQUIRE_TOOL("ffmpeg");
        test::LoadFFmpegForTest();
    }
};

// Returns the n-th value ffprobe gives for the key as a double, or -1 when it gives fewer than n +
// 1 values.
double ProbeDouble(const fs::path& file, const std::vector<std::string>& args,
                   const std::string& key, size_t n = 0) {
    auto values = test::ProbeValues(file, args, key);
    return values.size() > n ? std::atof(values[n].c_str()) : -1;
}

// The first pictures without times of their own, in a millisecond time base
// at 25 frames a second.
TEST_F(InputFile, UntimedLeadIsFoundBeforeTheFirstPictureThatMovesOn) {
    // Example with "five made up by a muxer": times 0..4 do not move on by a frame, so the lead is
    // 5 pictures before 221. TimeOf then gives 221 - 40 * 5 = 21 for the first and 181 for the
    // last.
    constexpr int64_t N = AV_NOPTS_VALUE;
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        int64_t count, first;
    } cases[] = {
        {"every picture timed", {0, 40, 80, 120}, 0, N},
        {"timed from a late start", {36000000, 36000040, 36000080}, 0, N},
        {"reordered", {80, 200, 120, 160, 320}, 0, N},
        {"five made up by a muxer", {0, 1, 2, 3, 4, 221, 261, 301}, 5, 221},
        {"made up after the real start", {-200, -199, -198, 21, 61}, 3, 21},
        {"none at all", {N, N, N, 120, 160, 200}, 3, 120},
        {"none, then made up", {N, N, 0, 1, 161, 201}, 4, 161},
        {"one without", {N, 40, 80}, 1, 40},
        {"a jump after the first", {0, 1000, 1040}, 0, N},
        {"none that moves on", {0, 1, 2, 3}, 0, N},
        {"none timed", {N, N, N}, 0, N},
        {"no pictures", {}, 0, N},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A frame duration of 40000 µs in a 1/1000 time base makes the step 40 ticks.
        const TUntimedLead lead = FindUntimedLead(c.times, {1, 1000}, 40'000);
        EXPECT_EQ(lead.count, c.count);
        // When no lead is found, only the count is checked.
        if (c.count == 0)
            continue;
        EXPECT_EQ(lead.first, c.first);
        EXPECT_EQ(lead.step, 40);
        EXPECT_EQ(lead.TimeOf(0), c.first - 40 * c.count);
        EXPECT_EQ(lead.TimeOf(c.count - 1), c.first - 40);
        EXPECT_EQ(lead.TimeOf(c.count), N);
    }
}

// Frame durations are in whole microseconds and truncated: 1e6 * 1001 / 24000 = 41708.33 gives
// 41708, and 1e6 * 1001 / 30000 = 33366.67 gives 33366. Interlaced MPEG-2 at 29.97 is not film and
// logs no film message.
TEST_F(InputFile, FilmIsRecognisedOnlyForProgressive23976) {
    fs::path film = test::MediaFixture(
        "film.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=24000/1001:duration=2", "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    LoggedInput a(film);
    ASSERT_TRUE(a.input.Open());
    EXPECT_TRUE(a.input.FilmSource());
    EXPECT_EQ(a.input.FrameRateNum(), 24000);
    EXPECT_EQ(a.input.FrameRateDen(), 1001);
    EXPECT_EQ(a.input.FrameDuration(), 41708);
    EXPECT_TRUE(a.Logged(EVT_INFO, "video stream comes from film source"));

    fs::path video = test::MediaFixture(
        "interlaced.mpg",
        {"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=1", "-c:v",
         "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-f", "mpeg"});
    LoggedInput b(video);
    ASSERT_TRUE(b.input.Open());
    EXPECT_FALSE(b.input.FilmSource());
    EXPECT_NEAR(b.input.GetFrameRate(), 29.97, 0.01);
    EXPECT_EQ(b.input.FrameDuration(), 33366);
    EXPECT_FALSE(b.Logged(EVT_INFO, "film source"));
}

TEST_F(InputFile, FrameDurationFollowsTheStreamRateOverAFineTimeBase) {
    // MPEG programme streams count in 1/90000: the 25 fps rate gives 40 ms.
    fs::path file = test::MediaFixture(
        "pal.mpg", {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25:duration=1", "-c:v",
                    "mpeg2video", "-f", "mpeg"});
    LoggedInput in(file);
    ASSERT_TRUE(in.input.Open());
    // 90000 / 25 = 3600 ticks of 1/90000 s, which is 40000 µs.
    EXPECT_EQ(in.input.FrameDuration(), 40000);
    EXPECT_EQ(in.input.FrameRateNum(), 25);
}

// The areas are 176 * 144 = 25344 and 352 * 288 = 288 * 352 = 101376. Streams 1 and 2 tie, and
// stream 1 is kept.
TEST_F(InputFile, LargestVideoIsTheMainStream) {
    fs::path file = test::MediaFixture(
        "two_videos.mkv", {"-f",   "lavfi", "-i",   "testsrc=size=176x144:rate=25:duration=1",
                           "-f",   "lavfi", "-i",   "testsrc=size=352x288:rate=25:duration=1",
                           "-f",   "lavfi", "-i",   "testsrc=size=288x352:rate=25:duration=1",
                           "-map", "0",     "-map", "1",
                           "-map", "2",     "-c:v", "mpeg4"});
    LoggedInput in(file);
    ASSERT_TRUE(in.input.Open());
    EXPECT_EQ(in.input.VideoStreamCount(), 3);
    EXPECT_EQ(in.input.MainVideoStream(), 1);  // equal areas: the first stays
    EXPECT_EQ(in.input.Width(), 352);
}

// A cover picture larger than the film is still no film; alone, it is the
// picture of the file, at a PAL frame's rate (its stream's rate says nothing).
TEST_F(InputFile, ACoverPictureIsTheMainVideoOnlyWithoutAFilm) {
    const fs::path cover = test::MediaFixture(
        "big_cover.png", {"-f", "lavfi", "-i", "testsrc2=s=640x640:d=1", "-frames:v", "1"});
    const fs::path film = test::MediaFixture(
        "film_with_cover.mp4", test::Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1",
                                            "-i", cover.string(), "-map", "0", "-map", "1"},
                                           test::FastH264(),
                                           {"-c:v:1", "png", "-disposition:v:1", "attached_pic"}}));
    LoggedInput with_film(film);
    ASSERT_TRUE(with_film.input.Open());
    // The 640x640 cover counts as a video stream, yet the 320x240 film stays main despite its
    // smaller area.
    EXPECT_EQ(with_film.input.VideoStreamCount(), 2);
    EXPECT_EQ(with_film.input.MainVideoStream(), 0);
    EXPECT_EQ(with_film.input.Width(), 320);

    const fs::path song = test::MediaFixture(
        "song_with_cover.mp3",
        {"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=2", "-i", cover.string(), "-map", "0",
         "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic"});
    LoggedInput alone(song);
    ASSERT_TRUE(alone.input.Open());
    EXPECT_EQ(alone.input.MainVideoStream(), 1);
    EXPECT_EQ(alone.input.Width(), 640);
    // 40000 µs is one frame at 25 per second.
    EXPECT_EQ(alone.input.FrameDuration(), 40'000);
    EXPECT_FLOAT_EQ(alone.input.GetFrameRate(), 25.0f);
}

// Each damaged input either fails Open, logging a "Cannot" error and leaving no streams and the
// format "unknown", or opens and survives both scans. notes.avi must never open.
TEST_F(InputFile, DamagedAndUnusualInputs) {
    test::TempDir dir;
    fs::path good = test::MediaFixture(
        "for_damage.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                           "libx264", "-preset", "ultrafast"});
    // Not media at all.
    test::WriteFile(dir / "notes.avi", std::string(5000, 'x') + "no video here\n");
    test::WriteFile(dir / "empty.mkv", "");
    // Truncated: the index of an MP4 is at its end.
    std::string bytes = test::ReadFile(good);
    test::WriteFile(dir / "truncated.mp4", bytes.substr(0, bytes.size() / 2));
    // Truncated streams that open and read until the cut.
    for (const char* ext : {"ts", "avi", "mkv"}) {
        fs::path whole = test::MediaFixture(
            std::string("for_cut.") + ext,
            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg4"});
        std::string all = test::ReadFile(whole);
        test::WriteFile(dir / (std::string("cut.") + ext), all.substr(0, all.size() * 2 / 3 + 17));
    }
    // Random bytes.
    std::string noise;
    // The noise is computed, not random, so every run writes the same file.
    for (int i = 0; i < 200000; ++i)
        noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
    test::WriteFile(dir / "noise.mpg", noise);

    for (const char* name :
         {"notes.avi", "empty.mkv", "truncated.mp4", "noise.mpg", "cut.ts", "cut.avi", "cut.mkv"}) {
        LoggedInput in(dir / name);
        bool opened = in.input.Open();
        if (opened) {
            // Whatever opened must read to its end without trouble.
            in.input.ScanStartOffsets();
            in.input.ScanDuration();
        } else {
            EXPECT_TRUE(in.Logged(EVT_ERROR, "Cannot")) << name;
            EXPECT_EQ(in.input.GetStreamCount(), 0);
            EXPECT_EQ(in.input.GetFormatName(), "unknown");
        }
        EXPECT_FALSE(opened && std::string(name) == "notes.avi") << name;
    }
    LoggedInput missing(dir / "missing.avi");
    EXPECT_FALSE(missing.input.Open());
    EXPECT_TRUE(missing.Logged(EVT_ERROR, "Cannot open input file"));
}

// Open must fail with the libraries unloaded. After reloading them, the same object opens, so a
// failed Open leaves it usable.
TEST_F(InputFile, WithoutTheLibrariesNothingOpens) {
    fs::path file = test::MediaFixture(
        "for_unload.avi",
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4"});
    ffmpeg::UnloadFFmpegDlls();
    LoggedInput in(file);
    EXPECT_FALSE(in.input.Open());
    test::LoadFFmpegForTest();
    EXPECT_TRUE(in.Logged(EVT_ERROR, "Cannot open input file"));
    EXPECT_TRUE(in.input.Open());
}

// An audio-only file has no main video stream, is warned about, and scans to a duration of 0.
TEST_F(InputFile, NoVideoAndUnknownDurationAreWarned) {
    fs::path audio = test::MediaFixture(
        "audio_only.mka",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "ac3"});
    LoggedInput a(audio);
    ASSERT_TRUE(a.input.Open());
    EXPECT_FALSE(a.input.HasVideo());
    EXPECT_EQ(a.input.MainVideoStream(), -1);
    EXPECT_TRUE(a.Logged(EVT_WARNING, "No video stream"));
    EXPECT_EQ(a.input.ScanDuration(), 0);

    fs::path raw = test::MediaFixture(
        "raw.h264", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v",
                     "libx264", "-preset", "ultrafast", "-f", "h264"});
    LoggedInput r(raw);
    ASSERT_TRUE(r.input.Open());
    // Raw H.264 has no container duration, so GetDuration is negative. ScanDuration still finds
    // about 1 s by reading packets.
    EXPECT_TRUE(r.Logged(EVT_WARNING, "is unknown"));
    EXPECT_LT(r.input.GetDuration(), 0);
    EXPECT_NEAR(r.input.ScanDuration() / 1e6, 1.0, 0.05);
}

TEST_F(InputFile, ScansAgreeWithFfprobe) {
    const fs::path file = test::LateAudioFixture();
    LoggedInput in(file);
    ASSERT_TRUE(in.input.Open());
    int64_t lastScanned = -1;
    // Progress must report a positive total and a position no greater than it. The last scanned
    // value must equal the returned duration.
    in.input.OnScanProgress = [&](const void*, int64_t scanned, int64_t total, int64_t position) {
        EXPECT_GT(total, 0);
        EXPECT_LE(position, total);
        lastScanned = scanned;
    };
    const int64_t duration = in.input.ScanDuration();
    EXPECT_TRUE(in.input.DurationScanned());
    EXPECT_EQ(lastScanned, duration);
    // 25 fps: 40 ms for every video packet ffprobe counts.
    const double packets = ProbeDouble(
        file, {"-count_packets", "-select_streams", "v:0", "-show_streams"}, "nb_read_packets");
    EXPECT_EQ(duration, static_cast<int64_t>(packets) * 40000);

    // StartPts is the earlier of the two stream starts. Each stream's offset is its start relative
    // to the video's start, so the video's offset is 0.
    EXPECT_TRUE(in.input.ScanStartOffsets());
    const double videoStart = ProbeDouble(file, {"-show_streams"}, "start_time", 0);
    const double audioStart = ProbeDouble(file, {"-show_streams"}, "start_time", 1);
    EXPECT_NEAR(in.input.StartPts() / 1e6, std::min(videoStart, audioStart), 0.001);
    EXPECT_NEAR(in.input.GetPtsOffset(1) / 1e6, audioStart - videoStart, 0.001);
    EXPECT_EQ(in.input.GetPtsOffset(0), 0);
    // The scan stops early; back to the start, the first packets read again.
    ASSERT_TRUE(in.input.Seek(0));
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ASSERT_TRUE(in.input.ReadPacket(*packet));
    // After seeking to 0, the first packet read comes from the start of the file.
    EXPECT_LE(packet->pts, 1);
}

// With -g 1 every one of the 100 frames is a key frame. Cancelling on the 40th progress call
// leaves DurationScanned false and returns an estimate within 0.5 s of 4 s.
TEST_F(InputFile, CancelledDurationScanIsExtrapolated) {
    fs::path file = test::MediaFixture(
        "cancel.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v",
                       "mpeg4", "-q:v", "2", "-g", "1"});
    LoggedInput in(file);
    ASSERT_TRUE(in.input.Open());
    int calls = 0;
    in.input.OnScanProgress = [&](const void*, int64_t, int64_t, int64_t) {
        if (++calls == 40)
            in.input.CancelScan();
    };
    const int64_t estimate = in.input.ScanDuration();
    EXPECT_FALSE(in.input.DurationScanned());
    EXPECT_NEAR(estimate / 1e6, 4.0, 0.5);
}

// The first picture of a file as the preview decodes it.
ffmpeg::FramePtr FirstPreviewPicture(TAv_input_file& input) {
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr picture = ffmpeg::NewFrame();
    bool got = false;
    // At most 50 packets are read. Only main-stream packets are decoded, and each packet is
    // unreferenced before it is reused.
    for (int packets = 0; !got && packets < 50 && input.ReadPacket(*packet); ++packets) {
        const bool video = packet->stream_index == input.MainVideoStream();
        EXPECT_TRUE(!video || input.DecodeVideo(packet.get(), *picture, got));
        ffmpeg::Av().av_packet_unref(packet.get());
    }
    EXPECT_TRUE(got);
    return picture;
}

// How far from grey a YUV 4:2:0 picture's colours are: the mean of |U - 128| + |V - 128|.
double MeanChroma(const AVFrame& picture) {
    double sum = 0;
    // Only the half-size chroma planes are read, so 320x240 gives 160 * 120 = 19200 samples per
    // plane.
    const int w = picture.width / 2, h = picture.height / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum += std::abs(picture.data[1][y * picture.linesize[1] + x] - 128) +
                   std::abs(picture.data[2][y * picture.linesize[2] + x] - 128);
    return sum / (w * h);
}

// The preview shows an HDR10 picture in SD video's colours (marked BT.601), as
// colourful as the same picture made in SD, not its PQ code values as grey.
TEST_F(InputFile, PreviewOfHdrIsInSdColours) {
    if (test::Run({"ffmpeg", "-hide_banner", "-filters"}).output.find(" zscale ") ==
        std::string::npos)
        GTEST_SKIP() << "ffmpeg has no zscale";
    // Both fixtures start from the same BT.709 reading of testsrc2. One becomes 8-bit SD with the
    // 470bg matrix, the other 10-bit PQ in BT.2020.
    const std::string from_sd = "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:";
    const fs::path sd = test::MediaFixture(
        "colours-sd.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-vf",
                           from_sd + "t=bt709:m=470bg:p=709,format=yuv420p", "-c:v", "ffv1",
                           "-colorspace", "smpte170m"});
    const fs::path hdr = test::MediaFixture(
        "colours-pq.mkv",
        {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-vf",
         from_sd + "t=smpte2084:m=2020_ncl:p=2020,format=yuv420p10le", "-c:v", "ffv1",
         "-colorspace", "bt2020nc", "-color_trc", "smpte2084", "-color_primaries", "bt2020"});
    LoggedInput sd_input(sd);
    ASSERT_TRUE(sd_input.input.Open() && sd_input.input.OpenDecoders());
    const ffmpeg::FramePtr sd_picture = FirstPreviewPicture(sd_input.input);
    LoggedInput hdr_input(hdr);
    ASSERT_TRUE(hdr_input.input.Open() && hdr_input.input.OpenDecoders());
    const ffmpeg::FramePtr hdr_picture = FirstPreviewPicture(hdr_input.input);
    // The preview picture must be 8-bit 4:2:0, marked SMPTE 170M in both matrix and transfer.
    ASSERT_EQ(hdr_picture->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(hdr_picture->colorspace, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(hdr_picture->color_trc, AVCOL_TRC_SMPTE170M);
    const double sd_chroma = MeanChroma(*sd_picture);
    // The SD picture must be colourful, and the HDR picture must keep at least three quarters of
    // that colour.
    EXPECT_GT(sd_chroma, 40);
    EXPECT_GT(MeanChroma(*hdr_picture), sd_chroma * 0.75);
}

// The source is 4:4:4, so getting YUV420P back shows that DecodeVideo converts the format. The
// seek target 2'000'000 µs is 2 s.
TEST_F(InputFile, SeeksAndDecodesYuv420) {
    fs::path file = test::MediaFixture(
        "rgb.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v", "ffv1",
                    "-pix_fmt", "yuv444p"});
    LoggedInput in(file);
    ASSERT_TRUE(in.input.Open());
    ASSERT_TRUE(in.input.OpenDecoders());
    ASSERT_TRUE(in.input.Seek(2'000'000));
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr picture = ffmpeg::NewFrame();
    ASSERT_TRUE(in.input.ReadPacket(*packet));
    // Seeking lands on a key frame at or near the time.
    EXPECT_NEAR(packet->pts * av_q2d(in.input.GetStream(0)->time_base), 2.0, 0.5);
    bool got = false;
    int packets = 0;
    // Up to 10 packets are fed before giving up, since the decoder may need several before its
    // first picture.
    while (!got && packets < 10) {
        ASSERT_TRUE(in.input.DecodeVideo(packet.get(), *picture, got));
        ffmpeg::Av().av_packet_unref(packet.get());
        if (!got) {
            ASSERT_TRUE(in.input.ReadPacket(*packet));
        }
        ++packets;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(picture->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
    EXPECT_FALSE(in.Logged(EVT_WARNING, "could not seek"));
}

TEST_F(InputFile, NumberedPartsReadAsOneStream) {
    fs::path whole = test::MediaFixture(
        "whole.mpg", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                      "mpeg2video", "-f", "mpeg"});
    test::TempDir dir;
    const std::string bytes = test::ReadFile(whole);
    // The last part takes the remainder after two thirds, so the three sizes add up to the whole
    // file.
    const size_t third = bytes.size() / 3;
    test::WriteFile(dir / "movie.mpg", bytes.substr(0, third));
    test::WriteFile(dir / "movie.mpg.001", bytes.substr(third, third));
    test::WriteFile(dir / "movie.mpg.002", bytes.substr(2 * third));
    TFileCluster parts;
    // Found from the first name are movie.mpg.001 and movie.mpg.002, three parts in all.
    parts.LoadNumberedParts(dir / "movie.mpg");
    ASSERT_EQ(parts.Count(), 3);

    test::TLogRecorder log;
    TAv_input_file in;
    in.SetOnLog(log.Callback());
    in.SetFiles(parts);
    ASSERT_TRUE(in.Open());
    EXPECT_TRUE(log.Logged(EVT_INFO, "Cluster of files opened:"));
    EXPECT_TRUE(log.Logged(EVT_INFO, "#3 - \"movie.mpg.002\""));
    const auto packets = test::ProbeValues(
        whole, {"-count_packets", "-select_streams", "v:0", "-show_streams"}, "nb_read_packets");
    ASSERT_EQ(packets.size(), 1u);
    // The same packet count times 40000 µs as the whole file shows the scan reads across the part
    // boundaries.
    EXPECT_EQ(in.ScanDuration(), std::atoll(packets[0].c_str()) * 40000);
    EXPECT_EQ(in.OpenedFiles().GetTotalSize(), static_cast<int64_t>(bytes.size()));
}

// 52 audio streams plus 1 video make 53 streams. Only kMaxInputAudioStreams are kept as audio, so
// index 8 is past them.
TEST_F(InputFile, ManyStreamsOfATransportStream) {
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
        "-f",   "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
        "-map", "0:v"};
    const int audioStreams = 52;
    for (int i = 0; i < audioStreams; ++i) {
        args.push_back("-map");
        args.push_back("1:a");
    }
    for (const char* a : {"-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "64k"})
        args.push_back(a);
    fs::path file = test::MediaFixture("many.ts", args);
    LoggedInput in(file);
    ASSERT_TRUE(in.input.Open());
    EXPECT_TRUE(in.input.IsTransportStream());
    ASSERT_EQ(in.input.GetStreamCount(), audioStreams + 1);
    EXPECT_EQ(in.input.AudioStreamCount(), kMaxInputAudioStreams);
    EXPECT_TRUE(in.Logged(EVT_WARNING, "more than 8 audio streams"));
    EXPECT_EQ(in.input.GetAudioStream(8), -1);
    // Offsets are kept per stream: stream 49 is not stream 1.
    in.input.SetPtsOffset(1, 111);
    in.input.SetPtsOffset(49, 222);
    EXPECT_EQ(in.input.GetPtsOffset(1), 111);
    EXPECT_EQ(in.input.GetPtsOffset(49), 222);
    EXPECT_EQ(in.input.GetPtsOffset(500), 0);
    // After the scan, every stream's offset is zero or more.
    in.input.ScanStartOffsets();
    for (int s = 0; s < in.input.GetStreamCount(); ++s)
        EXPECT_GE(in.input.GetPtsOffset(s), 0);
}

}  // namespace
}  // namespace arv
