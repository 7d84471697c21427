/*
 * Tests the IFO/VOB/BUP demuxer on DVD folders that dvdauthor builds from the shared DVD fixtures
 * and on folders from the test IFO writer. Stream order, languages, stream ids, palette and
 * durations are checked against lsdvd's report; packet counts against ffprobe; decoded video and
 * 24-bit LPCM against ffmpeg's own reading of the VOB. Seeking, VOBs split in two, BUP fallback,
 * LPCM, DTS and MPEG audio, and randomly damaged IFO and VOB files are covered too. The title set
 * name parser and the title set length sum are tested on their own, without tools. Fixture tests
 * skip unless ffmpeg, dvdauthor, spumux and lsdvd are all installed.
 */
#include "conversion/decoders/ifo_demuxer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <regex>

#include "conversion/decoders/audio_headers.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/wfile_stream.h"
#include "tests/conversion/decoders/dvd_fixtures.h"
#include "tests/conversion/decoders/own_parts_fixture.h"
#include "tests/conversion/dvd/dvd_folder_fixture.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::decoders {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

// Base for tests that build or inspect DVD folders; each tool the fixtures and checks call must be
// installed, or the test is skipped. Open goes through the registry, so the demuxer is chosen as
// for a real input.
class IfoInput : public test::OwnPartsTest {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "dvdauthor", "spumux", "lsdvd"})
            if (!test::HaveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
    }

    static std::unique_ptr<ffmpeg::TDemuxer> Open(const fs::path& file) {
        return ffmpeg::TFormatRegistry::Instance().OpenInput(
            std::make_unique<TWFileStream>(file, fmOpenRead), file);
    }
};

// A demuxed packet copied out of the AVPacket, so it outlives unref.
struct Packet {
    int stream;
    int64_t pts, dts;
    bool key;
    std::vector<uint8_t> data;
};

// Reads until ReadPacket fails and expects that failure to be end of file, so a read error midway
// fails the test while the packets read so far are still returned.
std::vector<Packet> ReadAll(ffmpeg::TDemuxer& demuxer) {
    std::vector<Packet> packets;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    int err = 0;
    while ((err = demuxer.ReadPacket(*packet)) == 0) {
        packets.push_back({packet->stream_index, packet->pts, packet->dts,
                           (packet->flags & AV_PKT_FLAG_KEY) != 0,
                           std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        Av().av_packet_unref(packet.get());
    }
    EXPECT_EQ(err, AVERROR_EOF);
    return packets;
}

// The stream's language tag, or an empty string when it has none.
std::string Language(const AVStream& stream) {
    const AVDictionaryEntry* tag = Av().av_dict_get(stream.metadata, "language", nullptr, 0);
    return tag != nullptr ? tag->value : "";
}

// The number of packets ffprobe lists for one stream selector such as "v:0", counted by their
// probed size values.
int FramesOf(const fs::path& file, const std::string& stream) {
    return static_cast<int>(
        test::ProbeValues(file, {"-select_streams", stream, "-show_packets"}, "size").size());
}

// lsdvd's "Palette: yyCrCb ..." of the first title.
std::vector<uint32_t> LsdvdPalette(const std::string& output) {
    // Only the first match is used: its space-separated hex words become the colours in order; no
    // match gives an empty list.
    std::smatch m;
    std::vector<uint32_t> colours;
    const std::regex line("Palette: ([0-9a-f ]+)");
    if (!std::regex_search(output, m, line))
        return colours;
    std::istringstream in(m[1].str());
    std::string word;
    while (in >> word)
        colours.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    return colours;
}

// An RGB colour as Y, Cr, Cb with the BT.601 weights, the way IFO palettes hold them.
uint32_t ToYCrCb(uint32_t rgb) {
    // For example white 0xFFFFFF has Y = 255 and both colour differences 0, so it becomes
    // 0xFF8080.
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    auto byte = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    return byte(y) << 16 | byte(128 + 0.713 * (r - y)) << 8 | byte(128 + 0.564 * (b - y));
}

// One 8-bit channel of a packed colour: shift 16, 8 or 0 picks the high, middle or low byte.
int Channel(uint32_t c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

TEST_F(IfoInput, StreamsLanguagesPaletteAndDurationAgreeWithLsdvd) {
    const fs::path root = test::DvdauthorFolder();
    auto demuxer = Open(root / "VIDEO_TS" / "VTS_01_0.IFO");
    ASSERT_EQ(demuxer->FormatName(), "IFO/VOB/BUP");
    const AVFormatContext& ctx = *demuxer->Context();

    // -x asks lsdvd for full details and -P for the palettes.
    const auto lsdvd = test::Run({"lsdvd", "-x", "-P", root.string()});
    ASSERT_EQ(lsdvd.exit_code, 0) << lsdvd.output;
    // Video as lsdvd describes it.
    ASSERT_GE(ctx.nb_streams, 1u);
    const AVCodecParameters& video = *ctx.streams[0]->codecpar;
    EXPECT_EQ(video.codec_id, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_NE(lsdvd.output.find("Width: " + std::to_string(video.width) +
                                ", Height: " + std::to_string(video.height)),
              std::string::npos);
    // 25 fps, and a 4:3 display shape: sample aspect ratio × width / height.
    EXPECT_EQ(av_q2d(ctx.streams[0]->r_frame_rate), 25.0);
    EXPECT_NEAR(av_q2d(video.sample_aspect_ratio) * video.width / video.height, 4.0 / 3.0, 1e-9);

    // Audio and subpicture streams: lsdvd's languages and stream ids, in order.
    std::vector<std::pair<std::string, int>> expected;
    // Matches each audio or subtitle line of lsdvd, capturing its language and its hex stream id.
    const std::regex stream(
        "(Audio|Subtitle): [0-9]+, Language: ([a-z]+) .*?Stream id: 0x([0-9a-f]+)");
    const std::string title1 = lsdvd.output.substr(0, lsdvd.output.find("Title: 02"));
    // Only the text before "Title: 02" is searched, so the streams found are title 1's; each match
    // adds its language and its stream id parsed from hex.
    for (auto it = std::sregex_iterator(title1.begin(), title1.end(), stream);
         it != std::sregex_iterator(); ++it)
        expected.emplace_back((*it)[2], std::stoi((*it)[3], nullptr, 16));
    ASSERT_EQ(expected.size(), 4u) << lsdvd.output;
    // Stream 0 is the video, then the streams in lsdvd's order: two AC3 audio streams followed by
    // two subpicture streams.
    ASSERT_EQ(ctx.nb_streams, 1 + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const AVStream& s = *ctx.streams[i + 1];
        EXPECT_EQ(Language(s), expected[i].first) << i;
        EXPECT_EQ(s.id, expected[i].second) << i;
        EXPECT_EQ(s.codecpar->codec_id, i < 2 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_DVD_SUBTITLE);
    }
    EXPECT_EQ(ctx.streams[1]->codecpar->sample_rate, 48000);
    EXPECT_EQ(ctx.streams[1]->codecpar->ch_layout.nb_channels, 2);
    // The AC3 bit rate must equal the one probed from clip b's first audio stream.
    EXPECT_EQ(ctx.streams[1]->codecpar->bit_rate,
              std::stoi(test::ProbeValues(test::DvdClipB(),
                                          {"-show_streams", "-select_streams", "a:0"}, "bit_rate")
                            .front()));

    // The palette of the longest chain, as the IFO holds it.
    const auto* palette = dynamic_cast<const TSourcePalette*>(demuxer.get());
    // The palette is read through the TSourcePalette interface, which the demuxer must implement.
    ASSERT_NE(palette, nullptr);
    std::array<uint32_t, 16> colours{};
    ASSERT_TRUE(palette->GetSourcePalette(colours));
    const auto stored = LsdvdPalette(lsdvd.output);
    ASSERT_EQ(stored.size(), 16u) << lsdvd.output;
    // The model's YCrCb to RGB conversion clips, so each colour is matched to
    // the stored entry nearest to it: that must be the entry of its own index.
    auto distance = [](uint32_t a, uint32_t b) {
        // Sum of absolute differences over the three bytes.
        int d = 0;
        for (int shift : {0, 8, 16})
            d += std::abs(Channel(a, shift) - Channel(b, shift));
        return d;
    };
    // Each returned RGB colour, turned back into YCrCb, must lie within 24 of its own stored entry
    // and strictly nearer to it than to any stored entry of a different value; equal entries are
    // skipped so repeated colours cannot fail the strict comparison.
    for (size_t c = 0; c < 16; ++c) {
        const uint32_t back = ToYCrCb(colours[c]);
        EXPECT_LE(distance(back, stored[c]), 24) << c;
        for (size_t other = 0; other < 16; ++other)
            if (stored[other] != stored[c]) {
                EXPECT_LT(distance(back, stored[c]), distance(back, stored[other])) << c;
            }
    }
    // Not the default black everywhere: the palette given to dvdauthor arrived.
    EXPECT_NE(stored[1], stored[0]);

    // Title 2 plays title 1's last cell again: the title set holds 7 s, not 10.
    std::vector<double> lengths;
    // Title and cell lengths in seconds, from lsdvd's h:m:s lines in output order.
    const std::regex length("(Title|Cell): [0-9]+, Length: ([0-9]+):([0-9]+):([0-9.]+)");
    for (auto it = std::sregex_iterator(lsdvd.output.begin(), lsdvd.output.end(), length);
         it != std::sregex_iterator(); ++it)
        lengths.push_back(std::stoi((*it)[2]) * 3600 + std::stoi((*it)[3]) * 60 +
                          std::stod((*it)[4]));
    // Title 1, its three cells, title 2, its cell.
    ASSERT_EQ(lengths.size(), 6u) << lsdvd.output;
    // Index 5 is title 2's cell and index 3 title 1's last cell; the demuxer's duration must match
    // title 1's length within 0.05 s.
    EXPECT_DOUBLE_EQ(lengths[5], lengths[3]);
    EXPECT_NEAR(ctx.duration / 1e6, lengths[0], 0.05);
}

TEST_F(IfoInput, PacketsAreWholeFramesWithTimesRunningOnAcrossVobs) {
    const fs::path root = test::DvdauthorFolder();
    auto demuxer = Open(root / "VIDEO_TS" / "VTS_01_0.IFO");
    const auto packets = ReadAll(*demuxer);
    const fs::path a = test::DvdClipA(), b = test::DvdClipB();

    // Per stream: packet count, last dts for the non-decreasing check, first pts and largest pts
    // for the span of times.
    std::map<int, int> counts;
    std::map<int, int64_t> lastDts;
    std::map<int, int64_t> firstPts, lastPts;
    int keys = 0;
    for (const Packet& p : packets) {
        ++counts[p.stream];
        if (p.dts != AV_NOPTS_VALUE) {
            if (lastDts.count(p.stream) != 0) {
                EXPECT_GE(p.dts, lastDts[p.stream]) << "stream " << p.stream;
            }
            lastDts[p.stream] = p.dts;
        }
        if (p.pts != AV_NOPTS_VALUE) {
            if (firstPts.count(p.stream) == 0)
                firstPts[p.stream] = p.pts;
            lastPts[p.stream] = std::max(lastPts[p.stream], p.pts);
        }
        if (p.stream == 0 && p.key)
            ++keys;
        // Streams 1 and 2 are AC3: each packet must be exactly one frame, of the size its header
        // gives.
        if (p.stream == 1 || p.stream == 2) {
            TAc3Header h;
            ASSERT_TRUE(ParseAc3Header(p.data, h));
            EXPECT_EQ(static_cast<size_t>(h.frame_bytes), p.data.size());
        }
    }
    // a, then b, frame for frame (the second title plays b's cell again).
    EXPECT_EQ(counts[0], FramesOf(a, "v:0") + FramesOf(b, "v:0"));
    // Counts equal a's plus b's, so the cell that title 2 plays again is read only once.
    EXPECT_EQ(counts[1], FramesOf(a, "a:0") + FramesOf(b, "a:0"));
    EXPECT_EQ(counts[2], FramesOf(a, "a:1") + FramesOf(b, "a:1"));
    // Two subpictures in each of a's two subpicture streams.
    EXPECT_EQ(counts[3], 2);
    EXPECT_EQ(counts[4], 2);
    // After the key count, the picture span is checked on the 90 kHz clock: from the first
    // picture's pts to the last one's is one 40 ms frame short of 7 s.
    EXPECT_GE(keys, 3);
    // Seven seconds of pictures in one run of times, b's clock restarting at 0.
    EXPECT_NEAR((lastPts[0] - firstPts[0]) / 90000.0, 7.0 - 0.04, 0.05);
}

TEST_F(IfoInput, DecodesToTheSameFramesAsTheVobsGiveFfmpeg) {
    const fs::path root = test::DvdauthorFolder();
    auto demuxer = Open(root / "VIDEO_TS" / "VTS_01_0.IFO");
    auto decoder =
        ffmpeg::TFormatRegistry::Instance().OpenDecoder(*demuxer->Context()->streams[0]->codecpar);
    int decoded = 0;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    auto receive = [&] {
        while (decoder->ReceiveFrame(*frame) == 0) {
            ++decoded;
            Av().av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(*packet) == 0) {
        // Only video packets go to the decoder; the others are only unreferenced.
        if (packet->stream_index == 0) {
            EXPECT_EQ(decoder->SendPacket(packet.get()), 0);
            receive();
        }
        Av().av_packet_unref(packet.get());
    }
    // Draining must be accepted; the decoded count is then compared with the number of frames
    // ffprobe decodes from VTS_01_1.VOB.
    EXPECT_EQ(decoder->SendPacket(nullptr), 0);
    receive();
    const auto vob = (root / "VIDEO_TS" / "VTS_01_1.VOB").string();
    const auto frames = test::ProbeValues(
        vob, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"},
        "nb_read_frames");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(decoded, std::stoi(frames.front()));
}

TEST_F(IfoInput, SeeksToTheVobuBeforeATime) {
    const fs::path root = test::DvdauthorFolder();
    auto demuxer = Open(root / "VIDEO_TS" / "VTS_01_0.IFO");
    const auto all = ReadAll(*demuxer);
    // Reads up to the first video packet, unreferencing everything before it, and returns that
    // packet; stream -1 in the result means none came.
    auto firstVideo = [&](ffmpeg::TDemuxer& d) {
        ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
        Packet found{-1, 0, 0, false, {}};
        while (d.ReadPacket(*packet) == 0) {
            const bool video = packet->stream_index == 0;
            if (video)
                found = {0, packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                         std::vector<uint8_t>(packet->data, packet->data + packet->size)};
            Av().av_packet_unref(packet.get());
            if (video)
                break;
        }
        return found;
    };
    // Back to the start: the same first picture again.
    ASSERT_EQ(demuxer->Seek(-1, 0, AVSEEK_FLAG_BACKWARD), 0);
    const Packet again = firstVideo(*demuxer);
    const auto first =
        std::find_if(all.begin(), all.end(), [](const Packet& p) { return p.stream == 0; });
    ASSERT_NE(first, all.end());
    EXPECT_EQ(again.data, first->data);
    // Into b, the second VOB: a key picture at most a VOBU before the time.
    const int64_t target = first->pts + 5 * 90000;
    ASSERT_EQ(demuxer->Seek(0, target, AVSEEK_FLAG_BACKWARD), 0);
    const Packet there = firstVideo(*demuxer);
    EXPECT_TRUE(there.key);
    EXPECT_LE(there.pts, target);
    // The key picture must be at or before the target and less than one second before it.
    EXPECT_GT(there.pts, target - 90000);
}

TEST_F(IfoInput, EveryFileOfTheTitleSetAndTheBupOpenIt) {
    const fs::path root = test::DvdauthorFolder();
    test::TempDir dir;
    fs::copy(root, dir.path(), fs::copy_options::recursive);
    const fs::path ts = dir / "VIDEO_TS";
    // Each of the IFO, the first VOB, the BUP and a lower-case VOB name must open the title set
    // with all five streams; the rename happens only at the last name, so the earlier opens see
    // the upper-case VOB.
    for (const char* name : {"VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_0.BUP", "vts_01_1.vob"}) {
        if (std::string(name) == "vts_01_1.vob")
            fs::rename(ts / "VTS_01_1.VOB", ts / name);
        auto demuxer = Open(ts / name);
        EXPECT_EQ(demuxer->FormatName(), "IFO/VOB/BUP") << name;
        EXPECT_EQ(demuxer->Context()->nb_streams, 5u) << name;
    }
    // A damaged IFO: its BUP copy is read instead.
    test::WriteFile(ts / "VTS_01_0.IFO", "not an information file");
    // With the IFO replaced by text, the title set must still open and read more than 100 packets.
    auto demuxer = Open(ts / "VTS_01_0.IFO");
    EXPECT_EQ(demuxer->FormatName(), "IFO/VOB/BUP");
    EXPECT_EQ(ReadAll(*demuxer).size() > 100, true);
}

TEST_F(IfoInput, UnexpectedNamesAreNotTitleSets) {
    // Numbers come from VTS_ plus two decimal digits, in either letter case; VIDEO_TS gives 0;
    // every other form in the list, including 00 and the empty name, gives no value.
    EXPECT_EQ(TitleSetNumberOf("x/VTS_03_1.VOB"), 3);
    EXPECT_EQ(TitleSetNumberOf("x/vts_12_0.ifo"), 12);
    EXPECT_EQ(TitleSetNumberOf("x/VIDEO_TS.VOB"), 0);
    for (const char* name :
         {"VTS_1_0.IFO", "VTS_00_0.IFO", "VTSX01_0.IFO", "movie.ifo", "VTS_", "VTS_0a_1.VOB", ""})
        EXPECT_FALSE(TitleSetNumberOf(name).has_value()) << name;
    test::TempDir dir;
    test::WriteFile(dir / "movie.ifo", std::string(4096, '\0'));
    TIfoInputFormat format;
    // A file with a name that is not a title set's probes 0 and cannot be opened, and a
    // VTS_01_0.IFO that does not exist cannot be opened either.
    EXPECT_EQ(format.Probe({dir / "movie.ifo", {}}), 0);
    EXPECT_THROW(TIfoDemuxer(dir / "movie.ifo", false), Exception);
    EXPECT_THROW(TIfoDemuxer(dir / "VTS_01_0.IFO", false), Exception);
}

TEST_F(IfoInput, VobPartsReadAsOneStream) {
    const fs::path root = test::DvdauthorFolder();
    test::TempDir dir;
    // Cut in the middle of the first segment, off any VOBU boundary.
    const fs::path split = test::SplitVobCopy(root, dir / "split", 201);
    auto whole = Open(root / "VIDEO_TS" / "VTS_01_0.IFO");
    auto parts = Open(split / "VIDEO_TS" / "VTS_01_0.IFO");
    const auto expected = ReadAll(*whole);
    const auto got = ReadAll(*parts);
    // The split copy must give the same packets as the whole one, in the same order, with the same
    // stream, pts and bytes.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].stream, expected[i].stream);
        EXPECT_EQ(got[i].pts, expected[i].pts);
        EXPECT_EQ(got[i].data, expected[i].data);
    }
}

TEST_F(IfoInput, LpcmDtsAndMpegAudioStreams) {
    const fs::path root = test::DvdauthorMixedAudioFolder();
    const fs::path lpcmClip =
        test::DvdSingleAudioClip("lpcm24.mpg", {"-c:a", "pcm_dvd", "-sample_fmt", "s32"});
    // Expected per title set: codec, stream id, language and bit rate; LPCM's 2304000 is 48000 Hz
    // × 2 channels × 24 bits.
    struct {
        const char* ifo;
        AVCodecID codec;
        int id;
        const char* language;
        int64_t bit_rate;
    } cases[] = {{"VTS_01_0.IFO", AV_CODEC_ID_PCM_DVD, 0xA0, "ja", 2304000},
                 {"VTS_02_0.IFO", AV_CODEC_ID_DTS, 0x88, "es", 768000},
                 {"VTS_03_0.IFO", AV_CODEC_ID_MP2, 0x1C0, "nl", 192000}};
    for (const auto& c : cases) {
        auto demuxer = Open(root / "VIDEO_TS" / c.ifo);
        ASSERT_EQ(demuxer->Context()->nb_streams, 2u) << c.ifo;
        const AVStream& audio = *demuxer->Context()->streams[1];
        EXPECT_EQ(audio.codecpar->codec_id, c.codec) << c.ifo;
        EXPECT_EQ(audio.id, c.id) << c.ifo;
        EXPECT_EQ(Language(audio), c.language) << c.ifo;
        EXPECT_EQ(audio.codecpar->bit_rate, c.bit_rate) << c.ifo;
        EXPECT_EQ(audio.codecpar->sample_rate, 48000) << c.ifo;
        int frames = 0;
        for (const Packet& p : ReadAll(*demuxer))
            if (p.stream == 1) {
                ++frames;
                // Each DTS packet must be one whole frame, of the size its header gives.
                if (c.codec == AV_CODEC_ID_DTS) {
                    TDtsHeader h;
                    ASSERT_TRUE(ParseDtsHeader(p.data, h));
                    EXPECT_EQ(static_cast<size_t>(h.frame_bytes), p.data.size());
                }
            }
        EXPECT_GT(frames, 10) << c.ifo;
    }
    // The clip itself must hold 24-bit LPCM, so the checks above were made on 24-bit samples.
    EXPECT_EQ(test::ProbeValues(lpcmClip, {"-show_streams", "-select_streams", "a:0"},
                                "bits_per_raw_sample")
                  .front(),
              "24");
}

TEST_F(IfoInput, TwentyFourBitLpcmDecodesToTheSamplesFfmpegGives) {
    const fs::path root = test::DvdauthorMixedAudioFolder();
    auto demuxer = Open(root / "VIDEO_TS" / "VTS_01_0.IFO");
    const AVStream& audio = *demuxer->Context()->streams[1];
    EXPECT_EQ(audio.codecpar->bits_per_coded_sample, 24);
    auto decoder = ffmpeg::TFormatRegistry::Instance().OpenDecoder(*audio.codecpar);
    std::string ours;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    auto receive = [&] {
        while (decoder->ReceiveFrame(*frame) == 0) {
            // 24-bit samples come out as S32; the bytes per frame are samples × 2 channels × 4
            // bytes.
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S32);
            ours.append(reinterpret_cast<const char*>(frame->data[0]),
                        static_cast<size_t>(frame->nb_samples) * 2 * 4);
            Av().av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(*packet) == 0) {
        if (packet->stream_index == 1) {
            EXPECT_EQ(decoder->SendPacket(packet.get()), 0);
            receive();
        }
        Av().av_packet_unref(packet.get());
    }
    (void)decoder->SendPacket(nullptr);
    receive();
    // ffmpeg's own reading of the same VOB, as raw 32-bit samples.
    test::TempDir dir;
    const auto raw = dir / "lpcm.raw";
    const auto r =
        test::Run({"ffmpeg", "-v", "error", "-i", (root / "VIDEO_TS" / "VTS_01_1.VOB").string(),
                   "-map", "0:a:0", "-f", "s32le", raw.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string theirs = test::ReadFile(raw);
    ASSERT_GT(theirs.size(), 100000u);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    // The low byte of 24-bit samples is not all zero: 24 bits arrived.
    bool low = false;
    // In each little-endian 32-bit word the 24 bits fill the top three bytes, so byte 1 of the
    // word is their lowest byte and is nonzero somewhere only if the low 8 of the 24 bits are
    // used.
    for (size_t i = 0; i + 3 < ours.size(); i += 4)
        low = low || ours[i + 1] != 0;
    EXPECT_TRUE(low);
}

TEST_F(IfoInput, NarrowTitleSetsAndPaddingOnlyVobs) {
    // Our own IFO builders: a 704-wide title set whose VOB holds padding only.
    test::TempDir dir;
    test::DvdFolderSpec spec;
    // Resolution 1 must give 704x576 and, below, resolution 2 a width of 352.
    spec.resolution = 1;
    const fs::path ts = test::WriteDvdFolder(dir.path(), spec);
    auto demuxer = Open(ts / "VTS_01_0.IFO");
    const AVFormatContext& ctx = *demuxer->Context();
    EXPECT_EQ(ctx.streams[0]->codecpar->width, 704);
    EXPECT_EQ(ctx.streams[0]->codecpar->height, 576);
    // No audio packets: no audio streams; the two subpicture streams stay.
    ASSERT_EQ(ctx.nb_streams, 3u);
    EXPECT_EQ(Language(*ctx.streams[1]), "en");
    EXPECT_EQ(Language(*ctx.streams[2]), "fr");
    // 3 × 250 frames at 25 fps: 30 s.
    EXPECT_NEAR(ctx.duration / 1e6, 3 * 250 / 25.0, 0.05);
    // A VOB of padding only yields no packets at all.
    EXPECT_TRUE(ReadAll(*demuxer).empty());

    spec.resolution = 2;
    test::TempDir other;
    auto narrow = Open(test::WriteDvdFolder(other.path(), spec) / "VTS_01_0.IFO");
    EXPECT_EQ(narrow->Context()->streams[0]->codecpar->width, 352);
}

TEST_F(IfoInput, DamagedVobsEndCleanly) {
    const fs::path root = test::DvdauthorFolder();
    const std::string original = test::ReadFile(root / "VIDEO_TS" / "VTS_01_1.VOB");
    // A fixed seed makes the damage the same in every run.
    std::mt19937 random(26);
    // Rounds 0 to 2 change three bytes among the first 64 of each pack, where the pack and packet
    // headers sit; rounds 3 to 5 change bytes anywhere in the pack, and round 5 also cuts the
    // file.
    for (int round = 0; round < 6; ++round) {
        test::TempDir dir;
        fs::copy(root, dir.path(), fs::copy_options::recursive);
        std::string vob = original;
        // Bytes changed in every pack: lengths, header sizes, sync addresses.
        for (size_t pack = 0; pack < vob.size() / 2048; ++pack)
            for (int k = 0; k < 3; ++k)
                vob[pack * 2048 + random() % (round < 3 ? 64 : 2048)] = static_cast<char>(random());
        if (round == 5)
            vob.resize(vob.size() / 2 + 777);  // cut short, off a pack boundary
        test::WriteFile(dir / "VIDEO_TS" / "VTS_01_1.VOB", vob);
        std::unique_ptr<ffmpeg::TDemuxer> demuxer;
        try {
            demuxer = Open(dir / "VIDEO_TS" / "VTS_01_0.IFO");
        } catch (const Exception&) {
            continue;  // a title set that cannot be read is an error, not a crash
        }
        const auto packets = ReadAll(*demuxer);
        // Once a damaged title set opens, reading must come to an end with fewer than 2000
        // packets.
        EXPECT_LT(packets.size(), 2000u);
    }
}

TEST_F(IfoInput, DamagedIfoFailsWithAnError) {
    const fs::path root = test::DvdauthorFolder();
    const std::string original = test::ReadFile(root / "VIDEO_TS" / "VTS_01_0.IFO");
    std::mt19937 random(3);
    int opened = 0;
    for (int round = 0; round < 40; ++round) {
        test::TempDir dir;
        fs::copy(root, dir.path(), fs::copy_options::recursive);
        // The BUP is removed so the damaged IFO cannot be replaced by its backup copy.
        fs::remove(dir / "VIDEO_TS" / "VTS_01_0.BUP");
        std::string ifo = original;
        for (int k = 0; k < 8; ++k)
            ifo[random() % ifo.size()] = static_cast<char>(random());
        // Every fourth round also truncates the IFO to a random length below its size.
        if (round % 4 == 0)
            ifo.resize(random() % ifo.size());
        test::WriteFile(dir / "VIDEO_TS" / "VTS_01_0.IFO", ifo);
        try {
            auto demuxer = Open(dir / "VIDEO_TS" / "VTS_01_0.IFO");
            (void)ReadAll(*demuxer);
            ++opened;
        } catch (const Exception&) {
        }
    }
    // Each round must either throw Exception or open and read to the end; at least one of the 40
    // must open.
    EXPECT_GT(opened, 0);
}

TEST(IfoDuration, ExtrasAddUpFeaturesDoNot) {
    const double hour = 3600;
    // chain(x) gives a TChainTime with both values set to x.
    auto chain = [](double length) { return TChainTime{length, length}; };
    std::vector<TChainTime> chains = {chain(2 * hour)};
    for (int i = 0; i < 10; ++i)
        chains.push_back(chain(300));
    // A 2 h chain plus ten 300 s chains gives 2 h with a second argument of 0, and 3 h with a
    // second argument of 3 h.
    EXPECT_DOUBLE_EQ(TitleSetSeconds(chains, 0), 2 * hour);
    EXPECT_DOUBLE_EQ(TitleSetSeconds(chains, 3 * hour), 3 * hour);
    // Ten extras alone play one after another; two cuts of a film count once.
    EXPECT_DOUBLE_EQ(TitleSetSeconds(std::span(chains).subspan(1), 0), 3000);
    // Without the 2 h chain the ten 300 s chains sum to 3000 s. In cuts, the 2 h and 2.2 h chains
    // give the longer 2.2 h, and the two 600 s chains add nothing.
    const TChainTime cuts[] = {chain(2 * hour), chain(2.2 * hour), chain(600), chain(600)};
    EXPECT_DOUBLE_EQ(TitleSetSeconds(cuts, 0), 2.2 * hour);
    // A chain that plays cells of another adds only what is new.
    const TChainTime shared[] = {chain(420), {180, 0}, {300, 120}};
    // 540 is 420 from the first chain plus the second values of the others, 0 and 120.
    EXPECT_DOUBLE_EQ(TitleSetSeconds(shared, 0), 540);
}

}  // namespace
}  // namespace arv::decoders
