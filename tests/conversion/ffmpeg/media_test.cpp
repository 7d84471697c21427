// Real media made by the ffmpeg command line, opened and decoded through the
// binding, and re-encoded to DVD's codecs and checked by ffprobe.
#include <gtest/gtest.h>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_muxer.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::ffmpeg {
namespace {

// One container case: codecArgs follow kSources on the ffmpeg command line, and channels and
// sampleRate are what the decoded audio must report; file is both the cached fixture's name and,
// with dots turned to underscores, the test's name.
struct MediaCase {
    const char* file;
    std::vector<std::string> codecArgs;
    int channels;
    int sampleRate;
};

// googletest calls this to name a failing parameter, so it prints the file name rather than the
// struct's bytes.
void PrintTo(const MediaCase& c, std::ostream* os) {
    *os << c.file;
}

// Two lavfi inputs: a 2-second 25 fps test pattern at 320 x 240, and a 2-second 440 Hz tone at 48
// kHz. Every case therefore holds 50 pictures and about two seconds of sound.
const std::vector<std::string> kSources = {
    "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};

// Totals over every stream of a file; width, channels and sampleRate keep the values of the last
// frame of their kind.
struct Decoded {
    int videoFrames = 0;
    int64_t audioSamples = 0;
    int channels = 0;
    int sampleRate = 0;
    int width = 0;
};

// Opens the file through the registry singleton and one decoder per stream, indexed like the
// streams so a packet's stream_index picks its decoder. Each packet is sent and its decoder
// drained at once; after the last packet every decoder gets a null packet and is drained again,
// which collects the frames it still holds.
Decoded DecodeAll(const std::filesystem::path& file) {
    Decoded result;
    auto& registry = TFormatRegistry::Instance();
    auto demuxer = registry.OpenInput(std::make_unique<TWFileStream>(file, fmOpenRead), file);
    AVFormatContext* ctx = demuxer->Context();
    std::vector<std::unique_ptr<TDecoder>> decoders;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        decoders.push_back(registry.OpenDecoder(*ctx->streams[i]->codecpar));
    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    auto drain = [&](TDecoder& decoder) {
        while (decoder.ReceiveFrame(*frame) == 0) {
            // Audio frames carry no width, so width > 0 tells a picture from sound.
            if (frame->width > 0) {
                ++result.videoFrames;
                result.width = frame->width;
            } else {
                result.audioSamples += frame->nb_samples;
                result.channels = frame->ch_layout.nb_channels;
                result.sampleRate = frame->sample_rate;
            }
            // The frame is unreferenced so the same AVFrame can take the next ReceiveFrame.
            Av().av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(*packet) == 0) {
        TDecoder& decoder = *decoders[packet->stream_index];
        EXPECT_EQ(decoder.SendPacket(packet.get()), 0);
        // Unreferenced before the next ReadPacket reuses it.
        Av().av_packet_unref(packet.get());
        drain(decoder);
    }
    for (auto& decoder : decoders) {
        decoder->SendPacket(nullptr);
        drain(*decoder);
    }
    return result;
}

class MediaTest : public ::testing::TestWithParam<MediaCase> {
  protected:
    // Loaded once for the whole suite, before its first test.
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
};

TEST_P(MediaTest, OpensAndDecodesEveryStream) {
    ARV_REQUIRE_TOOL("ffmpeg");
    const MediaCase& c = GetParam();
    std::vector<std::string> args = kSources;
    args.insert(args.end(), c.codecArgs.begin(), c.codecArgs.end());
    // Cached by name, so each codec case is made once even across parallel test processes.
    auto file = test::MediaFixture(c.file, args);
    Decoded d = DecodeAll(file);
    // 2 seconds x 25 fps = 50.
    EXPECT_EQ(d.videoFrames, 50);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.channels, c.channels);
    // For example, stereo.avi asks for -ar 44100, so its decoder must report 44100 and not the
    // source's 48000.
    EXPECT_EQ(d.sampleRate, c.sampleRate);
    // Two seconds, give or take the codec's priming and last frame.
    EXPECT_NEAR(static_cast<double>(d.audioSamples) / d.sampleRate, 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, MediaTest,
    ::testing::Values(
        MediaCase{"stereo.mp4",
                  {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2"},
                  2,
                  48000},
        MediaCase{"surround.mkv", {"-c:v", "mpeg4", "-c:a", "ac3", "-ac", "6"}, 6, 48000},
        MediaCase{"stereo.avi",
                  {"-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2", "-ar", "44100"},
                  2,
                  44100},
        MediaCase{"stereo.mpg",
                  {"-c:v", "mpeg2video", "-c:a", "mp2", "-ac", "2", "-ar", "44100"},
                  2,
                  44100},
        MediaCase{"vorbis.ogv", {"-c:v", "libtheora", "-c:a", "libvorbis", "-ac", "6"}, 6, 48000}),
    [](const auto& info) {
        // googletest allows only letters, digits and underscores in names, so "stereo.mp4" becomes
        // "stereo_mp4".
        std::string name = info.param.file;
        for (char& ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

// Video decoded from an input, scaled to PAL size with libswscale and encoded
// to MPEG-2 through the binding; ffprobe reads the result.
TEST(MediaEncodeTest, DecodeScaleEncodeMpeg2) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    std::vector<std::string> args = kSources;
    // -an leaves only the picture stream, which is the first stream and so the one DecodeFrames
    // decodes.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-an"});
    auto source = test::MediaFixture("encode-src.mp4", args);
    // PAL size at 25 fps, with a picture group of 12 frames.
    TFFmpegEncoder encoder("mpeg2video", [](AVCodecContext& c) {
        test::SetVideoEncoding(c, 720, 576, AVRational{25, 1});
        c.bit_rate = 4000000;
        c.gop_size = 12;
    });
    test::TempDir dir;
    TWFileStream out(dir / "pal.mpg", fmCreate);
    // The "vob" muxer writes a DVD program stream into out.
    TFFmpegMuxer muxer("vob", out);
    CodecParametersPtr par(Av().avcodec_parameters_alloc());
    // The stream's parameters come from the opened encoder, so the muxer describes exactly what
    // the encoder emits; its time base is one frame.
    Av().avcodec_parameters_from_context(par.get(), encoder.Context());
    muxer.AddStream(*par, encoder.Context()->time_base);
    // The header has to be written before any packet.
    ASSERT_GE(muxer.WriteHeader(), 0);

    // One 720 x 576 frame is reused for every scaled picture.
    FramePtr scaled = NewFrame();
    scaled->format = AV_PIX_FMT_YUV420P;
    scaled->width = 720;
    scaled->height = 576;
    ASSERT_GE(Av().av_frame_get_buffer(scaled.get(), 0), 0);
    TPictureConverter converter;
    auto write = [&](AVPacket& packet) {
        // The muxer has only the one stream, at index 0.
        packet.stream_index = 0;
        EXPECT_GE(muxer.WritePacket(packet), 0);
    };
    int64_t pts = 0;
    test::DecodeFrames(source, [&](AVFrame& decoded) {
        // The encoder may still hold a reference to the last picture's buffer; making the frame
        // writable gives it a buffer of its own before the scaler overwrites it.
        ASSERT_GE(Av().av_frame_make_writable(scaled.get()), 0);
        ASSERT_TRUE(converter.Convert(TPictureRef::Of(decoded), decoded.width, decoded.height,
                                      static_cast<AVPixelFormat>(decoded.format),
                                      TPictureRef::Of(*scaled), 720, 576, AV_PIX_FMT_YUV420P));
        // With a time base of one frame, the pts is simply the frame count: 0, 1, 2, ...
        scaled->pts = pts++;
        test::EncodeFrame(encoder, scaled.get(), write);
    });
    // A null frame drains the encoder's remaining packets, which must reach the muxer before the
    // trailer.
    test::EncodeFrame(encoder, nullptr, write);
    ASSERT_GE(muxer.WriteTrailer(), 0);

    auto file = dir / "pal.mpg";
    EXPECT_EQ(test::ProbeValues(file, {"-show_streams"}, "codec_name"),
              std::vector<std::string>{"mpeg2video"});
    EXPECT_EQ(test::ProbeValues(file, {"-show_streams"}, "width"), std::vector<std::string>{"720"});
    // -count_frames makes ffprobe decode every picture; the 50 must match the source's 2 s x 25
    // fps.
    EXPECT_EQ(test::ProbeValues(file, {"-count_frames", "-show_streams"}, "nb_read_frames"),
              std::vector<std::string>{"50"});
    test::ExpectCleanDecode(file);
}

// The one send/receive loop: every packet reaches the caller, draining ends
// without an error, and a frame the encoder refuses comes back as its error.
TEST(MediaEncodeTest, EncodeLoopDeliversPacketsAndReportsRefusals) {
    test::LoadFFmpegForTest();
    TFFmpegEncoder encoder("ac3", [](AVCodecContext& c) {
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        c.sample_rate = 48000;
        c.bit_rate = 192000;
        Av().av_channel_layout_default(&c.ch_layout, 2);
    });
    // AC-3 takes a fixed number of samples per frame, which the opened encoder reports here.
    const int frame_size = encoder.Context()->frame_size;
    ASSERT_GT(frame_size, 0);
    // Builds a planar float stereo frame with every sample set to 0.25.
    auto make_frame = [&](int samples) {
        FramePtr frame = NewFrame();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = samples;
        frame->sample_rate = 48000;
        Av().av_channel_layout_default(&frame->ch_layout, 2);
        EXPECT_EQ(Av().av_frame_get_buffer(frame.get(), 0), 0);
        for (int ch = 0; ch < 2; ++ch)
            std::fill_n(reinterpret_cast<float*>(frame->data[ch]), samples, 0.25f);
        return frame;
    };
    PacketPtr packet = NewPacket();
    int packets = 0;
    auto count = [&](AVPacket& p) {
        EXPECT_GT(p.size, 0);
        ++packets;
    };
    for (int n = 0; n < 4; ++n) {
        FramePtr frame = make_frame(frame_size);
        // The pts counts samples: frame n starts at n x frame_size.
        frame->pts = int64_t{n} * frame_size;
        ASSERT_EQ(encoder.Encode(frame.get(), *packet, count), 0);
    }
    // More samples than one frame holds: refused, not dropped in silence.
    FramePtr oversized = make_frame(frame_size * 2);
    // Twice frame_size samples cannot go into one AC-3 frame, so Encode must return the encoder's
    // negative error.
    EXPECT_LT(encoder.Encode(oversized.get(), *packet, count), 0);
    ASSERT_EQ(encoder.Encode(nullptr, *packet, count), 0);
    // Four full frames were sent, so at least four packets must have come out by the end of
    // draining.
    EXPECT_GE(packets, 4);
    EXPECT_EQ(encoder.Encode(nullptr, *packet, count), 0);  // drained twice: still no error
}

}  // namespace
}  // namespace arv::ffmpeg
