#include <gtest/gtest.h>

#include <cstring>

#include "conversion/decoders/media_object.h"
#include "conversion/decoders/real_video_decoder.h"
#include "conversion/decoders/wm_bridge_decoder.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/wfile_stream.h"
#include "tests/conversion/decoders/own_parts_fixture.h"
#include "tests/support/test_support.h"

namespace arv::decoders {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

class Bridges : public test::OwnPartsTest {
  protected:
    void SetUp() override {
        if (!test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

fs::path VideoClip(const std::string& codec, const std::string& size, const std::string& format) {
    return test::MediaFixture(
        codec + "_" + size + "." + format,
        {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=1", "-c:v", codec, "-g", "10"});
}

fs::path AudioClip(const std::string& codec, int channels) {
    return test::MediaFixture(codec + "_" + std::to_string(channels) + ".wma",
                              {"-f", "lavfi", "-i", "sine=f=523:sample_rate=44100:d=1", "-ac",
                               std::to_string(channels), "-c:a", codec});
}

std::unique_ptr<ffmpeg::TDemuxer> OpenFile(const fs::path& file) {
    return ffmpeg::TFormatRegistry::Instance().OpenInput(
        std::make_unique<TWFileStream>(file, fmOpenRead), file);
}

// Every frame a decoder gives for the packets of stream 0, in order, each as
// the bytes onFrame makes of it.
std::vector<std::string> DecodeAll(const fs::path& file, ffmpeg::TDecoder& decoder,
                                   const std::function<std::string(const AVFrame&)>& onFrame) {
    auto demuxer = OpenFile(file);
    std::vector<std::string> frames;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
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
            while ((err = decoder.SendPacket(packet.get())) == AVERROR(EAGAIN))
                receive();
            EXPECT_EQ(err, 0);
            receive();
        }
        Av().av_packet_unref(packet.get());
    }
    EXPECT_EQ(decoder.SendPacket(nullptr), 0);
    receive();
    return frames;
}

AVCodecParameters& StreamParameters(ffmpeg::TDemuxer& demuxer) {
    return *demuxer.Context()->streams[0]->codecpar;
}

// The picture as top-down BGR24 rows, converted with libswscale when it is not.
std::string Bgr24(const AVFrame& f) {
    std::string rows(static_cast<size_t>(f.width) * f.height * 3, '\0');
    ffmpeg::TPictureRef target;
    target.data[0] = reinterpret_cast<uint8_t*>(rows.data());
    target.linesize[0] = f.width * 3;
    if (f.format == AV_PIX_FMT_BGR24) {
        for (int y = 0; y < f.height; ++y)
            std::memcpy(rows.data() + static_cast<size_t>(y) * f.width * 3,
                        f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0],
                        static_cast<size_t>(f.width) * 3);
        return rows;
    }
    ffmpeg::TPictureConverter converter;
    EXPECT_TRUE(converter.Convert(ffmpeg::TPictureRef::Of(f), f.width, f.height,
                                  static_cast<AVPixelFormat>(f.format), target, f.width, f.height,
                                  AV_PIX_FMT_BGR24));
    return rows;
}

std::string Yuv420(const AVFrame& f) {
    EXPECT_EQ(f.format, AV_PIX_FMT_YUV420P);
    std::string planes;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? f.width : (f.width + 1) / 2;
        const int h = p == 0 ? f.height : (f.height + 1) / 2;
        for (int y = 0; y < h; ++y)
            planes.append(reinterpret_cast<const char*>(f.data[p]) +
                              static_cast<ptrdiff_t>(y) * f.linesize[p],
                          static_cast<size_t>(w));
    }
    return planes + std::to_string(f.width) + "x" + std::to_string(f.height);
}

std::string Samples(const AVFrame& f) {
    EXPECT_EQ(f.format, AV_SAMPLE_FMT_S16);
    return {reinterpret_cast<const char*>(f.data[0]),
            static_cast<size_t>(f.nb_samples) * f.ch_layout.nb_channels * 2};
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts)
        all += p;
    return all;
}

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
    static constexpr TWmCodecRecord kWmv2 = {"wmv2 through the bridge", AV_CODEC_ID_WMV2,
                                             "Wmvdmod.dll", kWmvDecoderClass, FourCC("WMV2")};
    TWmBridgeDecoder bridge(kWmv2, par);
    ffmpeg::TFFmpegDecoder direct(par);
    const auto ours = DecodeAll(file, bridge, Bgr24);
    const auto theirs = DecodeAll(file, direct, Bgr24);
    EXPECT_EQ(ours.size(), 25u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(ours[i] == theirs[i]) << "picture " << i;
    EXPECT_EQ(bridge.PacketCount(), 25);
}

// Samples through the bridge against the ffmpeg command's own 16-bit output.
TEST_F(Bridges, WindowsMediaAudioGivesFfmpegsSamples) {
    for (const auto& [codec, tag] : {std::pair{"wmav1", 0x160u}, std::pair{"wmav2", 0x161u}})
        for (int channels : {1, 2}) {
            const fs::path file = AudioClip(codec, channels);
            auto demuxer = OpenFile(file);
            const AVCodecParameters& par = StreamParameters(*demuxer);
            const TWmCodecRecord record = {codec, par.codec_id, "Wmadmod.dll", kWmaDecoderClass,
                                           tag};
            TWmBridgeDecoder bridge(record, par);
            const std::string ours = Joined(DecodeAll(file, bridge, Samples));
            test::TempDir dir;
            const auto raw = dir / "samples.raw";
            const auto r = test::Run(
                {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", raw.string()});
            ASSERT_EQ(r.exit_code, 0) << r.output;
            const std::string theirs = test::ReadFile(raw);
            ASSERT_GT(theirs.size(), 10000u);
            // The command drops the decoder's leading delay; the rest is the same.
            ASSERT_GE(ours.size(), theirs.size()) << codec << " " << channels;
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
        TWmBridgeDecoder bridge(kWmv1, StreamParameters(*wmv1));
        ADD_FAILURE() << "opened without extra data";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Some extradata are required"), std::string::npos);
    }
    auto wmv2 = OpenFile(VideoClip("wmv2", "320x240", "wmv"));
    const AVCodecParameters& par = StreamParameters(*wmv2);
    const TWmCodecRecord missing = {"x", AV_CODEC_ID_WMV2, "Nothere.dll", kWmvDecoderClass,
                                    FourCC("WMV2")};
    EXPECT_THROW(TWmBridgeDecoder(missing, par), Exception);
    const TWmCodecRecord wrongClass = {"x", AV_CODEC_ID_WMV2, "Wmvdmod.dll", kWmaDecoderClass,
                                       FourCC("WMV2")};
    EXPECT_THROW(TWmBridgeDecoder(wrongClass, par), Exception);
    const TWmCodecRecord wrongType = {"x", AV_CODEC_ID_WMV2, "Wmvdmod.dll", kWmvDecoderClass,
                                      FourCC("XVID")};
    try {
        TWmBridgeDecoder bridge(wrongType, par);
        ADD_FAILURE() << "opened an unknown subtype";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("rejected the input format"), std::string::npos);
    }
}

TEST(MediaBuffers, LengthsAndMissingPointers) {
    uint8_t memory[16];
    TSaveMemMediaBuffer saved(memory);
    TTmpMemMediaBuffer owned(8);
    for (IMediaBuffer* b :
         {static_cast<IMediaBuffer*>(&saved), static_cast<IMediaBuffer*>(&owned)}) {
        uint32_t max = 0;
        ASSERT_EQ(b->GetMaxLength(&max), THResult::Ok);
        EXPECT_EQ(b->SetLength(max), THResult::Ok);
        EXPECT_EQ(b->SetLength(max + 1), THResult::InvalidArg);
        EXPECT_EQ(b->GetBufferAndLength(nullptr, nullptr), THResult::Pointer);
        EXPECT_EQ(b->GetMaxLength(nullptr), THResult::Pointer);
        uint32_t length = 0;
        EXPECT_EQ(b->GetBufferAndLength(nullptr, &length), THResult::Ok);
        EXPECT_EQ(length, max);
    }
    uint8_t* at = nullptr;
    EXPECT_EQ(saved.GetBufferAndLength(&at, nullptr), THResult::Ok);
    EXPECT_EQ(at, memory);
}

// RealVideo 2 through the "Real Video 8" bridge the registry picks, RealVideo 1
// through a bridge asking the same library; both against FFmpeg's decoders.
TEST_F(Bridges, RealVideoGivesFfmpegsPictures) {
    static constexpr TRealVideoRecord kRv10 = {"Real Video 8 (version 1)", AV_CODEC_ID_RV10,
                                               "drv23260.dll"};
    for (const auto& [codec, size] : {std::pair{"rv20", "352x288"}, std::pair{"rv20", "400x300"},
                                      std::pair{"rv10", "352x288"}}) {
        const fs::path file = VideoClip(codec, size, "rm");
        auto demuxer = OpenFile(file);
        const AVCodecParameters& par = StreamParameters(*demuxer);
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
        // 400 x 300 stays what it is.
        EXPECT_NE(ours.front().find(size), std::string::npos);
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
    while (da->ReadPacket(*pa) == 0 && db->ReadPacket(*pb) == 0) {
        ASSERT_EQ(first.SendPacket(pa.get()), 0);
        ASSERT_EQ(second.SendPacket(pb.get()), 0);
        if (first.ReceiveFrame(*frame) == 0) {
            EXPECT_EQ(frame->width, 352);
            ++pictures;
            Av().av_frame_unref(frame.get());
        }
        if (second.ReceiveFrame(*frame) == 0) {
            EXPECT_EQ(frame->width, 400);
            ++pictures;
            Av().av_frame_unref(frame.get());
        }
        Av().av_packet_unref(pa.get());
        Av().av_packet_unref(pb.get());
    }
    EXPECT_GE(pictures, 40);
}

TEST_F(Bridges, RealVideoBadExtraDataAndPackets) {
    auto demuxer = OpenFile(VideoClip("rv20", "352x288", "rm"));
    AVCodecParameters& par = StreamParameters(*demuxer);
    const int saved = par.extradata_size;
    par.extradata_size = 7;
    try {
        TRealVideoDecoder bridge(kRealVideo8, par);
        ADD_FAILURE() << "opened with 7 bytes of extra data";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("RV extradata missing"), std::string::npos);
    }
    par.extradata_size = saved;
    const TRealVideoRecord missing = {"x", AV_CODEC_ID_RV20, "drv99.dll"};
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
    const uint8_t shortForm[8] = {0x10, 0, 0x30, 0, 0x20, 0x10, 0, 0};
    auto h = ParseRealVideoHeader(shortForm, 320, 240);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->sub_id, 0x10003000u);
    EXPECT_EQ(h->version, 0x20100000u);
    EXPECT_EQ(h->width, 320);
    uint8_t full[34] = {};
    full[8] = 'R', full[9] = 'V', full[10] = '4', full[11] = '0';
    full[12] = 0x01, full[13] = 0x90;  // 400
    full[14] = 0x01, full[15] = 0x2C;  // 300
    full[29] = 0x07;
    full[30] = 0x40;
    h = ParseRealVideoHeader(full, 0, 0);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->width, 400);
    EXPECT_EQ(h->height, 300);
    EXPECT_EQ(h->sub_id, 7u);
    EXPECT_EQ(h->version, 0x40000000u);
    EXPECT_FALSE(ParseRealVideoHeader(std::span(full).first(7), 1, 1).has_value());
}

}  // namespace
}  // namespace arv::decoders
