// Burning from the main window without its widgets: the volume name, the
// folder's size, the dialog's request, the engine's events turned into what
// the window shows and what other programs hear, the removal of a burnt
// folder and the finish action. The engine is the stand-in library.
#include "app/jobs/burn_job.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/jobs/burned_folder.h"
#include "app/jobs/conversion_job.h"
#include "app/jobs/finish_action.h"
#include "app/jobs/output_folder.h"
#include "app/settings/param_holder.h"
#include "app/settings/reelforge_settings.h"
#include "app/settings/window_layout.h"
#include "app/startup/remote_control.h"
#include "core/logger.h"
#include "tests/app/fake_kob_control.h"
#include "tests/app/marked_texts.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

void MakeFile(const fs::path& file, size_t bytes) {
    fs::create_directories(file.parent_path());
    test::WriteFile(file, std::string(bytes, 'x'));
}

// A folder with what a DVD folder holds.
fs::path MakeDvdFolder(const fs::path& folder) {
    MakeFile(folder / "VIDEO_TS" / "VIDEO_TS.IFO", 12288);
    MakeFile(folder / "VIDEO_TS" / "VTS_01_1.VOB", 2048 * 10 + 100);
    fs::create_directories(folder / "AUDIO_TS");
    return folder;
}

TEST(BurnVolumeName, FromTheMenuTitleOrTheFolder) {
    const std::string forty(40, 'n');
    struct Case {
        std::string folder;
        std::string menuTitle;
        bool useMenuTitle;
        std::string name;
    };
    const Case cases[] = {
        {"/media/Movies/Film/VIDEO_TS", "", false, "Film"},
        {"/media/Movies/Film/VIDEO_TS/", "", false, "Film"},
        {"/media/Movies/Film", "", false, "Film"},
        {"/media/Movies/Film/", "", false, "Film"},
        {"/media/Movies/Film", forty, true, forty},  // a menu title is used whole
        {"/media/Movies/Film", forty, false, "Film"},
        {"/media/Movies/Film", "", true, "Film"},
        {"/media/" + forty, "", false, std::string(32, 'n')},
        {"/VIDEO_TS", "", false, ""},
        {"/VIDEO_TS/VIDEO_TS", "", false, ""},
        {"/", "", false, ""},
        {"", "", false, ""},
        {"relative/Film/VIDEO_TS", "", false, "Film"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProposedVolumeName(c.folder, c.menuTitle, c.useMenuTitle), c.name) << c.folder;
    // Cut between characters, never inside one.
    std::string wide = "/m/";
    for (int i = 0; i < 40; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(ProposedVolumeName(wide, "", false).size(), 64u);
}

TEST(BurnFolderSize, CountsEveryFileBelowInSectors) {
    test::TempDir dir;
    MakeDvdFolder(dir / "dvd");
    MakeFile(dir / "dvd" / "ORIGINAL" / "deep" / "clip.mp4", 4096);
    EXPECT_EQ(FolderSectors(dir / "dvd"), (12288 + 20480 + 100 + 4096) / 2048);
    EXPECT_EQ(FolderSectors(dir / "missing"), 0);
}

TEST(BurnFreeSpace, ATargetLargerThanTheFreeSpaceIsRefused) {
    test::TempDir dir;
    const TTextStorage english(JobTextsEnglish());
    EXPECT_FALSE(FreeSpaceShortage(dir.path(), 0, english).has_value());
    EXPECT_FALSE(FreeSpaceShortage(dir.path(), 1, english).has_value());
    // An exabyte is more than any test machine has.
    const auto shortage = FreeSpaceShortage(dir.path(), int64_t(1) << 40, english);
    ASSERT_TRUE(shortage.has_value());
    EXPECT_EQ(shortage->rfind("There is not enough free space left on your drive " +
                                  dir.path().string() + "\r\nMake sure this drive has at least ",
                              0),
              0u)
        << *shortage;
    // Both lines in the words of the job's table.
    const auto marked =
        FreeSpaceShortage(dir.path(), int64_t(1) << 40, test::MarkedTable(JobTextsEnglish()));
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->rfind("[!There is not enough free space left on your drive " +
                                dir.path().string() + "!]\r\n[!Make sure this drive has at least ",
                            0),
              0u)
        << *marked;
    EXPECT_EQ(marked->substr(marked->size() - 8), " Free.!]");
}

// The folder removal after a burn keeps every folder it must not touch.
TEST(BurnedFolder, RemovedOnlyWhenItHoldsADvdAndIsNoSystemFolder) {
    test::TempDir dir;
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    const fs::path home = dir / "home" / "user";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);

    // Folders that are kept, whatever they hold.
    MakeDvdFolder(home);
    for (const fs::path& kept :
         {fs::path("/"), home, home.parent_path(), dir / "home" / "user" / "."}) {
        EXPECT_TRUE(IsProtectedFolder(kept)) << kept;
        EXPECT_FALSE(RemoveBurnedFolder(kept).removed) << kept;
    }
    EXPECT_TRUE(fs::exists(home / "VIDEO_TS" / "VIDEO_TS.IFO"));
    // A mount point (the process's own /proc, where the test machine has one).
    if (fs::exists("/proc/self")) {
        EXPECT_TRUE(IsProtectedFolder("/proc"));
    }
    EXPECT_FALSE(RemoveBurnedFolder({}).removed);

    // Without a DVD structure the folder stays.
    const fs::path plain = dir / "plain";
    MakeFile(plain / "letter.txt", 10);
    const TFolderRemoval refused = RemoveBurnedFolder(plain);
    EXPECT_FALSE(refused.removed);
    EXPECT_EQ(refused.reason, "the folder holds no DVD structure");
    EXPECT_TRUE(fs::exists(plain / "letter.txt"));

    // A DVD folder, or a VIDEO_TS folder itself, goes.
    const fs::path film = MakeDvdFolder(home / "Videos" / "Film");
    EXPECT_TRUE(RemoveBurnedFolder(film).removed);
    EXPECT_FALSE(fs::exists(film));
    const fs::path other = MakeDvdFolder(home / "Videos" / "Other");
    EXPECT_TRUE(RemoveBurnedFolder(other / "VIDEO_TS").removed);
    EXPECT_TRUE(fs::exists(other / "AUDIO_TS"));

    if (old_home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(FinishAction, PowersOffClosesOrTellsTheUser) {
    struct Case {
        bool shutdown;
        bool close;
        bool powerOffWorks;
        int powerOffs;
        int closes;
        std::string told;
        std::string error;
        EJobOutcome outcome = EJobOutcome::Done;
        // What the box tells in a table of marks (each line of it marked).
        std::string told_marked = told.empty() ? "" : "[!" + told + "!]";
    };
    const Case cases[] = {
        {true, false, true, 1, 1, "", ""},
        {true, true, false, 1, 1, "", "The computer could not be powered off"},
        {false, true, true, 0, 1, "", ""},
        {false, false, true, 0, 0, "Operation complete.", ""},
        // A job not done leaves the computer on; the window still closes.
        {true, false, true, 0, 1, "", "", EJobOutcome::Cancelled},
        {true, true, true, 0, 1, "", "", EJobOutcome::Failed},
        {false, true, true, 0, 1, "", "", EJobOutcome::Cancelled},
        {false, false, true, 0, 0, "Operation cancelled.", "", EJobOutcome::Cancelled},
        {false, false, true, 0, 0, "Operation failed.\r\nSee the log for more details.", "",
         EJobOutcome::Failed, "[!Operation failed.!]\r\n[!See the log for more details.!]"},
    };
    for (const Case& c : cases) {
        int powerOffs = 0;
        int closes = 0;
        std::string told;
        std::string error;
        TFinishAction finish;
        finish.outcome = c.outcome;
        finish.shutdownWhenFinished = [&] { return c.shutdown; };
        finish.closeOnTerminate = [&] { return c.close; };
        finish.closeWindow = [&] { ++closes; };
        finish.inform = [&](std::string_view text) { told = text; };
        finish.logError = [&](std::string_view text) { error = text; };
        finish.powerOff = [&] {
            ++powerOffs;
            return c.powerOffWorks;
        };
        finish.Run();
        EXPECT_EQ(powerOffs, c.powerOffs);
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(error, c.error);
        // In the words of the job's table, when it has one.
        const TTextStorage marked = test::MarkedTable(JobTextsEnglish());
        finish.texts = &marked;
        told.clear();
        error.clear();
        finish.Run();
        EXPECT_EQ(told, c.told_marked);
        EXPECT_EQ(error, c.error.empty() ? "" : "[!" + c.error + "!]");
    }
}

// What the window saw of a job.
struct Shown {
    std::vector<std::string> statuses;
    std::string tray;
    std::string title;
    std::vector<uint16_t> progress;
    bool burning = false;
    int finishes = 0;
    std::vector<EJobOutcome> outcomes;
    int dialogs = 0;
    std::string statusInDialog;  // "Completion_Status" while the dialog is open
    int returnsToTray = 0;
    TBurnDialogRequest request;
};

class BurnJob : public ::testing::Test {
  protected:
    void SetUp() override {
        SetEngineLibraryForTests(ARV_FAKE_KOB);
        store_.SetBaseKey(kProgramKey);
        store_.SetActive(true);
        ASSERT_TRUE(store_.WriteString(kCompletionStatusValue, "idle"));
        settings_.LoadDefaults();
    }
    void TearDown() override { SetEngineLibraryForTests(std::nullopt); }

    TBurnJobView View(bool confirm, bool inTray = false) {
        TBurnJobView view;
        view.confirm = [this, confirm](TBurningEngine&, TBurnDialogRequest& request) {
            ++shown_.dialogs;
            shown_.statusInDialog = Status();
            shown_.request = request;
            request.volumeName = "EDITED";
            return confirm;
        };
        view.status = [this](std::string_view s) { shown_.statuses.emplace_back(s); };
        view.trayHint = [this](std::string_view s) { shown_.tray = s; };
        view.title = [this](std::string_view s) { shown_.title = s; };
        view.progress = [this](uint16_t p) { shown_.progress.push_back(p); };
        view.burningChanged = [this](bool on) { shown_.burning = on; };
        view.leaveTray = [inTray] { return inTray; };
        view.returnToTray = [this] { ++shown_.returnsToTray; };
        view.finish = [this](EJobOutcome outcome) {
            ++shown_.finishes;
            shown_.outcomes.push_back(outcome);
        };
        return view;
    }
    std::string Status() const { return store_.ReadString(kCompletionStatusValue, "-"); }
    const char* LastPath() const { return fake_.Call<const char* (*)()>("FakeKob_LastPath")(); }
    const char* LastLabel() const { return fake_.Call<const char* (*)()>("FakeKob_LastLabel")(); }

    FakeKob fake_{ARV_FAKE_KOB};
    test::TempDir dir_;
    TParamHolder store_;
    TReelforgeSettings settings_{"/opt/vidmorph"};
    TLog log_{dir_ / "log"};
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> posted_;
    TRemoteControl remote_{
        0, store_, [this](platform::WPARAM w, platform::LPARAM l) { posted_.emplace_back(w, l); }};
    Shown shown_;
};

TEST_F(BurnJob, AConvertedFolderWhoseDialogIsCancelledIsDeclined) {
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(false));
    EXPECT_EQ(job.BurnConvertedFolder(MakeDvdFolder(dir_ / "Film"), "", settings_),
              EBurnStart::Declined);
    EXPECT_EQ(shown_.dialogs, 1);
    EXPECT_FALSE(job.Busy());
    EXPECT_STREQ(LastPath(), "");
}

TEST_F(BurnJob, AnUnconfirmedDialogStartsNothing) {
    TBurningEngine engine("", 0);
    ASSERT_TRUE(engine.Usable());
    TBurnJob job(engine, settings_, log_, &remote_, View(false, true));
    const fs::path film = MakeDvdFolder(dir_ / "Film");
    // What an earlier job left is not this job's result.
    ASSERT_TRUE(store_.WriteString(kCompletionStatusValue, "ok"));
    EXPECT_FALSE(job.BurnExistingFolder(film));
    EXPECT_EQ(shown_.dialogs, 1);
    // The chosen folder is published before the dialog opens; an existing
    // folder is never offered for removal.
    EXPECT_EQ(store_.ReadString(kDvdFolderValue, "-"), film.string());
    EXPECT_FALSE(shown_.request.deleteFolder);
    EXPECT_EQ(shown_.request.volumeName, "Film");
    EXPECT_EQ(shown_.request.sectors, (12288 + 20480 + 100) / 2048);
    EXPECT_EQ(shown_.returnsToTray, 1);  // the window goes back where it was
    EXPECT_STREQ(LastPath(), "");
    // The job waits for the dialog; nothing is written yet.
    EXPECT_EQ(shown_.statusInDialog, "waiting");
    // The folder named was not burnt.
    EXPECT_EQ(Status(), "failed");
    EXPECT_TRUE(posted_.empty());
}

// The folder is burnt with the settings its conversion started with, not
// with what Options changed since.
TEST_F(BurnJob, AConvertedFolderIsBurntUnderTheConfirmedName) {
    TReelforgeSettings job_settings = settings_;
    job_settings.Burn_delete_files = true;
    job_settings.Burn_Writer = 'F';
    job_settings.Burn_Speed = "8x";
    settings_.Burn_delete_files = false;
    settings_.Burn_Writer = 'G';
    settings_.Burn_Speed = "Max";
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    const fs::path film = MakeDvdFolder(dir_ / "Film");
    ASSERT_EQ(job.BurnConvertedFolder(film, "My holiday", job_settings), EBurnStart::Started);
    EXPECT_TRUE(shown_.request.deleteFolder);
    EXPECT_EQ(shown_.request.volumeName, "My holiday");
    EXPECT_EQ(shown_.request.writer, 'F');
    EXPECT_EQ(shown_.request.speed, "8x");
    EXPECT_TRUE(job.DeleteFolderAfterBurn());
    EXPECT_STREQ(LastPath(), film.c_str());
    EXPECT_STREQ(LastLabel(), "EDITED");
    EXPECT_EQ(shown_.statuses.back(), "Burn sequence started...");
    EXPECT_EQ(shown_.returnsToTray, 0);
    // The job waits for the dialog, then for the engine to start the burn.
    EXPECT_EQ(shown_.statusInDialog, "waiting");
    EXPECT_EQ(Status(), "waiting");
    job.EngineEvent(static_cast<uint8_t>(TEngineEventCode::HE_FSBUILD_START), 0);
    EXPECT_EQ(Status(), "burning");
}

// The caller ends the job then, so it must not end twice.
TEST_F(BurnJob, WithoutAWriterAConvertedFolderStartsNoBurnAndLeavesTheEndToTheCaller) {
    fake_.Call<void (*)(int32_t)>("FakeKob_SetInitStatus")(2);  // no writer
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    EXPECT_EQ(job.BurnConvertedFolder(MakeDvdFolder(dir_ / "Film"), "", settings_),
              EBurnStart::NoWriter);
    EXPECT_EQ(shown_.dialogs, 0);
    EXPECT_EQ(shown_.finishes, 0);
    EXPECT_EQ(Status(), "idle");
}

TEST_F(BurnJob, EngineEventsBecomeTextsProgressAndBroadcasts) {
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    job.InstallEventHandler();
    fake_.Raise(0, 0);
    EXPECT_TRUE(job.Burning());
    EXPECT_TRUE(shown_.burning);
    EXPECT_EQ(shown_.statuses.back(), "Browsing files...");
    EXPECT_EQ(Status(), "burning");
    fake_.Raise(1, 10);
    EXPECT_EQ(shown_.tray, "Caching files...");
    fake_.Raise(4, 10);
    EXPECT_EQ(shown_.statuses.back(), "Erasing...");
    fake_.Raise(5, 300);
    EXPECT_EQ(shown_.statuses.back(), "Formatting...");
    fake_.Raise(7, 32768);
    EXPECT_EQ(shown_.title, "VidmorphToDVD - 50.0%");
    EXPECT_EQ(shown_.tray, "Burning, 50.0% completed");
    fake_.Raise(7, 65535);
    EXPECT_EQ(shown_.title, "VidmorphToDVD - 100.0%");
    // Values outside the scale are held to it.
    fake_.Raise(7, 70000);
    fake_.Raise(7, -3);
    EXPECT_EQ(shown_.title, "VidmorphToDVD - 0.0%");
    fake_.Raise(8, 100);
    EXPECT_EQ(shown_.title, "VidmorphToDVD");
    EXPECT_EQ(shown_.statuses.back(), "Finalizing...");
    EXPECT_EQ(shown_.progress, (std::vector<uint16_t>{300, 32768, 65535, 65535, 0, 100}));
    fake_.Raise(11, 3);
    EXPECT_EQ(log_.GetEvent(0).Text, "Number of CD/DVD devices changed. Now 3");
    fake_.Raise(9, 17);
    EXPECT_FALSE(job.Burning());
    EXPECT_EQ(shown_.statuses.back(), "Writing sucessfully completed");
    EXPECT_EQ(shown_.tray, "Writing sucessfully completed");
    EXPECT_EQ(Status(), "ok");
    EXPECT_EQ(shown_.finishes, 1);
    const std::vector<std::pair<platform::WPARAM, platform::LPARAM>> expected = {
        {8, 0}, {9, 32768}, {9, 65535}, {9, 65535}, {9, 0}, {10, 1}};
    EXPECT_EQ(posted_, expected);
}

// Every finished job is published, failures included; "started" is no end.
TEST_F(BurnJob, WriteResultsEndTheJobWithTheirText) {
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    struct Case {
        int result;
        std::string text;
        std::string status;
        int finishes;
    };
    const Case cases[] = {
        {0, "Write init ok - write process has started", "burning", 0},
        {2, "Write Failed - IFO / BUP missing", "failed", 1},
        {5, "Write Failed - Files are too big to fit on a DVD+/-R(W)", "failed", 1},
        {9, "Write Failed - IFO contains invalid data. Will not work on some dvd players", "failed",
         1},
        {15, "Write maybe good but finalization process has failed", "failed", 1},
        {16, "Write Failed - write error or aborted by user", "failed", 1},
        {19, "Unknown write completion status", "failed", 1},
        {17, "Writing sucessfully completed", "ok", 1},
    };
    // Without an abort every end but 17 is a failure.
    for (const Case& c : cases) {
        ASSERT_TRUE(store_.WriteString(kCompletionStatusValue, "burning"));
        shown_ = {};
        posted_.clear();
        job.ShowWriteStatus(c.result);
        EXPECT_EQ(shown_.statuses.back(), c.text) << c.result;
        EXPECT_EQ(Status(), c.status) << c.result;
        EXPECT_EQ(shown_.finishes, c.finishes) << c.result;
        if (c.finishes > 0) {
            EXPECT_EQ(shown_.outcomes.back(),
                      c.result == 17 ? EJobOutcome::Done : EJobOutcome::Failed)
                << c.result;
        }
        EXPECT_EQ(posted_.size(), size_t(c.finishes)) << c.result;
        if (!posted_.empty()) {
            EXPECT_EQ(posted_[0],
                      std::make_pair(platform::WPARAM(10), platform::LPARAM(c.result == 17)));
        }
    }
}

// With the window's table every text of a burn is that table's: a pack of
// marks shows on each status, tray hint and log line.
TEST_F(BurnJob, EveryTextComesFromTheWindowsTable) {
    settings_.Burn_delete_files = true;
    // The table outlives the engine: its end still delivers events to the job.
    const TTextStorage marked = test::MarkedTable(BurnJobTextsEnglish());
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    job.UseTexts(marked);
    const fs::path plain = dir_ / "Plain";
    MakeFile(plain / "letter.txt", 10);
    ASSERT_EQ(job.BurnConvertedFolder(plain, "", settings_), EBurnStart::Started);
    job.InstallEventHandler();
    for (const auto& [code, value] : std::vector<std::pair<int, int>>{
             {0, 0}, {1, 1}, {4, 1}, {5, 300}, {7, 32768}, {8, 100}, {11, 2}})
        fake_.Raise(code, value);
    job.Abort();
    for (int result = 0; result <= 19; ++result)
        job.ShowWriteStatus(result);
    std::vector<std::string> texts = shown_.statuses;
    texts.push_back(shown_.tray);
    for (size_t i = 0; i < log_.Count(); ++i)
        texts.push_back(log_.GetEvent(i).Text);
    ASSERT_GE(texts.size(), 30u);
    // (An empty status clears the line; the oldest log line is the session's banner.)
    for (const std::string& text : texts) {
        if (!text.empty() && text != log_.GetEvent(log_.Count() - 1).Text) {
            EXPECT_EQ(text.rfind("[!", 0), 0u) << text;
        }
    }
    EXPECT_EQ(log_.GetEvent(0).Text,
              "[!Folder " + plain.string() + " was kept: [!the folder holds no DVD structure!]!]");
    EXPECT_EQ(shown_.statuses.back(), "[!Unknown write completion status!]");
}

TEST_F(BurnJob, TheFolderGoesAfterASuccessOnlyWhenAskedAndSafe) {
    settings_.Burn_delete_files = true;
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    const fs::path film = MakeDvdFolder(dir_ / "Film");
    ASSERT_EQ(job.BurnConvertedFolder(film, "", settings_), EBurnStart::Started);
    job.ShowWriteStatus(16);
    EXPECT_TRUE(fs::exists(film));  // not after a failure
    job.ShowWriteStatus(17);
    EXPECT_FALSE(fs::exists(film));
    EXPECT_EQ(log_.GetEvent(0).Text, "Folder " + film.string() + " has been removed");

    // A folder without a DVD in it is kept, and the log says why.
    const fs::path plain = dir_ / "Plain";
    MakeFile(plain / "letter.txt", 10);
    ASSERT_EQ(job.BurnConvertedFolder(plain, "", settings_), EBurnStart::Started);
    job.ShowWriteStatus(17);
    EXPECT_TRUE(fs::exists(plain / "letter.txt"));
    EXPECT_EQ(log_.GetEvent(0).Text,
              "Folder " + plain.string() + " was kept: the folder holds no DVD structure");
}

TEST(BurnOutcome, AnAbortedWriteIsACancelOnlyWhenTheUserAskedForIt) {
    const struct {
        int status;
        bool abort;
        EJobOutcome outcome;
    } cases[] = {
        {17, false, EJobOutcome::Done},   {17, true, EJobOutcome::Done},
        {16, false, EJobOutcome::Failed}, {16, true, EJobOutcome::Cancelled},
        {6, true, EJobOutcome::Failed},   {15, false, EJobOutcome::Failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BurnOutcome(c.status, c.abort), c.outcome) << c.status << " " << c.abort;
}

// Cancel between the dialog and the engine's first event: the engine can only
// stop a running transfer, so the abort is carried out when it runs, and the
// job ends as cancelled.
TEST_F(BurnJob, ACancelBeforeTheTransferRunsStopsItWhenItStarts) {
    fake_.Call<void (*)(int)>("FakeKob_SetEndOnAbort")(0);
    auto aborts = [this] { return fake_.Call<int (*)()>("FakeKob_Aborts")(); };
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    ASSERT_TRUE(job.StartBurn(true, "FILM"));
    EXPECT_TRUE(job.Busy());
    EXPECT_FALSE(job.Burning());
    job.Abort();
    EXPECT_EQ(shown_.statuses.back(), "Aborting burn sequence...");
    fake_.Raise(0, 0);
    EXPECT_TRUE(job.Burning());
    const int before = aborts();
    fake_.Raise(7, 100);  // the transfer runs
    EXPECT_EQ(aborts(), before + 1);
    fake_.Raise(9, 16);
    EXPECT_FALSE(job.Busy());
    EXPECT_EQ(shown_.outcomes, std::vector<EJobOutcome>{EJobOutcome::Cancelled});
    EXPECT_EQ(Status(), "failed");
}

// The disc is being closed: the window waits for the end instead of asking.
TEST_F(BurnJob, FinalizingLastsFromItsFirstEventToTheEnd) {
    TBurningEngine engine("", 0);
    TBurnJob job(engine, settings_, log_, &remote_, View(true));
    ASSERT_TRUE(job.StartBurn(true, "FILM"));
    fake_.Raise(0, 0);
    fake_.Raise(7, 65535);
    EXPECT_FALSE(job.Finalizing());
    fake_.Raise(8, 0);
    EXPECT_TRUE(job.Finalizing());
    fake_.Raise(9, 17);
    EXPECT_FALSE(job.Finalizing());
    EXPECT_FALSE(job.Busy());
    EXPECT_EQ(shown_.outcomes, std::vector<EJobOutcome>{EJobOutcome::Done});
}

}  // namespace
}  // namespace arv::app
