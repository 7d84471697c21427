// Whole conversion runs: clips made by the ffmpeg command line go through the
// converter into VIDEO_TS folders that libdvdread, libdvdnav, lsdvd, ffprobe
// and mpv judge.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "conversion/av_converter.h"
#include "conversion/conversion_decisions.h"
#include "conversion/decoders/disc_titleset.h"
#include "conversion/decoders/own_parts.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/ffmpeg/source_palette.h"
#include "conversion/source_files.h"
#include "core/file_cluster.h"
#include "core/wfile_stream.h"
#include "device/access_layer.h"
#include "tests/conversion/decoders/dvd_fixtures.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/menu_owner_callbacks.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

std::vector<std::string> Clip(const std::string& video, const std::string& audio,
                              const std::vector<std::string>& codecs) {
    std::vector<std::string> args{"-f", "lavfi", "-i", video};
    if (!audio.empty())
        args.insert(args.end(), {"-f", "lavfi", "-i", audio});
    args.insert(args.end(), codecs.begin(), codecs.end());
    return args;
}

// A PAL 16:9 H.264 clip with AAC audio: the usual input.
fs::path H264Clip(double seconds = 3) {
    const std::string d = std::to_string(seconds);
    return test::MediaFixture(
        "h264_aac.mp4",
        Clip("testsrc2=s=640x360:r=25:d=" + d, "sine=f=440:sample_rate=44100:d=" + d,
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-ac", "2"}));
}

struct RunResult {
    bool succeeded = false;
    int code = 0;
    std::vector<std::string> log;
    std::vector<TSeverity> severities;  // of each log line
    // Engine lines arrive from a thread of their own.
    std::unique_ptr<std::mutex> log_mutex = std::make_unique<std::mutex>();
    std::vector<std::pair<int64_t, int64_t>> progress;  // (done, total)
    int starts = 0, ends = 0;
    fs::path root;

    // The severity of the first line holding part; none when there is none.
    std::optional<TSeverity> SeverityOf(const std::string& part) const {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].find(part) != std::string::npos)
                return severities[i];
        return std::nullopt;
    }
    bool Logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::string AllLog() const {
        std::string all;
        for (const auto& l : log)
            all += l + "\n";
        return all;
    }
};

class ConverterRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    // One titleset per list of files; configure may change the converter.
    RunResult Convert(const std::vector<std::vector<fs::path>>& titlesets,
                      const std::function<void(AvConverter&, RunResult&)>& configure = {}) {
        RunResult r;
        r.root = out_.empty() ? dir_.path() : out_;
        fs::create_directories(r.root / "VIDEO_TS");
        fs::create_directories(r.root / "AUDIO_TS");
        AvConverter conv;
        conv.SetOnLog([&r](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
            std::lock_guard lock(*r.log_mutex);
            r.log.push_back(SafeFormat(fmt, args));
            r.severities.push_back(severity);
        });
        conv.SetOutputFolder(r.root / "VIDEO_TS");
        conv.IfoParameters().LoopPlayback = false;
        // Menus cost time; the run with menus has a test of its own.
        conv.IfoParameters().MenusPresent = menus_;
        conv.Options().thread_count = 2;
        conv.OnStart = [&r](AvConverter&) { ++r.starts; };
        conv.OnEnd = [&r](AvConverter&) { ++r.ends; };
        conv.OnProgress = [&r](AvConverter&, int64_t total, int64_t, int64_t done) {
            r.progress.emplace_back(done, total);
        };
        if (before_inputs_)
            before_inputs_(conv, r);
        int n = 0;
        for (const auto& files : titlesets) {
            Tav_titleset& t = conv.AddTitleset("Title " + std::to_string(++n));
            EXPECT_TRUE(AddSourceFiles(t, files, chapter_seconds_));
        }
        if (configure)
            configure(conv, r);
        conv.Start();
        conv.WaitForEnd();
        r.succeeded = conv.Succeeded();
        r.code = conv.LastResult();
        return r;
    }

    test::TempDir dir_;
    fs::path out_;  // the disc's folder; empty: dir_
    double chapter_seconds_ = 0;
    bool menus_ = false;
    // Settings made before the inputs are opened, as the program makes them.
    std::function<void(AvConverter&, RunResult&)> before_inputs_;
};

struct Expect {
    bool ntsc = false;
    bool wide = false;
    std::vector<double> seconds = {3};  // per title
    int audio = 1;
};

double Seconds(const std::string& lsdvd_length) {
    int h = 0, m = 0;
    double s = 0;
    std::sscanf(lsdvd_length.c_str(), "%d:%d:%lf", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}

// Every judge on the folder.
void JudgeFolder(const fs::path& root, const Expect& e) {
    const fs::path video_ts = root / "VIDEO_TS";
    ASSERT_TRUE(fs::exists(video_ts / "VIDEO_TS.IFO"));
    ASSERT_TRUE(fs::is_directory(root / "AUDIO_TS"));
    EXPECT_TRUE(fs::is_empty(root / "AUDIO_TS"));
    for (const auto& entry : fs::directory_iterator(video_ts))
        EXPECT_LE(entry.file_size(), static_cast<uintmax_t>(kVobPartCapacity)) << entry.path();

    test::StderrCapture capture(root / "dvdread.log");
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr);
    EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, static_cast<int>(e.seconds.size()));
    for (int t = 1; t <= static_cast<int>(e.seconds.size()); ++t) {
        ifo_handle_t* vts = ifoOpen(dvd, t);
        ASSERT_NE(vts, nullptr);
        const vtsi_mat_t& mat = *vts->vtsi_mat;
        EXPECT_EQ(mat.vts_video_attr.video_format, e.ntsc ? 0 : 1);
        EXPECT_EQ(mat.vts_video_attr.display_aspect_ratio, e.wide ? 3 : 0);
        EXPECT_EQ(mat.nr_of_vts_audio_streams, e.audio);
        test::NavCheck nav = test::WalkNavPacks(dvd, vts, t);
        EXPECT_GT(nav.vobus, 2);
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        EXPECT_NEAR(test::CellSeconds(pgc->playback_time), e.seconds[static_cast<size_t>(t - 1)],
                    0.1);
        ifoClose(vts);
    }
    ifoClose(vmg);
    DVDClose(dvd);
    EXPECT_EQ(test::Complaints(capture.Finish()), "");

    ARV_REQUIRE_TOOL("lsdvd");
    auto l = test::Run({"lsdvd", "-x", root.string()});
    const std::regex title("Title: ([0-9]+), Length: ([0-9:.]+)");
    int titles = 0;
    for (auto it = std::sregex_iterator(l.output.begin(), l.output.end(), title);
         it != std::sregex_iterator(); ++it, ++titles) {
        ASSERT_LT(titles, static_cast<int>(e.seconds.size())) << l.output;
        // Within a frame of the source.
        EXPECT_NEAR(Seconds((*it)[2]), e.seconds[static_cast<size_t>(titles)], 0.045) << l.output;
    }
    EXPECT_EQ(titles, static_cast<int>(e.seconds.size())) << l.output;
    const std::string format = std::string("Format: ") + (e.ntsc ? "NTSC" : "PAL") +
                               ", Aspect ratio: " + (e.wide ? "16/9" : "4/3");
    EXPECT_NE(l.output.find(format), std::string::npos) << l.output;

    const std::string vob = (video_ts / "VTS_01_1.VOB").string();
    auto probe =
        test::Run({"ffprobe", "-v", "error", "-show_entries",
                   "stream=codec_name,width,height:format=duration", "-of", "compact", vob});
    EXPECT_NE(probe.output.find("codec_name=mpeg2video|width=720|height=" +
                                std::string(e.ntsc ? "480" : "576")),
              std::string::npos)
        << probe.output;
    if (e.audio > 0) {
        EXPECT_NE(probe.output.find("codec_name=ac3"), std::string::npos) << probe.output;
    }
    auto decode = test::Run({"ffmpeg", "-v", "error", "-i", vob, "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0);
    EXPECT_EQ(decode.output, "");

    // mpv starts a title with several chapters over again at its end (a folder made
    // by dvdauthor too), so it is asked to stop there.
    ARV_REQUIRE_TOOL("mpv");
    auto play =
        test::Run({"timeout", "120", "mpv", "--no-config", "--untimed", "--no-audio", "--vo=null",
                   "--msg-level=all=error", "--end=" + std::to_string(e.seconds[0] - 0.1),
                   "--dvd-device=" + root.string(), "dvd://"});
    EXPECT_EQ(play.exit_code, 0) << play.output;
}

TEST_F(ConverterRun, PalWidescreenFromH264WithAacReencodedAndMenus) {
    menus_ = true;
    std::vector<int> titlesets;
    RunResult r = Convert({{H264Clip()}}, [&titlesets](AvConverter& c, RunResult&) {
        c.OnTitleset = [&titlesets](AvConverter&, int index) { titlesets.push_back(index); };
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.ends, 1);
    EXPECT_TRUE(r.Logged("PAL 25 FPS output format set automatically"));
    EXPECT_TRUE(r.Logged("Widescreen (16:9) set automatically"));
    EXPECT_TRUE(r.Logged("Output Stream#1 - ac3, no automatic gain control"));
    // Progress reaches its end.
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back().first, r.progress.back().second);
    for (size_t i = 1; i < r.progress.size(); ++i)
        EXPECT_GE(r.progress[i].first, r.progress[i - 1].first);
    JudgeFolder(r.root, {.ntsc = false, .wide = true, .seconds = {3}});
    // The menu came after the titleset, into VIDEO_TS.VOB, and the video manager has it.
    EXPECT_EQ(titlesets, (std::vector<int>{1, 0}));
    EXPECT_GT(fs::file_size(r.root / "VIDEO_TS" / "VIDEO_TS.VOB"), 0u);
    test::StderrCapture quiet(r.root / "menu.log");
    dvd_reader_t* dvd = DVDOpen(r.root.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr);
    EXPECT_NE(vmg->vmgi_mat->vmgm_vobs, 0u);
    // The menu is 4:3 though the title is 16:9.
    EXPECT_EQ(vmg->vmgi_mat->vmgm_video_attr.display_aspect_ratio, 0);
    ifoClose(vmg);
    DVDClose(dvd);
    quiet.Finish();
}

// The owner may change the menu collection, its settings and its callbacks,
// while the menu is made in the background: the menu keeps the look it started
// with, its lines reach the run's log, and the owner's callbacks stay the
// owner's, never called by the menu's worker nor cleared by it.
TEST_F(ConverterRun, MenuCollectionChangedDuringTheRunLeavesTheMenuAlone) {
    menus_ = true;
    std::atomic<int> owner_calls{0};
    RunResult r = Convert({{H264Clip()}}, [&](AvConverter& c, RunResult&) {
        c.Menus().background_file = dir_.path() / "no_such_background.png";
        c.OnTitleset = [&](AvConverter& conv, int index) {
            if (index != 1)
                return;
            TDVD_Menu_collection& menus = conv.Menus();
            test::SetCountingCallbacks(menus, owner_calls);
            menus.background_file.clear();
            menus.menu_title = "Changed";
        };
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("no_such_background.png")) << r.AllLog();
    EXPECT_EQ(owner_calls, 0);
    EXPECT_GT(fs::file_size(r.root / "VIDEO_TS" / "VIDEO_TS.VOB"), 0u);
    JudgeFolder(r.root, {.ntsc = false, .wide = true, .seconds = {3}});
}

TEST_F(ConverterRun, NtscFilmWithSoftPulldownAndSurroundAc3Copied) {
    fs::path clip = test::MediaFixture(
        "film_ac3.mkv",
        Clip("testsrc2=s=640x480:r=24000/1001:d=3", "sine=f=300:sample_rate=48000:d=3",
             {"-filter_complex", "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map",
              "0:v", "-map", "[a]", "-c:v", "mpeg4", "-q:v", "4", "-c:a", "ac3", "-b:a", "384k"}));
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("NTSC 29.97 FPS output format set automatically"));
    EXPECT_TRUE(r.Logged("Video Stream #0 Pulldown : 23.976 -> 29.97 Fps")) << r.AllLog();
    EXPECT_TRUE(r.Logged("Output Stream#1 - ac3 (Copy)"));
    JudgeFolder(r.root, {.ntsc = true, .wide = false, .seconds = {3}});
    // The AC3 frames are the source's, all six channels; pictures repeat fields.
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    auto channels = test::ProbeValues(
        vob, {"-select_streams", "a", "-show_entries", "stream=channels,bit_rate"}, "channels");
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0], "6");
    auto repeats = test::ProbeValues(
        vob, {"-select_streams", "v", "-show_entries", "frame=repeat_pict"}, "repeat_pict");
    EXPECT_NEAR(static_cast<double>(repeats.size()), 72, 2);
    EXPECT_GT(std::count(repeats.begin(), repeats.end(), "1"), 30);
}

TEST_F(ConverterRun, NtscInterlacedKeepsItsFieldOrder) {
    fs::path clip = test::MediaFixture(
        "interlaced.mpg",
        Clip("testsrc2=s=720x480:r=30000/1001:d=3", "sine=f=500:sample_rate=44100:d=3",
             {"-vf", "setfield=tff", "-flags", "+ildct+ilme", "-c:v", "mpeg2video", "-b:v", "5M",
              "-aspect", "4:3", "-c:a", "mp2", "-ac", "2"}));
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("No pulldown: Frame duplication/removal will be used."));
    JudgeFolder(r.root, {.ntsc = true, .wide = false, .seconds = {3}});
    auto order = test::ProbeValues(r.root / "VIDEO_TS" / "VTS_01_1.VOB",
                                   {"-select_streams", "v", "-show_entries", "stream=field_order"},
                                   "field_order");
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "tt");
}

TEST_F(ConverterRun, TwoFilesFollowEachOtherInOneTitle) {
    fs::path a = test::MediaFixture(
        "part_a.mp4",
        Clip("testsrc2=s=320x240:r=25:d=2", "sine=f=440:sample_rate=48000:d=2",
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
    fs::path b = test::MediaFixture(
        "part_b.mp4",
        Clip("testsrc=s=320x240:r=25:d=2", "sine=f=880:sample_rate=48000:d=2",
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
    RunResult r = Convert({{a, b}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = false, .seconds = {4}});
    // Each file opens a chapter, and the second starts where the first ends.
    auto l = test::Run({"lsdvd", "-x", r.root.string()});
    EXPECT_NE(l.output.find("Chapters: 02"), std::string::npos) << l.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l.output, m, std::regex("Chapter: 01, Length: ([0-9:.]+)")));
    EXPECT_NEAR(Seconds(m[1]), 2.0, 0.1);
}

// Audio of a two-file title as ffprobe reads it from the VOB: the sample rate
// of every audio frame (its samples over its duration, as the frame header
// gives them), and where the last audio frame and the last picture end.
struct TitleAudio {
    std::vector<long> rates;
    double audio_end = 0, video_start = 1e9, video_end = 0, audio_seconds = 0;
};

TitleAudio ProbeTitleAudio(const fs::path& vob) {
    TitleAudio t;
    auto frames = [&](const std::string& kind, const std::string& entries) {
        return test::Run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries",
                          "frame=" + entries, "-of", "compact=p=0", vob.string()})
            .output;
    };
    const std::regex audio_frame(
        "pts_time=([0-9.]+)\\|pkt_duration_time=([0-9.]+)\\|nb_samples=([0-9]+)");
    const std::regex video_frame(
        "best_effort_timestamp_time=([0-9.]+)\\|pkt_duration_time=([0-9.]+)");
    std::istringstream audio(frames("a:0", "pts_time,pkt_duration_time,nb_samples"));
    for (std::string line; std::getline(audio, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, audio_frame))
            continue;
        const double duration = std::stod(m[2]);
        t.rates.push_back(std::lround(std::stod(m[3]) / duration));
        t.audio_end = std::max(t.audio_end, std::stod(m[1]) + duration);
        t.audio_seconds += duration;
    }
    std::istringstream video(frames("v:0", "best_effort_timestamp_time,pkt_duration_time"));
    for (std::string line; std::getline(video, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, video_frame))
            continue;
        t.video_start = std::min(t.video_start, std::stod(m[1]));
        t.video_end = std::max(t.video_end, std::stod(m[1]) + std::stod(m[2]));
    }
    return t;
}

// Each file of a title keeps its sound to the title's end, at 48 kHz throughout,
// whatever mix of formats and rates the files bring.
TEST_F(ConverterRun, EveryFileOfATitleKeepsItsSoundAt48kHz) {
    auto part = [](const std::string& name, int rate, const std::string& codec) {
        return test::MediaFixture(name,
                                  Clip("testsrc2=s=320x240:r=25:d=3",
                                       "sine=f=440:sample_rate=" + std::to_string(rate) + ":d=3",
                                       {"-c:v", "mpeg4", "-q:v", "5", "-c:a", codec, "-ac", "2"}));
    };
    const fs::path ac3 = part("two_ac3_48.mkv", 48000, "ac3");
    const struct {
        const char* name;
        fs::path second;
    } cases[] = {
        {"AC3 then AAC", part("two_aac_48.mkv", 48000, "aac")},
        {"AC3 48 kHz then AC3 44.1 kHz", part("two_ac3_44.mkv", 44100, "ac3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Convert({{ac3, c.second}});
        ASSERT_TRUE(r.succeeded) << r.AllLog();
        EXPECT_TRUE(r.Logged("Output Stream#1 - ac3, no automatic gain control")) << r.AllLog();
        const TitleAudio t = ProbeTitleAudio(r.root / "VIDEO_TS" / "VTS_01_1.VOB");
        ASSERT_FALSE(t.rates.empty());
        EXPECT_EQ(std::count(t.rates.begin(), t.rates.end(), 48000L),
                  static_cast<long>(t.rates.size()));
        EXPECT_NEAR(t.video_end - t.video_start, 6.0, 0.1);
        EXPECT_NEAR(t.audio_end, t.video_end, 0.1);
        EXPECT_NEAR(t.audio_seconds, 6.0, 0.1);
        fs::remove_all(r.root / "VIDEO_TS");
        fs::remove_all(r.root / "AUDIO_TS");
    }
}

TEST_F(ConverterRun, ChaptersStartOnKeyFrames) {
    fs::path clip = test::MediaFixture(
        "long.mp4", Clip("testsrc2=s=320x240:r=25:d=13", "",
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    chapter_seconds_ = 6;
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    // On the picture of its mark, which opens a group of pictures.
    EXPECT_TRUE(r.Logged("Chapter #2 start at 0:06.000")) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = false, .seconds = {13}, .audio = 0});
    auto l = test::Run({"lsdvd", "-x", r.root.string()});
    EXPECT_NE(l.output.find("Chapters: 02"), std::string::npos) << l.output;
}

// A title's program chain holds 99 programs: a chapter every 0.2 s of a 22 s
// clip (105 with the file's start) gives 99 chapters, and the log says which
// were left out and why.
TEST_F(ConverterRun, ChaptersBeyondWhatATitleHoldsAreLeftOutAndSaid) {
    fs::path clip = test::MediaFixture(
        "many_chapters.mp4",
        Clip("testsrc2=s=160x120:r=25:d=22", "",
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    chapter_seconds_ = 0.2;
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("Chapter #99 start at 0:19.600")) << r.AllLog();
    EXPECT_TRUE(
        r.Logged("Chapters #100 to #105 (0:19.800 to 0:20.800) are left out: a DVD "
                 "title holds at most 99 chapters"))
        << r.AllLog();
    const test::TitleChain chain = test::ReadTitleChain(r.root);
    EXPECT_EQ(chain.programs, 99);
    EXPECT_EQ(chain.cells, 99);
    EXPECT_EQ(chain.chapters, 99);
    EXPECT_NEAR(chain.seconds, 22, 0.05);
}

// The video of a VOB as one elementary stream: each group's time code (in
// pictures at 25 fps) and the pictures coded before it.
std::vector<std::pair<int64_t, int64_t>> GopTimeCodes(const fs::path& vob, const fs::path& m2v) {
    auto demux = test::Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-map", "0:v", "-c",
                            "copy", "-f", "mpeg2video", m2v.string()});
    EXPECT_EQ(demux.exit_code, 0) << demux.output;
    std::ifstream in(m2v, std::ios::binary);
    const std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::pair<int64_t, int64_t>> groups;
    int64_t pictures = 0;
    for (size_t i = 0; i + 8 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        if (es[i + 3] == 0x00) {
            ++pictures;
        } else if (es[i + 3] == 0xB8) {
            const uint32_t tc = ((uint32_t{es[i + 4]} << 24) | (uint32_t{es[i + 5]} << 16) |
                                 (uint32_t{es[i + 6]} << 8) | es[i + 7]) >>
                                7;
            const int64_t seconds =
                (((tc >> 19) & 31) * 60 + ((tc >> 13) & 63)) * 60 + ((tc >> 6) & 63);
            groups.emplace_back(seconds * 25 + (tc & 63), pictures);
        }
    }
    return groups;
}

// A title cut into many spans on eight threads: the joins leave no trace for
// the decoder, the buffer model, the GOP time codes or the chapters.
TEST_F(ConverterRun, TitleEncodedInSpansJoinsInvisibly) {
    fs::path clip = test::MediaFixture(
        "long.mp4", Clip("testsrc2=s=320x240:r=25:d=13", "",
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    chapter_seconds_ = 6;
    RunResult r = Convert({{clip}}, [](AvConverter& c, RunResult&) {
        c.Options().thread_count = 8;
        c.Options().parallel_spans = true;
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_FALSE(r.Logged("buffer overflow")) << r.AllLog();
    EXPECT_FALSE(r.Logged("buffer Underflow")) << r.AllLog();
    EXPECT_TRUE(r.Logged("Chapter #2 start at 0:06.000")) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = false, .seconds = {13}, .audio = 0});

    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    auto count =
        test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", vob.string()});
    EXPECT_EQ(std::stoll(count.output), 13 * 25) << count.output;
    const auto groups = GopTimeCodes(vob, dir_.path() / "video.m2v");
    ASSERT_GT(groups.size(), 10u);
    for (const auto& [time_code, before] : groups)
        EXPECT_EQ(time_code, before) << "group after " << before << " pictures";
}

// The target size that gives the titles the video rate, the 4 % of multiplex
// overhead set aside.
int64_t SizeForVideoRate(AvConverter& c, int64_t rate) {
    return static_cast<int64_t>(
        static_cast<long double>(rate) * c.GetTotalDuration() / 8e6L / 0.96L + c.GetAudioSize());
}

// What readers of a disc see of its first title: lsdvd's titles, chapters and
// streams, ffprobe's streams and pictures, and the video's bytes.
struct TDiscFacts {
    std::vector<std::string> titles;  // lsdvd's title lines, lengths cut out
    std::vector<double> title_seconds;
    std::vector<double> chapter_seconds;
    std::vector<std::string> streams;  // lsdvd's audio and subpicture lines
    std::string probe_streams;
    int64_t pictures = 0;
    int64_t video_bytes = 0;
};

TDiscFacts ReadDisc(const fs::path& root) {
    TDiscFacts facts;
    const auto l = test::Run({"lsdvd", "-a", "-c", "-s", root.string()});
    std::istringstream lines(l.output);
    const std::regex length(", Length: ([0-9:.]+)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        const bool timed = std::regex_search(line, m, length);
        if (line.rfind("Title:", 0) == 0 && timed) {
            facts.title_seconds.push_back(Seconds(m[1]));
            facts.titles.push_back(std::regex_replace(line, length, ""));
        } else if (line.find("Chapter:") != std::string::npos && timed) {
            facts.chapter_seconds.push_back(Seconds(m[1]));
        } else if (line.find("Audio:") != std::string::npos ||
                   line.find("Subtitle:") != std::string::npos) {
            facts.streams.push_back(line);
        }
    }
    const std::string vob = (root / "VIDEO_TS" / "VTS_01_1.VOB").string();
    facts.probe_streams =
        test::Run({"ffprobe", "-v", "error", "-show_entries",
                   "stream=codec_name,width,height,channels,sample_rate", "-of", "compact", vob})
            .output;
    const auto sizes = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                  "-show_entries", "packet=size", "-of", "csv=p=0", vob});
    std::istringstream packets(sizes.output);
    for (std::string line; std::getline(packets, line);)
        if (!line.empty()) {
            facts.video_bytes += std::stoll(line);
            ++facts.pictures;
        }
    return facts;
}

// The lowest PSNR of one disc's pictures against another's, picture by
// picture: two encodings of the same pictures score far above a picture out
// of its place.
double LowestPsnrBetween(const fs::path& a, const fs::path& b) {
    const auto r = test::Run(
        {"ffmpeg", "-v", "info", "-nostats", "-i", (a / "VIDEO_TS" / "VTS_01_1.VOB").string(), "-i",
         (b / "VIDEO_TS" / "VTS_01_1.VOB").string(), "-lavfi",
         "[0:v]setpts=N/TB/25[x];[1:v]setpts=N/TB/25[y];[x][y]psnr=stats_file=-", "-f", "null",
         "-"});
    double lowest = 1e9;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("psnr_avg:");
        if (at != std::string::npos && line.rfind("n:", 0) == 0)
            lowest = std::min(lowest, std::stod(line.substr(at + 9)));
    }
    return lowest;
}

// Spans of the source decoded at once give the disc that one decoder on the
// conversion thread gives: the same titles, chapters (each within a group of
// where the other's starts), streams and pictures, each in its place, and the
// video bit rate asked for; for closed and open groups, film with pulldown,
// pictures dropped to the output rate and two files in one title.
TEST_F(ConverterRun, SpansGiveTheDiscOneDecoderGives) {
    ARV_REQUIRE_TOOL("lsdvd");
    const std::vector<std::string> x264 = {"-c:v",    "libx264", "-preset", "veryfast", "-pix_fmt",
                                           "yuv420p", "-c:a",    "aac",     "-ac",      "2"};
    auto with = [&x264](std::vector<std::string> more) {
        more.insert(more.end(), x264.begin(), x264.end());
        return more;
    };
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        bool ntsc;
    };
    // Each source as short as still shows a fault of the spans: 6 seconds are
    // cut into several spans and take a chapter at 4 s; pictures dropped from
    // 30 fps need 8 seconds to come to the rate asked for.
    const Case cases[] = {
        {"closed groups",
         {test::MediaFixture("spans_closed.mp4",
                             Clip("testsrc2=s=640x360:r=25:d=6", "sine=f=440:sample_rate=48000:d=6",
                                  with({"-g", "25"})))},
         false},
        {"open groups",
         {test::MediaFixture("spans_open.mkv",
                             Clip("testsrc2=s=640x360:r=25:d=6", "sine=f=440:sample_rate=48000:d=6",
                                  with({"-g", "25", "-x264-params", "open-gop=1:scenecut=0"})))},
         false},
        {"film",
         {test::MediaFixture("spans_film.mp4",
                             Clip("testsrc2=s=640x360:r=24000/1001:d=6",
                                  "sine=f=440:sample_rate=48000:d=6", with({"-g", "24"})))},
         true},
        {"pictures dropped",
         {test::MediaFixture("spans_30fps.mp4",
                             Clip("testsrc2=s=640x360:r=30:d=8", "sine=f=440:sample_rate=48000:d=8",
                                  with({"-g", "30", "-r", "30"})))},
         false},
        {"two files",
         {test::MediaFixture("spans_part_a.mp4",
                             Clip("testsrc2=s=640x360:r=25:d=3", "sine=f=440:sample_rate=48000:d=3",
                                  with({"-g", "25"}))),
          test::MediaFixture("spans_part_b.mkv",
                             Clip("testsrc2=s=640x360:r=25:d=3", "sine=f=660:sample_rate=48000:d=3",
                                  with({"-g", "25", "-x264-params", "open-gop=1:scenecut=0"})))},
         false},
    };
    chapter_seconds_ = 4;
    constexpr int64_t kRate = 5'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<bool, TDiscFacts> facts;
        for (const bool spans : {false, true}) {
            out_ = dir_ / (std::string(c.what) + (spans ? " spans" : " one"));
            RunResult r = Convert({c.files}, [spans, &c](AvConverter& conv, RunResult&) {
                conv.Options().thread_count = 8;
                conv.Options().parallel_spans = spans;
                conv.SetVideoStandard(c.ntsc ? 2 : 1);
                conv.TargetSize = SizeForVideoRate(conv, kRate);
            });
            ASSERT_TRUE(r.succeeded) << r.AllLog();
            EXPECT_FALSE(r.Logged("Error while decoding")) << r.AllLog();
            facts[spans] = ReadDisc(out_);
        }
        const TDiscFacts& one = facts[false];
        const TDiscFacts& spans = facts[true];
        EXPECT_EQ(spans.titles, one.titles);
        ASSERT_EQ(spans.title_seconds.size(), 1u);
        EXPECT_NEAR(spans.title_seconds[0], one.title_seconds[0], 0.001);
        ASSERT_EQ(spans.chapter_seconds.size(), one.chapter_seconds.size());
        EXPECT_GE(spans.chapter_seconds.size(), 2u);
        for (size_t i = 0; i < one.chapter_seconds.size(); ++i)
            EXPECT_NEAR(spans.chapter_seconds[i], one.chapter_seconds[i], 0.6) << "chapter " << i;
        EXPECT_EQ(spans.streams, one.streams);
        EXPECT_EQ(spans.probe_streams, one.probe_streams);
        EXPECT_EQ(spans.pictures, one.pictures);
        // The rate asked for, as one decoder and one encoder keep it too.
        EXPECT_NEAR(static_cast<double>(spans.video_bytes) * 8 / spans.title_seconds[0] / kRate,
                    1.0, 0.02);
        EXPECT_GT(LowestPsnrBetween(dir_ / (std::string(c.what) + " spans"),
                                    dir_ / (std::string(c.what) + " one")),
                  28.0);
    }
}

// The title's video keeps to its bit rate on a machine of many threads, as
// ffprobe counts its packets: a disc planned for a size must hold it.
TEST_F(ConverterRun, VideoKeepsItsBitRateOnManyThreads) {
    fs::path clip = test::MediaFixture(
        "long.mp4", Clip("testsrc2=s=320x240:r=25:d=13", "",
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    constexpr int64_t kRate = 3'000'000;
    for (const bool spans : {false, true}) {
        SCOPED_TRACE(spans ? "in spans" : "in one run");
        RunResult r = Convert({{clip}}, [spans](AvConverter& c, RunResult&) {
            c.Options().thread_count = 8;
            c.Options().parallel_spans = spans;
            // The target size that gives the rate over the title (its 4 % of
            // multiplex overhead set aside).
            c.TargetSize = static_cast<int64_t>(static_cast<long double>(kRate) *
                                                    c.GetTotalDuration() / 8e6L / 0.96L +
                                                c.GetAudioSize());
        });
        ASSERT_TRUE(r.succeeded) << r.AllLog();
        const auto sizes = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                      "-show_entries", "packet=size", "-of", "csv=p=0",
                                      (r.root / "VIDEO_TS" / "VTS_01_1.VOB").string()});
        int64_t bytes = 0, pictures = 0;
        std::istringstream lines(sizes.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) {
                bytes += std::stoll(line);
                ++pictures;
            }
        ASSERT_EQ(pictures, 13 * 25);
        const double rate = static_cast<double>(bytes) * 8 * 25 / static_cast<double>(pictures);
        EXPECT_NEAR(rate / kRate, 1.0, 0.1) << rate << " bit/s";
    }
}

// A chapter due while a subtitle is on screen waits for the first key frame
// after it: lsdvd finds the first chapter ending after the subtitle.
TEST_F(ConverterRun, ChapterWaitsForTheSubtitleOnScreen) {
    fs::path clip = test::MediaFixture(
        "long.mp4", Clip("testsrc2=s=320x240:r=25:d=13", "",
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    const fs::path srt = dir_.path() / "long.en.srt";
    test::WriteFile(srt, "1\n00:00:05,000 --> 00:00:08,000\nStill talking\n\n");
    chapter_seconds_ = 6;
    RunResult r = Convert({{clip, srt}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    auto l = test::Run({"lsdvd", "-c", r.root.string()});
    EXPECT_NE(l.output.find("Chapters: 02"), std::string::npos) << l.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l.output, m, std::regex("Chapter: 01, Length: ([0-9:.]+)")))
        << l.output;
    EXPECT_GE(Seconds(m[1]), 8.0) << l.output;
    EXPECT_LT(Seconds(m[1]), 9.0) << l.output;
}

TEST_F(ConverterRun, FortyFiveSecondGapIsClosed) {
    auto segment = [](const std::string& name, const std::string& offset) {
        return test::MediaFixture(
            name, Clip("testsrc2=s=320x240:r=25:d=2", "sine=f=440:sample_rate=48000:d=2",
                       {"-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset", offset, "-f",
                        "mpegts"}));
    };
    fs::path a = segment("gap_a.ts", "0");
    fs::path b = segment("gap_b.ts", "47");
    fs::path joined = dir_ / "gap.ts";
    {
        std::ofstream out(joined, std::ios::binary);
        for (const fs::path& p : {a, b}) {
            std::ifstream in(p, std::ios::binary);
            out << in.rdbuf();
        }
    }
    RunResult r = Convert({{joined}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("Discontinuity #1 in stream#0: 00:00:45.")) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = false, .seconds = {4}});
}

TEST_F(ConverterRun, FlashAndBeepStayTogether) {
    // A white flash and a beep at every second; the audio is MP3 and starts late.
    fs::path clip = test::MediaFixture(
        "flash_beep.mkv",
        Clip("color=c=black:s=320x240:r=25:d=5,drawbox=c=white:t=fill:enable='between(mod(t,1),0.5,"
             "0.54)'",
             "sine=f=1000:sample_rate=44100:d=5,volume=enable='not(between(mod(t,1),0.5,0.6))':"
             "volume=0",
             {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "libmp3lame", "-b:a", "128k"}));
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    const std::string vob = (r.root / "VIDEO_TS" / "VTS_01_1.VOB").string();
    auto video =
        test::Run({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + vob + ",signalstats",
                   "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of",
                   "default=nw=1"});
    auto audio = test::Run(
        {"ffprobe", "-v", "error", "-f", "lavfi", "-i",
         "amovie=" + vob + ",asetnsamples=240,astats=metadata=1:reset=1", "-show_entries",
         "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level", "-of", "default=nw=1"});
    std::vector<double> flashes = test::Onsets(video.output, "lavfi.signalstats.YAVG", 100);
    std::vector<double> beeps = test::Onsets(audio.output, "lavfi.astats.Overall.RMS_level", -30);
    ASSERT_EQ(flashes.size(), 5u) << video.output.substr(0, 2000);
    ASSERT_EQ(beeps.size(), 5u) << audio.output.substr(0, 2000);
    for (size_t i = 0; i < flashes.size(); ++i)
        EXPECT_NEAR(beeps[i], flashes[i], 0.040) << "flash " << i;
}

double MaxVolume(const fs::path& file) {
    auto level = test::Run({"ffmpeg", "-v", "info", "-i", file.string(), "-map", "0:a", "-af",
                            "volumedetect", "-f", "null", "-"});
    std::smatch m;
    if (!std::regex_search(level.output, m, std::regex("max_volume: (-?[0-9.]+) dB"))) {
        ADD_FAILURE() << level.output;
        return 0;
    }
    return std::stod(m[1]);
}

TEST_F(ConverterRun, TwentyFourBitPcmIsDecodedAsWhatItIs) {
    // Read as 16-bit samples, 24-bit audio would come out as loud noise.
    fs::path clip =
        test::MediaFixture("pcm24.mov", Clip("testsrc2=s=320x240:r=25:d=2",
                                             "sine=f=440:sample_rate=48000:d=2,volume=0.5",
                                             {"-c:v", "mpeg4", "-c:a", "pcm_s24le"}));
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_NEAR(MaxVolume(r.root / "VIDEO_TS" / "VTS_01_1.VOB"), MaxVolume(clip), 1.0);
}

// A quiet source with the stream's automatic gain on comes out louder, within
// the maximum gain; with it off, as loud as it went in.
TEST_F(ConverterRun, AutomaticGainReachesTheResampler) {
    fs::path clip =
        test::MediaFixture("quiet.mkv", Clip("testsrc2=s=320x240:r=25:d=4",
                                             "sine=f=440:sample_rate=48000:d=4,volume=-30dB",
                                             {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}));
    const double source = MaxVolume(clip);
    RunResult plain = Convert({{clip}});
    ASSERT_TRUE(plain.succeeded) << plain.AllLog();
    EXPECT_TRUE(plain.Logged("Output Stream#1 - ac3, no automatic gain control"));
    EXPECT_NEAR(MaxVolume(dir_.path() / "VIDEO_TS" / "VTS_01_1.VOB"), source, 1.0);
    fs::remove_all(dir_.path() / "VIDEO_TS");
    fs::remove_all(dir_.path() / "AUDIO_TS");
    RunResult gained = Convert({{clip}}, [](AvConverter& c, RunResult&) {
        TAV_Input_Stream& audio = c.Titleset(0).Stream(1);
        audio.auto_gain = true;
        audio.max_gain = 18;
    });
    ASSERT_TRUE(gained.succeeded) << gained.AllLog();
    EXPECT_TRUE(gained.Logged("Output Stream#1 - ac3, Automatic gain control 18.0 dB"))
        << gained.AllLog();
    const double louder = MaxVolume(dir_.path() / "VIDEO_TS" / "VTS_01_1.VOB");
    EXPECT_GT(louder, source + 6) << "source " << source;
    EXPECT_LT(louder, source + 18.5) << "source " << source;
}

TEST_F(ConverterRun, MoreThanSixChannelsAreFoldedToFivePointOne) {
    fs::path clip = test::MediaFixture(
        "eight.mkv",
        Clip("testsrc2=s=320x240:r=25:d=2", "sine=f=440:sample_rate=48000:d=2",
             {"-filter_complex", "[1:a]pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0[a]",
              "-map", "0:v", "-map", "[a]", "-c:v", "mpeg4", "-c:a", "flac"}));
    RunResult r = Convert({{clip}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    auto channels =
        test::ProbeValues(r.root / "VIDEO_TS" / "VTS_01_1.VOB",
                          {"-select_streams", "a", "-show_entries", "stream=channels"}, "channels");
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0], "6");
}

// A progress handler that, on the run's first key frame, gives the library
// these lines and waits until the last reached the log (they come through a
// queue of their own while the run goes on).
std::function<void(AvConverter&, int64_t, int64_t, int64_t)> EngineLinesOnFirstKeyFrame(
    RunResult& res, std::vector<std::pair<int, std::string>> lines) {
    return [&res, lines = std::move(lines), sent = false](AvConverter&, int64_t, int64_t,
                                                          int64_t) mutable {
        if (sent)
            return;
        sent = true;
        for (const auto& [level, text] : lines)
            Av().av_log(nullptr, level, "%s\n", text.c_str());
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(*res.log_mutex);
                if (res.Logged("ENG:" + lines.back().second))
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
}

// With engine messages on, the library's warnings and information lines reach
// the log at their levels while a run goes on.
TEST_F(ConverterRun, EngineMessagesArriveAtTheirLevels) {
    RunResult r = Convert({{H264Clip()}}, [](AvConverter& c, RunResult& res) {
        c.SetLogEngineMessages(true);
        c.OnProgress = EngineLinesOnFirstKeyFrame(res, {{AV_LOG_WARNING, "engine warning line"},
                                                        {AV_LOG_DEBUG, "engine debug line"},
                                                        {AV_LOG_INFO, "engine information line"}});
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.SeverityOf("ENG:engine warning line"), EVT_WARNING) << r.AllLog();
    EXPECT_EQ(r.SeverityOf("ENG:engine information line"), EVT_INFO) << r.AllLog();
    EXPECT_FALSE(r.Logged("engine debug line"));
}

// The program switches the capture on before it opens the inputs: opening
// them must not end it.
TEST_F(ConverterRun, EngineMessagesSwitchedOnBeforeTheInputsOpenReachTheLog) {
    before_inputs_ = [](AvConverter& c, RunResult&) { c.SetLogEngineMessages(true); };
    RunResult r = Convert({{H264Clip()}}, [](AvConverter& c, RunResult& res) {
        c.OnProgress =
            EngineLinesOnFirstKeyFrame(res, {{AV_LOG_WARNING, "engine line after opening"}});
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.SeverityOf("ENG:engine line after opening"), EVT_WARNING) << r.AllLog();
}

// Quality 1 lets the encoder go down to quantizer 1: a simple picture at a high
// rate comes out larger than at quality 2.
TEST_F(ConverterRun, QualityOneDiffersFromQualityTwo) {
    fs::path clip = test::MediaFixture(
        "plain.mkv", Clip("testsrc=s=320x240:r=25:d=2", "", {"-c:v", "mpeg4", "-q:v", "2"}));
    auto size_at = [&](int q) {
        fs::remove_all(dir_.path() / "VIDEO_TS");
        fs::remove_all(dir_.path() / "AUDIO_TS");
        RunResult r = Convert({{clip}}, [q](AvConverter& c, RunResult&) { c.SetQmin(q); });
        EXPECT_TRUE(r.succeeded) << r.AllLog();
        return fs::file_size(dir_.path() / "VIDEO_TS" / "VTS_01_1.VOB");
    };
    const auto one = size_at(1);
    const auto two = size_at(2);
    EXPECT_GT(static_cast<double>(one), 1.05 * static_cast<double>(two)) << one << " " << two;
}

// Frame statistics are each titleset's own: a 10 fps title duplicates frames, the
// 25 fps title after it none.
TEST_F(ConverterRun, FrameStatisticsArePerTitleset) {
    fs::path slow = test::MediaFixture("ten_fps.mkv",
                                       Clip("testsrc2=s=320x240:r=10:d=2", "", {"-c:v", "mpeg4"}));
    fs::path normal = test::MediaFixture(
        "twenty_five_fps.mkv", Clip("testsrc2=s=320x240:r=25:d=2", "", {"-c:v", "mpeg4"}));
    RunResult r =
        Convert({{slow}, {normal}}, [](AvConverter& c, RunResult&) { c.SetVideoStandard(1); });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                            [](const std::string& l) {
                                return l.find("frames duplicated") != std::string::npos;
                            }),
              1)
        << r.AllLog();
}

TEST(Converter, ClearDropsTheMenuPagesToo) {
    test::LoadFFmpegForTest();
    AvConverter conv;
    conv.AddTitleset("One");
    ASSERT_EQ(conv.Menus().BuildPages({"One"}), 1);
    conv.Clear();
    EXPECT_EQ(conv.TitlesetCount(), 0);
    EXPECT_EQ(conv.Menus().PageCount(), 0);
}

TEST_F(ConverterRun, AbortEndsWithItsCodeAndNoIfoFiles) {
    RunResult r = Convert({{H264Clip()}}, [](AvConverter& c, RunResult&) {
        c.OnProgress = [](AvConverter& conv, int64_t, int64_t, int64_t) { conv.Abort(); };
    });
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.code, kTranscodeAborted);
    EXPECT_TRUE(r.Logged("Conversion aborted by user"));
    EXPECT_FALSE(fs::exists(r.root / "VIDEO_TS" / "VIDEO_TS.IFO"));
    EXPECT_EQ(r.ends, 1);
}

// An abort while spans of the title are still decoding ends the run at once,
// with its code, one end event and no IFO files.
TEST_F(ConverterRun, AbortWhileSpansDecodeEndsCleanly) {
    const fs::path clip = test::MediaFixture(
        "spans_long.ts", Clip("testsrc2=s=640x360:r=25:d=30", "sine=f=440:sample_rate=48000:d=30",
                              {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                               "yuv420p", "-c:a", "aac", "-f", "mpegts"}));
    std::atomic<bool> read_to_end{true};
    RunResult r = Convert({{clip}}, [&read_to_end](AvConverter& c, RunResult&) {
        // Two spans decode at once, and only a few wait to be joined: the
        // first is joined long before the input is read to its end.
        c.OnProgress = [&read_to_end](AvConverter& conv, int64_t total, int64_t, int64_t done) {
            read_to_end = done >= total;
            conv.Abort();
        };
    });
    EXPECT_FALSE(read_to_end.load());
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.code, kTranscodeAborted);
    EXPECT_TRUE(r.Logged("Conversion aborted by user")) << r.AllLog();
    EXPECT_FALSE(fs::exists(r.root / "VIDEO_TS" / "VIDEO_TS.IFO"));
    EXPECT_EQ(r.ends, 1);
}

// A title of one span reports its progress as the span encodes, group by group,
// not all at once when it is joined at the end.
TEST_F(ConverterRun, ProgressFollowsTheSpansEncoding) {
    RunResult r = Convert({{H264Clip()}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    // 75 pictures in groups of 13.
    ASSERT_GE(r.progress.size(), 4u);
    for (size_t i = 1; i < r.progress.size(); ++i)
        EXPECT_GE(r.progress[i].first, r.progress[i - 1].first);
    EXPECT_LT(r.progress.front().first, r.progress.front().second / 2);
}

TEST_F(ConverterRun, AbortDuringSetUpIsNotLost) {
    RunResult r = Convert({{H264Clip()}, {H264Clip()}}, [](AvConverter& c, RunResult& res) {
        c.OnStart = [&res](AvConverter& conv) {
            ++res.starts;
            conv.Abort();
        };
    });
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.code, kTranscodeAborted);
    EXPECT_FALSE(fs::exists(r.root / "VIDEO_TS" / "VTS_01_1.VOB"));
    EXPECT_FALSE(fs::exists(r.root / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

TEST_F(ConverterRun, InputThatDisappearsEndsWithItsCode) {
    fs::path copy = dir_ / "input.mp4";
    fs::copy_file(H264Clip(), copy);
    // Cut once the file is open and its title is set up: the spans read a
    // short clip to its end before they report any progress.
    RunResult r = Convert({{copy}}, [&copy](AvConverter& c, RunResult&) {
        c.OnVideoFormat = [&copy](AvConverter&, int, int, int, int, int) {
            std::error_code ec;
            fs::resize_file(copy, 0, ec);
        };
    });
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.code, kTranscodeReadError);
    EXPECT_TRUE(r.Logged("can't be read any more")) << r.AllLog();
    EXPECT_FALSE(fs::exists(r.root / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

TEST_F(ConverterRun, BudgetThatRunsOutNamesTheTitlesetsLeftOut) {
    RunResult r = Convert({{H264Clip()}, {H264Clip()}, {H264Clip()}},
                          [](AvConverter& c, RunResult&) { c.TargetSize = 300'000; });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("Target size reached: titleset(s) \"Title 2\", \"Title 3\" left out"))
        << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = true, .seconds = {3}});
}

// A title too long for the size at 1 Mbit/s gets the rate the size gives, and
// the log says it is low.
TEST_F(ConverterRun, LongTitleTakesTheRateItsSizeGives) {
    const fs::path clip = test::MediaFixture(
        "bars_two_seconds.mkv", Clip("smptebars=s=320x240:r=25:d=2", "", {"-c:v", "mpeg4"}));
    constexpr int64_t kTarget = 150'000;
    int64_t average = 0, duration = 0;
    RunResult r = Convert({{clip}}, [&](AvConverter& c, RunResult&) {
        c.TargetSize = kTarget;
        duration = c.GetTotalDuration();
        c.OnTitleset = [&average](AvConverter& conv, int) {
            average = conv.RunVideoRates().average;
        };
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    ASSERT_GT(duration, 0);
    const int64_t expected = ComputeVideoRate(kTarget, duration, duration);
    ASSERT_LT(expected, kMinVideoRate);
    EXPECT_EQ(average, expected);
    EXPECT_TRUE(r.Logged("is below 1 Mbit/s")) << r.AllLog();
}

// Memory that runs out in the middle of a title fails the run: going on would
// write a title with holes.
TEST_F(ConverterRun, MemoryThatRunsOutFailsTheRun) {
    RunResult r = Convert({{H264Clip()}}, [](AvConverter& c, RunResult&) {
        c.OnProgress = [](AvConverter&, int64_t, int64_t, int64_t) { throw std::bad_alloc(); };
    });
    EXPECT_FALSE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.code, kTranscodeNoBuffer);
    EXPECT_TRUE(r.Logged("Not enough memory")) << r.AllLog();
    EXPECT_FALSE(fs::exists(r.root / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

TEST(Converter, RateOfZeroOrLessLeavesTheRateAlone) {
    test::LoadFFmpegForTest();
    AvConverter conv;
    conv.AddTitleset("One");
    conv.SetVideoBitrate(3'000'000);
    ASSERT_EQ(conv.Options().video_bit_rate, 3'000'000);
    for (int64_t rate : {int64_t{0}, int64_t{-1}, int64_t{-5'000'000}}) {
        conv.SetVideoBitrate(rate);
        EXPECT_EQ(conv.Options().video_bit_rate, 3'000'000) << rate;
        EXPECT_EQ(conv.Options().rc_max_rate, kMaxVideoRate) << rate;
    }
}

// While paused nothing reaches the disc: the title's VOB keeps its size, no
// key frame is reported, and the run does not end until it is resumed.
TEST_F(ConverterRun, PauseHoldsTheRunUntilResumed) {
    const fs::path vob = dir_.path() / "VIDEO_TS" / "VTS_01_1.VOB";
    std::atomic<int> keys{0};
    std::atomic<int> ends_while_paused{0};
    std::atomic<bool> paused_now{false};
    int keys_at_pause = 0, keys_at_resume = 0;
    uintmax_t size_early = 0, size_late = 0;
    std::thread resumer;
    RunResult r = Convert({{H264Clip()}}, [&](AvConverter& c, RunResult& res) {
        c.OnEnd = [&](AvConverter&) {
            ++res.ends;
            if (paused_now)
                ++ends_while_paused;
            // The converter goes with the run: its resumer ends first.
            if (resumer.joinable())
                resumer.join();
        };
        c.OnProgress = [&](AvConverter& conv, int64_t total, int64_t, int64_t done) {
            res.progress.emplace_back(done, total);
            if (++keys != 1)
                return;
            paused_now = true;
            conv.SetPaused(true);
            resumer = std::thread([&, &conv = conv] {
                // The round under way ends first (its last writes may take a
                // while on a loaded machine): the VOB stops growing. Then
                // nothing may move.
                std::error_code ec;
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                for (int still = 0; still < 5 && std::chrono::steady_clock::now() < giveUp;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    const uintmax_t size = fs::file_size(vob, ec);
                    still = size == size_early ? still + 1 : 0;
                    size_early = size;
                }
                keys_at_pause = keys;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                size_late = fs::file_size(vob, ec);
                keys_at_resume = keys;
                EXPECT_TRUE(conv.Paused());
                paused_now = false;
                conv.SetPaused(false);
            });
        };
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(size_late, size_early);
    EXPECT_EQ(keys_at_resume, keys_at_pause);
    EXPECT_EQ(ends_while_paused, 0);
    EXPECT_GT(keys.load(), 2);
}

TEST_F(ConverterRun, IdlePriorityIsTheConversionThreadsOnly) {
    int policy_inside = -1;
    RunResult r = Convert({{H264Clip()}}, [&](AvConverter& c, RunResult&) {
        c.SetPriority(0);
        c.OnTitleset = [&](AvConverter&, int) { policy_inside = sched_getscheduler(0); };
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(policy_inside, SCHED_IDLE);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST_F(ConverterRun, RaisedPriorityRefusedIsLoggedAndIgnored) {
    const int nice_before = getpriority(PRIO_PROCESS, 0);  // the suite may run under nice
    int nice_inside = 0;
    RunResult r = Convert({{H264Clip()}}, [&](AvConverter& c, RunResult&) {
        c.SetPriority(6);
        c.OnTitleset = [&](AvConverter&, int) { nice_inside = getpriority(PRIO_PROCESS, 0); };
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    // Without the privilege the raise is refused and said; with it, it happens.
    EXPECT_TRUE(r.Logged("Thread priority 6 refused") || nice_inside == -15) << r.AllLog();
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
}

TEST_F(ConverterRun, StartTwiceStartsOneRun) {
    RunResult r = Convert({{H264Clip()}}, [](AvConverter& c, RunResult&) {
        c.Start();  // the helper starts it again
    });
    EXPECT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.ends, 1);
}

// The first-play program chain's command count: the way it plays the titles
// one after another differs with looping (see the IFO writer).
int FirstPlayCommands(const fs::path& root) {
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    if (dvd == nullptr)
        return -1;
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    int count = -1;
    if (vmg != nullptr && vmg->first_play_pgc != nullptr &&
        vmg->first_play_pgc->command_tbl != nullptr)
        count = vmg->first_play_pgc->command_tbl->nr_of_pre;
    if (vmg != nullptr)
        ifoClose(vmg);
    DVDClose(dvd);
    return count;
}

// A converter's log lines as one text (they arrive from its threads).
struct LogText {
    std::mutex mutex;
    std::string text;
    void Attach(AvConverter& conv) {
        conv.SetOnLog([this](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
            std::lock_guard lock(mutex);
            text += SafeFormat(fmt, args) + "\n";
        });
    }
    std::string Get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

// A run works on the settings as they stood at Start: another thread changing
// them while the first titleset starts changes nothing of this run's disc (each
// titleset reads its standard and screen after that moment), and the next run
// takes the new values.
TEST(ConverterJob, SettingsChangedDuringARunApplyToTheNextRun) {
    test::LoadFFmpegForTest();
    const fs::path clip = H264Clip();
    test::TempDir dir;
    const fs::path first_root = dir / "first", next_root = dir / "next";
    for (const fs::path& root : {first_root, next_root}) {
        fs::create_directories(root / "VIDEO_TS");
        fs::create_directories(root / "AUDIO_TS");
    }
    AvConverter conv;
    LogText log;
    log.Attach(conv);
    conv.Options().thread_count = 2;
    for (int t = 1; t <= 2; ++t)
        ASSERT_TRUE(AddSourceFiles(conv.AddTitleset("Title " + std::to_string(t)),
                                   std::vector<fs::path>{clip}, 0));
    conv.SetOutputFolder(first_root / "VIDEO_TS");
    conv.SetVideoStandard(1);  // PAL
    conv.SetTvScreen(1);       // 4:3
    conv.IfoParameters().MenusPresent = false;
    conv.IfoParameters().LoopPlayback = false;

    std::promise<void> started, changed;
    std::future<void> started_seen = started.get_future(), changed_seen = changed.get_future();
    conv.OnTitleset = [&](AvConverter&, int index) {
        if (index != 1)
            return;
        started.set_value();
        EXPECT_EQ(changed_seen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    };
    std::thread changer([&] {
        if (started_seen.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return;
        conv.SetVideoStandard(2);  // NTSC
        conv.SetTvScreen(2);       // 16:9
        conv.IfoParameters().LoopPlayback = true;
        conv.SetOutputFolder(next_root / "VIDEO_TS");
        changed.set_value();
    });
    conv.Start();
    conv.WaitForEnd();
    changer.join();
    ASSERT_TRUE(conv.Succeeded()) << log.Get();
    EXPECT_TRUE(fs::is_empty(next_root / "VIDEO_TS"));
    JudgeFolder(first_root, {.ntsc = false, .wide = false, .seconds = {3, 3}});
    // Two titles without looping: two jumps to the next title, two title jumps, the end.
    EXPECT_EQ(FirstPlayCommands(first_root), 5);

    // A run reads its titlesets to their end: the next run gets fresh ones.
    conv.OnTitleset = {};
    conv.Clear();
    for (int t = 1; t <= 2; ++t)
        ASSERT_TRUE(AddSourceFiles(conv.AddTitleset("Title " + std::to_string(t)),
                                   std::vector<fs::path>{clip}, 0));
    conv.Start();
    conv.WaitForEnd();
    ASSERT_TRUE(conv.Succeeded()) << log.Get();
    JudgeFolder(next_root, {.ntsc = true, .wide = true, .seconds = {3, 3}});
    // Looping: one jump to the next title, two title jumps.
    EXPECT_EQ(FirstPlayCommands(next_root), 3);
}

// ---- External subtitles

// Subpicture units of the VOB's nth subpicture stream as libavcodec's dvdsub
// decoder reads them (through ffprobe), timed from the first picture.
struct SubpictureEvent {
    double start = 0;  // seconds after the first picture
    double shown = 0;  // seconds on screen
    int rects = 0;     // bitmaps
};

std::vector<SubpictureEvent> SubpictureEvents(const fs::path& vob, int n) {
    auto video = test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "stream=start_time", "-of", "csv=p=0", vob.string()});
    const double first_picture = std::atof(video.output.c_str());
    auto probe = test::Run({"ffprobe", "-v", "error", "-select_streams", "s:" + std::to_string(n),
                            "-show_entries",
                            "subtitle=pts_time,start_display_time,end_display_time,num_rects",
                            "-of", "compact=p=0", vob.string()});
    std::vector<SubpictureEvent> events;
    const std::regex line(
        "pts_time=([0-9.]+)\\|start_display_time=([0-9]+)\\|end_display_time=([0-9]+)\\|"
        "num_rects=([0-9]+)");
    for (auto it = std::sregex_iterator(probe.output.begin(), probe.output.end(), line);
         it != std::sregex_iterator(); ++it) {
        const double start_ms = std::atof((*it)[2].str().c_str());
        events.push_back({std::atof((*it)[1].str().c_str()) + start_ms / 1000 - first_picture,
                          (std::atof((*it)[3].str().c_str()) - start_ms) / 1000,
                          std::atoi((*it)[4].str().c_str())});
    }
    return events;
}

void ExpectEvents(const std::vector<SubpictureEvent>& got,
                  const std::vector<std::pair<double, double>>& srt, const std::string& what) {
    ASSERT_EQ(got.size(), srt.size()) << what;
    for (size_t i = 0; i < srt.size(); ++i) {
        // Within a picture of the SRT's times, with a bitmap to show.
        EXPECT_NEAR(got[i].start, srt[i].first, 0.04) << what << " #" << i;
        EXPECT_NEAR(got[i].shown, srt[i].second - srt[i].first, 0.04) << what << " #" << i;
        EXPECT_EQ(got[i].rects, 1) << what << " #" << i;
    }
}

// The VOB's picture at a time, with the nth subpicture stream laid over it
// (n < 0: none), as 8-bit grey after the filters `then` (such as a crop); also
// kept as a PNG (before `then`) for a person when png is given.
std::string GreyPicture(const fs::path& vob, double seconds, int n, const std::string& then,
                        const fs::path& png = {}) {
    std::string graph = n >= 0 ? "[0:v][0:s:" + std::to_string(n) + "]overlay" : "[0:v]null";
    if (!png.empty()) {
        auto shot = test::Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-filter_complex",
                               graph + "[o]", "-map", "[o]", "-ss", std::to_string(seconds),
                               "-frames:v", "1", png.string()});
        EXPECT_EQ(shot.exit_code, 0) << shot.output;
    }
    const fs::path raw = vob.parent_path().parent_path() / "picture.gray";
    auto grab = test::Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-filter_complex",
                           graph + then + "[o]", "-map", "[o]", "-ss", std::to_string(seconds),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
    EXPECT_EQ(grab.exit_code, 0) << grab.output;
    return test::ReadFile(raw);
}

// The lower part of the frame, where text subtitles sit.
std::string LowerPicture(const fs::path& vob, double seconds, int n, const fs::path& png = {}) {
    return GreyPicture(vob, seconds, n, ",crop=720:160:0:400", png);
}

int DifferingPixels(const std::string& a, const std::string& b) {
    int n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) -
                      static_cast<int>(static_cast<uint8_t>(b[i]))) > 32;
    return n;
}

TEST_F(ConverterRun, SrtFilesInTwoLanguagesBecomeSubpictureStreams) {
    const fs::path subs = dir_.path() / "subs";
    fs::create_directories(subs);
    // French in UTF-8 (with its byte-order mark), German in Windows-1252.
    const fs::path fr = subs / "clip.fr.srt";
    const fs::path de = subs / "clip.de.srt";
    test::WriteFile(
        fr,
        "\xEF\xBB\xBF"
        "1\r\n00:00:00,500 --> 00:00:01,500\r\nPremi\xC3\xA8re ligne \xC3\xA9t\xC3\xA9\r\n"
        "\r\n2\r\n00:00:02,000 --> 00:00:02,800\r\nD\xC3\xA9j\xC3\xA0 vu\r\n\r\n");
    test::WriteFile(de,
                    "1\n00:00:01,000 --> 00:00:02,000\nGr\xFC\xDF"
                    "e \xDC"
                    "bung\n\n");
    RunResult r = Convert({{H264Clip(), fr, de}}, [](AvConverter& c, RunResult&) {
        TTypeSettingList& styles = c.Titleset(0).TypeSettings();
        styles.Add().SetCodePage(1252);
    });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("External Subtitles: Total 3 entries built")) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = true, .seconds = {3}});

    // lsdvd lists both languages with their stream ids.
    auto l = test::Run({"lsdvd", "-s", r.root.string()});
    EXPECT_NE(l.output.find("Subpictures: 02"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Language: fr - Francais, Content: Undefined, Stream id: 0x20"),
              std::string::npos)
        << l.output;
    EXPECT_NE(l.output.find("Language: de - Deutsch, Content: Undefined, Stream id: 0x21"),
              std::string::npos)
        << l.output;

    // libdvdread: two subpicture streams of the title set with their languages.
    {
        test::StderrCapture quiet(r.root / "subp.log");
        dvd_reader_t* dvd = DVDOpen(r.root.c_str());
        ASSERT_NE(dvd, nullptr);
        ifo_handle_t* vts = ifoOpen(dvd, 1);
        ASSERT_NE(vts, nullptr);
        const vtsi_mat_t& mat = *vts->vtsi_mat;
        EXPECT_EQ(mat.nr_of_vts_subp_streams, 2);
        EXPECT_EQ(mat.vts_subp_attr[0].lang_code, ('f' << 8) | 'r');
        EXPECT_EQ(mat.vts_subp_attr[1].lang_code, ('d' << 8) | 'e');
        // The program chain shows each stream as itself.
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        EXPECT_EQ(pgc->subp_control[0] >> 31, 1u);
        EXPECT_EQ(pgc->subp_control[1] >> 31, 1u);
        ifoClose(vts);
        DVDClose(dvd);
        quiet.Finish();
    }

    // ffprobe: two DVD subtitle streams, 0x20 and 0x21; the decoder finds a
    // bitmap at each SRT time.
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    auto probe = test::Run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                            "stream=codec_name,id", "-of", "compact=p=0", vob.string()});
    EXPECT_NE(probe.output.find("codec_name=dvd_subtitle|id=0x20"), std::string::npos)
        << probe.output;
    EXPECT_NE(probe.output.find("codec_name=dvd_subtitle|id=0x21"), std::string::npos)
        << probe.output;
    EXPECT_TRUE(r.Logged("clip.fr.srt has provided 2 / 2 entries")) << r.AllLog();
    EXPECT_TRUE(r.Logged("clip.de.srt has provided 1 / 1 entries")) << r.AllLog();
    ExpectEvents(SubpictureEvents(vob, 0), {{0.5, 1.5}, {2.0, 2.8}}, "fr");
    ExpectEvents(SubpictureEvents(vob, 1), {{1.0, 2.0}}, "de");

    // The German line is drawn into the picture while it is due (kept for a
    // person to look at), and only then.
    const fs::path out = test::OutputDir("conversion");
    const std::string plain = LowerPicture(vob, 1.5, -1);
    const std::string shown = LowerPicture(vob, 1.5, 1, out / "srt_subtitle_de.png");
    ASSERT_EQ(plain.size(), 720u * 160u);
    EXPECT_GT(DifferingPixels(plain, shown), 500);
    EXPECT_EQ(DifferingPixels(LowerPicture(vob, 2.5, -1), LowerPicture(vob, 2.5, 1)), 0);
    LowerPicture(vob, 1.0, 0, out / "srt_subtitle_fr.png");

    // mpv plays the title with each subtitle stream on, without a complaint.
    for (const std::string sid : {"1", "2"}) {
        auto play = test::Run({"timeout", "120", "mpv", "--no-config", "--untimed", "--no-audio",
                               "--vo=null", "--msg-level=all=error", "--sid=" + sid, "--end=2.9",
                               "--dvd-device=" + r.root.string(), "dvd://"});
        EXPECT_EQ(play.exit_code, 0) << play.output;
        EXPECT_FALSE(std::regex_search(play.output, std::regex("(^|\n)\\[[a-z/_]+\\]")))
            << play.output;
    }
    // mpv's own picture with the subtitle on, for a person to look at.
    auto shot =
        test::Run({"timeout", "120", "mpv", "--no-config", "--no-audio", "--vo=image",
                   "--vo-image-format=png", "--vo-image-outdir=" + (r.root / "mpv").string(),
                   "--sid=2", "--start=1.4", "--frames=1", "--msg-level=all=error",
                   "--dvd-device=" + r.root.string(), "dvd://"});
    EXPECT_EQ(shot.exit_code, 0) << shot.output;
    ASSERT_TRUE(fs::exists(r.root / "mpv" / "00000001.png")) << shot.output;
    fs::copy_file(r.root / "mpv" / "00000001.png", out / "srt_subtitle_de_mpv.png",
                  fs::copy_options::overwrite_existing);
}

// A UTF-8 SRT file without a byte-order mark, in three scripts, under the
// default style: libavcodec finds each event, and each line is drawn into the
// picture while it is due (the pictures are kept for a person to look at).
TEST_F(ConverterRun, Utf8SrtInThreeScriptsBecomesSubpictures) {
    const char* saved = std::getenv("LC_ALL");
    const std::string old_locale = saved ? saved : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    const fs::path srt = dir_.path() / "clip.fr.srt";
    test::WriteFile(srt,
                    "1\n00:00:00,300 --> 00:00:00,900\nÉté à Noël, déjà vu\n\n"
                    "2\n00:00:01,100 --> 00:00:01,700\nשלום לכם חברים\n\n"
                    "3\n00:00:01,900 --> 00:00:02,600\n今日は良い天気です\n\n");
    RunResult r = Convert({{H264Clip(), srt}});
    if (saved)
        setenv("LC_ALL", old_locale.c_str(), 1);
    else
        unsetenv("LC_ALL");
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_FALSE(r.Logged("no installed font has")) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{0.3, 0.9}, {1.1, 1.7}, {1.9, 2.6}}, "scripts");
    const fs::path out = test::OutputDir("conversion");
    for (const auto& [seconds, name] :
         {std::pair{0.6, "french"}, std::pair{1.4, "hebrew"}, std::pair{2.2, "japanese"}}) {
        const std::string shown =
            LowerPicture(vob, seconds, 0, out / ("srt_utf8_" + std::string(name) + ".png"));
        EXPECT_GT(DifferingPixels(LowerPicture(vob, seconds, -1), shown), 300) << name;
    }
}

// Subtitle tracks inside the video file: an SRT track of a Matroska file and a
// timed-text track of an MP4 are drawn by our renderer, a DVD subpicture track
// of a Matroska file is copied and re-laid for an NTSC frame; each becomes a
// subpicture stream with its language, at the source's times.
TEST_F(ConverterRun, SubtitleTracksInsideTheVideoReachTheDisc) {
    const fs::path srt = test::OutputDir("conversion") / "embedded_source.srt";
    test::WriteFile(srt,
                    "1\n00:00:00,500 --> 00:00:01,500\nPremi\xC3\xA8re ligne\n\n"
                    "2\n00:00:02,000 --> 00:00:02,800\nDeux\n\n");
    const std::vector<std::pair<double, double>> times = {{0.5, 1.5}, {2.0, 2.8}};
    auto with_track = [&](const std::string& name, const std::string& codec,
                          const std::string& language) {
        return test::MediaFixture(name, {"-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=s=720x576:r=25:d=3",
                                         "-i",
                                         srt.string(),
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:s",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-c:s",
                                         codec,
                                         "-metadata:s:s:0",
                                         "language=" + language});
    };
    const fs::path video_ts = dir_.path() / "VIDEO_TS";
    const fs::path vob = video_ts / "VTS_01_1.VOB";
    auto convert = [&](const fs::path& source, int standard, const std::string& listed,
                       const std::vector<std::pair<double, double>>& expected) {
        fs::remove_all(video_ts);
        fs::remove_all(dir_.path() / "AUDIO_TS");
        RunResult r = Convert(
            {{source}}, [standard](AvConverter& c, RunResult&) { c.SetVideoStandard(standard); });
        ASSERT_TRUE(r.succeeded) << r.AllLog();
        auto l = test::Run({"lsdvd", "-s", r.root.string()});
        EXPECT_NE(l.output.find("Subpictures: 01"), std::string::npos) << l.output;
        EXPECT_NE(l.output.find(listed + ", Content: Undefined, Stream id: 0x20"),
                  std::string::npos)
            << l.output;
        ExpectEvents(SubpictureEvents(vob, 0), expected, source.filename().string());
    };
    ARV_REQUIRE_TOOL("lsdvd");
    {
        SCOPED_TRACE("SRT in Matroska");
        convert(with_track("embedded_srt.mkv", "srt", "fre"), 1, "Language: fr - Francais", times);
    }
    {
        SCOPED_TRACE("timed text in MP4");
        convert(with_track("embedded_text.mp4", "mov_text", "ger"), 1, "Language: de - Deutsch",
                times);
    }
    {
        SCOPED_TRACE("DVD subpictures in Matroska, PAL source to an NTSC disc");
        // The PAL disc just made gives the DVD subpicture track (ffmpeg decodes its
        // units and writes them again, whole, into Matroska).
        const fs::path mkv = dir_.path() / "dvdsub.mkv";
        auto remux = test::Run({"ffmpeg",
                                "-v",
                                "error",
                                "-y",
                                "-canvas_size",
                                "720x576",
                                "-i",
                                vob.string(),
                                "-map",
                                "0:v",
                                "-map",
                                "0:s",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-c:s",
                                "dvdsub",
                                "-metadata:s:s:0",
                                "language=fre",
                                mkv.string()});
        ASSERT_EQ(remux.exit_code, 0) << remux.output;
        // The copied units keep the times the track's own units give.
        std::vector<std::pair<double, double>> source_times;
        for (const auto& e : SubpictureEvents(mkv, 0))
            source_times.emplace_back(e.start, e.start + e.shown);
        ASSERT_EQ(source_times.size(), times.size());
        convert(mkv, 2, "Language: fr - Francais", source_times);
        // Re-laid for 480 lines: the text, drawn near the foot of the PAL frame,
        // still lies inside the NTSC one (ffmpeg overlays the unit on the picture).
        auto picture = [&](bool with_subtitle) {
            const fs::path raw = dir_.path() / "frame.gray";
            auto grab = test::Run(
                {"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-filter_complex",
                 with_subtitle ? "[0:v][0:s:0]overlay[o]" : "[0:v]null[o]", "-map", "[o]", "-ss",
                 "1.0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
            EXPECT_EQ(grab.exit_code, 0) << grab.output;
            return test::ReadFile(raw);
        };
        const std::string plain = picture(false);
        EXPECT_EQ(plain.size(), 720u * 480u);
        EXPECT_GT(DifferingPixels(plain, picture(true)), 300);
    }
}

// Loudest sample of one audio stream of a file, in dB (-inf for silence).
double StreamMaxVolume(const fs::path& file, int audio) {
    auto r = test::Run({"ffmpeg", "-hide_banner", "-i", file.string(), "-map",
                        "0:a:" + std::to_string(audio), "-af", "volumedetect", "-f", "null", "-"});
    std::smatch m;
    static const std::regex max("max_volume: (-?[0-9.]+|-inf) dB");
    if (!std::regex_search(r.output, m, max))
        return -1000;
    return m[1] == "-inf" ? -1000 : std::stod(m[1]);
}

// A Matroska file with H.264, a bitmap subtitle track the disc cannot carry,
// an SRT track, AAC and DTS whose frames the DVD packs do not take: the disc
// lists the streams it holds, numbered from one, and each one sounds.
TEST_F(ConverterRun, StreamsAreNumberedAfterThoseLeftOut) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path srt = dir_.path() / "film.srt";
    test::WriteFile(srt, "1\n00:00:00,500 --> 00:00:02,000\nSous-titre\n\n");
    // A DVD subpicture track to make the bitmap track from: our own disc's.
    RunResult first = Convert({{H264Clip(), srt}});
    ASSERT_TRUE(first.succeeded) << first.AllLog();
    const fs::path mkv = dir_.path() / "many_tracks.mkv";
    const std::string source_vob = (first.root / "VIDEO_TS" / "VTS_01_1.VOB").string();
    auto made = test::Run(test::Args({
        {"ffmpeg", "-v", "error", "-y", "-canvas_size", "720x576", "-i", source_vob},
        {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=3", "-i", srt.string()},
        {"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=3"},
        {"-f", "lavfi", "-i", "sine=f=660:sample_rate=48000:d=3"},
        {"-map", "1:v", "-map", "0:s", "-map", "2:s", "-map", "3:a", "-map", "4:a"},
        test::FastH264(),
        {"-c:s:0", "dvbsub", "-c:s:1", "srt", "-metadata:s:s:1", "language=fre"},
        {"-c:a:0", "aac", "-ac:a:0", "2", "-c:a:1", "dca", "-strict", "-2", "-b:a:1", "768k"},
        {"-ac:a:1", "2", "-t", "3", mkv.string()},
    }));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    auto streams = test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                              "csv=p=0", mkv.string()});
    ASSERT_EQ(streams.output, "h264\ndvb_subtitle\nsubrip\naac\ndts\n");
    // Its DTS frames are of a size the packs do not take.
    const auto sizes = test::ProbeValues(mkv, {"-show_packets", "-select_streams", "a:1"}, "size");
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), "1024");

    fs::remove_all(dir_.path() / "VIDEO_TS");
    fs::remove_all(dir_.path() / "AUDIO_TS");
    RunResult r = Convert({{mkv}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("Discarding subtitle stream #1")) << r.AllLog();
    EXPECT_FALSE(r.Logged("cannot be written to a DVD")) << r.AllLog();

    auto l = test::Run({"lsdvd", "-a", "-s", r.root.string()});
    EXPECT_NE(l.output.find("Audio: 1, Language:"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Audio: 2, Language:"), std::string::npos) << l.output;
    EXPECT_EQ(l.output.find("Audio: 3,"), std::string::npos) << l.output;
    const std::regex audio_line(
        "Audio: [0-9]+, .*Format: ([a-z0-9]+),.*Stream id: (0x[0-9a-f]+|[0-9]+)");
    std::vector<std::string> formats, ids;
    for (auto it = std::sregex_iterator(l.output.begin(), l.output.end(), audio_line);
         it != std::sregex_iterator(); ++it) {
        formats.push_back((*it)[1]);
        ids.push_back((*it)[2]);
    }
    EXPECT_EQ(formats, (std::vector<std::string>{"ac3", "ac3"})) << l.output;
    EXPECT_EQ(ids, (std::vector<std::string>{"0x80", "0x81"})) << l.output;
    EXPECT_NE(l.output.find("Subtitle: 01, Language: fr - Francais, Content: Undefined, Stream id: "
                            "0x20"),
              std::string::npos)
        << l.output;
    EXPECT_EQ(l.output.find("Subtitle: 02"), std::string::npos) << l.output;

    // Every stream the disc lists plays sound.
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    for (int a = 0; a < 2; ++a)
        EXPECT_GT(StreamMaxVolume(vob, a), -30.0) << "audio " << a + 1;
    // And the IFO marks them available (a player's default audio is never silent).
    dvd_reader_t* dvd = DVDOpen(r.root.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vts = ifoOpen(dvd, 1);
    ASSERT_NE(vts, nullptr);
    EXPECT_EQ(vts->vtsi_mat->nr_of_vts_audio_streams, 2);
    EXPECT_EQ(vts->vtsi_mat->nr_of_vts_subp_streams, 1);
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
    for (int a = 0; a < 2; ++a)
        EXPECT_NE(pgc->audio_control[a] & 0x8000, 0) << a;
    ifoClose(vts);
    DVDClose(dvd);
}

TEST_F(ConverterRun, SsaFileBecomesASubpictureStream) {
    const fs::path ssa = dir_.path() / "clip.en.ssa";
    test::WriteFile(ssa,
                    "[Script Info]\nTitle: clip\nScriptType: v4.00\n\n[V4 Styles]\n"
                    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                    "TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
                    "Style: Default,Arial,24,16777215,65535,0,0,0,0,1,2,2,2,10,10,20,0,0\n\n"
                    "[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n"
                    "Dialogue: Marked=0,0:00:00.80,0:00:01.60,Default,,0000,0000,0000,,One\n"
                    "Dialogue: Marked=0,0:00:02.00,0:00:02.40,Default,,0000,0000,0000,,Two\n");
    RunResult r = Convert({{H264Clip(), ssa}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    auto l = test::Run({"lsdvd", "-s", r.root.string()});
    EXPECT_NE(l.output.find("Language: en - English, Content: Undefined, Stream id: 0x20"),
              std::string::npos)
        << l.output;
    ExpectEvents(SubpictureEvents(r.root / "VIDEO_TS" / "VTS_01_1.VOB", 0),
                 {{0.8, 1.6}, {2.0, 2.4}}, "ssa");
}

// A black PAL clip: whatever a subtitle lays over it is the subtitle's own ink.
fs::path BlackClip(double seconds) {
    const std::string d = std::to_string(seconds);
    return test::MediaFixture(
        "black_" + std::to_string(static_cast<int>(seconds)) + "s.mp4",
        Clip("color=black:s=720x576:r=25:d=" + d, "sine=f=440:sample_rate=48000:d=" + d,
             test::Args({test::FastH264(), {"-c:a", "aac"}})));
}

// The text of the VOB's nth subpicture stream at a time, as libavcodec's dvdsub
// decoder draws it over the black picture (ffmpeg's overlay): a mask of the
// whole 720x576 frame where the picture is lit. Kept as a PNG when asked.
struct TextInk {
    std::vector<uint8_t> on;  // 720 x 576
    bool At(int x, int y) const { return on[static_cast<size_t>(y) * 720 + x] != 0; }
    // Bands of rows with ink, top to bottom (first and last row of each).
    std::vector<std::pair<int, int>> Bands() const {
        std::vector<std::pair<int, int>> bands;
        int first = -1;
        for (int y = 0; y <= 576; ++y) {
            bool ink = false;
            for (int x = 0; y < 576 && x < 720 && !ink; ++x)
                ink = At(x, y);
            if (ink && first < 0)
                first = y;
            if (!ink && first >= 0) {
                bands.emplace_back(first, y - 1);
                first = -1;
            }
        }
        return bands;
    }
    // Leftmost and rightmost inked column (-1, -1 without ink).
    std::pair<int, int> Columns() const {
        int left = -1, right = -1;
        for (int x = 0; x < 720; ++x)
            for (int y = 0; y < 576; ++y)
                if (At(x, y)) {
                    if (left < 0)
                        left = x;
                    right = x;
                    break;
                }
        return {left, right};
    }
};

TextInk SubtitleInk(const fs::path& vob, double seconds, int n, const fs::path& png = {}) {
    const std::string pixels = GreyPicture(vob, seconds, n, "", png);
    TextInk ink;
    ink.on.assign(720u * 576u, 0);
    if (pixels.size() != ink.on.size()) {
        ADD_FAILURE() << "a picture of " << pixels.size() << " bytes";
        return ink;
    }
    // The text is light; its outline and shadow are as dark as the picture.
    for (size_t i = 0; i < pixels.size(); ++i)
        ink.on[i] = static_cast<uint8_t>(pixels[i]) > 128;
    return ink;
}

// Cue A from 1 s to 6 s and cue B from 2 s to 4 s: at 3 s the disc shows both
// (B above A), at 5 s A alone where it stood at 1.5 s; libavcodec finds a unit
// at each change.
TEST_F(ConverterRun, OverlappingCuesAreShownTogetherOnTheDisc) {
    const fs::path srt = dir_.path() / "black.srt";
    test::WriteFile(srt,
                    "1\n00:00:01,000 --> 00:00:06,000\nThe first cue stays long\n\n"
                    "2\n00:00:02,000 --> 00:00:04,000\nSecond\n\n");
    RunResult r = Convert({{BlackClip(7), srt}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("black.srt has provided 2 / 2 entries")) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{1, 6}, {2, 4}, {4, 6}}, "overlap");

    const fs::path out = test::OutputDir("conversion");
    const auto alone = SubtitleInk(vob, 1.5, 0).Bands();
    const auto both = SubtitleInk(vob, 3.0, 0, out / "overlapping_cues.png").Bands();
    const auto again = SubtitleInk(vob, 5.0, 0).Bands();
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(both[1], alone[0]);  // A keeps its place at the bottom
    EXPECT_EQ(again[0], alone[0]);
    EXPECT_LT(both[0].second, alone[0].first);
}

// A block whose timing line does not read shows nothing, and its number,
// timing and text never become lines of the subtitle before it.
TEST_F(ConverterRun, AnSrtBlockWithABrokenTimingAddsNoLines) {
    const fs::path srt = dir_.path() / "broken.srt";
    test::WriteFile(srt,
                    "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"
                    "2\n00:00:0X,000 --> garbage\nWorld\n\n");
    RunResult r = Convert({{BlackClip(3), srt}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{1, 2}}, "broken timing");
    EXPECT_EQ(SubtitleInk(vob, 1.5, 0, test::OutputDir("conversion") / "srt_broken_timing.png")
                  .Bands()
                  .size(),
              1u);
}

// An ASS track in Matroska is drawn in its own styles (a sign at the top, the
// dialogue at the bottom), and its overlapping events show together: at
// 2.7 s the sign and both dialogue lines, the later one above the first.
TEST_F(ConverterRun, AssTrackKeepsItsStylesAndOverlaps) {
    const fs::path ass = dir_.path() / "track.ass";
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Default,DejaVu Sans,18,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                    "0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n"
                    "Style: Sign,DejaVu Sans,18,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                    "0,-1,0,0,100,100,0,0,1,1,0,8,10,10,10,1\n\n"
                    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n"
                    "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,The first line stays\n"
                    "Dialogue: 0,0:00:02.00,0:00:03.00,Sign,,0,0,0,,A sign up top\n"
                    "Dialogue: 0,0:00:02.50,0:00:03.50,Default,,0,0,0,,Second line\n");
    const fs::path mkv = dir_.path() / "ass_track.mkv";
    auto made =
        test::Run({"ffmpeg", "-v", "error", "-y", "-i", BlackClip(5).string(), "-i", ass.string(),
                   "-map", "0:v", "-map", "1:s", "-c:v", "copy", "-c:s", "ass", mkv.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    RunResult r = Convert({{mkv}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    const fs::path out = test::OutputDir("conversion");
    const auto first = SubtitleInk(vob, 1.5, 0).Bands();
    const auto sign = SubtitleInk(vob, 2.2, 0).Bands();
    const auto all = SubtitleInk(vob, 2.7, 0, out / "ass_track_overlap.png").Bands();
    const auto last = SubtitleInk(vob, 3.7, 0).Bands();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GT(first[0].first, 400);
    ASSERT_EQ(sign.size(), 2u);
    EXPECT_LT(sign[0].second, 150);  // the sign at the top
    EXPECT_EQ(sign[1], first[0]);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], sign[0]);
    EXPECT_EQ(all[2], first[0]);
    EXPECT_GT(all[1].first, 300);  // the second line above the first, at the bottom
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], first[0]);  // the first line alone again, where it stood
}

// An ASS script beside a video with the styles of kAssStyles and these events.
fs::path AssBeside(const fs::path& folder, const std::string& name, const std::string& events) {
    const fs::path ass = folder / (name + ".ass");
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Default,DejaVu Sans,36,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                    "0,0,0,0,100,100,0,0,1,2,0,2,20,20,30,1\n\n"
                    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n" +
                        events);
    return ass;
}

std::string AssEvent(const std::string& key, const std::string& start, const std::string& end,
                     const std::string& text) {
    return key + ": 0," + start + "," + end + ",Default,,0,0,0,," + text + "\n";
}

// A script of 40 styles: the DVD's 32 subpicture streams take the first 32;
// a later style drawn like one of them shares its stream, so its line is on
// the disc; a line of a style like none of them is named in one warning.
TEST_F(ConverterRun, AssStylesPast32KeepTheirLinesOrNameThem) {
    std::string styles;
    auto style = [](const std::string& name, int size) {
        return "Style: " + name + ",DejaVu Sans," + std::to_string(size) +
               ",&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20,"
               "30,1\n";
    };
    for (int i = 0; i < 32; ++i)
        styles += style("S" + std::to_string(i), 20 + i);
    for (int i = 32; i < 39; ++i)
        styles += style("S" + std::to_string(i), 100 + i);
    styles += style("S39", 20);  // drawn as S0 is
    const fs::path ass = dir_.path() / "many_styles.ass";
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n" +
                        styles +
                        "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                        "MarginV, Effect, Text\n"
                        "Dialogue: 0,0:00:00.50,0:00:01.50,S0,,0,0,0,,Same words\n"
                        "Dialogue: 0,0:00:02.00,0:00:03.00,S39,,0,0,0,,Same words\n"
                        "Dialogue: 0,0:00:03.20,0:00:03.80,S35,,0,0,0,,Third\n");
    RunResult r = Convert({{BlackClip(4), ass}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.SeverityOf("lines left out: 1, in styles S35"), EVT_WARNING) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{0.5, 1.5}, {2.0, 3.0}}, "styles past 32");
    EXPECT_EQ(SubtitleInk(vob, 2.5, 0).Bands(), SubtitleInk(vob, 1.0, 0).Bands());
}

// Only dialogue is shown: a translator's comment gets no subpicture unit, and
// a script of 100,000 comments and one dialogue provides that one.
TEST_F(ConverterRun, AssCommentsAreNotShown) {
    std::string events =
        AssEvent("Comment", "0:00:01.00", "0:00:02.00", "TRANSLATOR NOTE: do not show");
    for (int i = 0; i < 100000; ++i)
        events += AssEvent("Comment", "0:00:00.50", "0:00:03.50", "note " + std::to_string(i));
    events += AssEvent("Dialogue", "0:00:03.00", "0:00:04.00", "Spoken");
    const fs::path ass = AssBeside(dir_.path(), "comments", events);
    RunResult r = Convert({{BlackClip(5), ass}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("comments.ass has provided 1 / 1 entries")) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{3, 4}}, "comments");
    EXPECT_TRUE(SubtitleInk(vob, 1.5, 0).Bands().empty());
}

// Override blocks with codes the renderer does not know put no ink on the
// disc: the line is as wide with them as without; {\an8} puts its line at the
// top.
TEST_F(ConverterRun, AssOverrideBlocksAreNotShown) {
    const fs::path ass =
        AssBeside(dir_.path(), "markup",
                  AssEvent("Dialogue", "0:00:00.50", "0:00:01.50", "{\\fad(200,200)}Fading line") +
                      AssEvent("Dialogue", "0:00:02.00", "0:00:03.00", "Fading line") +
                      AssEvent("Dialogue", "0:00:03.50", "0:00:04.50",
                               "{\\c&H0000FF&\\pos(10,10)}Fading line") +
                      AssEvent("Dialogue", "0:00:05.00", "0:00:06.00", "{\\an8}Fading line"));
    RunResult r = Convert({{BlackClip(7), ass}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{0.5, 1.5}, {2, 3}, {3.5, 4.5}, {5, 6}}, "markup");
    const fs::path out = test::OutputDir("conversion");
    const TextInk plain = SubtitleInk(vob, 2.5, 0);
    const TextInk faded = SubtitleInk(vob, 1.0, 0, out / "ass_unknown_block.png");
    const TextInk coloured = SubtitleInk(vob, 4.0, 0);
    const TextInk top = SubtitleInk(vob, 5.5, 0, out / "ass_an8.png");
    ASSERT_EQ(plain.Bands().size(), 1u);
    EXPECT_EQ(faded.Columns(), plain.Columns());
    EXPECT_EQ(faded.Bands(), plain.Bands());
    EXPECT_EQ(coloured.Columns(), plain.Columns());
    EXPECT_EQ(coloured.Bands(), plain.Bands());
    ASSERT_EQ(top.Bands().size(), 1u);
    EXPECT_EQ(top.Columns(), plain.Columns());
    EXPECT_GT(plain.Bands()[0].first, 400);
    EXPECT_LT(top.Bands()[0].second, 150);
}

// Long lines without spaces under the default style: 38 Chinese characters, a
// long web address and a mixed line wrap inside the frame; every character's
// ink lies inside the picture, none cut off at its edges.
TEST_F(ConverterRun, LongLinesWithoutSpacesWrapInsideTheFrame) {
    const char* saved = std::getenv("LC_ALL");
    const std::string old_locale = saved ? saved : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    const fs::path srt = dir_.path() / "black.zh.srt";
    test::WriteFile(
        srt,
        "1\n00:00:00,300 --> 00:00:01,300\n"
        "我们今天晚上一起去看电影然后再找一个安静的小饭馆吃点东西聊聊最近发生的事情好\n\n"
        "2\n00:00:01,600 --> 00:00:02,600\n"
        "https://www.example.com/a/very/long/address/that/never/stops/for/a/space\n\n"
        "3\n00:00:02,900 --> 00:00:03,900\n"
        "Mixed我们今天晚上一起去看English电影然后再找一个安静的小饭馆吃点东西聊聊好吗\n\n");
    RunResult r = Convert({{BlackClip(4), srt}});
    if (saved)
        setenv("LC_ALL", old_locale.c_str(), 1);
    else
        unsetenv("LC_ALL");
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{0.3, 1.3}, {1.6, 2.6}, {2.9, 3.9}}, "long lines");
    const fs::path out = test::OutputDir("conversion");
    for (const auto& [seconds, name] :
         {std::pair{0.8, "chinese"}, std::pair{2.1, "address"}, std::pair{3.4, "mixed"}}) {
        SCOPED_TRACE(name);
        const TextInk ink =
            SubtitleInk(vob, seconds, 0, out / ("long_line_" + std::string(name) + ".png"));
        const auto [left, right] = ink.Columns();
        ASSERT_GE(left, 0);
        // Inside the frame with room to spare: nothing runs off either side.
        EXPECT_GT(left, 8);
        EXPECT_LT(right, 720 - 8);
        EXPECT_GE(ink.Bands().size(), 2u);
    }
}

// An abort while the subtitles of a 10 MB line are drawn ends the run soon:
// drawing a subtitle is bounded, and the abort is seen between two.
TEST_F(ConverterRun, AbortStopsTheRunWhileSubtitlesAreDrawn) {
    const fs::path srt = dir_.path() / "huge.srt";
    std::string huge;
    huge.reserve(10u << 20);
    while (huge.size() < (10u << 20))
        huge += "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string content = "1\n00:00:00,100 --> 00:00:02,000\n" + huge + "\n\n";
    for (int i = 2; i < 60; ++i)
        content += std::to_string(i) + "\n00:00:" + (i < 10 ? "0" : "") + std::to_string(i) +
                   ",000 --> 00:00:" + (i < 10 ? "0" : "") + std::to_string(i) + ",500\n" +
                   huge.substr(0, 4000) + "\n\n";
    test::WriteFile(srt, content);
    fs::create_directories(dir_.path() / "VIDEO_TS");
    AvConverter conv;
    LogText log;
    log.Attach(conv);
    conv.SetOutputFolder(dir_.path() / "VIDEO_TS");
    conv.IfoParameters().MenusPresent = false;
    conv.Options().thread_count = 2;
    const std::vector<fs::path> files{BlackClip(60), srt};
    ASSERT_TRUE(AddSourceFiles(conv.AddTitleset("Title"), files));
    // Half a second after the first pictures are out (the first subtitle is
    // then due), another thread asks for the abort while this one waits for
    // the end, handling the converter's events.
    std::mutex progress_mutex;
    std::condition_variable progress_cv;
    bool progressed = false;
    conv.OnProgress = [&](AvConverter&, int64_t, int64_t, int64_t) {
        std::lock_guard lock(progress_mutex);
        progressed = true;
        progress_cv.notify_all();
    };
    std::chrono::steady_clock::time_point asked;
    std::thread aborter([&] {
        std::unique_lock lock(progress_mutex);
        progress_cv.wait_for(lock, std::chrono::seconds(300), [&] { return progressed; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        asked = std::chrono::steady_clock::now();
        conv.Abort();
    });
    conv.Start();
    conv.WaitForEnd();
    const auto ended = std::chrono::steady_clock::now();
    aborter.join();
    EXPECT_TRUE(progressed) << log.Get();
    EXPECT_LT(ended - asked, std::chrono::seconds(60));
    EXPECT_FALSE(conv.Succeeded());
    EXPECT_EQ(conv.LastResult(), kTranscodeAborted);
    EXPECT_FALSE(fs::exists(dir_.path() / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

// A subtitle file cut short, one that is no subtitle file at all and one that
// vanished before the run: each is logged, the title still converts.
TEST_F(ConverterRun, DamagedSubtitleFilesDoNotStopTheConversion) {
    const fs::path subs = dir_.path() / "subs";
    fs::create_directories(subs);
    const std::string whole =
        "\xEF\xBB\xBF"
        "1\n00:00:00,500 --> 00:00:01,200\nPremi\xC3\xA8re\n\n"
        "2\n00:00:01,500 --> 00:00:02,500\nDeuxi\xC3\xA8me";
    const fs::path cut = subs / "clip.fr.srt";
    // Cut inside the last line's two-byte character.
    test::WriteFile(cut, whole.substr(0, whole.size() - 3));
    const fs::path junk = subs / "clip.it.srt";
    test::WriteFile(junk, std::string("\x00\x01\x02\xFF garbage \x7F\x80", 16));
    const fs::path gone = subs / "clip.es.srt";
    test::WriteFile(gone, "1\n00:00:00,100 --> 00:00:00,900\nHola\n\n");
    const fs::path empty = subs / "clip.de.srt";
    test::WriteFile(empty, "");
    RunResult r = Convert({{H264Clip(), cut, junk, gone, empty}},
                          [&](AvConverter&, RunResult&) { fs::remove(gone); });
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_TRUE(r.Logged("clip.it.srt could not be read - left out")) << r.AllLog();
    EXPECT_TRUE(r.Logged("clip.es.srt could not be read - left out")) << r.AllLog();
    EXPECT_TRUE(r.Logged("clip.de.srt could not be read - left out")) << r.AllLog();
    // Each says what is wrong with that file: an SRT has no ".sub or .idx".
    EXPECT_TRUE(r.Logged("subtitle file \"" + empty.string() + "\" is empty.")) << r.AllLog();
    EXPECT_TRUE(r.Logged("subtitle file \"" + gone.string() + "\" is missing")) << r.AllLog();
    EXPECT_FALSE(r.Logged(".sub or .idx")) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = true, .seconds = {3}});

    auto l = test::Run({"lsdvd", "-s", r.root.string()});
    EXPECT_NE(l.output.find("Subpictures: 01"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Language: fr - Francais"), std::string::npos) << l.output;
    const fs::path vob = r.root / "VIDEO_TS" / "VTS_01_1.VOB";
    ExpectEvents(SubpictureEvents(vob, 0), {{0.5, 1.2}, {1.5, 2.5}}, "cut");
}

// A VobSub pair whose units cannot be read (they lie past the end of the .sub):
// the entries the index lists are lost, and the log says so as a warning.
TEST_F(ConverterRun, VobSubUnitsThatAreDroppedAreAWarning) {
    const fs::path idx = dir_.path() / "clip.idx";
    std::string index = "size: 720x576\nid: en, index: 0\n";
    for (int i = 0; i < 8; ++i)
        index += "timestamp: 00:00:0" + std::to_string(i % 3) + ":" + std::to_string(100 * i) +
                 ", filepos: 000100000\n";
    test::WriteFile(idx, index);
    test::WriteFile(dir_.path() / "clip.sub", std::string(2048, '\xFF'));
    RunResult r = Convert({{H264Clip(), idx}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    EXPECT_EQ(r.SeverityOf("clip.idx has provided 0 / 8 entries"), EVT_WARNING) << r.AllLog();
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// DVD folders as inputs: the title set's IFO names the streams, its VOBs are read
// as one program stream.
class DvdFolderInput : public ConverterRun {
  protected:
    static void SetUpTestSuite() {
        ConverterRun::SetUpTestSuite();
        decoders::RegisterOwnParts(ffmpeg::TFormatRegistry::Instance());
    }
};

TEST_F(DvdFolderInput, FolderMadeByDvdauthorIsConvertedAgain) {
    ARV_REQUIRE_TOOL("dvdauthor");
    ARV_REQUIRE_TOOL("spumux");
    const fs::path source = test::DvdauthorFolder();
    RunResult r = Convert({{source / "VIDEO_TS" / "VTS_01_0.IFO"}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    // The title set's seven seconds (its second title replays a cell of the
    // first), with both audio tracks in their languages.
    JudgeFolder(r.root, {.ntsc = false, .wide = false, .seconds = {7}, .audio = 2});
    auto l = test::Run({"lsdvd", "-a", r.root.string()});
    EXPECT_NE(l.output.find("Language: en"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Language: fr"), std::string::npos) << l.output;
    // Both subpicture streams reach the disc in their languages.
    auto s = test::Run({"lsdvd", "-s", r.root.string()});
    EXPECT_NE(s.output.find("Subpictures: 02"), std::string::npos) << s.output << r.AllLog();
    EXPECT_NE(s.output.find("Language: de"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("Language: it"), std::string::npos) << s.output;
}

TEST_F(DvdFolderInput, OurOwnFolderIsConvertedAgain) {
    RunResult first = Convert({{H264Clip()}});
    ASSERT_TRUE(first.succeeded) << first.AllLog();
    const fs::path own = dir_.path() / "first";
    fs::rename(first.root / "VIDEO_TS", own);
    RunResult r = Convert({{own / "VTS_01_1.VOB"}});
    ASSERT_TRUE(r.succeeded) << r.AllLog();
    JudgeFolder(r.root, {.ntsc = false, .wide = true, .seconds = {3}});
}

// A disc of ours with a subtitle stream, converted again from its VOB, keeps
// the stream with its language and times; the same units in a Matroska track
// bring that track's colours into the title's palette.
TEST_F(DvdFolderInput, SubpicturesOfAVobAndTheirTrackColoursAreKept) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path subs = dir_.path() / "subs";
    fs::create_directories(subs);
    const fs::path fr = subs / "clip.fr.srt";
    test::WriteFile(fr,
                    "1\n00:00:00,500 --> 00:00:01,500\nPremi\xC3\xA8re ligne\n\n"
                    "2\n00:00:02,000 --> 00:00:02,800\nDeux\n\n");
    const std::vector<std::pair<double, double>> times = {{0.5, 1.5}, {2.0, 2.8}};
    RunResult first = Convert({{H264Clip(), fr}});
    ASSERT_TRUE(first.succeeded) << first.AllLog();
    const fs::path own = dir_.path() / "first";
    fs::rename(first.root / "VIDEO_TS", own);
    const fs::path vob = first.root / "VIDEO_TS" / "VTS_01_1.VOB";
    {
        SCOPED_TRACE("the VOB of our own folder");
        RunResult r = Convert({{own / "VTS_01_1.VOB"}});
        ASSERT_TRUE(r.succeeded) << r.AllLog();
        auto l = test::Run({"lsdvd", "-s", r.root.string()});
        EXPECT_NE(l.output.find("Subpictures: 01"), std::string::npos) << l.output << r.AllLog();
        EXPECT_NE(l.output.find("Language: fr - Francais, Content: Undefined, Stream id: 0x20"),
                  std::string::npos)
            << l.output;
        ExpectEvents(SubpictureEvents(vob, 0), times, "VOB");
    }
    {
        SCOPED_TRACE("the units in Matroska with colours of their own");
        const std::vector<uint32_t> colours = {
            0x000000, 0xF0F0F0, 0x102030, 0xC04080, 0x20C040, 0x4060E0, 0x808080, 0xE0E020,
            0x000000, 0xF0F0F0, 0x102030, 0xC04080, 0x20C040, 0x4060E0, 0x808080, 0xE0E020};
        std::string palette;
        for (uint32_t c : colours) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%06x", c);
            palette += (palette.empty() ? "" : ",") + std::string(hex);
        }
        const fs::path mkv = dir_.path() / "coloured.mkv";
        auto remux =
            test::Run({"ffmpeg",       "-v",      "error",    "-y",
                       "-canvas_size", "720x576", "-i",       (own / "VTS_01_1.VOB").string(),
                       "-map",         "0:v",     "-map",     "0:s",
                       "-c:v",         "libx264", "-preset",  "ultrafast",
                       "-c:s",         "dvdsub",  "-palette", palette,
                       mkv.string()});
        ASSERT_EQ(remux.exit_code, 0) << remux.output;
        RunResult r = Convert({{mkv}});
        ASSERT_TRUE(r.succeeded) << r.AllLog();
        // libdvdread gives the title's colours as 00 Y Cr Cb; BT.601 studio range.
        test::StderrCapture capture(r.root / "dvdread.log");
        dvd_reader_t* dvd = DVDOpen(r.root.c_str());
        ASSERT_NE(dvd, nullptr);
        ifo_handle_t* vts = ifoOpen(dvd, 1);
        ASSERT_NE(vts, nullptr);
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        for (size_t i = 0; i < colours.size(); ++i) {
            const double red = (colours[i] >> 16 & 0xFF) / 255.0;
            const double green = (colours[i] >> 8 & 0xFF) / 255.0;
            const double blue = (colours[i] & 0xFF) / 255.0;
            const double y = 16 + 65.481 * red + 128.553 * green + 24.966 * blue;
            const double cb = 128 - 37.797 * red - 74.203 * green + 112.0 * blue;
            const double cr = 128 + 112.0 * red - 93.786 * green - 18.214 * blue;
            const uint32_t got = pgc->palette[i];
            EXPECT_NEAR(got >> 16 & 0xFF, y, 2) << "entry " << i;
            EXPECT_NEAR(got >> 8 & 0xFF, cr, 2) << "entry " << i;
            EXPECT_NEAR(got & 0xFF, cb, 2) << "entry " << i;
        }
        ifoClose(vts);
        DVDClose(dvd);
        capture.Finish();
    }
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

struct DemuxedPacket {
    int stream;
    int64_t pts, dts;
    std::vector<uint8_t> data;
    bool operator==(const DemuxedPacket&) const = default;
};

std::vector<DemuxedPacket> ReadPackets(ffmpeg::TDemuxer& demuxer) {
    std::vector<DemuxedPacket> packets;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    while (demuxer.ReadPacket(*packet) == 0) {
        packets.push_back({packet->stream_index, packet->pts, packet->dts,
                           std::vector<uint8_t>(packet->data, packet->data + packet->size)});
        ffmpeg::Av().av_packet_unref(packet.get());
    }
    return packets;
}

// Our own DVD made into an image by arv-mkimage and pressed into a virtual
// drive by arv-vdrive opens through the drive as the folder it came from
// opens, and converts again.
TEST_F(DvdFolderInput, OurOwnDiscInAVirtualDriveReadsLikeItsFolder) {
    RunResult first = Convert({{H264Clip()}});
    ASSERT_TRUE(first.succeeded) << first.AllLog();
    const fs::path folder = dir_.path() / "first";
    fs::create_directories(folder);
    fs::rename(first.root / "VIDEO_TS", folder / "VIDEO_TS");
    const fs::path image = dir_.path() / "disc.iso";
    auto made = test::Run({ARV_MKIMAGE, "--dvd-video", folder.string(), image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{ARV_VDRIVE_TOOL, "create", "reader"},
          std::vector<std::string>{ARV_VDRIVE_TOOL, "insert", "reader", "DVD-ROM",
                                   image.string()}}) {
        auto r = test::Run(argv);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    device::TAspi aspi(true, false);
    aspi.SetWatchDriveChanges(false);
    ASSERT_TRUE(aspi.OpenBestAccessLayer());
    ASSERT_NE(aspi.FindDeviceByLetter('Z'), nullptr);
    decoders::SetDiscDrives([&aspi](char letter) { return aspi.FindDeviceByLetter(letter); });
    struct Forget {
        ~Forget() { decoders::SetDiscDrives({}); }
    } forget;

    const std::string onDisc = decoders::DiscPathName('Z', "VIDEO_TS/VTS_01_0.IFO");
    auto& registry = ffmpeg::TFormatRegistry::Instance();
    auto disc = registry.OpenInput(std::make_unique<TMemoryStream>(), onDisc);
    const fs::path ifo = folder / "VIDEO_TS" / "VTS_01_0.IFO";
    auto files = registry.OpenInput(std::make_unique<TWFileStream>(ifo, fmOpenRead), ifo);
    ASSERT_TRUE(disc && files);
    AVFormatContext* a = disc->Context();
    AVFormatContext* b = files->Context();
    ASSERT_EQ(a->nb_streams, b->nb_streams);
    EXPECT_EQ(a->duration, b->duration);
    for (unsigned i = 0; i < a->nb_streams; ++i) {
        EXPECT_EQ(a->streams[i]->codecpar->codec_id, b->streams[i]->codecpar->codec_id) << i;
        EXPECT_EQ(a->streams[i]->id, b->streams[i]->id) << i;
    }
    std::array<uint32_t, 16> discColours{}, folderColours{};
    ASSERT_TRUE(dynamic_cast<const TSourcePalette&>(*disc).GetSourcePalette(discColours));
    ASSERT_TRUE(dynamic_cast<const TSourcePalette&>(*files).GetSourcePalette(folderColours));
    EXPECT_EQ(discColours, folderColours);
    const auto discPackets = ReadPackets(*disc);
    EXPECT_GT(discPackets.size(), 100u);
    EXPECT_TRUE(discPackets == ReadPackets(*files)) << "the drive gives other packets";
    disc.reset();

    RunResult again = Convert({{fs::path(onDisc)}});
    ASSERT_TRUE(again.succeeded) << again.AllLog();
    JudgeFolder(again.root, {.ntsc = false, .wide = true, .seconds = {3}});
}

// The mean of a block of an 8-bit grey 720 x 576 picture, rows y0..y1 and
// columns x0..x1 (exclusive ends).
double MeanGrey(const std::string& grey, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += static_cast<uint8_t>(grey[static_cast<size_t>(y) * 720 + x]);
    return sum / ((x1 - x0) * (y1 - y0));
}

// A phone's video whose display matrix turns its pictures: on the disc they
// stand upright (the white band of the upright picture at the top), fitted
// into the frame with bars like any other shape, on both roads of the video.
TEST_F(ConverterRun, PhoneVideoStandsUprightOnTheDisc) {
    const struct {
        int degrees;
        bool spans;
    } cases[] = {{90, true}, {90, false}, {180, true}, {270, true}, {270, false}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.degrees) + (c.spans ? "-spans" : "-one");
        SCOPED_TRACE(name);
        const fs::path clip = test::TurnedPhoneClip(c.degrees);
        // The display matrix as ffprobe reports it (a phone held upright: -90).
        const auto probe =
            test::Run({"ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation",
                       "-of", "csv=p=0", clip.string()});
        const int reported = c.degrees == 270 ? 90 : -c.degrees;
        EXPECT_EQ(probe.output.substr(0, probe.output.find('\n')), std::to_string(reported));
        out_ = dir_ / name;
        const RunResult r = Convert({{clip}}, [&](AvConverter& conv, RunResult&) {
            conv.Options().parallel_spans = c.spans;
            conv.Options().thread_count = c.spans ? 4 : 2;
        });
        ASSERT_TRUE(r.succeeded) << r.AllLog();
        EXPECT_TRUE(r.Logged("pictures turned by " + std::to_string(c.degrees) + " degrees"))
            << r.AllLog();
        const fs::path vob = out_ / "VIDEO_TS" / "VTS_01_1.VOB";
        const std::string grey =
            GreyPicture(vob, 1.0, -1, "", test::OutputDir("phone-video") / (name + ".png"));
        ASSERT_EQ(grey.size(), 720u * 576u);
        // The band: the top eighth of the picture, across its middle.
        EXPECT_GT(MeanGrey(grey, 300, 8, 420, 60), 180);
        // Below it and at both sides of the picture, black.
        EXPECT_LT(MeanGrey(grey, 300, 120, 420, 560), 60);
        EXPECT_LT(MeanGrey(grey, 170, 120, 200, 560), 60);
        EXPECT_LT(MeanGrey(grey, 520, 120, 550, 560), 60);
        // An upright phone picture (3:4) is narrower than the 4:3 frame: bars
        // beside it, so its band stops short of the frame's sides; a picture
        // turned upside down keeps its 4:3 shape and fills the frame.
        const double beside = MeanGrey(grey, 20, 8, 130, 60);
        if (c.degrees == 180)
            EXPECT_GT(beside, 180);
        else
            EXPECT_LT(beside, 60);
    }
}

}  // namespace
}  // namespace arv
