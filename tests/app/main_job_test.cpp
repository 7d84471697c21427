// The main job's converter with the user's settings: a default run makes the
// disc the default settings describe (menu title over the shipped background,
// looping playback), and chapter settings from the registry place chapters.
// Judged by ffmpeg (menu picture), libdvdnav (playback) and lsdvd (chapters).
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace arv
