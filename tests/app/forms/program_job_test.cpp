// The program as the main job: launched with a clip (and an SRT beside it)
// and "-auto=true", it converts by itself and closes; the folder is judged by
// lsdvd, libdvdread and ffprobe. The same run inside this process keeps a
// picture of the window while it converts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "app/forms/main_window.h"
#include "app/jobs/conversion_job.h"
#include "app/settings/reelforge_settings.h"
#include "tests/app/forms/fresh_user.h"
#include "tests/app/forms/program_fixtures.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

using test_program::ClipWithSubtitles;

void ExpectPlayableFolder(const fs::path& dvd) {
    ASSERT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << dvd;
    EXPECT_TRUE(fs::is_directory(dvd / "AUDIO_TS"));
    test_program::ExpectOneTitleWithSubtitles(dvd);
    // ffprobe sees the streams of the VOB.
    const auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                  "-of", "csv=p=0", (dvd / "VIDEO_TS" / "VTS_01_1.VOB").string()});
    EXPECT_NE(probe.output.find("mpeg2video"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("ac3"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("dvd_subtitle"), std::string::npos) << probe.output;
}

TEST(ProgramJob, ConvertsTheCommandLinesClipByItselfAndCloses) {
    test::TempDir dir;
    const fs::path clip = ClipWithSubtitles(dir / "videos", 6);
    const fs::path work = dir / "work";
    test::SpawnedProcess program({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                  "-overwrite=true", "-close", "-out=" + work.string()});
    const std::optional<int> code = program.Wait(std::chrono::minutes(5));
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    ExpectPlayableFolder(work / "Holiday");
}

// A fresh user under a locale that names no language: the disc's untagged
// audio track and subtitle are labelled English, as lsdvd reads them.
TEST(ProgramJob, AFreshUserUnderTheCLocaleGetsEnglishStreams) {
    test::ForgetTheProgramsKey();
    test::TempDir dir;
    const fs::path clip = ClipWithSubtitles(dir / "videos", 6);
    const fs::path work = dir / "work";
    std::optional<int> code;
    {
        const test::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
            lang("LANG", "C.UTF-8");
        test::SpawnedProcess program({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                      "-overwrite=true", "-close", "-out=" + work.string()});
        code = program.Wait(std::chrono::minutes(5));
    }
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    const fs::path dvd = work / "Holiday";
    ASSERT_TRUE(fs::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO"));
    const auto listing = test::Run({"lsdvd", "-a", "-s", dvd.string()});
    ASSERT_EQ(listing.exit_code, 0) << listing.output;
    size_t audio = 0, subtitles = 0;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Audio:") != std::string::npos &&
            line.find("Language:") != std::string::npos) {
            ++audio;
            EXPECT_NE(line.find("Language: en"), std::string::npos) << line;
        }
        if (line.find("Subtitle:") != std::string::npos) {
            ++subtitles;
            EXPECT_NE(line.find("Language: en"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(audio, 1u) << listing.output;
    EXPECT_EQ(subtitles, 1u) << listing.output;
}

// Four main jobs at once, each into its own folder: each reads its own
// run's end and folder, names its image after its own disc and says where
// that is; the images are the discs lsdvd reads.
TEST(ProgramJob, FourMainJobsAtOnceEachTellTheirOwnFolder) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    // The script as shipped, with a build step that has nothing left to do:
    // the programs are this build's.
    const fs::path scripts = dir / "tree" / "scripts";
    fs::create_directories(scripts);
    fs::copy_file(ARV_MAIN_JOB_SCRIPT, scripts / "main-job.sh");
    test::WriteFile(scripts / "build.sh", "exit 0\n");
    const fs::path build = fs::path(ARV_PROGRAM).parent_path().parent_path().parent_path();
    // Without the burn, each job ends with its folder and the folder's image.
    test::ForgetTheProgramsKey();
    TReelforgeSettings settings("/nowhere");
    settings.LoadDefaults();
    settings.Burn_On_Dvd = false;
    settings.SaveToRegistry();
    const fs::path clip = ClipWithSubtitles(dir / "videos", 4);
    constexpr int kJobs = 4;
    std::vector<std::unique_ptr<test::SpawnedProcess>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        const fs::path out = dir / ("out" + std::to_string(i));
        jobs.push_back(std::make_unique<test::SpawnedProcess>(std::vector<std::string>{
            "bash", "-c", "ARV_BUILD_DIR=\"$0\" exec bash \"$1\" --out \"$2\" \"$3\" >\"$4\" 2>&1",
            build.string(), (scripts / "main-job.sh").string(), out.string(), clip.string(),
            (dir / ("job" + std::to_string(i) + ".txt")).string()}));
    }
    for (int i = 0; i < kJobs; ++i) {
        SCOPED_TRACE("job " + std::to_string(i));
        const fs::path out = dir / ("out" + std::to_string(i));
        EXPECT_EQ(jobs[i]->Wait(std::chrono::minutes(8)), 0);
        const std::string said = test::ReadFile(dir / ("job" + std::to_string(i) + ".txt"));
        EXPECT_NE(said.find("Job: ok\n"), std::string::npos) << said;
        EXPECT_NE(said.find("DVD folder: " + (out / "Holiday").string() + "\n"), std::string::npos)
            << said;
        EXPECT_NE(said.find("DVD image (not burnt): " + (out / "Holiday.iso").string() + "\n"),
                  std::string::npos)
            << said;
        const auto listing = test::Run({"lsdvd", (out / "Holiday.iso").string()});
        EXPECT_NE(listing.output.find("Title: 01"), std::string::npos) << listing.output;
    }
}

TEST(ProgramJob, TheWindowWhileItConverts) {
    test::LoadFFmpegForTest();
    test::TempDir dir;
    const fs::path clip = ClipWithSubtitles(dir / "videos", 20);
    const fs::path work = dir / "work";
    TFrm_ReelforgeMain window(
        {clip.string(), "-auto=true", "-overwrite=true", "-out=" + work.string()}, 0);
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Job().Converting(); }, 60000));
    auto* convert = window.findChild<QPushButton*>("BtConvert");
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert->text(), "Cancel");
    // The end of the job asks nothing but tells it is done; a short run may
    // end while the window is still being looked at, so the answer waits first.
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 300000);
    QTest::qWait(1500);  // some progress to show
    const fs::path picture =
        test::SaveGrab(window, "app_program_job_tests", "main_window_converting");
    EXPECT_TRUE(fs::exists(picture));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
    EXPECT_FALSE(window.Job().Converting());
    EXPECT_EQ(convert->text(), "Convert");
    ExpectPlayableFolder(work / "Holiday");
}

}  // namespace
}  // namespace arv::app
