/*
 * Tests the callbacks through which ffmpeg reads, seeks and writes the program's own streams, and
 * then real media going through them. The first three tests call AvioRead, AvioSeek and AvioWrite
 * directly on memory and file streams. The media tests load the ffmpeg libraries once per suite
 * and make their inputs with the ffmpeg command line through MediaFixture. A file is then demuxed
 * from memory and from disk, remuxed into a file stream, and read and written across a file
 * cluster split into parts. Each result is checked with ffprobe.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "conversion/ffmpeg/av_io.h"
#include "conversion/ffmpeg/av_muxer.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/file_cluster.h"
#include "core/file_cluster_stream.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::ffmpeg {
namespace {

// Byte i holds i mod 256, because uint8_t wraps, so a byte read back shows the offset it came
// from.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

TEST(AvioCallbacks, ReadAnswersEofAtTheEnd) {
    TMemoryStream stream(Bytes(10));
    uint8_t buf[8];
    EXPECT_EQ(AvioRead(&stream, buf, 8), 8);
    // The second read starts at offset 8, so only bytes 8 and 9 remain and buf[1] is 9. A third
    // read past the end gives AVERROR_EOF, not 0.
    EXPECT_EQ(AvioRead(&stream, buf, 8), 2);
    EXPECT_EQ(buf[1], 9);
    EXPECT_EQ(AvioRead(&stream, buf, 8), AVERROR_EOF);
}

TEST(AvioCallbacks, SeekAnswersTheSizeWithoutMoving) {
    TMemoryStream stream(Bytes(1000));
    ASSERT_EQ(AvioSeek(&stream, 123, SEEK_SET), 123);
    EXPECT_EQ(AvioSeek(&stream, 0, AVSEEK_SIZE), 1000);
    EXPECT_EQ(AvioSeek(&stream, 0, AVSEEK_SIZE | AVSEEK_FORCE), 1000);
    EXPECT_EQ(stream.Position(), 123);
    // The seeks are relative: 123 + 7 = 130, and from the end 1000 − 10 = 990. The FORCE flag is
    // ignored, and an unknown whence gives a negative code.
    EXPECT_EQ(AvioSeek(&stream, 7, SEEK_CUR), 130);
    EXPECT_EQ(AvioSeek(&stream, -10, SEEK_END | AVSEEK_FORCE), 990);
    EXPECT_LT(AvioSeek(&stream, 0, 12345), 0);
}

TEST(AvioCallbacks, WriteAndStreamErrorsBecomeErrorCodes) {
    TMemoryStream stream;
    uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(AvioWrite(&stream, data, 5), 5);
    EXPECT_EQ(stream.Size(), 5);
    test::TempDir dir;
    test::WriteFile(dir / "ro.bin", "abc");
    // Writing to a stream opened with fmOpenRead fails, and the failure comes back to ffmpeg as a
    // negative return value.
    TWFileStream readOnly(dir / "ro.bin", fmOpenRead);
    EXPECT_LT(AvioWrite(&readOnly, data, 5), 0);
}

class AvioMediaTest : public ::testing::Test {
  protected:
    // The libraries are loaded once for the whole suite, before the first test.
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
};

// The same file read through a memory stream and through a file stream gives
// the same packets.
TEST_F(AvioMediaTest, DemuxesThroughMemoryAndFileStreams) {
    ARV_REQUIRE_TOOL("ffmpeg");
    auto file = test::MediaFixture(
        "io.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "mpeg4",
                   "-g", "5"});
    // Every packet is counted and its size summed. Each packet is unreferenced so that one
    // AVPacket can be reused until ReadPacket stops returning 0.
    auto countPackets = [&](std::unique_ptr<TStream> stream) {
        TFFmpegDemuxer demuxer(std::move(stream), file.string());
        AVPacket* packet = Av().av_packet_alloc();
        int count = 0;
        int64_t bytes = 0;
        while (demuxer.ReadPacket(*packet) == 0) {
            ++count;
            bytes += packet->size;
            Av().av_packet_unref(packet);
        }
        Av().av_packet_free(&packet);
        return std::pair(count, bytes);
    };
    std::string content = test::ReadFile(file);
    auto fromMemory = countPackets(
        std::make_unique<TMemoryStream>(std::vector<uint8_t>(content.begin(), content.end())));
    auto fromFile = countPackets(std::make_unique<TWFileStream>(file, fmOpenRead));
    // One second at 25 fps gives 25 packets. The pair also compares the total bytes between the
    // two streams.
    EXPECT_EQ(fromMemory.first, 25);
    EXPECT_EQ(fromMemory, fromFile);
}

// A muxer writing through the callbacks into a file stream makes a file that
// ffprobe reads back.
TEST_F(AvioMediaTest, MuxesThroughAFileStream) {
    ARV_REQUIRE_TOOL("ffprobe");
    auto source = test::MediaFixture(
        "io-src.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "mpeg2video"});
    test::TempDir dir;
    {
        TFFmpegDemuxer demuxer(std::make_unique<TWFileStream>(source, fmOpenRead), source.string());
        TWFileStream out(dir / "copy.mpg", fmCreate);
        TFFmpegMuxer muxer("vob", out);
        AVStream* in = demuxer.Context()->streams[0];
        // The input stream's codec parameters and time base are copied unchanged, so packets pass
        // through without re-encoding.
        muxer.AddStream(*in->codecpar, in->time_base);
        ASSERT_GE(muxer.WriteHeader(), 0);
        AVPacket* packet = Av().av_packet_alloc();
        while (demuxer.ReadPacket(*packet) == 0) {
            ASSERT_GE(muxer.WritePacket(*packet), 0);
            Av().av_packet_unref(packet);
        }
        Av().av_packet_free(&packet);
        ASSERT_GE(muxer.WriteTrailer(), 0);
    }
    auto codecs = test::ProbeValues(dir / "copy.mpg", {"-show_streams"}, "codec_name");
    ASSERT_EQ(codecs.size(), 1u);
    EXPECT_EQ(codecs[0], "mpeg2video");
    auto frames =
        test::ProbeValues(dir / "copy.mpg", {"-count_frames", "-show_streams"}, "nb_read_frames");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "25");
}

// A movie split in numbered parts reads as one input through a file cluster,
// and a muxer writes across the parts of an output cluster.
TEST_F(AvioMediaTest, ReadsAndWritesAcrossFileClusterParts) {
    ARV_REQUIRE_TOOL("split");
    ARV_REQUIRE_TOOL("ffprobe");
    auto source = test::MediaFixture(
        "cluster-src.mpg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v",
                            "mpeg2video", "-f", "vob"});
    test::TempDir dir;
    // split cuts the file into three equal parts with numeric three-digit suffixes: movie.mpg.000,
    // .001 and .002.
    ASSERT_EQ(test::Run({"split", "-n", "3", "-d", "-a", "3", source.string(),
                         (dir / "movie.mpg.").string()})
                  .exit_code,
              0);
    // The first part takes the plain name and the others keep their suffixes, and the cluster
    // loads three parts from it.
    std::filesystem::rename(dir / "movie.mpg.000", dir / "movie.mpg");
    auto cluster = std::make_unique<TFileCluster>();
    cluster->LoadFromFile(dir / "movie.mpg");
    ASSERT_EQ(cluster->Count(), 3);
    TFFmpegDemuxer demuxer(std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster)),
                           "movie.mpg");

    TFileCluster output;
    // The source is about half of each output limit. The size check below expects out1.vob to hold
    // exactly part bytes, so the rest of the muxer's output must cross into out2.vob.
    const int64_t part = std::filesystem::file_size(source) / 2;
    output.AddFile(dir / "out1.vob", part);
    output.AddFile(dir / "out2.vob", part * 2);
    {
        auto out = output.OpenWriteStream();
        TFFmpegMuxer muxer("vob", *out);
        AVStream* in = demuxer.Context()->streams[0];
        muxer.AddStream(*in->codecpar, in->time_base);
        ASSERT_GE(muxer.WriteHeader(), 0);
        AVPacket* packet = Av().av_packet_alloc();
        int packets = 0;
        while (demuxer.ReadPacket(*packet) == 0) {
            ++packets;
            ASSERT_GE(muxer.WritePacket(*packet), 0);
            Av().av_packet_unref(packet);
        }
        Av().av_packet_free(&packet);
        ASSERT_GE(muxer.WriteTrailer(), 0);
        // Two seconds at 25 fps give 50 packets.
        EXPECT_EQ(packets, 50);
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "out1.vob"), static_cast<uintmax_t>(part));
    // The two output parts are joined back into one file, and ffprobe must read all 50 frames
    // across the boundary.
    test::WriteFile(dir / "joined.vob",
                    test::ReadFile(dir / "out1.vob") + test::ReadFile(dir / "out2.vob"));
    EXPECT_EQ(
        test::ProbeValues(dir / "joined.vob", {"-count_frames", "-show_streams"}, "nb_read_frames"),
        std::vector<std::string>{"50"});
}

}  // namespace
}  // namespace arv::ffmpeg
