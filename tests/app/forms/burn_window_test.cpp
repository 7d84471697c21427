// The burn dialog and burning from the main window over the real engine
// library and a virtual writer. What lands on the medium is judged by
// libdvdread, lsdvd, libdvdnav and udfinfo; what other programs see of the
// job by arv-ctl in a process of its own.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <optional>

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include "app/forms/burn_dialog.h"
#include "app/forms/file_pickers.h"
#include "app/forms/main_window.h"
#include "app/jobs/burn_job.h"
#include "app/settings/window_layout.h"
#include "app/startup/remote_control.h"
#include "platform/quit_signals.h"
#include "platform/window_messages.h"
#include "tests/app/forms/burn_fixtures.h"
#include "tests/app/forms/open_answers.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuite = "app_burn_window_tests";

using test_burn::CompletionStatus;
using test_burn::DriveState;
using test_burn::StatusTrail;
using test_burn::Vdrive;
using test_burn::WhenMediumIsSeen;
using test_pickers::FolderAnswer;

template <typename T>
T* Child(QWidget& parent, const char* name) {
    auto* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

class BurnWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        SetEngineLibraryForTests(ARV_KOB_LIBRARY);
        fs::remove_all(std::getenv("ARV_VIRTUAL_DRIVES"));
        Vdrive({"create", "writer"});
        Vdrive({"insert", "writer", "DVD-R"});
    }
    void TearDown() override { SetEngineLibraryForTests(std::nullopt); }

    fs::path ConvertedDvd() { return test::ConvertedShortClip(ARV_CONVERT_PROGRAM, work_.path()); }

    test::TempDir work_{"arv-burn-window"};
};

TEST_F(BurnWindow, TheDialogCountsDownOnASuitableMediumAndGivesTheHandlerBack) {
    TBurningEngine engine("", 0);
    ASSERT_TRUE(engine.Usable());
    int main_events = 0;
    engine.SetOnEvent([&](TAbstractHeadlessEngine&, uint8_t code, intptr_t) {
        main_events += code == TBurningEngine::kMediaRemoved;
    });
    TFrm_CheckMedia dialog;
    TBurnDialogRequest request{0, 1000, "8x", "FILM", true, false};
    test::ModalAnswer answer([&](QWidget* shown) {
        WhenMediumIsSeen(shown, [&](TFrm_CheckMedia& d) {
            auto* burn = Child<QPushButton>(d, "BtBurn");
            auto* speeds = Child<QComboBox>(d, "CbSpeeds");
            EXPECT_TRUE(burn->isEnabled());
            EXPECT_TRUE(speeds->isVisible());
            EXPECT_EQ(speeds->currentText(), "x8");  // the fastest not above 8x
            EXPECT_EQ(Child<QLabel>(d, "LbTitle")->text(), "DVD-R media inserted");
            EXPECT_TRUE(Child<QStatusBar>(d, "StatusBar")->currentMessage().startsWith("DVD-R - "));
            EXPECT_TRUE(d.Countdown()->isActive());
            const auto file = test::SaveGrab(
                d, kSuite, "burn_dialog_" + QApplication::platformName().toStdString());
            EXPECT_TRUE(fs::exists(file));
            for (int i = 0; i < 5; ++i)
                d.CountdownTick();
            EXPECT_EQ(d.Check()->Count(), kBurnCountdownSeconds - 5);
            // Typing restarts the count.
            QTest::keyClicks(Child<QLineEdit>(d, "Ed_Volume_Name"), "_2");
            EXPECT_EQ(d.Check()->Count(), kBurnCountdownSeconds);
            EXPECT_EQ(Child<QLabel>(d, "LbTitle")->text(), "Burning will start in 15 seconds");
            // At 0 the burn starts by itself.
            for (int i = 0; i < kBurnCountdownSeconds && d.isVisible(); ++i)
                d.CountdownTick();
        });
    });
    EXPECT_TRUE(dialog.Execute(&engine, request));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(request.volumeName, "FILM_2");
    EXPECT_TRUE(request.deleteFolder);
    EXPECT_FALSE(request.dontEject);

    // The window's handler hears the drive again.
    Vdrive({"eject", "writer"});
    EXPECT_TRUE(
        platform::WaitPumpingMessages(std::chrono::seconds(10), [&] { return main_events > 0; }));
}

TEST_F(BurnWindow, AMediumTooSmallIsEjectedAndTheCountdownStaysOff) {
    TBurningEngine engine("", 0);
    ASSERT_TRUE(engine.Usable());
    TFrm_CheckMedia dialog;
    // More than a single-layer DVD-R holds.
    TBurnDialogRequest request{0, 3'000'000, "Max", "BIG", false, false};
    test::ModalAnswer answer([&](QWidget* shown) {
        WhenMediumIsSeen(shown, [&](TFrm_CheckMedia& d) {
            const QString title = Child<QLabel>(d, "LbTitle")->text();
            EXPECT_TRUE(title.startsWith("Incorrect media. Use one of these :\n"))
                << title.toStdString();
            EXPECT_FALSE(Child<QPushButton>(d, "BtBurn")->isEnabled());
            EXPECT_FALSE(Child<QComboBox>(d, "CbSpeeds")->isVisible());
            EXPECT_FALSE(d.Countdown()->isActive());
            EXPECT_NE(DriveState().find("tray: open"), std::string::npos) << DriveState();
            // Ticks while the medium does not suit never start the burn.
            for (int i = 0; i < 20; ++i)
                d.CountdownTick();
            EXPECT_TRUE(d.isVisible());
            QTest::mouseClick(Child<QPushButton>(d, "BtCancel"), Qt::LeftButton);
        });
    });
    EXPECT_FALSE(dialog.Execute(&engine, request));
    EXPECT_TRUE(answer.answered());
}

std::unique_ptr<TFrm_ReelforgeMain> ShownWindow() {
    auto window = std::make_unique<TFrm_ReelforgeMain>(std::vector<std::string>{}, 0);
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
    return window;
}

// Burns folder through "Burn existing DVD", clicking "Burn" as soon as the
// dialog allows it; answers the box at the end. The burn-end value arv-ctl
// heard, with the trail of statuses.
struct BurnOutcome {
    std::vector<std::string> broadcasts;
    StatusTrail trail;
    std::string statusBar;
};

BurnOutcome BurnExisting(TFrm_ReelforgeMain& window, const fs::path& folder) {
    BurnOutcome outcome;
    test::SpawnedProcess listener({ARV_CTL_PROGRAM, "listen", "--timeout", "120"});
    EXPECT_EQ(listener.ReadLine(), "ready");
    FolderAnswer picker(folder);
    ScopedFilePickers pickers(picker);
    outcome.trail.Look();
    test::ModalAnswer confirm([&](QWidget* shown) {
        WhenMediumIsSeen(shown, [&](TFrm_CheckMedia& d) {
            outcome.trail.Look();
            QTest::mouseClick(Child<QPushButton>(d, "BtBurn"), Qt::LeftButton);
        });
    });
    window.findChild<QAction*>("ActBurnDvd")->trigger();
    EXPECT_TRUE(confirm.answered());
    EXPECT_EQ(picker.title, "Select a folder containing a video DVD:");
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 120000);
    const bool ended = QTest::qWaitFor(
        [&] {
            outcome.trail.Look();
            return done.answered() && !window.burning;
        },
        120000);
    EXPECT_TRUE(ended);
    outcome.trail.Look();
    outcome.statusBar = window.statusBar()->currentMessage().toStdString();
    while (auto line = listener.ReadLine(std::chrono::seconds(5))) {
        outcome.broadcasts.push_back(*line);
        if (line->find("burn-end") != std::string::npos)
            break;
    }
    return outcome;
}

// "Burn existing DVD" with the program's own folder picker: OK (the button and
// Enter) only on a folder that holds a video DVD; moving through folders logs
// nothing.
TEST_F(BurnWindow, TheFolderPickerTakesOnlyAVideoDvdFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "disc" / "VIDEO_TS");
    test::WriteFile(dir / "disc" / "VIDEO_TS" / "VIDEO_TS.IFO", "x");
    fs::create_directories(dir / "other");
    auto window = ShownWindow();
    bool refused = false, offered = false, enter_refused = false;
    QString caption, title;
    test::ModalAnswer picker([&](QWidget* shown) {
        auto* dialog = qobject_cast<QFileDialog*>(shown);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "DlgBrowseFolder");
        caption = dialog->windowTitle();
        title = Child<QLabel>(*dialog, "LbBrowseTitle")->text();
        auto* typed = Child<QLineEdit>(*dialog, "fileNameEdit");
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QPushButton* ok = box->button(QDialogButtonBox::Open);
        ASSERT_NE(ok, nullptr);
        typed->setText(QString::fromStdString((dir / "other").string()));
        QApplication::processEvents();
        refused = !ok->isEnabled();
        static_cast<QDialog*>(dialog)->accept();  // Enter
        enter_refused = dialog->isVisible();
        typed->setText(QString::fromStdString((dir / "disc").string()));
        QApplication::processEvents();
        offered = ok->isEnabled();
        dialog->reject();
    });
    const size_t lines_before = window->Log().Count();
    window->findChild<QAction*>("ActBurnDvd")->trigger();
    ASSERT_TRUE(picker.answered());
    for (size_t i = lines_before; i < window->Log().Count(); ++i)
        ADD_FAILURE() << "logged while picking: " << window->Log().GetEvent(i).Text;
    EXPECT_TRUE(refused);
    EXPECT_TRUE(enter_refused);
    EXPECT_TRUE(offered);
    EXPECT_EQ(caption, "Browse...");
    EXPECT_EQ(title, "Select a folder containing a video DVD:");
    EXPECT_FALSE(window->burning);
}

TEST_F(BurnWindow, AnExistingFolderIsBurntAndJudgedOnTheMedium) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("udfinfo");
    const fs::path folder = ConvertedDvd();
    ASSERT_TRUE(fs::exists(folder / "VIDEO_TS" / "VIDEO_TS.IFO"));
    auto window = ShownWindow();
    ASSERT_EQ(CompletionStatus(), "idle");
    const BurnOutcome outcome = BurnExisting(*window, folder);
    EXPECT_EQ(outcome.trail.values, (std::vector<std::string>{"idle", "waiting", "burning", "ok"}));
    EXPECT_EQ(outcome.statusBar, "Writing sucessfully completed");
    ASSERT_FALSE(outcome.broadcasts.empty());
    EXPECT_EQ(outcome.broadcasts.front(), "0 burn-start 0");
    EXPECT_EQ(outcome.broadcasts.back(), "0 burn-end 1");
    EXPECT_TRUE(fs::exists(folder)) << "an existing folder is kept";
    EXPECT_EQ(test_burn::ProgramValue(kDvdFolderValue), folder.string());

    const fs::path image = work_ / "medium.iso";
    Vdrive({"extract", "writer", image.string()});
    const auto lsdvd = test::Run({"lsdvd", image.string()});
    EXPECT_EQ(lsdvd.exit_code, 0) << lsdvd.output;
    EXPECT_NE(lsdvd.output.find("Disc Title: CLIP"), std::string::npos) << lsdvd.output;
    EXPECT_NE(lsdvd.output.find("Title: 01"), std::string::npos) << lsdvd.output;
    const auto udf = test::Run({"udfinfo", image.string()});
    EXPECT_EQ(udf.exit_code, 0) << udf.output;
    EXPECT_NE(udf.output.find("label=clip"), std::string::npos) << udf.output;
    dvd_reader_t* dvd = DVDOpen(image.c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr);
    EXPECT_GE(vmg->tt_srpt->nr_of_srpts, 1);
    ifoClose(vmg);
    DVDClose(dvd);
    const test::Walk walk = test::PlayWithDvdnav(image);
    EXPECT_FALSE(walk.parts.empty());
}

// A folder that the dialog lets through (its files fit) but whose image is
// larger than the medium: the engine refuses, and the job ends as failed.
TEST_F(BurnWindow, AMediumTooSmallForTheImageEndsTheJobAsFailed) {
    ARV_REQUIRE_TOOL("ffmpeg");
    const fs::path folder = ConvertedDvd();
    ASSERT_TRUE(fs::exists(folder / "VIDEO_TS" / "VIDEO_TS.IFO"));
    // Holes take no room on the test machine's disk.
    const int64_t want = int64_t(2'296'500) * 2048 - FolderSectors(folder) * 2048 - 4096;
    const int fd = ::open((folder / "padding.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, want), 0);
    ::close(fd);
    auto window = ShownWindow();
    const BurnOutcome outcome = BurnExisting(*window, folder);
    // The refusal comes at once, so "burning" may be gone before it is seen.
    ASSERT_FALSE(outcome.trail.values.empty());
    EXPECT_EQ(outcome.trail.values.front(), "idle");
    EXPECT_EQ(outcome.trail.values.back(), "failed");
    EXPECT_EQ(outcome.statusBar, "Write Failed - Files are too big to fit on a DVD+/-R(W)");
    ASSERT_FALSE(outcome.broadcasts.empty());
    EXPECT_EQ(outcome.broadcasts.front(), "0 burn-start 0");
    EXPECT_EQ(outcome.broadcasts.back(), "0 burn-end 0");
}

// After a burn that ended well, "Burn existing DVD" of another folder is a job
// of its own: from its dialog on, the earlier "ok" is no longer published for
// it (the job waits to burn), and a dialog cancelled, or gone with a signal to end while it waits
// for a medium, ends it as failed ("Dvd_Folder" names that folder, which was not burnt), the signal
// with a failed exit.
TEST_F(BurnWindow, AnotherFoldersBurnHasItsOwnStatusFromItsDialogOn) {
    ARV_REQUIRE_TOOL("ffmpeg");
    const fs::path burnt = ConvertedDvd();
    ASSERT_TRUE(fs::exists(burnt / "VIDEO_TS" / "VIDEO_TS.IFO"));
    const fs::path other = work_ / "Other";
    fs::copy(burnt, other, fs::copy_options::recursive);
    struct Case {
        const char* name;
        bool signal;
    };
    for (const Case c : {Case{"cancelled", false}, Case{"SIGTERM", true}}) {
        SCOPED_TRACE(c.name);
        Vdrive({"insert", "writer", "DVD-R"});
        auto window = ShownWindow();
        const BurnOutcome first = BurnExisting(*window, burnt);
        ASSERT_EQ(first.trail.values.back(), "ok");
        ASSERT_EQ(test_burn::ProgramValue(kDvdFolderValue), burnt.string());
        // No medium: the dialog waits for one.
        Vdrive({"eject", "writer"});

        std::optional<platform::QuitSignals> quit;
        if (c.signal)
            quit.emplace([&](int signal) { window->QuitOnSignal(signal); });
        std::string while_open;
        FolderAnswer picker(other);
        ScopedFilePickers pickers(picker);
        test::ModalAnswer dialog([&](QWidget* shown) {
            auto* check = dynamic_cast<TFrm_CheckMedia*>(shown);
            ASSERT_NE(check, nullptr);
            EXPECT_FALSE(Child<QPushButton>(*check, "BtBurn")->isEnabled());
            while_open = CompletionStatus();
            if (c.signal)
                ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // the dialog's loop takes it
            else
                QTest::mouseClick(Child<QPushButton>(*check, "BtCancel"), Qt::LeftButton);
        });
        window->findChild<QAction*>("ActBurnDvd")->trigger();
        ASSERT_TRUE(dialog.answered());
        EXPECT_EQ(while_open, "waiting");  // nothing is written yet
        if (c.signal) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
            EXPECT_NE(window->ExitCode(), 0);
        }
        EXPECT_FALSE(window->BurnJob()->Busy());
        EXPECT_EQ(CompletionStatus(), "failed");
        EXPECT_EQ(test_burn::ProgramValue(kDvdFolderValue), other.string());
        // Nothing was written for it.
        EXPECT_NE(DriveState().find("medium: none"), std::string::npos) << DriveState();
    }
}

TEST_F(BurnWindow, RemoteCommandsReachTheWindowAndTheFinishActionPowersOff) {
    auto window = ShownWindow();
    int power_offs = 0;
    window->SetPowerOff([&] {
        ++power_offs;
        return true;
    });
    const auto send = test_burn::SendCommand;
    QDockWidget* log = window->Panel("Dkp_Log");
    send("show-log");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log->isVisible(); }, 5000));
    send("hide-log");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log->isVisible(); }, 5000));
    auto* shutdown = window->findChild<QAction*>("ActShutdownWhenFinished");
    send("shutdown-on");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shutdown->isChecked(); }, 5000));
    window->FinishAction();
    EXPECT_EQ(power_offs, 1);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace arv::app
