/*
 * Checks the bridge decoders, Windows Media through media objects and RealVideo through its own
 * library, against FFmpeg: each test encodes a short clip with the ffmpeg command, decodes it both
 * through the bridge and directly, and compares the results byte for byte or within a small
 * average difference. DecodeAll runs a decoder's send and receive loop over stream 0 and turns
 * each frame into bytes with Bgr24, Yuv420 or Samples, so two decoders' outputs compare as plain
 * strings. Other tests check how failures are reported, the media buffers' length rules and
 * RealVideo header parsing. One test rewrites packets bit by bit so pictures switch between two
 * sizes of a stream's size table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "conversion/decoders/media_object.h"
#include "conversion/decoders/real_video_decoder.h"
#include "conversion/decoders/wm_bridge_decoder.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/byte_order.h"
#include "core/wfile_stream.h"
#include "tests/conversion/decoders/own_parts_fixture.h"
#include "tests/support/test_support.h"

namespace arv::decoders {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

// Every test of this fixture is skipped when no ffmpeg tool is found, since each one needs the
// command to make its clips.
class Bridges : public test::OwnPartsTest {
  protected:
    void SetUp() override {
        if (!test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// One second at 25 frames a second gives 25 pictures with a key picture every 10, named like
// "wmv2_320x240.wmv"; the tests count on those 25 pictures.
fs::path VideoClip(const std::string& codec, const std::string& size, const std::string& format) {
    return test::MediaFixture(
        codec + "_" + size + "." + format,
        {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=1", "-c:v", codec, "-g", "10"});
}

// A one-second 523 Hz sine at 44100 Hz, named like "wmav2_1.wma", with the channel count set by
// -ac.
fs::path AudioClip(const std::string& codec, int channels) {
    return test::MediaFixture(codec + "_" + std::to_string(channels) + ".wma",
                              {"-f", "lavfi", "-i", "sine=f=523:sample_rate=44100:d=1", "-ac",
                               std::to_string(channels), "-c:a", codec});
}

// The file stream is handed to the registry's demuxer, which owns it from then on.
std::unique_ptr<ffmpeg::TDemuxer> OpenFile(const fs::path& file) {
    return ffmpeg::TFormatRegistry::Instance().OpenInput(
        std::make_unique<TWFileStream>(file, fmOpenRead), file);
}

// Every frame a decoder gives for the packets of stream 0, in order, each as
// the bytes onFrame makes of it.
std::vector<std::string> DecodeAll(const fs::path& file, ffmpeg::TDecoder& decoder,
                                   const std::function<std::string(const AVFrame&)>& onFrame) {
    // Packets of other streams are read and released but never sent.
    auto demuxer = OpenFile(file);
    std::vector<std::string> frames;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    // Drains every picture the decoder has ready; each frame is unreferenced after conversion so
    // the same frame object can be filled again.
    auto receive = [&] {
        while (decoder.ReceiveFrame(*frame) == 0) {
            frames.push_back(onFrame(*frame));
            Av().av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(*packet) == 0) {
        if (packet->stream_index == 0) {
            // A decoder that holds output takes the packet once that is out.
            int err;
            // While the decoder answers EAGAIN it holds output, so pictures are drained and the
            // same packet is offered again until it is accepted.
            while ((err = decoder.SendPacket(packet.get())) == AVERROR(EAGAIN))
                receive();
            EXPECT_EQ(err, 0);
            receive();
        }
        // Every packet is released, including those of other streams, before the next read fills
        // it.
        Av().av_packet_unref(packet.get());
    }
    // A null packet asks the decoder to flush, and the last receive collects pictures it still
    // held.
    EXPECT_EQ(decoder.SendPacket(nullptr), 0);
    receive();
    return frames;
}

// The reference points into the demuxer's context, so the demuxer must outlive every use of it.
AVCodecParameters& StreamParameters(ffmpeg::TDemuxer& demuxer) {
    return *demuxer.Context()->streams[0]->codecpar;
}

// The picture as top-down BGR24 rows, converted with libswscale when it is not.
std::string Bgr24(const AVFrame& f) {
    // Sized for packed rows without padding: 320 x 240 gives 230400 bytes.
    std::string rows(static_cast<size_t>(f.width) * f.height * 3, '\0');
    ffmpeg::TPictureRef target;
    target.data[0] = reinterpret_cast<uint8_t*>(rows.data());
    target.linesize[0] = f.width * 3;
    // The source rows can be longer than width * 3 (linesize padding), so BGR24 input is copied
    // row by row instead of in one block.
    if (f.format == AV_PIX_FMT_BGR24) {
        for (int y = 0; y < f.height; ++y)
            std::memcpy(rows.data() + static_cast<size_t>(y) * f.width * 3,
                        f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0],
                        static_cast<size_t>(f.width) * 3);
        return rows;
    }
    // Other formats are converted at the same width and height, so only the pixel format changes.
    ffmpeg::TPictureConverter converter;
    EXPECT_TRUE(converter.Convert(ffmpeg::TPictureRef::Of(f), f.width, f.height,
                                  static_cast<AVPixelFormat>(f.format), target, f.width, f.height,
                                  AV_PIX_FMT_BGR24));
    return rows;
}

std::string Yuv420(const AVFrame& f) {
    EXPECT_EQ(f.format, AV_PIX_FMT_YUV420P);
    std::string planes;
    // Plane 0 is luma at full size; planes 1 and 2 are chroma at half size rounded up, e.g. a
    // width of 175 gives chroma rows of 88 bytes.
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? f.width : (f.width + 1) / 2;
        const int h = p == 0 ? f.height : (f.height + 1) / 2;
        for (int y = 0; y < h; ++y)
            planes.append(reinterpret_cast<const char*>(f.data[p]) +
                              static_cast<ptrdiff_t>(y) * f.linesize[p],
                          static_cast<size_t>(w));
    }
    // Appending the size makes pictures of different sizes unequal and lets tests find "352x288"
    // in the result; it adds 7 bytes to the length.
    return planes + std::to_string(f.width) + "x" + std::to_string(f.height);
}

std::string Samples(const AVFrame& f) {
    EXPECT_EQ(f.format, AV_SAMPLE_FMT_S16);
    // Packed 16-bit samples, all channels interleaved in data[0]: 1024 stereo samples give 4096
    // bytes.
    return {reinterpret_cast<const char*>(f.data[0]),
            static_cast<size_t>(f.nb_samples) * f.ch_layout.nb_channels * 2};
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts)
        all += p;
    return all;
}

// The registry's names must equal this list in this order; no WMA2 entry is expected.
TEST_F(Bridges, RegisteredInStartUpOrderWithoutWma2) {
    const auto names = ffmpeg::TFormatRegistry::Instance().Names();
    const std::vector<std::string> expected = {"IFO/VOB/BUP",  "FLAC",         "dts",
                                               "wmv3",         "wma3",         "wvp2",
                                               "Real Video 8", "Real Video 9", "Real Video 10"};
    EXPECT_EQ(names, expected);
}

// The bridge's media object, asked for the WMV2 subtype, against FFmpeg's own
// decoder whose pictures go through the same swscale conversion to BGR24.
TEST_F(Bridges, WindowsMediaVideoGivesFfmpegsPictures) {
    const fs::path file = VideoClip("wmv2", "320x240", "wmv");
    auto demuxer = OpenFile(file);
    const AVCodecParameters& par = StreamParameters(*demuxer);
    // Names the bridge, the FFmpeg codec id, the library, the media object class and the WMV2
    // subtype code.
    static constexpr TWmCodecRecord kWmv2 = {"wmv2 through the bridge", AV_CODEC_ID_WMV2,
                                             "Wmvdmod.dll", kWmvDecoderClass, FourCC("WMV2")};
    TWmBridgeDecoder bridge(kWmv2, par);
    ffmpeg::TFFmpegDecoder direct(par);
    const auto ours = DecodeAll(file, bridge, Bgr24);
    const auto theirs = DecodeAll(file, direct, Bgr24);
    // 25 pictures for one second at 25 frames a second; PacketCount shows the bridge took all 25
    // packets.
    EXPECT_EQ(ours.size(), 25u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(ours[i] == theirs[i]) << "picture " << i;
    EXPECT_EQ(bridge.PacketCount(), 25);
}

// Samples through the bridge against the ffmpeg command's own 16-bit output.
TEST_F(Bridges, WindowsMediaAudioGivesFfmpegsSamples) {
    // Each WMA codec with its tag, tried in mono and in stereo.
    for (const auto& [codec, tag] : {std::pair{"wmav1", 0x160u}, std::pair{"wmav2", 0x161u}})
        for (int channels : {1, 2}) {
            const fs::path file = AudioClip(codec, channels);
            auto demuxer = OpenFile(file);
            const AVCodecParameters& par = StreamParameters(*demuxer);
            // The codec id is taken from the demuxed stream, so the record matches the file ffmpeg
            // wrote.
            const TWmCodecRecord record = {codec, par.codec_id, "Wmadmod.dll", kWmaDecoderClass,
                                           tag};
            TWmBridgeDecoder bridge(record, par);
            const std::string ours = Joined(DecodeAll(file, bridge, Samples));
            test::TempDir dir;
            const auto raw = dir / "samples.raw";
            // The ffmpeg command decodes the same file to raw signed 16-bit little-endian samples
            // for comparison.
            const auto r = test::Run(
                {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", raw.string()});
            ASSERT_EQ(r.exit_code, 0) << r.output;
            const std::string theirs = test::ReadFile(raw);
            // One second at 44100 Hz in mono is 88200 bytes, so this only rules out an empty or
            // broken output.
            ASSERT_GT(theirs.size(), 10000u);
            // The command drops the decoder's leading delay; the rest is the same.
            ASSERT_GE(ours.size(), theirs.size()) << codec << " " << channels;
            // The command's samples must match either the end or the start of the bridge's output.
            EXPECT_TRUE(ours.compare(ours.size() - theirs.size(), theirs.size(), theirs) == 0 ||
                        ours.compare(0, theirs.size(), theirs) == 0)
                << codec << " " << channels;
        }
}

TEST_F(Bridges, WindowsMediaInitFailuresAreReported) {
    // WMV1 streams carry no extra data: the bridge refuses them at once.
    auto wmv1 = OpenFile(VideoClip("wmv1", "320x240", "wmv"));
    static constexpr TWmCodecRecord kWmv1 = {"wmv1", AV_CODEC_ID_WMV1, "Wmvdmod.dll",
                                             kWmvDecoderClass, FourCC("WMV1")};
    try {
        // The first record fails while the bridge is being built, and the exception's text names
        // the missing extra data.
        TWmBridgeDecoder bridge(kWmv1, StreamParameters(*wmv1));
        ADD_FAILURE() << "opened without extra data";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Some extradata are required"), std::string::npos);
    }
    auto wmv2 = OpenFile(VideoClip("wmv2", "320x240", "wmv"));
    const AVCodecParameters& par = StreamParameters(*wmv2);
    const TWmCodecRecord missing = {"x", AV_CODEC_ID_WMV2, "Nothere.dll", kWmvDecoderClass,
                                    FourCC("WMV2")};
    // A library name that cannot be found makes construction throw.
    EXPECT_THROW(TWmBridgeDecoder(missing, par), Exception);
    const TWmCodecRecord wrongClass = {"x", AV_CODEC_ID_WMV2, "Wmvdmod.dll", kWmaDecoderClass,
                                       FourCC("WMV2")};
    // The right library with the audio decoder class also throws.
    EXPECT_THROW(TWmBridgeDecoder(wrongClass, par), Exception);
    const TWmCodecRecord wrongType = {"x", AV_CODEC_ID_WMV2, "Wmvdmod.dll", kWmvDecoderClass,
                                      FourCC("XVID")};
    // An unknown subtype code is turned down by the media object, and the message says so.
    try {
        TWmBridgeDecoder bridge(wrongType, par);
        ADD_FAILURE() << "opened an unknown subtype";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("rejected the input format"), std::string::npos);
    }
}

TEST(MediaBuffers, LengthsAndMissingPointers) {
    uint8_t memory[16];
    // saved wraps the caller's 16 bytes; owned holds 8 bytes of its own.
    TSaveMemMediaBuffer saved(memory);
    TTmpMemMediaBuffer owned(8);
    for (IMediaBuffer* b :
         {static_cast<IMediaBuffer*>(&saved), static_cast<IMediaBuffer*>(&owned)}) {
        uint32_t max = 0;
        ASSERT_EQ(b->GetMaxLength(&max), THResult::Ok);
        // Both buffers accept a length up to their maximum and answer InvalidArg just past it.
        EXPECT_EQ(b->SetLength(max), THResult::Ok);
        EXPECT_EQ(b->SetLength(max + 1), THResult::InvalidArg);
        // Passing no out pointer at all is Pointer, but one null out pointer alone is allowed, as
        // the next checks show.
        EXPECT_EQ(b->GetBufferAndLength(nullptr, nullptr), THResult::Pointer);
        EXPECT_EQ(b->GetMaxLength(nullptr), THResult::Pointer);
        uint32_t length = 0;
        EXPECT_EQ(b->GetBufferAndLength(nullptr, &length), THResult::Ok);
        // The length set by SetLength(max) is the one read back.
        EXPECT_EQ(length, max);
    }
    uint8_t* at = nullptr;
    EXPECT_EQ(saved.GetBufferAndLength(&at, nullptr), THResult::Ok);
    // The wrapping buffer hands back the caller's own memory, not a copy.
    EXPECT_EQ(at, memory);
}

// RealVideo 2 through the "Real Video 8" bridge the registry picks, RealVideo 1
// through a bridge asking the same library; both against FFmpeg's decoders.
TEST_F(Bridges, RealVideoGivesFfmpegsPictures) {
    // RealVideo 1 through the same library that the "Real Video 8" record uses.
    static constexpr TRealVideoRecord kRv10 = {"Real Video 8 (version 1)", AV_CODEC_ID_RV10,
                                               "drv23260.dll"};
    for (const auto& [codec, size] : {std::pair{"rv20", "352x288"}, std::pair{"rv10", "352x288"}}) {
        const fs::path file = VideoClip(codec, size, "rm");
        auto demuxer = OpenFile(file);
        const AVCodecParameters& par = StreamParameters(*demuxer);
        // rv20 gets whatever decoder the registry picks; rv10 gets a bridge built here. The next
        // check needs both to be RealVideo bridges.
        std::unique_ptr<ffmpeg::TDecoder> bridge =
            par.codec_id == AV_CODEC_ID_RV20 ? ffmpeg::TFormatRegistry::Instance().OpenDecoder(par)
                                             : std::make_unique<TRealVideoDecoder>(kRv10, par);
        EXPECT_NE(dynamic_cast<TRealVideoDecoder*>(bridge.get()), nullptr);
        ffmpeg::TFFmpegDecoder direct(par);
        const auto ours = DecodeAll(file, *bridge, Yuv420);
        const auto theirs = DecodeAll(file, direct, Yuv420);
        EXPECT_EQ(ours.size(), 25u) << codec << " " << size;
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_TRUE(ours[i] == theirs[i]) << codec << " " << size << " picture " << i;
        // Yuv420 appends the size, so the first picture must have come out at the declared
        // 352x288.
        EXPECT_NE(ours.front().find(size), std::string::npos);
    }
}

// A stream said to be 400 x 300 is decoded as 352 x 288: its pictures are
// FFmpeg's, scaled by the ffmpeg command line to that size, within rounding.
TEST_F(Bridges, RealVideoOf400By300IsDecodedAs352By288) {
    const fs::path file = VideoClip("rv20", "400x300", "rm");
    auto demuxer = OpenFile(file);
    // The bridge reports a context of 352 x 288 for a stream declared as 400 x 300.
    TRealVideoDecoder bridge(kRealVideo8, StreamParameters(*demuxer));
    EXPECT_EQ(bridge.ContextWidth(), 352);
    EXPECT_EQ(bridge.ContextHeight(), 288);
    const auto ours = DecodeAll(file, bridge, Yuv420);
    // FFmpeg's pictures scaled with bicubic filtering to 352 x 288 and written as raw yuv420p to
    // standard output.
    auto scaled =
        test::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                   "scale=352:288:flags=bicubic", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    ASSERT_EQ(scaled.exit_code, 0);
    // One yuv420p picture at 352 x 288 is 101376 luma bytes plus two 25344-byte chroma planes,
    // 152064 in all.
    const size_t picture = 352 * 288 * 3 / 2;
    ASSERT_EQ(ours.size(), 25u);
    ASSERT_EQ(scaled.output.size(), picture * ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // Each result is the picture plus the 7-byte size text Yuv420 appends.
        ASSERT_EQ(ours[i].size(), picture + std::string("352x288").size()) << i;
        double difference = 0;
        for (size_t b = 0; b < picture; ++b)
            difference += std::abs(static_cast<int>(static_cast<uint8_t>(ours[i][b])) -
                                   static_cast<uint8_t>(scaled.output[i * picture + b]));
        // The mean absolute difference per byte, over luma and chroma alike, must stay under 2.
        EXPECT_LT(difference / static_cast<double>(picture), 2.0) << "picture " << i;
    }
}

// One more bit after the picture header's sequence number: the index of the
// stream's size table that the picture is drawn at.
std::vector<uint8_t> WithSizeIndex(std::span<const uint8_t> slice, bool index) {
    // Bit 16 of the slice, after the fields named here, which take 2 + 1 + 5 + 8 bits.
    constexpr size_t kAt = 2 + 1 + 5 + 8;  // type, reserved, quantizer, sequence
    // One byte longer to hold the added bit: 80 bits in 10 bytes become 81 bits in 11 bytes, with
    // the last 7 bits zero.
    std::vector<uint8_t> out(slice.size() + 1, 0);
    auto get = [&](size_t bit) { return (slice[bit / 8] >> (7 - bit % 8)) & 1; };
    auto put = [&](size_t bit, int v) { out[bit / 8] |= static_cast<uint8_t>(v << (7 - bit % 8)); };
    // Every bit is copied one place later once kAt is passed, because `to` moves an extra step
    // when the index bit is written.
    for (size_t bit = 0, to = 0; bit < slice.size() * 8; ++bit, ++to) {
        if (bit == kAt)
            put(to++, index ? 1 : 0);
        put(to, get(bit));
    }
    return out;
}

// A packet as the container holds it (slice count, slice table, slices), each
// slice given its size index.
std::vector<uint8_t> PacketWithSizeIndex(const AVPacket& packet, bool index) {
    // The first byte is the slice count minus one; 8-byte table entries follow it, each holding
    // its slice's offset into the data as little-endian in bytes 4 to 7.
    const size_t slices = size_t{packet.data[0]} + 1;
    const uint8_t* table = packet.data + 1;
    const uint8_t* data = table + 8 * slices;
    const size_t data_size = static_cast<size_t>(packet.size) - 1 - 8 * slices;
    // The count byte and the table are copied as they are; only the offsets are rewritten below.
    std::vector<uint8_t> out(packet.data, packet.data + 1 + 8 * slices);
    for (size_t i = 0; i < slices; ++i) {
        const size_t from = GetLE32(table + 8 * i + 4);
        // A slice ends where the next slice starts; the last one ends at the end of the data.
        const size_t to = i + 1 < slices ? GetLE32(table + 8 * (i + 1) + 4) : data_size;
        // New offset is the bytes of slices already appended, each one byte longer: two 100-byte
        // slices get offsets 0 and 101.
        PutLE32(out.data() + 1 + 8 * i + 4, static_cast<uint32_t>(out.size() - 1 - 8 * slices));
        const auto slice = WithSizeIndex({data + from, to - from}, index);
        out.insert(out.end(), slice.begin(), slice.end());
    }
    return out;
}

// A stream whose pictures switch between its own size and a second one of its
// size table (made from two FFmpeg-encoded streams, each picture given its
// size index): every picture comes out at its size, as FFmpeg decodes the
// streams it was made from. The decoder needs the whole table to see them.
TEST_F(Bridges, RealVideoPicturesSwitchSizeByTheStreamsTable) {
    // -g 1 makes every picture a key picture, and 0.4 seconds at 25 frames a second gives 10 of
    // them.
    auto clip = [](const std::string& size) {
        return test::MediaFixture(
            "rv20_intra_" + size + ".rm",
            {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=0.4", "-c:v", "rv20", "-g", "1"});
    };
    const fs::path big = clip("352x288"), small = clip("176x144");
    ffmpeg::TFFmpegDecoder direct_big(StreamParameters(*OpenFile(big)));
    ffmpeg::TFFmpegDecoder direct_small(StreamParameters(*OpenFile(small)));
    const auto big_pictures = DecodeAll(big, direct_big, Yuv420);
    const auto small_pictures = DecodeAll(small, direct_small, Yuv420);
    ASSERT_EQ(big_pictures.size(), 10u);
    ASSERT_EQ(small_pictures.size(), 10u);

    auto big_demuxer = OpenFile(big), small_demuxer = OpenFile(small);
    AVCodecParameters& par = StreamParameters(*big_demuxer);
    // The first 8 bytes are kept; the added size goes after them.
    ASSERT_GE(par.extradata_size, 8);
    // One more size: the count in the sub-identifier's second byte, then the size / 4.
    std::vector<uint8_t> extradata(par.extradata, par.extradata + 8);
    // The low three bits of the second byte become 1 and the other bits are kept.
    extradata[1] = static_cast<uint8_t>((extradata[1] & ~7) | 1);
    // 176 / 4 = 44 and 144 / 4 = 36, the second size as the table stores it.
    extradata.push_back(176 / 4);
    extradata.push_back(144 / 4);
    // A copy of the parameters with the copied extra data freed and replaced by a zeroed buffer
    // that includes FFmpeg's input padding.
    ffmpeg::CodecParametersPtr switching(Av().avcodec_parameters_alloc());
    ASSERT_GE(Av().avcodec_parameters_copy(switching.get(), &par), 0);
    Av().av_freep(&switching->extradata);
    switching->extradata =
        static_cast<uint8_t*>(Av().av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(switching->extradata, extradata.data(), extradata.size());
    switching->extradata_size = static_cast<int>(extradata.size());

    TRealVideoDecoder bridge(kRealVideo8, *switching);
    std::vector<std::string> ours;
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    auto receive = [&] {
        while (bridge.ReceiveFrame(*frame) == 0) {
            ours.push_back(Yuv420(*frame));
            Av().av_frame_unref(frame.get());
        }
    };
    // Skips packets of other streams; a failed read leaves the packet empty, so a size of 0 marks
    // the end of the stream.
    auto send = [&](ffmpeg::TDemuxer& demuxer, bool index) {
        ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
        while (demuxer.ReadPacket(*packet) == 0 && packet->stream_index != 0)
            Av().av_packet_unref(packet.get());
        if (packet->size == 0)
            return false;
        // The big stream's pictures get index 0, their own size; the small stream's get index 1,
        // the table's added 176 x 144.
        const auto rewritten = PacketWithSizeIndex(*packet, index);
        ffmpeg::PacketPtr p = ffmpeg::NewPacket();
        EXPECT_EQ(Av().av_new_packet(p.get(), static_cast<int>(rewritten.size())), 0);
        std::memcpy(p->data, rewritten.data(), rewritten.size());
        int err;
        while ((err = bridge.SendPacket(p.get())) == AVERROR(EAGAIN))
            receive();
        EXPECT_EQ(err, 0);
        receive();
        return true;
    };
    // Packets alternate big, small, so even results must be big pictures and odd ones small.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(send(*big_demuxer, false));
        ASSERT_TRUE(send(*small_demuxer, true));
    }
    EXPECT_EQ(bridge.SendPacket(nullptr), 0);
    receive();
    ASSERT_EQ(ours.size(), 20u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(ours[2 * i] == big_pictures[i]) << "picture " << 2 * i;
        EXPECT_TRUE(ours[2 * i + 1] == small_pictures[i]) << "picture " << 2 * i + 1;
    }
}

TEST_F(Bridges, TwoRealVideoStreamsAtOnce) {
    const fs::path a = VideoClip("rv20", "352x288", "rm");
    const fs::path b = VideoClip("rv20", "400x300", "rm");
    auto da = OpenFile(a), db = OpenFile(b);
    TRealVideoDecoder first(kRealVideo8, StreamParameters(*da));
    TRealVideoDecoder second(kRealVideo8, StreamParameters(*db));
    ffmpeg::PacketPtr pa = ffmpeg::NewPacket(), pb = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    int pictures = 0;
    // Both bridges run side by side and stop at the end of the shorter file.
    while (da->ReadPacket(*pa) == 0 && db->ReadPacket(*pb) == 0) {
        ASSERT_EQ(first.SendPacket(pa.get()), 0);
        ASSERT_EQ(second.SendPacket(pb.get()), 0);
        if (first.ReceiveFrame(*frame) == 0) {
            EXPECT_EQ(frame->width, 352);
            ++pictures;
            Av().av_frame_unref(frame.get());
        }
        if (second.ReceiveFrame(*frame) == 0) {
            // The second stream, declared 400 x 300, comes out 352 wide.
            EXPECT_EQ(frame->width, 352);  // said to be 400 x 300
            ++pictures;
            Av().av_frame_unref(frame.get());
        }
        Av().av_packet_unref(pa.get());
        Av().av_packet_unref(pb.get());
    }
    // 25 pictures each gives at most 50; nothing is flushed, so pictures still held at the end are
    // not counted.
    EXPECT_GE(pictures, 40);
}

TEST_F(Bridges, RealVideoBadExtraDataAndPackets) {
    auto demuxer = OpenFile(VideoClip("rv20", "352x288", "rm"));
    AVCodecParameters& par = StreamParameters(*demuxer);
    const int saved = par.extradata_size;
    // One byte short of the 8 the bridge needs; the value is restored after the check so the real
    // extra data is used again.
    par.extradata_size = 7;
    try {
        TRealVideoDecoder bridge(kRealVideo8, par);
        ADD_FAILURE() << "opened with 7 bytes of extra data";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("RV extradata missing"), std::string::npos);
    }
    par.extradata_size = saved;
    const TRealVideoRecord missing = {"x", AV_CODEC_ID_RV20, "drv99.dll"};
    // The same extra data with a library that cannot be found throws.
    EXPECT_THROW(TRealVideoDecoder(missing, par), Exception);

    TRealVideoDecoder bridge(kRealVideo8, par);
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    // One byte: taken, no picture.
    ASSERT_EQ(Av().av_new_packet(packet.get(), 1), 0);
    packet->data[0] = 0;
    EXPECT_EQ(bridge.SendPacket(packet.get()), 0);
    EXPECT_EQ(bridge.ReceiveFrame(*frame), AVERROR(EAGAIN));
    // A slice table longer than the packet: refused, nothing read past it.
    ASSERT_EQ(Av().av_grow_packet(packet.get(), 40), 0);
    packet->data[0] = 200;
    EXPECT_EQ(bridge.SendPacket(packet.get()), AVERROR_INVALIDDATA);
    // Garbage after a valid table: no picture, the packet still taken.
    packet->data[0] = 0;
    std::memset(packet->data + 1, 0, 8);
    packet->data[1] = 1;
    EXPECT_EQ(bridge.SendPacket(packet.get()), 0);
    EXPECT_EQ(bridge.ReceiveFrame(*frame), AVERROR(EAGAIN));
}

TEST(RealVideoHeader, ShortAndFullForms) {
    // Short form: sub_id from bytes 0 to 3 and version from bytes 4 to 7, both read big-endian;
    // the size comes from the arguments.
    const uint8_t shortForm[8] = {0x10, 0, 0x30, 0, 0x20, 0x10, 0, 0};
    auto h = ParseRealVideoHeader(shortForm, 320, 240);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->sub_id, 0x10003000u);
    EXPECT_EQ(h->version, 0x20100000u);
    EXPECT_EQ(h->width, 320);
    uint8_t full[34] = {};
    // Full form: "RV40" at byte 8, then width and height as big-endian 16-bit values, 0x0190 = 400
    // and 0x012C = 300.
    full[8] = 'R', full[9] = 'V', full[10] = '4', full[11] = '0';
    full[12] = 0x01, full[13] = 0x90;  // 400
    full[14] = 0x01, full[15] = 0x2C;  // 300
    // Byte 29 must give sub_id 7 and byte 30 the version's top byte, 0x40000000.
    full[29] = 0x07;
    full[30] = 0x40;
    h = ParseRealVideoHeader(full, 0, 0);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->width, 400);
    EXPECT_EQ(h->height, 300);
    EXPECT_EQ(h->sub_id, 7u);
    EXPECT_EQ(h->version, 0x40000000u);
    // Fewer than 8 bytes give no header at all.
    EXPECT_FALSE(ParseRealVideoHeader(std::span(full).first(7), 1, 1).has_value());
}

}  // namespace
}  // namespace arv::decoders
