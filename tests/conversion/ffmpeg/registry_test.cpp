/*
 * Defines a test-only input format, demuxer, decoder and decoder factory, marked by the magic
 * "ARVT" and the codec tag of the same letters, and registers them in a fresh TFormatRegistry for
 * each test. The tests check that the registry offers these before FFmpeg's, that untagged
 * streams, other files and parsers fall back to FFmpeg, and that unreadable files throw an
 * Exception naming the file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "conversion/ffmpeg/av_packet.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::ffmpeg {
namespace {

// A test format: "ARVT" then 16-bit mono samples in 100-sample packets.
class TTestDemuxer : public TOwnDemuxer {
  public:
    // Skips the 4-byte magic. The ARVT codec tag is what TTestDecoderFactory::Accepts looks for,
    // so this stream gets the test decoder.
    explicit TTestDemuxer(std::unique_ptr<TStream> stream) : stream_(std::move(stream)) {
        stream_->Seek(4, SeekOrigin::Begin);
        AVStream* s = AddStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, AVRational{1, 8000});
        s->codecpar->codec_tag = MKTAG('A', 'R', 'V', 'T');
        s->codecpar->sample_rate = 8000;
        Av().av_channel_layout_default(&s->codecpar->ch_layout, 1);
    }
    std::string FormatName() const override { return "ARVTEST"; }
    // Reads up to 200 bytes (100 samples) per packet. The pts counts samples: after a full packet
    // the next pts is 100.
    int ReadPacket(AVPacket& packet) override {
        uint8_t buf[200];
        size_t n = stream_->Read(buf);
        // A read of zero bytes is the end of the file.
        if (n == 0)
            return AVERROR_EOF;
        if (Av().av_new_packet(&packet, static_cast<int>(n)) < 0)
            return AVERROR(ENOMEM);
        std::memcpy(packet.data, buf, n);
        packet.pts = packet.dts = pts_;
        pts_ += static_cast<int64_t>(n / 2);
        return 0;
    }

  private:
    std::unique_ptr<TStream> stream_;
    int64_t pts_ = 0;
};

class TTestFormat : public TInputFormat {
  public:
    std::string Name() const override { return "ARVTEST"; }
    std::string LongName() const override { return "test format"; }
    // Full score only when the head starts with the magic; the file name plays no part.
    int Probe(const TProbeData& probe) const override {
        return probe.head.size() >= 4 && std::memcmp(probe.head.data(), "ARVT", 4) == 0
                   ? AVPROBE_SCORE_MAX
                   : 0;
    }
    std::unique_ptr<TDemuxer> Open(std::unique_ptr<TStream> stream,
                                   const std::filesystem::path&) const override {
        return std::make_unique<TTestDemuxer>(std::move(stream));
    }
};

// Decodes the test codec: every sample negated, to tell it from FFmpeg's.
class TTestDecoder : public TDecoder {
  public:
    std::string Name() const override { return "arvtest"; }
    // Holds at most one packet. A second one before ReceiveFrame gets EAGAIN; a null packet (the
    // end) is accepted with 0, since nothing is kept back.
    int SendPacket(const AVPacket* packet) override {
        if (pending_ || packet == nullptr)
            return packet ? AVERROR(EAGAIN) : 0;
        pending_ = CopyPacket(*packet);
        return 0;
    }
    int ReceiveFrame(AVFrame& frame) override {
        if (!pending_)
            return AVERROR(EAGAIN);
        frame.format = AV_SAMPLE_FMT_S16;
        // Two bytes per mono sample: a 6-byte packet gives 3 samples.
        frame.nb_samples = pending_->size / 2;
        frame.sample_rate = 8000;
        Av().av_channel_layout_default(&frame.ch_layout, 1);
        if (Av().av_frame_get_buffer(&frame, 0) < 0)
            return AVERROR(ENOMEM);
        auto* in = reinterpret_cast<const int16_t*>(pending_->data);
        auto* out = reinterpret_cast<int16_t*>(frame.data[0]);
        for (int i = 0; i < frame.nb_samples; ++i)
            out[i] = static_cast<int16_t>(-in[i]);
        // Releasing the packet makes the next ReceiveFrame report EAGAIN until another packet
        // arrives.
        pending_.reset();
        return 0;
    }
    void Flush() override { pending_.reset(); }

  private:
    PacketPtr pending_;
};

class TTestDecoderFactory : public TDecoderFactory {
  public:
    std::string Name() const override { return "arvtest"; }
    bool Accepts(const AVCodecParameters& p) const override {
        return p.codec_tag == MKTAG('A', 'R', 'V', 'T');
    }
    std::unique_ptr<TDecoder> Create(const AVCodecParameters&) const override {
        return std::make_unique<TTestDecoder>();
    }
};

class RegistryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
    // registry_ is a member, so every test starts from a new registry with both test entries
    // registered.
    void SetUp() override {
        registry_.RegisterInputFormat(std::make_unique<TTestFormat>());
        registry_.RegisterDecoder(std::make_unique<TTestDecoderFactory>());
    }
    TFormatRegistry registry_;
};

// Writes the magic, then each sample in little-endian order: 300 becomes 0x2C, 0x01.
std::unique_ptr<TStream> TestFile(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> bytes{'A', 'R', 'V', 'T'};
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return std::make_unique<TMemoryStream>(std::move(bytes));
}

TEST_F(RegistryTest, OwnFormatAndDecoderComeBeforeFFmpegs) {
    // Names lists the test format and then the test decoder.
    EXPECT_EQ(registry_.Names(), (std::vector<std::string>{"ARVTEST", "arvtest"}));
    auto demuxer = registry_.OpenInput(TestFile({100, -200, 300}), "x.arvt");
    EXPECT_EQ(demuxer->FormatName(), "ARVTEST");
    const AVCodecParameters& par = *demuxer->Context()->streams[0]->codecpar;
    auto decoder = registry_.OpenDecoder(par);
    EXPECT_EQ(decoder->Name(), "arvtest");
    PacketPtr packet = NewPacket();
    ASSERT_EQ(demuxer->ReadPacket(*packet), 0);
    ASSERT_EQ(decoder->SendPacket(packet.get()), 0);
    FramePtr frame = NewFrame();
    ASSERT_EQ(decoder->ReceiveFrame(*frame), 0);
    auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
    EXPECT_EQ(frame->nb_samples, 3);
    // The negated samples show that the test decoder ran, not FFmpeg's PCM decoder: 100 comes back
    // as -100.
    EXPECT_EQ(s[0], -100);
    EXPECT_EQ(s[1], 200);

    // The same codec without our tag goes to FFmpeg's decoder.
    CodecParametersPtr plain(Av().avcodec_parameters_alloc());
    Av().avcodec_parameters_copy(plain.get(), &par);
    plain->codec_tag = 0;
    // Without the tag the factory declines, so the registry falls through to FFmpeg's PCM decoder.
    EXPECT_EQ(registry_.OpenDecoder(*plain)->Name(), "pcm_s16le");
}

TEST_F(RegistryTest, OtherInputsGoToFFmpeg) {
    ARV_REQUIRE_TOOL("ffmpeg");
    auto file = test::MediaFixture("reg.wav", {"-f", "lavfi", "-i", "sine=d=0.2"});
    auto demuxer = registry_.OpenInput(std::make_unique<TWFileStream>(file, fmOpenRead), file);
    EXPECT_EQ(demuxer->FormatName(), "wav");
}

TEST_F(RegistryTest, ParserFallsBackToFFmpeg) {
    // No parser is registered here, so AC-3 comes from FFmpeg; PCM has no parser at all, so the
    // request throws.
    EXPECT_EQ(registry_.OpenParser(AV_CODEC_ID_AC3)->Name(), "ac3");
    EXPECT_THROW(registry_.OpenParser(AV_CODEC_ID_PCM_S16LE), Exception);
}

TEST_F(RegistryTest, UnreadableInputsEndInAClearError) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::TempDir dir;
    // Three unreadable inputs: text with no media header, the first half of a real MP4, and an
    // empty file.
    test::WriteFile(dir / "notes.dat", std::string(5000, 'x') + "this is not media\n");
    auto full = test::MediaFixture(
        "trunc-src.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "mpeg4"});
    std::string bytes = test::ReadFile(full);
    test::WriteFile(dir / "cut.mp4", bytes.substr(0, bytes.size() / 2));
    test::WriteFile(dir / "empty.avi", "");
    for (const char* name : {"notes.dat", "cut.mp4", "empty.avi"}) {
        SCOPED_TRACE(name);
        try {
            registry_.OpenInput(std::make_unique<TWFileStream>(dir / name, fmOpenRead), dir / name);
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(name), std::string::npos) << what;
            // The message has to say more than just the path.
            EXPECT_GT(what.size(), (dir / name).string().size() + 4) << what;
        }
    }
}

}  // namespace
}  // namespace arv::ffmpeg
