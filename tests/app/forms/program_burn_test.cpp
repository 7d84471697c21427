// The whole program as a user's job: launched with a clip (an SRT beside it)
// and "-auto=true", it converts, burns the folder to a DVD-R in a virtual
// writer through the real engine library and closes. The medium is judged by
// libdvdread, lsdvd, libdvdnav and udfinfo; what other programs see of the
// job by arv-ctl in a process of its own and by the registry values. Other
// programs also pause and resume a conversion in the window.
#include <gtest/gtest.h>
#include <QAction>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>

#include "app/forms/main_window.h"
#include "app/jobs/burn_job.h"
#include "app/settings/reelforge_settings.h"
#include "platform/user_folders.h"
#include "tests/app/forms/burn_fixtures.h"
#include "tests/app/forms/program_fixtures.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

using test_burn::CompletionStatus;
using test_burn::DriveState;
using test_burn::StatusTrail;
using test_burn::Vdrive;

// What a run of the program showed other programs.
struct ProgramRun {
    std::optional<int> exit_code;
    StatusTrail trail;
    std::vector<std::string> broadcasts;
};

// Runs the program on clip with the job's switches, following the completion
// status and the broadcasts until it ends.
ProgramRun RunProgram(const fs::path& clip, const fs::path& work) {
    ProgramRun run;
    test::SpawnedProcess listener({ARV_CTL_PROGRAM, "listen", "--timeout", "400"});
    EXPECT_EQ(listener.ReadLine(), "ready");
    run.trail.Look();
    test::SpawnedProcess program({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                  "-overwrite=true", "-close", "-out=" + work.string()});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(6);
    while (!run.exit_code && std::chrono::steady_clock::now() < give_up) {
        // Reading the broadcasts as they come is the loop's pause, so none
        // is lost to a full pipe.
        if (auto line = listener.ReadLine(std::chrono::milliseconds(5)))
            run.broadcasts.push_back(*line);
        run.trail.Look();
        run.exit_code = program.Wait(std::chrono::milliseconds(0));
    }
    run.trail.Look();
    while (auto line = listener.ReadLine(std::chrono::seconds(2))) {
        run.broadcasts.push_back(*line);
        if (line->find("burn-end") != std::string::npos)
            break;
    }
    return run;
}

// The broadcasts without their progress lines.
std::vector<std::string> Milestones(const std::vector<std::string>& broadcasts) {
    std::vector<std::string> kept;
    for (const std::string& line : broadcasts)
        if (line.find("-progress") == std::string::npos)
            kept.push_back(line);
    return kept;
}

int64_t Capacity() {
    std::smatch m;
    const std::string state = DriveState();
    if (!std::regex_search(state, m, std::regex(R"(capacity: (\d+) sectors)")))
        return 0;
    return std::stoll(m[1]);
}

class ProgramBurn : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(std::getenv("ARV_VIRTUAL_DRIVES"));
        Vdrive({"create", "writer"});
        Vdrive({"insert", "writer", "DVD-R"});
        // Closing the track takes a while, so "burning" can be seen.
        Vdrive({"timing", "writer", "0", "0", "400", "200"});
        // The folder stays after the burn, to be measured and judged.
        TReelforgeSettings settings("/nowhere");
        settings.Burn_delete_files = false;
        settings.SaveToRegistry();
    }

    test::TempDir dir_{"arv-program-burn"};
};

TEST_F(ProgramBurn, ConvertsAndBurnsThenEndsAsFailedWhenTheMediumIsTooSmall) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("udfinfo");
    const fs::path clip = test_program::ClipWithSubtitles(dir_ / "videos", 6);
    const fs::path work = dir_ / "work";
    const fs::path folder = work / "Holiday";
    test_burn::SetCompletionStatus("left by an earlier run");

    const ProgramRun burnt = RunProgram(clip, work);
    ASSERT_TRUE(burnt.exit_code.has_value()) << "the program did not end";
    EXPECT_EQ(*burnt.exit_code, 0);
    EXPECT_EQ(burnt.trail.values,
              (std::vector<std::string>{"left by an earlier run", "idle", "converting", "waiting",
                                        "burning", "ok"}));
    EXPECT_EQ(Milestones(burnt.broadcasts),
              (std::vector<std::string>{"0 convert-start 0", "0 convert-end 1", "0 burn-start 0",
                                        "0 burn-end 1"}));
    EXPECT_TRUE(std::any_of(burnt.broadcasts.begin(), burnt.broadcasts.end(),
                            [](auto& line) { return line == "0 burn-progress 65535"; }));
    EXPECT_EQ(test_burn::ProgramValue(kDvdFolderValue), folder.string() + "/");

    // The medium, as a player would see it.
    const fs::path image = dir_ / "medium.iso";
    Vdrive({"extract", "writer", image.string()});
    test_program::ExpectOneTitleWithSubtitles(image);
    const auto udf = test::Run({"udfinfo", image.string()});
    EXPECT_EQ(udf.exit_code, 0) << udf.output;
    // The menu's title names the disc.
    EXPECT_NE(udf.output.find("label=My DVD"), std::string::npos) << udf.output;
    const test::Walk walk = test::PlayWithDvdnav(image);
    EXPECT_FALSE(walk.parts.empty());

    // The same job again, with the folder grown to a little less than the
    // medium: the burn dialog lets it through, the image can't fit.
    ASSERT_TRUE(fs::exists(folder / "VIDEO_TS" / "VIDEO_TS.IFO"));
    Vdrive({"eject", "writer"});
    Vdrive({"insert", "writer", "DVD-R"});
    const int64_t capacity = Capacity();
    ASSERT_GT(capacity, 0) << DriveState();
    const int64_t padding = (capacity - 64 - FolderSectors(folder)) * 2048;
    // Holes take no room on the test machine's disk.
    const int fd = ::open((folder / "padding.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, padding), 0);
    ::close(fd);

    const ProgramRun refused = RunProgram(clip, work);
    ASSERT_TRUE(refused.exit_code.has_value()) << "the program did not end";
    EXPECT_EQ(*refused.exit_code, 1);  // the job failed, and so does the program
    ASSERT_GE(refused.trail.values.size(), 3u);
    EXPECT_EQ(refused.trail.values[0], "ok");
    EXPECT_EQ(refused.trail.values[1], "idle");
    EXPECT_EQ(refused.trail.values[2], "converting");
    EXPECT_EQ(refused.trail.values.back(), "failed");
    EXPECT_EQ(Milestones(refused.broadcasts),
              (std::vector<std::string>{"0 convert-start 0", "0 convert-end 1", "0 burn-start 0",
                                        "0 burn-end 0"}));
    EXPECT_NE(DriveState().find("recorded: 0 sectors"), std::string::npos) << DriveState();
}

// An unattended run whose writer holds no medium: nobody answers the burn
// dialog, which takes the answer Escape gives, and the job asked to burn
// burnt nothing. It ends as failed, with a failed exit; the converted folder
// stays where "Dvd_Folder" says.
TEST_F(ProgramBurn, AnUnattendedRunWhoseWriterHoldsNoMediumEndsAsFailed) {
    const test::ScopedEnv answers{"ARV_AUTO_ANSWER_SECONDS", "3"};
    Vdrive({"eject", "writer"});
    const fs::path clip = test_program::ClipWithSubtitles(dir_ / "videos", 2);
    const fs::path work = dir_ / "work";
    const ProgramRun run = RunProgram(clip, work);
    ASSERT_TRUE(run.exit_code.has_value()) << "the program did not end";
    EXPECT_EQ(*run.exit_code, 1);
    EXPECT_EQ(run.trail.values.back(), "failed");
    EXPECT_TRUE(std::find(run.trail.values.begin(), run.trail.values.end(), "ok") ==
                run.trail.values.end())
        << testing::PrintToString(run.trail.values);
    EXPECT_EQ(Milestones(run.broadcasts),
              (std::vector<std::string>{"0 convert-start 0", "0 convert-end 1"}));
    EXPECT_EQ(test_burn::ProgramValue(kDvdFolderValue), (work / "Holiday").string() + "/");
    test_program::ExpectOneTitleWithSubtitles(work / "Holiday");
    const std::string log = test::ReadFile(platform::AppDataFolder() / "Arv" / "vidmorphtodvd.log");
    EXPECT_NE(log.find("the folder is not burnt"), std::string::npos) << log;
}

// Asked to end by a signal while it burns, the program ends the burn as a
// close answered Yes does: a write is aborted ("failed"), a disc being closed
// is waited for ("ok" once it is closed); either way its log is saved and the
// DVD-R is never left with a closed track on an open disc.
TEST_F(ProgramBurn, ASignalToEndEndsTheBurnAsACloseDoes) {
    const fs::path clip = test_program::ClipWithSubtitles(dir_ / "videos", 6);
    const fs::path log = platform::AppDataFolder() / "Arv" / "vidmorphtodvd.log";
    fs::remove(log);
    test::SpawnedProcess program({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                  "-overwrite=true", "-close", "-out=" + (dir_ / "work").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(6);
    while (CompletionStatus() != "burning" && std::chrono::steady_clock::now() < deadline &&
           !program.Wait(std::chrono::milliseconds(20)).has_value()) {
    }
    ASSERT_EQ(CompletionStatus(), "burning");
    program.Signal(SIGTERM);
    const std::optional<int> code = program.Wait(std::chrono::minutes(2));
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    const std::string status = CompletionStatus();
    const std::string state = DriveState();
    if (status == "ok") {
        EXPECT_EQ(*code, 0);
        EXPECT_NE(state.find("closed: disc"), std::string::npos) << state;
    } else {
        EXPECT_EQ(status, "failed");
        EXPECT_EQ(*code, 1);
        EXPECT_EQ(state.find("closed: track"), std::string::npos) << state;
    }
    const std::string text = test::ReadFile(log);
    EXPECT_NE(text.find("The program is asked to end (Terminated)"), std::string::npos) << text;
}

// Other programs pause and resume a running conversion; the window's pause
// action shows it.
TEST(ProgramRemote, PauseAndResumeReachTheConversion) {
    test::LoadFFmpegForTest();
    test::TempDir dir;
    const fs::path clip = test_program::ClipWithSubtitles(dir / "videos", 30);
    TFrm_ReelforgeMain window(
        {clip.string(), "-auto=true", "-overwrite=true", "-out=" + (dir / "work").string()}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Job().Converting(); }, 60000));
    QAction* pause = window.findChild<QAction*>("ActPause");
    ASSERT_NE(pause, nullptr);
    const auto send = test_burn::SendCommand;
    send("pause");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Job().Paused(); }, 5000));
    EXPECT_TRUE(pause->isChecked());
    EXPECT_TRUE(window.Job().Converting());
    send("resume");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Job().Paused(); }, 5000));
    EXPECT_FALSE(pause->isChecked());
    // Without a writer the job ends after the conversion, once.
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 300000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
    EXPECT_EQ(done.title(), "VidmorphToDVD");
    EXPECT_EQ(CompletionStatus(), "ok");
    test::ModalAnswer second([](QWidget* box) { box->close(); }, 1000);
    QTest::qWait(1500);
    EXPECT_FALSE(second.answered());
}

}  // namespace
}  // namespace arv::app
