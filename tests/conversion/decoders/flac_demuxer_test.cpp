/*
 * Tests the FLAC demuxer and its frame-header check against ffmpeg itself. FLAC files of several
 * channel counts, rates and depths are opened through the format registry and decoded with the
 * registry's decoder, and the interleaved samples are compared byte for byte with the raw samples
 * the ffmpeg command writes, with timestamps and duration checked as well. Further tests put an
 * ID3v2 tag in front, clear STREAMINFO sizes, scramble bytes, seek inside a file, score probes and
 * feed hand-made frame headers to CheckFlacFrameHeader. Fixture tests skip when ffmpeg is missing;
 * the header test needs no tool.
 */
#include "conversion/decoders/flac_demuxer.h"

#include <gtest/gtest.h>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/wfile_stream.h"
#include "tests/conversion/decoders/own_parts_fixture.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::decoders {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

// Base for tests that need the ffmpeg command; SetUp skips the test, rather than failing it, when
// the tool is absent.
class FlacInput : public test::OwnPartsTest {
  protected:
    void SetUp() override {
        if (!test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// One parameter set: the fixture file name, channel count, sample rate and encoder sample format.
struct FlacCase {
    const char* name;
    int channels;
    int rate;
    const char* sample_fmt;  // what the encoder takes: s16 or s32 (24 bits)
};

// A 2.3 s 523 Hz sine at the case's rate and channel count, FLAC-encoded; for s32 the raw sample
// depth is set to 24 so the file stores 24-bit samples.
fs::path Fixture(const FlacCase& c) {
    std::vector<std::string> args = {
        "-f",          "lavfi",
        "-i",          "sine=f=523:sample_rate=" + std::to_string(c.rate) + ":d=2.3",
        "-ac",         std::to_string(c.channels),
        "-c:a",        "flac",
        "-sample_fmt", c.sample_fmt};
    if (std::string(c.sample_fmt) == "s32")
        args.insert(args.end(), {"-bits_per_raw_sample", "24"});
    return test::MediaFixture(c.name, args);
}

// What DecodeThroughRegistry collects: every decoded sample byte in order, the pts of every
// demuxed packet, the container duration and the format name the registry chose.
struct Decoded {
    std::string samples;
    std::vector<int64_t> pts;
    // In AV_TIME_BASE units (microseconds), as AVFormatContext keeps it; the tests divide by 1e6
    // for seconds.
    int64_t duration = 0;
    std::string format;
};

// Through the registry as the converter reads an input: our format, then
// FFmpeg's FLAC decoder; samples as interleaved bytes.
Decoded DecodeThroughRegistry(const fs::path& file) {
    Decoded out;
    auto demuxer = ffmpeg::TFormatRegistry::Instance().OpenInput(
        std::make_unique<TWFileStream>(file, fmOpenRead), file);
    out.format = demuxer->FormatName();
    out.duration = demuxer->Context()->duration;
    const AVCodecParameters& par = *demuxer->Context()->streams[0]->codecpar;
    auto decoder = ffmpeg::TFormatRegistry::Instance().OpenDecoder(par);
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    // Drains every frame the decoder holds; a frame's bytes are samples × bytes per sample ×
    // channels, all taken from data[0], which is how the bytes line up with ffmpeg's interleaved
    // s16le or s32le output.
    auto receive = [&] {
        while (decoder->ReceiveFrame(*frame) == 0) {
            const int bytes =
                Av().av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
            out.samples.append(
                reinterpret_cast<const char*>(frame->data[0]),
                static_cast<size_t>(frame->nb_samples) * bytes * frame->ch_layout.nb_channels);
            Av().av_frame_unref(frame.get());
        }
    };
    // Every packet's pts is recorded before decoding; a nonzero ReadPacket result ends the loop.
    while (demuxer->ReadPacket(*packet) == 0) {
        out.pts.push_back(packet->pts);
        EXPECT_EQ(decoder->SendPacket(packet.get()), 0);
        receive();
        Av().av_packet_unref(packet.get());
    }
    (void)decoder->SendPacket(nullptr);
    // The null packet sent before this puts the decoder into drain mode, so this call collects the
    // last buffered frames.
    receive();
    return out;
}

// Reference samples: the ffmpeg command decodes the file to a raw file of the given sample format
// in a temporary folder, whose bytes are returned.
std::string FfmpegSamples(const fs::path& file, const char* format) {
    test::TempDir dir;
    const auto raw = dir / "samples.raw";
    const auto r =
        test::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", format, raw.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return test::ReadFile(raw);
}

class FlacFiles : public FlacInput, public testing::WithParamInterface<FlacCase> {};

TEST_P(FlacFiles, DecodeToTheSamplesFfmpegGives) {
    const FlacCase& c = GetParam();
    const fs::path file = Fixture(c);
    const Decoded d = DecodeThroughRegistry(file);
    EXPECT_EQ(d.format, "FLAC");
    // s32 fixtures are compared as 32-bit little-endian samples, s16 ones as 16-bit.
    const bool wide = std::string(c.sample_fmt) == "s32";
    const std::string theirs = FfmpegSamples(file, wide ? "s32le" : "s16le");
    // A floor on the reference size, so an empty result from a failed ffmpeg run cannot match an
    // empty decode.
    ASSERT_GT(theirs.size(), 1000u);
    EXPECT_EQ(d.samples.size(), theirs.size());
    // Comparing with == inside EXPECT_TRUE reports only false on a mismatch instead of printing
    // both sample buffers.
    EXPECT_TRUE(d.samples == theirs);
    // Every frame is stamped, in order, from 0; the length is STREAMINFO's.
    ASSERT_FALSE(d.pts.empty());
    EXPECT_EQ(d.pts.front(), 0);
    for (size_t i = 1; i < d.pts.size(); ++i) {
        ASSERT_NE(d.pts[i], AV_NOPTS_VALUE) << i;
        EXPECT_GT(d.pts[i], d.pts[i - 1]);
    }
    // The probed format duration in seconds; the demuxer's microseconds must agree with it within
    // 1 ms.
    const double seconds = std::stod(test::ProbeValues(file, {"-show_format"}, "duration").front());
    EXPECT_NEAR(d.duration / 1e6, seconds, 0.001);
}

// The name generator keeps the file name up to its first dot, naming the cases stereo16, mono16,
// mono24 and surround24.
INSTANTIATE_TEST_SUITE_P(Layouts, FlacFiles,
                         testing::Values(FlacCase{"stereo16.flac", 2, 44100, "s16"},
                                         FlacCase{"mono16.flac", 1, 48000, "s16"},
                                         FlacCase{"mono24.flac", 1, 96000, "s32"},
                                         FlacCase{"surround24.flac", 6, 48000, "s32"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST_F(FlacInput, TagInFrontAndUnknownSizesInStreamInfo) {
    const fs::path file = Fixture({"tagged.flac", 2, 44100, "s16"});
    const std::string original = test::ReadFile(file);
    const std::string expected = FfmpegSamples(file, "s16le");
    test::TempDir dir;
    // An ID3v2 tag of 300 bytes (size in 7-bit groups) in front of the marker.
    std::string tag = std::string("ID3\x03\x00\x00\x00\x00\x02\x2C", 10) + std::string(300, '\0');
    // The 10 header bytes plus the 300 zero bytes put the fLaC marker at byte 310 of the new file.
    test::WriteFile(dir / "tagged.flac", tag + original);
    EXPECT_TRUE(DecodeThroughRegistry(dir / "tagged.flac").samples == expected);

    // STREAMINFO that knows neither the largest frame nor the length.
    std::string unknown = original;
    // Offsets from the file start: 4 marker bytes and a 4-byte block header put STREAMINFO's body
    // at 8, so its 24-bit maximum frame size is bytes 15 to 17 and its 36-bit total sample count
    // is the low nibble of byte 21 plus bytes 22 to 25.
    ASSERT_EQ(unknown.substr(0, 4), "fLaC");
    for (size_t i : {15, 16, 17})  // maximum frame size
        unknown[i] = 0;
    unknown[21] = static_cast<char>(unknown[21] & 0xF0);  // total samples
    for (size_t i : {22, 23, 24, 25})
        unknown[i] = 0;
    test::WriteFile(dir / "unknown.flac", unknown);
    const Decoded d = DecodeThroughRegistry(dir / "unknown.flac");
    EXPECT_TRUE(d.samples == expected);
    // With the total sample count zeroed the length is unknown, so the reported duration is not
    // positive, yet all samples still decode and the last packet is still stamped.
    EXPECT_LE(d.duration, 0);
    ASSERT_GT(d.pts.size(), 3u);
    EXPECT_NE(d.pts.back(), AV_NOPTS_VALUE);
}

TEST_F(FlacInput, SeeksToTheFrameHoldingATime) {
    const fs::path file = Fixture({"stereo16.flac", 2, 44100, "s16"});
    // The demuxer is built directly, not through the registry, so Seek and ReadPacket are this
    // class's own.
    TFlacDemuxer demuxer(std::make_unique<TWFileStream>(file, fmOpenRead));
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    // Returns the pts and a copy of the packet's bytes, so packets can still be compared after
    // unref.
    auto next = [&] {
        EXPECT_EQ(demuxer.ReadPacket(*packet), 0);
        const int64_t pts = packet->pts;
        const std::vector<uint8_t> data(packet->data, packet->data + packet->size);
        Av().av_packet_unref(packet.get());
        return std::pair{pts, data};
    };
    // The first packet is kept for the rewind check at the end; one more read moves the demuxer
    // past the start before any seek.
    const auto first = next();
    (void)next();
    // A frame holds 4608 samples at most here: about 0.1 s.
    for (const int64_t target : {1'500'000, 700'000, 2'200'000}) {
        ASSERT_EQ(demuxer.Seek(0, target, AVSEEK_FLAG_BACKWARD), 0);
        const auto [pts, data] = next();
        EXPECT_LE(pts, target);
        EXPECT_GT(pts, target - 120'000);
    }
    // Stream -1 with time 0 rewinds to the start: the next packet must match the first one read in
    // pts and bytes.
    ASSERT_EQ(demuxer.Seek(-1, 0, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_EQ(next(), first);
}

// The fLaC marker scores the maximum whatever the name; a .flac extension in any letter case
// scores 90 without the marker, even with no bytes; another name without the marker scores 0, and
// so do only the marker's first three bytes.
TEST_F(FlacInput, ProbeScores) {
    TFlacInputFormat format;
    const uint8_t marker[] = {'f', 'L', 'a', 'C', 0};
    const uint8_t other[] = {'I', 'D', '3', 3, 0};
    EXPECT_EQ(format.Probe({"x.bin", marker}), AVPROBE_SCORE_MAX);
    EXPECT_EQ(format.Probe({"x.FLAC", other}), 90);
    EXPECT_EQ(format.Probe({"x.flac", {}}), 90);
    EXPECT_EQ(format.Probe({"x.mp3", other}), 0);
    EXPECT_EQ(format.Probe({"x.bin", std::span(marker).first(3)}), 0);
}

TEST_F(FlacInput, DamagedFilesFailOrEndCleanly) {
    const std::string original = test::ReadFile(Fixture({"stereo16.flac", 2, 44100, "s16"}));
    test::TempDir dir;
    auto open = [&](const std::string& bytes) {
        test::WriteFile(dir / "x.flac", bytes);
        return std::make_unique<TFlacDemuxer>(
            std::make_unique<TWFileStream>(dir / "x.flac", fmOpenRead));
    };
    // Opening throws on a file without the marker, on one cut off inside STREAMINFO, and on one
    // whose first block length runs past the end.
    EXPECT_THROW(open("no marker here"), Exception);
    EXPECT_THROW(open(original.substr(0, 20)), Exception);
    std::string longBlock = original;
    // Byte 5 is the high byte of the first metadata block's 24-bit length.
    longBlock[5] = '\x7F';  // STREAMINFO length past the end of the file
    EXPECT_THROW(open(longBlock.substr(0, 200)), Exception);
    std::string garbage = original;
    // From byte 100 on every 37th byte is overwritten; the file must still open and reading must
    // end, the 100000 cap turning an endless read into a failed expectation instead of a hang.
    for (size_t i = 100; i < garbage.size(); i += 37)
        garbage[i] = static_cast<char>(i * 7);
    auto demuxer = open(garbage);
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    int packets = 0;
    while (demuxer->ReadPacket(*packet) == 0 && packets < 100000) {
        ++packets;
        Av().av_packet_unref(packet.get());
    }
    EXPECT_LT(packets, 100000);
}

TEST(FlacFrameHeader, CodesTheStreamMayUse) {
    TFlacStreamInfo info;
    info.min_block = info.max_block = 4096;
    info.sample_rate = 44100;
    info.channels = 1;
    info.bits_per_sample = 16;
    info.total_samples = 100000;
    // Block size 4096 (code 12), rate from STREAMINFO (code 0), mono, 16 bits, frame 3.
    std::vector<uint8_t> h = {0xFF, 0xF8, 0xC0, 0x08, 0x03};
    // The result is the frame's first sample: frame number times the fixed block size, 3 × 4096 =
    // 12288.
    EXPECT_EQ(CheckFlacFrameHeader(h, info), 3 * 4096);
    h[2] = 0xC9;  // 44.1 kHz named
    EXPECT_EQ(CheckFlacFrameHeader(h, info), 3 * 4096);
    h[2] = 0xCA;  // 48 kHz: not this stream's
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
    h[2] = 0xC1;  // reserved rate code
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
    h[2] = 0x09;  // reserved block size code
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
    h[2] = 0xC9;
    h[3] = 0x18;  // two channels in a mono stream
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
    h[3] = 0x0A;  // 20 bits in a 16-bit stream
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
    h[3] = 0x08;
    // 0xC2 0x80 is the two-byte UTF-8 form of 128; frame 128 would start at sample 128 × 4096 =
    // 524288, past the 100000 total samples.
    h[4] = 0xC2, h.push_back(0x80);  // frame 128 in two bytes: past the last sample
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
    info.total_samples = 0;  // unknown length: any frame number
    EXPECT_EQ(CheckFlacFrameHeader(h, info), 128 * 4096);
    // A UTF-8 continuation byte must have its top bits 10, so 0x00 breaks the coded frame number
    // even when any frame number is allowed.
    h[5] = 0x00;  // a broken continuation byte
    EXPECT_EQ(CheckFlacFrameHeader(h, info), -1);
}

}  // namespace
}  // namespace arv::decoders
