// The program run as scripts run it ("-auto=true -close"), against what a
// careless user or an attacker sets up: a run that fails over an earlier
// disc, questions nobody answers, inputs that are no files, paths no file
// system takes, a runtime folder someone else made first. Every run ends in
// time, a failed one with exit code 1 and "Completion_Status" "failed", and
// what the work folder held before stays byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "app/settings/reelforge_settings.h"
#include "app/settings/window_layout.h"
#include "app/startup/remote_control.h"
#include "platform/registry.h"
#include "platform/user_folders.h"
#include "tests/app/forms/burn_fixtures.h"
#include "tests/app/forms/program_fixtures.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_burn::CompletionStatus;
using test_burn::ProgramValue;
using test_program::ClipWithSubtitles;

// Generous: the machine may be busy; a run that hangs fails the test.
constexpr std::chrono::seconds kRunLimit{420};

struct Outcome {
    std::optional<int> exit_code;  // none: it did not end in time
    std::string output;
    std::chrono::steady_clock::duration took{};
};

// Runs argv (the program, maybe behind a shell line) within the limit.
Outcome RunProgramLine(const std::vector<std::string>& argv) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<test::CommandResult> r = test::RunWithin(argv, kRunLimit);
    Outcome outcome;
    outcome.took = std::chrono::steady_clock::now() - started;
    if (r) {
        outcome.exit_code = r->exit_code;
        outcome.output = r->output;
    }
    return outcome;
}

// The same, started in folder (relative paths are taken from there).
Outcome RunIn(const fs::path& folder, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"bash", "-c", "cd \"$0\" && exec \"$@\"", folder.string()});
    return RunProgramLine(argv);
}

// The program's own log of its sessions.
std::string ProgramLog() {
    return test::ReadFile(platform::AppDataFolder() / "Arv" / "vidmorphtodvd.log");
}

// A FIFO nobody writes to: whoever opens it for reading waits for ever.
fs::path Fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

// A file system of 2 MB for the object's life; its folder is empty when none
// can be mounted here (only root may, and not in every container).
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& folder) {
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") == 0)
            folder_ = folder;
    }
    ~SmallDisk() {
        if (!folder_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const fs::path& Folder() const { return folder_; }

  private:
    fs::path folder_;
};

class ProgramHostile : public ::testing::Test {
  protected:
    // Boxes nobody answers take their answer after a second.
    test::ScopedEnv answers_{"ARV_AUTO_ANSWER_SECONDS", "1"};
    test::TempDir dir_;
    fs::path work_ = dir_ / "work";
};

// Asked to end by a signal in the middle of its conversion, the program ends
// the job as a close answered Yes does: the conversion is cancelled, "failed"
// is published, the session's log is saved, and the hidden work folder and
// its lock go.
TEST_F(ProgramHostile, ASignalToEndCancelsTheConversionAndLeavesNothingBehind) {
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 40);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(platform::AppDataFolder() / "Arv" / "vidmorphtodvd.log");
        test::SpawnedProcess program({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                      "-overwrite=true", "-close", "-out=" + work_.string()});
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while ((CompletionStatus() != "converting" || test_program::HiddenNames(work_).empty()) &&
               std::chrono::steady_clock::now() < deadline && !program.Wait(50ms).has_value()) {
        }
        ASSERT_EQ(CompletionStatus(), "converting");
        // Held while the signal is sent, so a fast conversion cannot end in
        // between, however busy the machine is; the signal is taken on resume.
        program.Signal(SIGSTOP);
        program.Signal(signal);
        program.Signal(SIGCONT);
        EXPECT_EQ(program.Wait(120s), 1);
        EXPECT_EQ(CompletionStatus(), "failed");
        EXPECT_TRUE(test_program::HiddenNames(work_).empty());
        EXPECT_FALSE(fs::exists(work_ / "Holiday"));
        const std::string log = ProgramLog();
        EXPECT_NE(log.find("The program is asked to end (" + std::string(strsignal(signal)) + ")"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("User cancellation requested"), std::string::npos) << log;
    }
}

TEST_F(ProgramHostile, AFailedRunWithOverwriteKeepsTheEarlierDisc) {
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 6);
    // The earlier disc, made with a working folder given relative to where
    // the program starts: other programs still read a full DVD folder path.
    const Outcome first = RunIn(
        dir_.path(), {ARV_PROGRAM, "-file=" + clip.string(), "-auto=true", "-close", "-out=work"});
    ASSERT_EQ(first.exit_code, 0) << first.output;
    // With its separator, as other programs add "VIDEO_TS" to it.
    EXPECT_EQ(ProgramValue(kDvdFolderValue), (work_ / "Holiday").string() + "/");
    EXPECT_TRUE(fs::is_directory(ProgramValue(kDvdFolderValue) + "VIDEO_TS"));
    test::WriteFile(work_ / "Holiday" / "VIDEO_TS" / "my notes.txt", "the user's own file");
    const auto before = test::FolderSnapshot(work_);

    // The rerun meets a full disk (every write beyond 1 MB fails).
    const Outcome rerun = RunProgramLine({"bash", "-c", "ulimit -f 1024 && exec \"$@\"", "bash",
                                          ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                          "-overwrite=true", "-close", "-out=" + work_.string()});
    EXPECT_EQ(rerun.exit_code, 1) << rerun.output;
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_TRUE(test::FolderSnapshot(work_) == before) << "the earlier disc changed";
    EXPECT_LT(rerun.took, kRunLimit);
}

// The program meets a conversion of the main job's converter at work on the
// same DVD folder: it says the folder is in use, and the disc is the other
// run's alone.
TEST_F(ProgramHostile, AFolderAnotherRunWorksOnIsInUse) {
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 20);
    test::SpawnedProcess other({ARV_CONVERT_PROGRAM, "--out", work_.string(), clip.string()});
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (!fs::exists(work_ / ".Holiday.arv-lock") &&
           std::chrono::steady_clock::now() < deadline && !other.Wait(20ms).has_value()) {
    }
    ASSERT_TRUE(fs::exists(work_ / ".Holiday.arv-lock")) << "the other run did not start";
    other.Signal(SIGSTOP);  // it holds the folder however fast it would be
    const Outcome run = RunProgramLine({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                        "-overwrite=true", "-close", "-out=" + work_.string()});
    other.Signal(SIGCONT);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_NE(ProgramLog().find("is in use by another conversion"), std::string::npos)
        << ProgramLog();
    EXPECT_EQ(other.Wait(kRunLimit), 0);
    // The converter's disc: 20 seconds, without the subtitles the program would add.
    const auto listing = test::Run({"lsdvd", (work_ / "Holiday").string()});
    EXPECT_NE(listing.output.find("Length: 00:00:20"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Subpictures: 00"), std::string::npos) << listing.output;
}

// A second instance sent into the folder the first one converts into is
// refused: it ends with a failed exit and its own job reads "failed", while
// what other programs read of the running job stays that job's: under the
// program's key, in arv-ctl's status and in the first instance's own values.
TEST_F(ProgramHostile, ARefusedSecondInstanceFailsAndLeavesTheRunningJobsStatus) {
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 40);
    const fs::path folder = work_ / "Holiday";
    const std::vector<std::string> args = {ARV_PROGRAM,  "-file=" + clip.string(),
                                           "-auto=true", "-overwrite=true",
                                           "-close",     "-out=" + work_.string()};
    test::SpawnedProcess first(args);
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while ((CompletionStatus() != "converting" || test_program::HiddenNames(work_).empty()) &&
           std::chrono::steady_clock::now() < deadline && !first.Wait(50ms).has_value()) {
    }
    ASSERT_EQ(CompletionStatus(), "converting");
    first.Signal(SIGSTOP);  // it holds the folder however fast it would be
    test::SpawnedProcess second(args);
    const std::optional<int> refused = second.Wait(kRunLimit);
    const std::string all = test::Run({ARV_CTL_PROGRAM, "status"}).output;
    const auto own =
        test::Run({ARV_CTL_PROGRAM, "status", "--process", std::to_string(second.pid())});
    first.Signal(SIGCONT);
    EXPECT_EQ(refused, 1);
    EXPECT_NE(ProgramLog().find("is in use by another conversion"), std::string::npos)
        << ProgramLog();
    EXPECT_EQ(own.exit_code, 0) << own.output;
    EXPECT_EQ(own.output, "Completion_Status=failed\nDvd_Folder=\n");
    EXPECT_EQ(all.substr(0, all.find("instance ")),
              "Completion_Status=converting\nDvd_Folder=" + folder.string() + "/\n")
        << all;
    EXPECT_NE(all.find("instance 0 (process " + std::to_string(first.pid()) + "): converting " +
                       folder.string() + "/\n"),
              std::string::npos)
        << all;

    EXPECT_EQ(first.Wait(kRunLimit), 0);
    EXPECT_EQ(CompletionStatus(), "ok");
    EXPECT_EQ(ProgramValue(kDvdFolderValue), folder.string() + "/");
    test_program::ExpectOneTitleWithSubtitles(folder);
}

TEST_F(ProgramHostile, QuestionsNobodyAnswersTakeTheirSafeAnswerAndTheRunFails) {
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 4);
    test::WriteFile(dir_ / "bad.Morphproj",
                    "<VidmorphToDVD><AppName>Other</AppName></VidmorphToDVD>");
    // An earlier disc that only -overwrite may replace.
    const fs::path earlier = dir_ / "earlier";
    fs::create_directories(earlier / "Holiday" / "VIDEO_TS");
    test::WriteFile(earlier / "Holiday" / "VIDEO_TS" / "VIDEO_TS.IFO", "an earlier disc");
    // A disk with 2 MB free, where no target size fits.
    const SmallDisk small(dir_ / "small");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void(TReelforgeSettings&)> settings;
        fs::path folder;     // the working folder, as it must stay
        const char* logged;  // what the log says of it
    } cases[] = {
        {"invalid project",
         {"-file=" + (dir_ / "bad.Morphproj").string()},
         nullptr,
         work_,
         "bad.Morphproj\" is not a valid project file"},
        {"missing file",
         {"-file=" + (dir_ / "gone.mkv").string()},
         nullptr,
         work_,
         "gone.mkv\" is unsupported or not A/V file"},
        {"nothing to convert", {}, nullptr, work_, "There is nothing to convert"},
        {"low free space",
         {"-file=" + clip.string()},
         nullptr,
         small.Folder(),
         "There is not enough free space left on your drive"},
        {"relative working folder",
         {"-file=" + clip.string()},
         [](TReelforgeSettings& s) { s.Gen_Workingfolder = "work"; },
         dir_ / "work",
         "The working folder \"work\" can't be used: it is not a full path"},
        // A NUL in the stored path would make it the folder the program starts in.
        {"damaged working folder",
         {"-file=" + clip.string()},
         [](TReelforgeSettings& s) { s.Gen_Workingfolder = std::string("\0/home/work", 11); },
         dir_.path(),
         "can't be used: the setting is damaged"},
        {"overwrite not confirmed",
         {"-file=" + clip.string()},
         nullptr,
         earlier,
         "Overwriting folder: The folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": no small disk can be mounted here\n";
            continue;
        }
        TReelforgeSettings settings("/nowhere");
        settings.LoadDefaults();
        if (c.settings)
            c.settings(settings);
        settings.SaveToRegistry();
        test_burn::SetCompletionStatus("left by an earlier run");
        test_burn::SetProgramValue(kDvdFolderValue, "/an/earlier/job/");
        const auto before = test::FolderSnapshot(c.folder);
        std::vector<std::string> argv = {ARV_PROGRAM, "-auto=true", "-close"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (!std::string_view(c.name).ends_with("working folder"))
            argv.push_back("-out=" + c.folder.string());
        const Outcome run = RunIn(dir_.path(), argv);
        EXPECT_EQ(run.exit_code, 1) << run.output << ProgramLog();
        EXPECT_EQ(CompletionStatus(), "failed");
        // The job made no folder: other programs read none, not the last job's.
        const std::string status = test::Run({ARV_CTL_PROGRAM, "status"}).output;
        EXPECT_TRUE(status.starts_with("Completion_Status=failed\nDvd_Folder=\n")) << status;
        EXPECT_TRUE(test::FolderSnapshot(c.folder) == before);
        EXPECT_LT(run.took, kRunLimit);
        EXPECT_NE(ProgramLog().find(c.logged), std::string::npos) << ProgramLog();
    }
    // The answers the program took are in its log.
    EXPECT_NE(ProgramLog().find("No answer within 1 s to "), std::string::npos) << ProgramLog();
}

TEST_F(ProgramHostile, ThingsThatAreNoFilesAreRefusedWithoutWaiting) {
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 4);
    const fs::path settings_values = fs::path(std::getenv("ARV_REGISTRY_ROOT")) / "user" /
                                     "Software" / "Arv" / "VidmorphToDVD" / "settings" / ".values";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> arrange;
        int exit_code;
        const char* logged = "";
    } cases[] = {
        {"input",
         {"-file=" + Fifo(dir_ / "input.mkv").string()},
         nullptr,
         1,
         "input.mkv\" is unsupported or not A/V file"},
        {"project file",
         {"-file=" + Fifo(dir_ / "p.Morphproj").string()},
         nullptr,
         1,
         "p.Morphproj\" is not a valid project file"},
        {"list file",
         {"-fl=" + Fifo(dir_ / "list.txt").string()},
         nullptr,
         1,
         "There is nothing to convert"},
        {"menu background",
         {"-file=" + clip.string()},
         [&] {
             TReelforgeSettings s("/nowhere");
             s.LoadDefaults();
             s.Menu_Default_Background = Fifo(dir_ / "background.jpg").string();
             s.SaveToRegistry();
         },
         0,  // the menu is drawn without it, as without any picture
         "background.jpg\" not used"},
        {"settings file",
         {"-file=" + clip.string()},
         [&] {
             TReelforgeSettings s("/nowhere");
             s.LoadDefaults();
             s.SaveToRegistry();
             fs::remove(settings_values);
             Fifo(settings_values);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange)
            c.arrange();
        fs::remove_all(work_);
        std::vector<std::string> argv = {ARV_PROGRAM, "-auto=true", "-overwrite=true", "-close",
                                         "-out=" + work_.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Outcome run = RunProgramLine(argv);
        ASSERT_TRUE(run.exit_code.has_value()) << "it waited on the FIFO";
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_EQ(CompletionStatus(), c.exit_code == 0 ? "ok" : "failed");
        EXPECT_NE(ProgramLog().find(c.logged), std::string::npos) << ProgramLog();
        if (c.exit_code == 0)
            test_program::ExpectOneTitleWithSubtitles(work_ / "Holiday");
        else
            EXPECT_TRUE(test::FolderSnapshot(work_).empty());
    }
}

// A run that ends as it starts ("There is nothing to convert") closes a
// window nobody saw: the layout the user left stays as it was, byte for byte.
TEST_F(ProgramHostile, ARunThatEndsAsItStartsKeepsTheStoredLayout) {
    TWindowRegistry reg;
    TMainPlacement placement;
    placement.left = 40;
    placement.top = 30;
    placement.width = 1200;
    placement.height = 800;
    placement.Write(reg);
    for (const char* panel : {"Dkp_Preview", "Dkp_Info", "Dkp_Log"}) {
        TPanelLayout layout;
        layout.visible = std::string_view(panel) != "Dkp_Log";
        layout.current_dock = "*";
        layout.width = layout.split_width = layout.floating_width = 498;
        layout.height = layout.split_height = layout.floating_height = 300;
        layout.floating_x = layout.floating_y = 45;
        layout.Write(reg, panel);
        reg.WriteRegBool(std::string(panel) + "_Visible", layout.visible);
    }
    const fs::path values = fs::path(std::getenv("ARV_REGISTRY_ROOT")) / "user" / "Software" /
                            "Arv" / "VidmorphToDVD" / ".values";
    // The stored form of every layout value.
    const auto layout_values = [&] {
        std::vector<platform::RegistryValue> kept;
        for (platform::RegistryValue& value : platform::ParseRegistryValues(test::ReadFile(values)))
            if (value.name.starts_with("Dkp_") || value.name.starts_with("Main_"))
                kept.push_back(std::move(value));
        return platform::FormatRegistryValues(kept);
    };
    const std::string before = layout_values();
    ASSERT_NE(before.find("Dkp_Preview_Width"), std::string::npos) << before;

    const Outcome run = RunProgramLine({ARV_PROGRAM, "-auto=true", "-close=true"});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_NE(ProgramLog().find("There is nothing to convert"), std::string::npos) << ProgramLog();
    EXPECT_EQ(layout_values(), before);
}

TEST_F(ProgramHostile, APathNoFileSystemTakesIsRefusedWithAMessage) {
    const std::string long_name = std::string(300, 'a') + ".mkv";
    const Outcome run = RunProgramLine({ARV_PROGRAM, (dir_ / long_name).string(),
                                        "-file=" + (dir_ / long_name).string(), "-auto=true",
                                        "-close", "-out=" + work_.string()});
    EXPECT_EQ(run.exit_code, 1) << run.output;  // not ended by an uncaught exception
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_NE(ProgramLog().find("is too long for the file system"), std::string::npos)
        << ProgramLog();
    EXPECT_FALSE(fs::exists(work_));
}

TEST_F(ProgramHostile, ARuntimeFolderAnotherUserMadeFirstIsNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns";
    const fs::path clip = ClipWithSubtitles(dir_ / "videos", 4);
    const fs::path temp = dir_ / "tmp";
    const fs::path taken = temp / "arv-runtime-0";
    fs::create_directories(taken);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    const Outcome run = RunProgramLine({"env", "-u", "XDG_RUNTIME_DIR", "TMPDIR=" + temp.string(),
                                        ARV_PROGRAM, "-file=" + clip.string(), "-auto=true",
                                        "-close", "-out=" + work_.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    test_program::ExpectOneTitleWithSubtitles(work_ / "Holiday");
    EXPECT_NE(ProgramLog().find("can't reach other instances"), std::string::npos);
    // The other user's folder was left alone, and the program's own went with it.
    EXPECT_TRUE(fs::is_empty(taken));
    for (const auto& entry : fs::directory_iterator(temp))
        EXPECT_FALSE(entry.path().filename().string().starts_with("arv-runtime-0-"))
            << entry.path();

    // With no private folder at all the program says so and ends.
    test::WriteFile(dir_ / "not-a-folder", "x");
    const Outcome refused =
        RunProgramLine({"env", "-u", "XDG_RUNTIME_DIR",
                        "TMPDIR=" + (dir_ / "not-a-folder").string(), ARV_PROGRAM});
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find("can't start"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace arv::app
