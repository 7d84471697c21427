// The main job's converter with the user's settings: a default run makes the
// disc the default settings describe (menu title over the shipped background,
// looping playback), and chapter settings from the registry place chapters.
// Judged by ffmpeg (menu picture), libdvdnav (playback) and lsdvd (chapters).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <regex>

#include "app/settings/reelforge_settings.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// A clip of that many seconds with a test picture and a tone.
fs::path MakeClip(const fs::path& folder, const std::string& name, int seconds) {
    const fs::path file = folder / (name + ".mp4");
    const std::string d = std::to_string(seconds);
    auto r = test::Run({"ffmpeg", "-v",      "error",     "-y",
                        "-f",     "lavfi",   "-i",        "testsrc2=s=320x240:r=25:d=" + d,
                        "-f",     "lavfi",   "-i",        "sine=f=440:sample_rate=48000:d=" + d,
                        "-c:v",   "libx264", "-preset",   "ultrafast",
                        "-c:a",   "aac",     "-shortest", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return file;
}

// Converts the clip with the main job's converter; the DVD folder.
fs::path Convert(const fs::path& out, const fs::path& clip) {
    auto r = test::Run({ARV_CONVERT_PROGRAM, "--out", out.string(), clip.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return out / clip.stem();
}

// A picture as 720x576 RGB bytes, decoded and scaled by ffmpeg.
std::string Rgb(const fs::path& picture, const fs::path& raw) {
    auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-i", picture.string(), "-vf",
                        "scale=720:576", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return test::ReadFile(raw);
}

int WhitePixels(const std::string& rgb, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t p = (static_cast<size_t>(y) * 720 + x) * 3;
            if (static_cast<uint8_t>(rgb[p]) > 200 && static_cast<uint8_t>(rgb[p + 1]) > 200 &&
                static_cast<uint8_t>(rgb[p + 2]) > 200)
                ++n;
        }
    return n;
}

double MeanDifference(const std::string& a, const std::string& b, int y0, int y1) {
    double sum = 0;
    const size_t from = static_cast<size_t>(y0) * 720 * 3, to = static_cast<size_t>(y1) * 720 * 3;
    for (size_t i = from; i < to; ++i)
        sum += std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) -
                        static_cast<int>(static_cast<uint8_t>(b[i])));
    return sum / static_cast<double>(to - from);
}

// Chapter start seconds of title 1 as lsdvd lists them.
std::vector<double> ChapterStarts(const fs::path& folder) {
    auto r = test::Run({"lsdvd", "-c", folder.string()});
    std::vector<double> starts;
    double at = 0;
    static const std::regex line(R"(Chapter: \d+, Length: (\d+):(\d+):(\d+)\.(\d+))");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), line), end; it != end; ++it) {
        starts.push_back(at);
        at += std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]) +
              std::stoi((*it)[4]) / 1000.0;
    }
    return starts;
}

// How often libdvdnav, playing from the start, begins title 1 within max_blocks.
int TitleStarts(const fs::path& folder, int max_blocks) {
    dvdnav_t* nav = nullptr;
    if (dvdnav_open(&nav, folder.c_str()) != DVDNAV_STATUS_OK)
        return -1;
    std::vector<uint8_t> block(DVD_VIDEO_LB_LEN);
    int starts = 0;
    for (int i = 0; i < max_blocks; ++i) {
        int event = 0, len = 0;
        uint8_t* b = block.data();
        if (dvdnav_get_next_block(nav, b, &event, &len) != DVDNAV_STATUS_OK || event == DVDNAV_STOP)
            break;
        if (event == DVDNAV_STILL_FRAME)
            dvdnav_still_skip(nav);
        if (event == DVDNAV_WAIT)
            dvdnav_wait_skip(nav);
        int32_t title = 0, part = 0;
        if (event == DVDNAV_CELL_CHANGE && dvdnav_is_domain_vts(nav) &&
            dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK && title == 1 &&
            part == 1)
            ++starts;
    }
    dvdnav_close(nav);
    return starts;
}

TEST(MainJob, DefaultSettingsMakeTheMenuAndLoop) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::TempDir dir;
    const fs::path folder = Convert(dir / "out", MakeClip(dir.path(), "holiday", 8));
    ASSERT_TRUE(fs::exists(folder / "VIDEO_TS" / "VIDEO_TS.VOB"));

    // The menu's last picture (faded in), kept for a person to look at.
    const fs::path menu = test::OutputDir("main_job") / "default-menu.png";
    auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-i",
                        (folder / "VIDEO_TS" / "VIDEO_TS.VOB").string(), "-map", "0:v", "-update",
                        "1", menu.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string shown = Rgb(menu, dir / "menu.rgb");
    const std::string background =
        Rgb(fs::path(ARV_CONVERT_PROGRAM).parent_path() / "background" / "arv.jpg", dir / "bg.rgb");
    ASSERT_EQ(shown.size(), background.size());
    // The title "My DVD" in white at the top middle, where the background has no white.
    EXPECT_GT(WhitePixels(shown, 240, 20, 480, 100), 400);
    EXPECT_EQ(WhitePixels(background, 240, 20, 480, 100), 0);
    // Below the buttons the picture is the background's (MPEG-2 leaves small differences).
    EXPECT_LT(MeanDifference(shown, background, 300, 560), 8.0);

    // Auto start and looping: the title plays again after its end.
    test::StderrCapture quiet(dir / "dvdnav.log");
    EXPECT_GE(TitleStarts(folder, 20000), 2);
}

TEST(MainJob, ChapterSettingsFromTheRegistryPlaceChapters) {
    ARV_REQUIRE_TOOL("lsdvd");
    {
        TReelforgeSettings s("/nowhere");
        s.Chap_Duration_Ms = 15000;
        s.Chap_Minimum_Segment_Duration_Ms = 30000;
        s.Auth_Integrate_Menu = false;
        s.SaveToRegistry();
    }
    test::TempDir dir;
    const std::vector<double> long_clip =
        ChapterStarts(Convert(dir / "out", MakeClip(dir.path(), "long", 70)));
    const std::vector<double> expected = {0, 15, 30, 45, 60};
    ASSERT_EQ(long_clip.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(long_clip[i], expected[i], 0.6) << i;  // chapters start on a key frame
    EXPECT_EQ(ChapterStarts(Convert(dir / "out", MakeClip(dir.path(), "short", 20))).size(), 1u);
}

// The converter draws subtitles in the user's saved styles, and an ASS file
// (taken as subtitles, not as a second video) in its own: an SRT line in the
// user's yellow at the bottom, the ASS line in its blue at the top.
TEST(MainJob, SubtitlesKeepTheUsersAndTheFilesStyles) {
    ARV_REQUIRE_TOOL("lsdvd");
    {
        TReelforgeSettings s("/nowhere");
        s.Auth_Integrate_Menu = false;
        s.Stt_TypeSettings.GetItem(0).SetCText(0x00FFFF00);
        s.Stt_TypeSettings.GetItem(0).Font().SetName("DejaVu Sans");
        s.SaveToRegistry();
    }
    test::TempDir dir;
    const fs::path clip = dir / "styled.mp4";
    auto made = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "color=black:s=720x576:r=25:d=4", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path srt = dir / "styled.srt";
    test::WriteFile(srt, "1\n00:00:00,500 --> 00:00:01,500\nYellow words below\n\n");
    const fs::path ass = dir / "styled.ass";
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Sign,DejaVu Sans,40,&H00FF0000,&H000000FF,&H00000000,&H80000000,0,"
                    "-1,0,0,100,100,0,0,1,2,0,8,20,20,30,1\n\n"
                    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n"
                    "Dialogue: 0,0:00:02.00,0:00:03.00,Sign,,0,0,0,,Blue words above\n");
    auto r = test::Run({ARV_CONVERT_PROGRAM, "--out", (dir / "out").string(), clip.string(),
                        srt.string(), ass.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path folder = dir / "out" / "styled";
    auto l = test::Run({"lsdvd", "-s", folder.string()});
    EXPECT_NE(l.output.find("Subpictures: 02"), std::string::npos) << l.output;

    const std::string yellow = test::SubtitlePicture(folder, 1.0, 0, dir / "yellow.rgb");
    ASSERT_EQ(yellow.size(), 720u * 576u * 3u);
    EXPECT_GT(test::PixelsNear(yellow, 400, 576, 255, 255, 0), 300);
    EXPECT_EQ(test::PixelsNear(yellow, 0, 300, 255, 255, 0), 0);
    const std::string blue = test::SubtitlePicture(folder, 2.5, 1, dir / "blue.rgb");
    ASSERT_EQ(blue.size(), 720u * 576u * 3u);
    EXPECT_GT(test::PixelsNear(blue, 0, 150, 0, 0, 255), 300);
    EXPECT_EQ(test::PixelsNear(blue, 300, 576, 0, 0, 255), 0);
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// An ASS file beside a video gives one subpicture stream per style, each drawn
// in its own style's colours: the white "Default" in stream 0, the yellow
// "Sign" in stream 1 (judged in the colours of the title's IFO).
TEST(MainJob, EachStyleOfAnAssFileKeepsItsColours) {
    ARV_REQUIRE_TOOL("lsdvd");
    {
        TReelforgeSettings s("/nowhere");
        s.Auth_Integrate_Menu = false;
        s.SaveToRegistry();
    }
    test::TempDir dir;
    const fs::path clip = dir / "signs.mp4";
    auto made = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "color=black:s=720x576:r=25:d=4", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path ass = dir / "signs.ass";
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                    "0,0,0,0,100,100,0,0,1,2,0,2,20,20,30,1\n"
                    "Style: Sign,DejaVu Sans,40,&H0000FFFF,&H000000FF,&H00000000,&H80000000,"
                    "-1,0,0,0,100,100,0,0,1,2,0,8,20,20,30,1\n\n"
                    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n"
                    "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,White words below\n"
                    "Dialogue: 0,0:00:02.00,0:00:03.00,Sign,,0,0,0,,Yellow words above\n");
    auto r = test::Run(
        {ARV_CONVERT_PROGRAM, "--out", (dir / "out").string(), clip.string(), ass.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path folder = dir / "out" / "signs";
    auto l = test::Run({"lsdvd", "-s", folder.string()});
    EXPECT_NE(l.output.find("Subpictures: 02"), std::string::npos) << l.output;

    const std::string white = test::SubtitlePicture(folder, 1.0, 0, dir / "white.rgb");
    ASSERT_EQ(white.size(), 720u * 576u * 3u);
    EXPECT_GT(test::PixelsNear(white, 400, 576, 255, 255, 255), 300);
    EXPECT_EQ(test::PixelsNear(white, 0, 576, 255, 255, 0), 0);
    const std::string yellow = test::SubtitlePicture(folder, 2.5, 1, dir / "yellow.rgb");
    ASSERT_EQ(yellow.size(), 720u * 576u * 3u);
    EXPECT_GT(test::PixelsNear(yellow, 0, 150, 255, 255, 0), 300);
    EXPECT_EQ(test::PixelsNear(yellow, 0, 576, 255, 255, 255), 0);
}

// Audio tracks without a language of their own (MP4 "und", Matroska none) are
// labelled in the user's default language, as the program's project labels
// them; a track that names its language keeps it.
TEST(MainJob, AudioWithoutALanguageTakesTheUsersDefault) {
    ARV_REQUIRE_TOOL("lsdvd");
    {
        TReelforgeSettings s("/nowhere");
        s.Auth_Integrate_Menu = false;
        s.Aud_default_language = "de";
        s.SaveToRegistry();
    }
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> audio;  // ffmpeg's arguments for the tracks
        std::vector<std::string> languages;
    };
    const Case cases[] = {
        {"und.mp4", {"-map", "1:a", "-c:a", "aac"}, {"de"}},
        {"none.mkv",
         {"-map", "1:a", "-map", "1:a", "-c:a", "ac3", "-metadata:s:a:1", "language=fre"},
         {"de", "fr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path clip = dir / c.name;
        std::vector<std::string> args = {
            "ffmpeg",  "-v",       "error", "-y",
            "-f",      "lavfi",    "-i",    "testsrc2=s=320x240:r=25:d=2",
            "-f",      "lavfi",    "-i",    "sine=f=440:sample_rate=48000:d=2",
            "-map",    "0:v",      "-c:v",  "libx264",
            "-preset", "ultrafast"};
        args.insert(args.end(), c.audio.begin(), c.audio.end());
        args.push_back(clip.string());
        auto made = test::Run(args);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        auto probe = test::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream_tags=language", "-of", "csv=p=0", clip.string()});
        EXPECT_EQ(probe.output.find("de"), std::string::npos) << probe.output;

        auto r = test::Run({ARV_CONVERT_PROGRAM, "--out", (dir / "out").string(), clip.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        auto l = test::Run({"lsdvd", "-a", (dir / "out" / clip.stem()).string()});
        std::vector<std::string> got;
        static const std::regex line(R"(Audio: \d+, Language: (\S+) )");
        for (std::sregex_iterator it(l.output.begin(), l.output.end(), line), end; it != end; ++it)
            got.push_back((*it)[1]);
        EXPECT_EQ(got, c.languages) << l.output;
    }
}

// The stream fields ffprobe gives for the first stream of a kind in the title's
// first VOB, "codec,rate,channels".
std::string ProbeStream(const fs::path& folder, const char* kind, const char* entries) {
    auto r = test::Run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", entries,
                        "-of", "csv=p=0", (folder / "VIDEO_TS" / "VTS_01_1.VOB").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t end = r.output.find_first_of("\r\n");
    return end == std::string::npos ? r.output : r.output.substr(0, end);
}

// The loudest sample of the title's first audio track in dBFS, as ffmpeg's
// volumedetect hears it; -100 when it cannot.
double LoudestAudio(const fs::path& folder) {
    auto r =
        test::Run({"ffmpeg", "-hide_banner", "-i", (folder / "VIDEO_TS" / "VTS_01_1.VOB").string(),
                   "-map", "0:a:0", "-af", "volumedetect", "-f", "null", "-"});
    static const std::regex max(R"(max_volume: (-?[\d.]+) dB)");
    std::smatch m;
    return std::regex_search(r.output, m, max) ? std::stod(m[1]) : -100;
}

// The audio format chosen in the options is the one on the disc: ffprobe names
// the codec of the title's audio, lsdvd the format its IFO gives. Automatic
// stays as it was (AAC re-encoded to AC3, AC3 copied); MPEG audio holds at most
// two channels, LPCM up to six.
TEST(MainJob, AudioFormatSettingIsTheDiscsAudio) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const auto make = [&](const std::string& name, const std::vector<std::string>& audio) {
        const fs::path clip = dir / name;
        std::vector<std::string> args = {
            "ffmpeg", "-v",      "error",   "-y",
            "-f",     "lavfi",   "-i",      "testsrc2=s=320x240:r=25:d=2",
            "-f",     "lavfi",   "-i",      "sine=f=440:sample_rate=48000:d=2",
            "-map",   "0:v",     "-map",    "1:a",
            "-c:v",   "libx264", "-preset", "ultrafast"};
        args.insert(args.end(), audio.begin(), audio.end());
        args.push_back(clip.string());
        auto made = test::Run(args);
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return clip;
    };
    const fs::path stereo_aac = make("stereo.mp4", {"-c:a", "aac", "-ac", "2"});
    const fs::path surround_ac3 = make("surround.mkv", {"-c:a", "ac3", "-ac", "6"});
    struct Case {
        e_audio_format format;
        const fs::path* clip;
        const char* probed;      // ffprobe: codec,sample rate,channels
        const char* ifo_format;  // lsdvd
        const char* ifo_channels;
    };
    const Case cases[] = {
        {af_automatic, &stereo_aac, "ac3,48000,2", "ac3", "2"},
        {af_automatic, &surround_ac3, "ac3,48000,6", "ac3", "6"},
        {af_ac3, &stereo_aac, "ac3,48000,2", "ac3", "2"},
        {af_mpeg1, &stereo_aac, "mp2,48000,2", "mpeg1", "2"},
        {af_mpeg1, &surround_ac3, "mp2,48000,2", "mpeg1", "2"},
        {af_pcm, &stereo_aac, "pcm_dvd,48000,2", "lpcm", "2"},
        {af_pcm, &surround_ac3, "pcm_dvd,48000,6", "lpcm", "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.probed) + " from " + c.clip->filename().string());
        {
            TReelforgeSettings s("/nowhere");
            s.Auth_Integrate_Menu = false;
            s.Aud_format = c.format;
            s.SaveToRegistry();
        }
        auto r =
            test::Run({ARV_CONVERT_PROGRAM, "--out", (dir / "out").string(), c.clip->string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const fs::path folder = dir / "out" / c.clip->stem();
        EXPECT_EQ(ProbeStream(folder, "a:0", "stream=codec_name,sample_rate,channels"), c.probed);
        auto l = test::Run({"lsdvd", "-a", folder.string()});
        static const std::regex line(
            R"(Audio: 1, .*Format: (\w+) ?, Frequency: 48000, .*Channels: (\d))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(l.output, m, line)) << l.output;
        EXPECT_EQ(m[1], c.ifo_format);
        EXPECT_EQ(m[2], c.ifo_channels);
        // The tone is there (made at -18 dBFS; a fold-down to stereo lowers it).
        EXPECT_GT(LoudestAudio(folder), -40.0);
    }
    TReelforgeSettings("/nowhere").SaveToRegistry();
}

// DVD-Video asks a 525-line (NTSC) disc for AC-3 or LPCM audio in each title:
// a choice that leaves an NTSC title MPEG audio only is said in the log (the
// disc is still made as asked); PAL discs and the other formats say nothing.
TEST(MainJob, MpegAudioOnlyOnAnNtscDiscIsSaid) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const fs::path clip = MakeClip(dir.path(), "tone", 2);
    const struct {
        e_audio_format format;
        const char* standard;
        const char* ifo_format;  // lsdvd
        bool said;
    } cases[] = {
        {af_mpeg1, "--ntsc", "mpeg1", true},    {af_mpeg1, "--pal", "mpeg1", false},
        {af_automatic, "--ntsc", "ac3", false}, {af_ac3, "--ntsc", "ac3", false},
        {af_pcm, "--ntsc", "lpcm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ifo_format) + " " + c.standard);
        {
            TReelforgeSettings s("/nowhere");
            s.Auth_Integrate_Menu = false;
            s.Aud_format = c.format;
            s.SaveToRegistry();
        }
        auto r = test::Run(
            {ARV_CONVERT_PROGRAM, c.standard, "--out", (dir / "out").string(), clip.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        auto l = test::Run({"lsdvd", "-a", (dir / "out" / clip.stem()).string()});
        EXPECT_NE(l.output.find(std::string("Format: ") + c.ifo_format), std::string::npos)
            << l.output;
        const bool said =
            r.output.find("[warning] NTSC title #1 has MPEG audio only") != std::string::npos;
        EXPECT_EQ(said, c.said) << r.output;
        EXPECT_EQ(r.output.find("AC-3 or LPCM") != std::string::npos, c.said) << r.output;
    }
    TReelforgeSettings("/nowhere").SaveToRegistry();
}

// The mean of a signalstats value over every picture of the title.
double MeanPictureStat(const fs::path& folder, const std::string& key) {
    auto r = test::Run({"ffprobe", "-v", "error", "-f", "lavfi", "-i",
                        "movie=" + (folder / "VIDEO_TS" / "VTS_01_1.VOB").string() + ",signalstats",
                        "-show_entries", "frame_tags=lavfi.signalstats." + key, "-of", "csv=p=0"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<double> values = test::NumbersByLine(r.output);
    return values.empty() ? -1
                          : std::accumulate(values.begin(), values.end(), 0.0) /
                                static_cast<double>(values.size());
}

// The title's picture at one second, as a PNG a person can look at.
void KeepPicture(const fs::path& folder, const fs::path& png) {
    auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-ss", "1", "-i",
                        (folder / "VIDEO_TS" / "VTS_01_1.VOB").string(), "-frames:v", "1",
                        png.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

bool FfmpegHas(const std::vector<std::string>& list, const std::string& name) {
    auto r = test::Run({"ffmpeg", "-hide_banner", list[0]});
    return r.output.find(" " + name + " ") != std::string::npos;
}

// The seven 75 % bars of the picture's lower half (see the test below) as RGB,
// on a 720x576 picture of the title as ffmpeg decodes it.
using TBars = std::array<std::array<int, 3>, 7>;
TBars BarColours(const std::string& rgb) {
    TBars bars{};
    for (size_t i = 0; i < bars.size(); ++i) {
        const size_t x = (2 * i + 1) * 720 / 14, y = 384;
        for (size_t c = 0; c < 3; ++c)
            bars[i][c] = static_cast<uint8_t>(rgb[(y * 720 + x) * 3 + c]);
    }
    return bars;
}

// The largest difference of one colour component between two sets of bars.
int LargestBarDifference(const TBars& a, const TBars& b) {
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
            most = std::max(most, std::abs(a[i][c] - b[i][c]));
    return most;
}

std::string BarsText(const TBars& bars) {
    std::string text;
    for (const auto& bar : bars) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x ", bar[0], bar[1], bar[2]);
        text += hex;
    }
    return text;
}

// One picture (a test picture above 75 % colour bars) made as sources of every
// colour marking people's files carry: SD BT.601, HD BT.709, full-range
// BT.709 (as phones and cameras write it), HD and SD without any marks (HD
// pictures are BT.709 to players, SD ones BT.601), BT.2020 with an SD
// transfer (bt2020-10, bt709), YCgCo, HDR10 (PQ with its metadata) and HLG.
// Each comes to the disc in SD video's colours, as the same picture made in HD
// does: the bars of an SD-transfer source as the BT.709 clip's, HDR ones near
// them, and the whole picture as colourful and bright as the SD clip's (mean
// saturation and brightness), not grey as when HDR code values were taken for
// SD ones, nor washed out as when the wide gamut was taken for BT.709's.
TEST(MainJob, SourcesOfEveryColourMarkingKeepTheirColours) {
    ARV_REQUIRE_TOOL("ffprobe");
    if (!FfmpegHas({"-filters"}, "zscale") || !FfmpegHas({"-encoders"}, "libx265"))
        GTEST_SKIP() << "ffmpeg has no zscale or libx265";
    {
        TReelforgeSettings s("/nowhere");
        s.Auth_Integrate_Menu = false;
        s.SaveToRegistry();
    }
    test::TempDir dir;
    const fs::path kept = test::OutputDir("main_job");
    // The same picture made as each source; the SD one is what the disc should show.
    static const char* const kPicture =
        "testsrc2=s=320x120:r=25:d=2[a];smptebars=s=320x120:r=25:d=2[b];[a][b]vstack[out0]";
    const auto make = [&](const std::string& name, const std::vector<std::string>& video) {
        const fs::path clip = dir / name;
        std::vector<std::string> args = {"ffmpeg", "-v", "error",  "-y", "-f",
                                         "lavfi",  "-i", kPicture, "-vf"};
        args.insert(args.end(), video.begin(), video.end());
        args.push_back(clip.string());
        auto made = test::Run(args);
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return clip;
    };
    const std::string from_sd = "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:";
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast"};
    const auto marked = [](std::vector<std::string> args, const char* primaries,
                           const char* transfer, const char* matrix) {
        args.insert(args.end(),
                    {"-color_primaries", primaries, "-color_trc", transfer, "-colorspace", matrix});
        return args;
    };
    const auto with = [](std::string filter, std::vector<std::string> rest) {
        rest.insert(rest.begin(), std::move(filter));
        return rest;
    };
    const fs::path sd = make("sd.mkv", with(from_sd + "t=bt709:m=470bg:p=709,format=yuv420p",
                                            marked(x264, "smpte170m", "smpte170m", "smpte170m")));
    const fs::path hd = make("hd.mkv", with(from_sd + "t=bt709:m=709:p=709,format=yuv420p",
                                            marked(x264, "bt709", "bt709", "bt709")));
    // Without marks: x264 writes none when the pictures carry none.
    const std::string unmarked =
        ",setparams=range=unknown:color_primaries=unknown:color_trc=unknown:colorspace=unknown";
    const fs::path full =
        make("hd-full-range.mkv", with(from_sd + "t=bt709:m=709:p=709:r=full,format=yuvj420p",
                                       marked(x264, "bt709", "bt709", "bt709")));
    const fs::path hd_unmarked = make(
        "hd-unmarked.mkv",
        with("scale=1280:720," + from_sd + "t=bt709:m=709:p=709,format=yuv420p" + unmarked, x264));
    const fs::path sd_unmarked = make(
        "sd-unmarked.mkv", with(from_sd + "t=bt709:m=470bg:p=709,format=yuv420p" + unmarked, x264));
    const std::string x265 = "log-level=error:colorprim=bt2020:colormatrix=bt2020nc:";
    const auto wide = [&](const std::string& name, const char* zscale_transfer,
                          const std::string& x265_params) {
        return make(name,
                    {from_sd + "t=" + zscale_transfer + ":m=2020_ncl:p=2020,format=yuv420p10le",
                     "-c:v", "libx265", "-x265-params", x265 + x265_params});
    };
    struct Case {
        fs::path clip;
        bool hdr;  // its bars only near the BT.709 clip's: a tone curve works on them
    };
    const Case cases[] = {
        {hd, false},
        {full, false},
        {hd_unmarked, false},
        {sd_unmarked, false},
        {wide("bt2020-10.mkv", "bt2020-10", "transfer=bt2020-10"), false},
        {wide("bt2020-bt709.mkv", "bt709", "transfer=bt709"), false},
        {make("ycgco.mkv", with(from_sd + "t=bt709:m=ycgco:p=709,format=yuv420p",
                                marked(x264, "bt709", "bt709", "ycgco"))),
         false},
        {wide("hdr10.mkv", "smpte2084",
              "transfer=smpte2084:hdr10=1:max-cll=1000,400:master-display="
              "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"),
         true},
        {wide("hlg.mkv", "arib-std-b67", "transfer=arib-std-b67"), true},
    };

    // The disc's picture at one second, kept for a person to look at.
    const auto convert = [&](const fs::path& clip, std::string& rgb) {
        auto r = test::Run({ARV_CONVERT_PROGRAM, "--out", (dir / "out").string(), clip.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const fs::path folder = dir / "out" / clip.stem();
        const fs::path png = kept / ("colours-" + clip.stem().string() + ".png");
        KeepPicture(folder, png);
        rgb = Rgb(png, dir / "picture.rgb");
        return folder;
    };
    std::string rgb;
    const fs::path sd_disc = convert(sd, rgb);
    const double sd_saturation = MeanPictureStat(sd_disc, "SATAVG");
    const double sd_brightness = MeanPictureStat(sd_disc, "YAVG");
    ASSERT_GT(sd_saturation, 20);
    TBars hd_bars{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        const fs::path disc = convert(c.clip, rgb);
        ASSERT_EQ(rgb.size(), size_t{720} * 576 * 3);
        const TBars bars = BarColours(rgb);
        if (&c == &cases[0])  // the BT.709 clip: the bars the others are judged by
            hd_bars = bars;
        // A component near 0 (the blue of green) shows a 10-bit source's rounding
        // through the steep start of the display gamma: up to a dozen steps.
        EXPECT_LE(LargestBarDifference(bars, hd_bars), c.hdr ? 20 : 16)
            << BarsText(bars) << "against the BT.709 clip's " << BarsText(hd_bars);
        const double saturation = MeanPictureStat(disc, "SATAVG");
        EXPECT_GT(saturation, sd_saturation * (c.hdr ? 0.8 : 0.85)) << sd_saturation;
        EXPECT_LT(saturation, sd_saturation * 1.1) << sd_saturation;
        EXPECT_NEAR(MeanPictureStat(disc, "YAVG"), sd_brightness, sd_brightness * 0.2);
    }
}

}  // namespace
}  // namespace arv
