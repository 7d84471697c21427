// The program as the main job: launched with a clip (and an SRT beside it)
// and "-auto=true", it converts by itself and closes; the folder is judged by
// lsdvd, libdvdread and ffprobe. The same run inside this process keeps a
// picture of the window while it converts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/conversion_job.h"
#include "app/forms/main_window.h"
#include "tests/app/forms/program_fixtures.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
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
    QTest::qWait(1500);  // some progress to show
    const fs::path picture =
        test::SaveGrab(window, "app_program_job_tests", "main_window_converting");
    EXPECT_TRUE(fs::exists(picture));
    // The end of the job asks nothing but tells it is done.
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 300000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
    EXPECT_FALSE(window.Job().Converting());
    EXPECT_EQ(convert->text(), "Convert");
    ExpectPlayableFolder(work / "Holiday");
}

}  // namespace
}  // namespace arv::app
