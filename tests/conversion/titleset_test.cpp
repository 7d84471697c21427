// Titlesets: files in order with their numbers, linked streams and ids, sync
// delays, size estimates, external subtitles, and packets read in time order
// (judged by ffprobe's packet counts), with scripted time stamps for the
// jumps that are not believed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "conversion/av_titleset.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/ffmpeg/source_palette.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/input_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

// Each test gets a fresh Tav_titleset whose log goes to the recorder, so Logged can check warnings
// and errors raised while files are added or read.
class Titleset : public ::testing::Test {
  protected:
    void SetUp() override {
        ARV_REQUIRE_TOOL("ffmpeg");
        test::LoadFFmpegForTest();
        // The log callback is set before any AddInputFile, so messages from adding files are
        // captured too.
        titleset.SetOnLog(log.Callback());
    }
    bool Logged(TSeverity severity, const std::string& part) const {
        return log.Logged(severity, part);
    }
    static TFileCluster Parts(const fs::path& file) { return test::SinglePart(file); }
    // Two seconds of 25 fps 320x240 MPEG-4 video with six-channel AC3, giving two streams: video,
    // then audio.
    static fs::path FileA() {
        // Video and 5.1 AC3.
        return test::MediaFixture(
            "ts_a.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                         "mpeg4", "-c:a", "ac3", "-ac", "6", "-b:a", "384k"});
    }
    // One second of video with the same sine mapped twice, giving three streams: video and two
    // stereo MP2 streams.
    static fs::path FileB() {
        // Video and two stereo MP2 streams.
        return test::MediaFixture(
            "ts_b.mkv", {"-f",   "lavfi", "-i",   "testsrc=size=320x240:rate=25:duration=1",
                         "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=1",
                         "-map", "0:v",   "-map", "1:a",
                         "-map", "1:a",   "-c:v", "mpeg4",
                         "-c:a", "mp2",   "-ac",  "2"});
    }
    // One second of MP2 with no video stream.
    static fs::path AudioOnly() {
        return test::MediaFixture(
            "ts_audio.mka", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                             "-c:a", "mp2"});
    }

    test::TLogRecorder log;
    Tav_titleset titleset;
};

// Sums nb_read_packets over every stream ffprobe reports, giving the file's packet total across
// all streams.
int PacketCount(const fs::path& file) {
    int total = 0;
    for (const auto& v :
         test::ProbeValues(file, {"-count_packets", "-show_streams"}, "nb_read_packets"))
        total += std::atoi(v.c_str());
    return total;
}

// Before any input, the palette holds only black at index 0 and white at index 1.
TEST_F(Titleset, StartsWithBlackAndWhite) {
    EXPECT_EQ(titleset.Palette().Count(), 2);
    EXPECT_EQ(titleset.Palette().GetColor(0), 0x000000u);
    EXPECT_EQ(titleset.Palette().GetColor(1), 0xFFFFFFu);
}

// Stream indices run across files in the order they are added: A has 0 (video) and 1 (audio), B
// has 2, 3 and 4, and C has 5.
TEST_F(Titleset, FilesStreamsAndIds) {
    TAv_input_file* a = titleset.AddInputFile(Parts(FileA()), 0, nullptr, 0, -1);
    ASSERT_NE(a, nullptr);
    // B is linked to A as its predecessor. The 30000 comes back as FrameRateNum, and the 5,000,000
    // comes back as its duration in microseconds (5000 ms in the size check below). Passing -1, as
    // for A and C, leaves the duration to the file.
    TAv_input_file* b = titleset.AddInputFile(Parts(FileB()), 30000, a, 1001, 5'000'000);
    ASSERT_NE(b, nullptr);
    TAv_input_file* c = titleset.AddInputFile(Parts(AudioOnly()), 0, b, 0, -1);
    ASSERT_NE(c, nullptr);

    // B's second audio stream has no partner in A: warned, still added.
    EXPECT_TRUE(Logged(EVT_WARNING, "doesn't match its predecessor"));
    ASSERT_EQ(titleset.StreamCount(), 2 + 3 + 1);
    EXPECT_EQ(titleset.VideoCount(), 2);
    EXPECT_EQ(titleset.AudioCount(), 4);
    EXPECT_EQ(a->FileNumber(), 1);
    EXPECT_EQ(b->FileNumber(), 2);
    EXPECT_EQ(c->FileNumber(), 2);  // no video: the number of the file before
    EXPECT_EQ(b->FrameRateNum(), 30000);
    EXPECT_EQ(b->GetDuration(), 5'000'000);
    // The titleset reports 25 fps and 4:3 from the sources' 320x240 video, not B's given 30000.
    EXPECT_NEAR(titleset.SourceFrameRate(), 25.0, 0.001);
    EXPECT_NEAR(titleset.SourceAspect(), 4.0 / 3.0, 0.001);

    // B's first audio continues A's audio in both directions. B's second audio has no predecessor,
    // which is why the warning above was logged.
    TAV_Input_Stream& bAudio = titleset.Stream(3);
    EXPECT_EQ(bAudio.previous, &titleset.Stream(1));
    EXPECT_EQ(titleset.Stream(1).next, &bAudio);
    EXPECT_EQ(titleset.Stream(4).previous, nullptr);

    // AssignStreamIds works only on streams that are not discarded, so every stream is included
    // first.
    for (int i = 0; i < titleset.StreamCount(); ++i)
        titleset.Stream(i).discard = false;
    // A, then B's unlinked audio, then C's audio (linked to B's first audio).
    EXPECT_EQ(titleset.AssignStreamIds(), 3);
    // Both videos get 0xC0. The linked chain 1, 3, 5 shares 0x80 and B's lone second audio gets
    // 0x81, which gives three distinct ids, the 3 returned.
    EXPECT_EQ(titleset.Stream(0).stream_id, 0xC0);
    EXPECT_EQ(titleset.Stream(1).stream_id, 0x80);
    EXPECT_EQ(titleset.Stream(2).stream_id, 0xC0);
    EXPECT_EQ(titleset.Stream(3).stream_id, 0x80);
    EXPECT_EQ(titleset.Stream(4).stream_id, 0x81);
    EXPECT_EQ(titleset.Stream(5).stream_id, 0x80);

    // Durations: files with video only; B's was given.
    EXPECT_EQ(titleset.GetDuration(), a->GetDuration() + 5'000'000);
    // Two tracks on the disc. The first (A's 5.1 AC3, then B's and C's MP2) cannot
    // be copied as a whole, so it is encoded for 5.1 at 448 kbit/s over every file;
    // B's second MP2 stream is encoded at 192 kbit/s.
    EXPECT_EQ(titleset.GetAudioBitrate(), 448'000 + 192'000);
    // The durations in ms times a bitrate in kbit/s give bits; dividing by 8 gives bytes. For
    // example, B's 5000 ms at 448 + 192 = 640 kbit/s is 3,200,000 bits, or 400,000 bytes.
    const int64_t aMs = a->GetDuration() / 1000;
    const int64_t cMs = c->GetDuration() / 1000;
    EXPECT_EQ(titleset.GetAudioSize(), (aMs * 448 + 5000 * (448 + 192) + cMs * 448) / 8);
    // A stream left out costs nothing.
    titleset.Stream(4).discard = true;
    // With stream 4 discarded, the 192 kbit/s track over B's 5000 ms drops out of both the rate
    // and the size.
    EXPECT_EQ(titleset.GetAudioBitrate(), 448'000);
    EXPECT_EQ(titleset.GetAudioSize(), (aMs * 448 + 5000 * 448 + cMs * 448) / 8);
    titleset.Stream(4).discard = false;
    // Input bytes are the on-disk sizes of all three files together.
    EXPECT_EQ(titleset.GetInputBytes(),
              static_cast<int64_t>(fs::file_size(FileA()) + fs::file_size(FileB()) +
                                   fs::file_size(AudioOnly())));
    titleset.AddGeneratedDuration(3600);
    EXPECT_EQ(titleset.GeneratedDuration(), 40000);
}

// Ten copies of the sine plus the video make 11 streams. Audio ids run 0x80 up to 0x87 on stream
// 8, and the ninth and tenth audio streams (9 and 10) are forced to discard. That leaves nine
// distinct ids: one video id and eight audio ids.
TEST_F(Titleset, AudioBeyondEightIsLeftOut) {
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
        "-f",   "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
        "-map", "0:v"};
    for (int i = 0; i < 10; ++i) {
        args.push_back("-map");
        args.push_back("1:a");
    }
    for (const char* a : {"-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "64k"})
        args.push_back(a);
    ASSERT_NE(
        titleset.AddInputFile(Parts(test::MediaFixture("ten_audio.ts", args)), 0, nullptr, 0, -1),
        nullptr);
    for (int i = 0; i < titleset.StreamCount(); ++i)
        titleset.Stream(i).discard = false;
    EXPECT_EQ(titleset.AssignStreamIds(), 9);
    EXPECT_EQ(titleset.Stream(8).stream_id, 0x87);
    EXPECT_TRUE(titleset.Stream(9).discard);
    EXPECT_TRUE(titleset.Stream(10).discard);
    EXPECT_TRUE(Logged(EVT_WARNING, "more than 8 audio streams"));
}

// 3000 zero bytes named .avi are refused. Nothing is counted or remembered as the last file, and
// reading with no files returns nullptr straight away.
TEST_F(Titleset, UnreadableFileIsRefused) {
    test::TempDir dir;
    test::WriteFile(dir / "bad.avi", std::string(3000, '\0'));
    EXPECT_EQ(titleset.AddInputFile(Parts(dir / "bad.avi"), 0, nullptr, 0, -1), nullptr);
    EXPECT_TRUE(Logged(EVT_ERROR, "can't be opened"));
    EXPECT_EQ(titleset.InputFileCount(), 0);
    EXPECT_EQ(titleset.LastAddedFile(), nullptr);
    // jump and ended are out parameters that ReadNextPacket fills in.
    int64_t jump = 0;
    bool ended = false;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    EXPECT_EQ(titleset.ReadNextPacket(*packet, jump, ended), nullptr);
}

// A and B are read in turn. Stream 4, B's second audio, is discarded, so its packets must never be
// returned.
TEST_F(Titleset, PacketsComeFileByFileInTimeOrder) {
    TAv_input_file* a = titleset.AddInputFile(Parts(FileA()), 0, nullptr, 0, -1);
    TAv_input_file* b = titleset.AddInputFile(Parts(FileB()), 0, a, 0, -1);
    ASSERT_TRUE(a && b);
    for (int i = 0; i < titleset.StreamCount(); ++i)
        titleset.Stream(i).discard = i == 4;  // B's second audio left out
    // B's expected count is all its packets minus those of its second audio stream (a:1), the one
    // discarded.
    const int expectedB =
        PacketCount(FileB()) -
        static_cast<int>(
            test::ProbeValues(FileB(), {"-show_packets", "-select_streams", "a:1"}, "stream_index")
                .size());

    std::map<const TAv_input_file*, int> counts;
    std::vector<const TAv_input_file*> endings;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    int64_t latest = INT64_MIN;
    const TAv_input_file* current = nullptr;
    // The round cap ends the loop even if the reader never returns nullptr.
    for (int rounds = 0; rounds < 10000; ++rounds) {
        int64_t jump = 0;
        bool ended = false;
        TAV_Input_Stream* s = titleset.ReadNextPacket(*packet, jump, ended);
        if (s == nullptr)
            break;
        // An "ended" report names the file that ran out and carries no packet to count or unref.
        if (ended) {
            endings.push_back(s->input_file);
            continue;
        }
        EXPECT_FALSE(s->discard);
        // Times start over with each file, so the ordering check resets when the file changes.
        if (s->input_file != current) {
            current = s->input_file;
            latest = INT64_MIN;
        }
        // Streams take turns by their expected times: no packet comes much
        // earlier than one already read.
        if (latest != INT64_MIN) {
            // current_time is in microseconds (40 ms reads as 40000 in the scripted test), so this
            // allows packets up to 0.1 s out of order.
            EXPECT_GE(s->current_time, latest - 100'000) << "stream " << s->index;
        }
        latest = std::max(latest, s->current_time);
        ++counts[s->input_file];
        // The packet is unreferenced before it is reused in the next call.
        Av().av_packet_unref(packet.get());
    }
    EXPECT_EQ(counts[a], PacketCount(FileA()));
    EXPECT_EQ(counts[b], expectedB);
    // A reports its end before B, showing the files are read one after the other.
    EXPECT_EQ(endings, (std::vector<const TAv_input_file*>{a, b}));
    EXPECT_TRUE(titleset.FileEnded(0));
    EXPECT_TRUE(titleset.FileEnded(1));
    EXPECT_GT(titleset.GetBytesRead(), 0);
}

// The fixture's second stream starts after its first. ScanStartOffsets must succeed before
// ComputeSyncDelays can use the offsets.
TEST_F(Titleset, SyncDelaysFromTheStartOffsets) {
    const fs::path file = test::LateAudioFixture();
    TAv_input_file* in = titleset.AddInputFile(Parts(file), 0, nullptr, 0, -1);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->ScanStartOffsets());
    // The preset delay is added to the measured offset. For example, an audio start 0.5 s after
    // the video ends as 500,000 - 100,000 = 400,000 µs, with a tolerance of 1000 µs.
    titleset.Stream(1).delay = -100'000;  // the user's correction
    titleset.ComputeSyncDelays();
    EXPECT_EQ(titleset.Stream(0).delay, 0);
    const auto starts = test::ProbeValues(file, {"-show_streams"}, "start_time");
    ASSERT_EQ(starts.size(), 2u);
    const double offset = std::atof(starts[1].c_str()) - std::atof(starts[0].c_str());
    EXPECT_NEAR(titleset.Stream(1).delay, offset * 1e6 - 100'000, 1000);

    // A preset of 100 s is warned about as too big and left as it was.
    titleset.Stream(1).delay = 100'000'000;
    titleset.ComputeSyncDelays();
    EXPECT_TRUE(Logged(EVT_WARNING, "is too big"));
    EXPECT_EQ(titleset.Stream(1).delay, 100'000'000);
}

// An external SRT file as a project entry would hand it over.
class TSrtEntry : public TExternalSubtitleEntry {
  public:
    explicit TSrtEntry(fs::path file) : file_(std::move(file)) {}
    E_SubtitleFileFormat SubtitleFormat() const override { return SFF_SRT; }
    // This clears the reader before loading the file. It sets stream 0's language to the
    // two-letter "de", which the titleset turns into a three-letter code, and its delay to 250,
    // which the stream keeps.
    void ApplyToSubtitleFile(TAbstractSubtitleFile* reader) const override {
        reader->Clear();
        reader->SetFileName(file_);
        reader->Load();
        reader->SetStreamLanguage(0, "de");
        reader->SetStreamDelay(0, 250);
    }

  private:
    fs::path file_;
};

// The SRT holds two cues, which become the two subtitle frames counted below.
TEST_F(Titleset, ExternalSubtitlesBecomeStreamsOfTheLastFile) {
    test::TempDir dir;
    test::WriteFile(dir / "a.srt",
                    "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n2\n"
                    "00:00:01,200 --> 00:00:01,800\nWorld\n\n");
    TAv_input_file* in = titleset.AddInputFile(Parts(FileA()), 0, nullptr, 0, -1);
    ASSERT_NE(in, nullptr);
    // One type setting is added so that GetItem(0) exists for the render-size check.
    titleset.TypeSettings().Add();
    titleset.AddExternalSubtitle(TSrtEntry(dir / "a.srt"));
    ASSERT_EQ(titleset.SubtitleFiles().size(), 1u);
    const int before = titleset.StreamCount();
    // The external subtitle is appended after A's streams (index 2), with no source index in the
    // file.
    ASSERT_TRUE(titleset.PrepareSubtitles(false));
    ASSERT_EQ(titleset.StreamCount(), before + 1);
    TAV_Input_Stream& s = titleset.Stream(before);
    EXPECT_EQ(s.Kind(), AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(s.codec, AV_CODEC_ID_DVD_SUBTITLE);
    // The stream is the titleset's own: the demuxer of the file keeps its streams.
    EXPECT_TRUE(s.External());
    EXPECT_EQ(s.source_index, -1);
    EXPECT_EQ(in->GetStreamCount(), before);
    EXPECT_TRUE(s.language == "ger" || s.language == "deu") << s.language;
    EXPECT_EQ(s.delay, 250);
    EXPECT_FALSE(s.discard);
    EXPECT_EQ(titleset.SubtitleFrames().Count(), 2);
    EXPECT_EQ(titleset.SubtitleFrames().GetFrame(0).OutputStream, s.index);
    EXPECT_EQ(titleset.TypeSettings().GetItem(0).RenderResY(), 476);
    // Releasing empties both the subtitle frames and the list of subtitle files.
    titleset.ReleaseSubtitles();
    EXPECT_EQ(titleset.SubtitleFrames().Count(), 0);
    EXPECT_TRUE(titleset.SubtitleFiles().empty());
}

// ---- Scripted time stamps through an input format of our own.

struct ScriptedPacket {
    // The duration is also in milliseconds, matching the demuxer's 1/1000 time base.
    int64_t pts;  // milliseconds; AV_NOPTS_VALUE for none
    int64_t duration;
};

// The script is one static list shared by every TScriptDemuxer. Each test assigns it before
// opening a file, and each demuxer keeps its own read position.
std::vector<ScriptedPacket>& Script() {
    static std::vector<ScriptedPacket> script;
    return script;
}

class TScriptDemuxer : public ffmpeg::TOwnDemuxer, public TSourcePalette {
  public:
    explicit TScriptDemuxer(std::string name = "script") : name_(std::move(name)) {
        // There is one MPEG-4 video stream whose 1/1000 time base makes the scripted milliseconds
        // its pts.
        AVStream* s = AddStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4, AVRational{1, 1000});
        s->codecpar->width = 320;
        s->codecpar->height = 240;
        s->r_frame_rate = {25, 1};
        Context()->duration = 1'000'000;
    }
    std::string FormatName() const override { return name_; }
    // Colour i is i × 0x101010, so index 15 is 0xF0F0F0. The palette counts only when the demuxer
    // was opened under the IFO format name.
    bool GetSourcePalette(std::array<uint32_t, 16>& colours) const override {
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = 0x101010 * static_cast<uint32_t>(i);
        return name_ == kIfoFormatName;
    }
    // Each call hands out the next scripted entry as a 16-byte packet, with pts and dts both set
    // from it, and returns EOF once the list is used up. AV_NOPTS_VALUE entries pass through
    // unchanged.
    int ReadPacket(AVPacket& packet) override {
        if (next_ >= Script().size())
            return AVERROR_EOF;
        const ScriptedPacket& p = Script()[next_++];
        if (Av().av_new_packet(&packet, 16) < 0)
            return AVERROR(ENOMEM);
        packet.pts = packet.dts = p.pts;
        packet.duration = p.duration;
        packet.stream_index = 0;
        return 0;
    }

  private:
    std::string name_;
    size_t next_ = 0;
};

class TScriptFormat : public ffmpeg::TInputFormat {
  public:
    std::string Name() const override { return "script"; }
    std::string LongName() const override { return "scripted packets"; }
    // Probing looks only at the extension, claiming .script and .IFO at the maximum score.
    int Probe(const ffmpeg::TProbeData& probe) const override {
        const auto ext = probe.path.extension();
        return ext == ".script" || ext == ".IFO" ? AVPROBE_SCORE_MAX : 0;
    }
    // ".IFO" files stand for a DVD folder input.
    std::unique_ptr<ffmpeg::TDemuxer> Open(std::unique_ptr<TStream>,
                                           const fs::path& path) const override {
        return std::make_unique<TScriptDemuxer>(
            path.extension() == ".IFO" ? std::string(kIfoFormatName) : "script");
    }
};

// Traced in µs: 0, 40000 and 80000 follow the stamps. The backward 20 ms lands at the predicted 80
// + 40 = 120 ms, and the nine-hour jump at 160 ms. The real 160 ms stamp stays at 160000. The
// unstamped packet lands at 160 + 40 = 200 ms and alone reports no time stamp.
TEST_F(Titleset, TimestampsThatAreNotBelieved) {
    auto& registry = ffmpeg::TFormatRegistry::Instance();
    registry.RegisterInputFormat(std::make_unique<TScriptFormat>());
    const int64_t nine_hours = 9LL * 3600 * 1000;
    Script() = {{0, 40},         {40, 40},           {80, 40}, {20, 0},  // backwards
                {nine_hours, 0},                                         // nine hours ahead
                {160, 40},       {AV_NOPTS_VALUE, 0}};
    test::TempDir dir;
    test::WriteFile(dir / "a.script", "script");
    ASSERT_NE(titleset.AddInputFile(Parts(dir / "a.script"), 0, nullptr, 0, -1), nullptr);
    titleset.Stream(0).discard = false;
    std::vector<int64_t> times;
    std::vector<bool> stamped;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    while (true) {
        int64_t jump = 0;
        bool ended = false;
        TAV_Input_Stream* s = titleset.ReadNextPacket(*packet, jump, ended);
        if (s == nullptr || ended)
            break;
        times.push_back(s->current_time);
        stamped.push_back(s->has_timestamp);
        Av().av_packet_unref(packet.get());
    }
    // The registry is cleared once reading is done, so later tests do not see the scripted format.
    registry.Clear();
    // The backward and the far jump are placed at the predicted times (the
    // stream keeps its last time stamp); a packet without one is placed so too.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000, 120000, 160000, 160000, 200000}));
    EXPECT_EQ(stamped, (std::vector<bool>{true, true, true, true, true, true, false}));
}

// Opening VTS_03_0.IFO reads the titleset's numbered VOBs through the scripted IFO format.
TEST_F(Titleset, DvdFolderInputsReadTheTitleVobs) {
    auto& registry = ffmpeg::TFormatRegistry::Instance();
    registry.RegisterInputFormat(std::make_unique<TScriptFormat>());
    Script() = {{0, 40}};
    test::TempDir dir;
    test::WriteFile(dir / "VTS_03_0.IFO", "ifo");
    // The two VOB sizes differ, so the 6144 expected below shows both are counted and the IFO is
    // not.
    test::WriteFile(dir / "VTS_03_1.VOB", std::string(4096, 'v'));
    test::WriteFile(dir / "VTS_03_2.VOB", std::string(2048, 'v'));
    // Names that do not number a titleset find no VOBs and fail cleanly.
    test::WriteFile(dir / "VIDEO_TS.IFO", "ifo");
    test::WriteFile(dir / "X.IFO", "ifo");
    test::WriteFile(dir / "VTS_XY_0.IFO", "ifo");

    TAv_input_file* in = titleset.AddInputFile(Parts(dir / "VTS_03_0.IFO"), 0, nullptr, 0, -1);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->OpenedFiles().Count(), 2);
    EXPECT_EQ(fs::path(in->OpenedFiles()[1].FileName()).filename(), "VTS_03_2.VOB");
    EXPECT_EQ(titleset.GetInputBytes(), 4096 + 2048);
    // The folder's palette replaces the two starting colours.
    EXPECT_EQ(titleset.Palette().Count(), 16);
    EXPECT_EQ(titleset.Palette().GetColor(15), 0xF0F0F0u);
    // Each of these names is refused, and the log is cleared first so that each one's own error is
    // checked.
    for (const char* name : {"VIDEO_TS.IFO", "X.IFO", "VTS_XY_0.IFO"}) {
        log.Clear();
        EXPECT_EQ(titleset.AddInputFile(Parts(dir / name), 0, nullptr, 0, -1), nullptr) << name;
        EXPECT_TRUE(Logged(EVT_ERROR, "Cannot open input file")) << name;
    }
    registry.Clear();
}

}  // namespace
}  // namespace arv
