// Pack layouts and the audio kinds of the multiplexer, fed with synthetic
// packets and judged by ffprobe and lsdvd.
#include <gtest/gtest.h>

#include <regex>

#include "conversion/dvd/dvd_mux.h"
#include "conversion/dvd/ifo_writer.h"
#include "core/wfile_stream.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

struct Synthetic {
    test::TempDir dir;
    TVobuCollection collection;
    std::vector<std::string> errors;

    // One title: a single GOP-opening video packet of video_size bytes, then the
    // given audio packets on stream 1.
    fs::path Mux(size_t video_size, TMuxStreamInfo audio,
                 const std::vector<std::vector<uint8_t>>& frames, int64_t frame_ticks) {
        fs::path vob = dir / "VTS_01_1.VOB";
        TWFileStream out(vob, fmCreate);
        TDvdMux mux;
        mux.SetOnLog([&](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
            if (s == EVT_ERROR)
                errors.push_back(SafeFormat(fmt, args));
        });
        mux.SetParameters("pal", &collection);
        mux.WriteHeader(out, vob, {TMuxStreamInfo{}, audio});
        std::vector<uint8_t> picture(video_size, 0x55);
        // A sequence header and an I picture header keep decoders calm.
        const uint8_t start[] = {0, 0, 1, 0xB3};
        std::copy(std::begin(start), std::end(start), picture.begin());
        TMuxPacket v;
        v.pts = 7200;
        v.dts = 3600;
        v.duration = 3600;
        v.data = picture;
        v.side.kind = TPacketKind::Video;
        v.side.picture_type = 1;
        v.side.vob_id = 1;
        v.side.cell_id = 1;
        mux.WritePacket(v);
        int64_t t = 3600;
        for (const auto& f : frames) {
            TMuxPacket a;
            a.stream_index = 1;
            a.pts = a.dts = t;
            a.duration = frame_ticks;
            a.data = f;
            a.side.kind = TPacketKind::Audio;
            a.side.stream_id = 0x80;
            a.side.vob_id = 1;
            a.side.cell_id = 1;
            mux.WritePacket(a);
            t += frame_ticks;
        }
        mux.WriteTrailer();
        return vob;
    }
};

std::vector<uint8_t> ReadPack(const fs::path& vob, int index) {
    std::string all = test::ReadFile(vob);
    return std::vector<uint8_t>(all.begin() + index * 2048, all.begin() + (index + 1) * 2048);
}

TEST(DvdMuxPacks, ShortPacksEndInPaddingOrHeaderStuffing) {
    // The first video pack carries PTS, DTS and the P-STD buffer: 2012 bytes of room.
    {
        Synthetic s;
        fs::path vob = s.Mux(2012 - 14, TMuxStreamInfo{TMuxCodec::Ac3}, {}, 2880);
        auto pack = ReadPack(vob, 1);
        ASSERT_EQ(pack[17], 0xE0);
        EXPECT_EQ((pack[18] << 8 | pack[19]), 2028 - 14);  // PES length shortened
        const uint8_t padding[] = {0, 0, 1, 0xBE, 0, 8};
        EXPECT_TRUE(std::equal(std::begin(padding), std::end(padding), pack.end() - 14));
        EXPECT_TRUE(std::all_of(pack.end() - 8, pack.end(), [](uint8_t b) { return b == 0xFF; }));
    }
    {
        Synthetic s;
        fs::path vob = s.Mux(2012 - 13, TMuxStreamInfo{TMuxCodec::Ac3}, {}, 2880);
        auto pack = ReadPack(vob, 1);
        EXPECT_EQ((pack[18] << 8 | pack[19]), 2028);  // the packet fills the pack
        EXPECT_EQ(pack[22], 10 + 3 + 13);             // PTS, DTS, extension and 13 stuffing bytes
        // The payload ends exactly at the end of the pack.
        auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "packet=size",
                                "-select_streams", "v", "-of", "csv=p=0", vob.string()});
        EXPECT_NE(probe.output.find("1999"), std::string::npos) << probe.output;
    }
}

TEST(DvdMuxPacks, LpcmIsCutOnWholeSampleFramesAndMarked96k) {
    for (int rate : {48000, 96000}) {
        Synthetic s;
        TMuxStreamInfo lpcm{TMuxCodec::Lpcm, 2, rate, 16, "en"};
        // 1/50 s of stereo 16-bit samples per packet, 50 packets.
        std::vector<std::vector<uint8_t>> frames(
            50, std::vector<uint8_t>(static_cast<size_t>(rate / 50 * 4), 0));
        fs::path vob = s.Mux(30000, lpcm, frames, 1800);
        EXPECT_TRUE(s.errors.empty());
        uint8_t attr[8];
        s.collection.GetAudioAttributes(0, attr);
        EXPECT_EQ(attr[0] >> 5, 4);                    // LPCM
        EXPECT_EQ((attr[1] >> 4) & 3, rate == 96000);  // 96 kHz flag
        // Every LPCM pack's payload is a whole number of sample frames (4 bytes).
        std::string all = test::ReadFile(vob);
        int packs = 0;
        for (size_t at = 0; at + 2048 <= all.size(); at += 2048) {
            const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
            if (p[17] != 0xBD)
                continue;
            const int header = 9 + p[22];
            const int length = p[18] << 8 | p[19];
            if (p[14 + header] != 0xA0)
                continue;
            const int payload = length + 6 - header - 7;
            EXPECT_EQ(payload % 4, 0) << "pack at " << at;
            ++packs;
        }
        EXPECT_GT(packs, 10);
        auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,sample_rate", "-of", "compact", vob.string()});
        EXPECT_NE(probe.output.find("codec_name=pcm_dvd|sample_rate=" + std::to_string(rate)),
                  std::string::npos)
            << probe.output;
    }
}

TEST(DvdMuxPacks, LpcmAtOtherRatesIsRefused) {
    Synthetic s;
    TMuxStreamInfo lpcm{TMuxCodec::Lpcm, 2, 44100, 16, ""};
    std::vector<std::vector<uint8_t>> frames(1, std::vector<uint8_t>(3528, 0));
    EXPECT_THROW(s.Mux(3000, lpcm, frames, 1800), EAbort);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("44100"), std::string::npos);
}

TEST(DvdMuxPacks, DtsFramesOfOtherSizesAreReportedNotWritten) {
    Synthetic s;
    TMuxStreamInfo dts{TMuxCodec::Dts, 6, 48000, 16, ""};
    std::vector<std::vector<uint8_t>> frames(3, std::vector<uint8_t>(1500, 0x7F));
    s.Mux(3000, dts, frames, 960);
    ASSERT_EQ(s.errors.size(), 1u);  // said once, not per frame
    EXPECT_NE(s.errors[0].find("1500"), std::string::npos);
    EXPECT_EQ(s.collection.statistics.audio_packs, 0);
}

TEST(DvdMuxPacks, DtsPairsAndSingleFramesFillTheirPacks) {
    Synthetic s;
    TMuxStreamInfo dts{TMuxCodec::Dts, 6, 48000, 16, ""};
    std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(1006, 0x7F));
    frames.push_back(std::vector<uint8_t>(2013, 0x7F));
    fs::path vob = s.Mux(3000, dts, frames, 960);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.collection.statistics.audio_packs, 3);  // two pairs and one single frame
    std::string all = test::ReadFile(vob);
    for (size_t at = 0; at + 2048 <= all.size(); at += 2048) {
        const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
        if (p[17] != 0xBD)
            continue;
        EXPECT_EQ((p[18] << 8 | p[19]), 2028);  // DTS packs are full packets
    }
}

}  // namespace
}  // namespace arv
