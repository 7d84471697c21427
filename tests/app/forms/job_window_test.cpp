// The window's jobs as a user meets them, through the events a desktop sends:
// the title bar's close while a burn writes to or closes a virtual DVD-R, a
// cancel answered while the stage it was about ends, pause, the settings
// entries during a run, and what the window shows once a job is over. The
// medium is judged by libdvdread and lsdvd; what other programs see of the
// job by arv-ctl in a process of its own and by the registry values.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <array>
#include <csignal>

#include <map>
#include <optional>
#include <regex>

#include "app/engine_binding/engine_library.h"
#include "app/forms/audio_delay_dialog.h"
#include "app/forms/burn_dialog.h"
#include "app/forms/chapter_dialogs.h"
#include "app/forms/main_window.h"
#include "app/forms/preview_panel.h"
#include "app/forms/preview_widget.h"
#include "app/forms/project_tree_model.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/time_spin_box.h"
#include "app/jobs/burn_job.h"
#include "app/jobs/dvd_folder_stage.h"
#include "app/project/project_model.h"
#include "app/settings/reelforge_settings.h"
#include "app/startup/remote_control.h"
#include "core/logger.h"
#include "platform/quit_signals.h"
#include "tests/app/forms/burn_fixtures.h"
#include "tests/app/forms/open_answers.h"
#include "tests/app/forms/program_fixtures.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

using test_burn::CompletionStatus;
using test_burn::StatusTrail;
using test_burn::Vdrive;
using test_burn::WhenMediumIsSeen;

std::string BoxText(QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    return message != nullptr ? message->text().toStdString() : std::string();
}

void Click(QWidget* box, QMessageBox::StandardButton button) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr) << box->metaObject()->className();
    QAbstractButton* pressed = message->button(button);
    if (pressed == nullptr) {
        // Another box than the one awaited: fail, and close it so the test ends.
        ADD_FAILURE() << "no such button on \"" << BoxText(box) << "\"";
        box->close();
        return;
    }
    pressed->click();
}

template <typename T>
T* Named(QObject& parent, const char* name) {
    auto* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

std::string StatusBarText(TFrm_ReelforgeMain& window) {
    return window.statusBar()->currentMessage().toStdString();
}

// The first node of a kind below parent, depth first.
QModelIndex FirstOfKind(const TProjectTreeModel& model, const QModelIndex& parent, ENodeKind kind) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        if (model.Kind(child) == kind)
            return child;
        if (const QModelIndex below = FirstOfKind(model, child, kind); below.isValid())
            return below;
    }
    return {};
}

// Qt's painter fills large areas on its own pooled threads, which idle out
// after 30 s; they are Qt's, not the job's, and are not counted.
int ThreadCount() {
    const std::vector<std::string> names = test::ThreadNames();
    return int(std::count_if(names.begin(), names.end(),
                             [](const std::string& name) { return name != "Thread (pooled)"; }));
}

// What arv-ctl heard, without the progress lines.
std::vector<std::string> Milestones(test::SpawnedProcess& listener) {
    std::vector<std::string> kept;
    while (auto line = listener.ReadLine(std::chrono::seconds(2)))
        if (line->find("-progress") == std::string::npos)
            kept.push_back(*line);
    return kept;
}

// A title of libdvdread and lsdvd on a disc image.
void ExpectAReadableDisc(const fs::path& image) {
    dvd_reader_t* dvd = DVDOpen(image.c_str());
    ASSERT_NE(dvd, nullptr) << image;
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr);
    EXPECT_GE(vmg->tt_srpt->nr_of_srpts, 1);
    ifoClose(vmg);
    DVDClose(dvd);
    const auto lsdvd = test::Run({"lsdvd", image.string()});
    EXPECT_EQ(lsdvd.exit_code, 0) << lsdvd.output;
    EXPECT_NE(lsdvd.output.find("Title: 01"), std::string::npos) << lsdvd.output;
}

class JobWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        test::LoadFFmpegForTest();
        SetEngineLibraryForTests(ARV_KOB_LIBRARY);
        fs::remove_all(std::getenv("ARV_VIRTUAL_DRIVES"));
        Vdrive({"create", "writer"});
        Vdrive({"insert", "writer", "DVD-R"});
    }
    void TearDown() override { SetEngineLibraryForTests(std::nullopt); }

    std::unique_ptr<TFrm_ReelforgeMain> ShownWindow(std::vector<std::string> parameters = {}) {
        auto window = std::make_unique<TFrm_ReelforgeMain>(std::move(parameters), 0);
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
        return window;
    }

    // "Burn existing DVD" of a converted folder, "Burn" clicked as soon as the
    // dialog has the medium; true once the status bar reads status.
    bool BurnUntil(TFrm_ReelforgeMain& window, const std::string& status) {
        const fs::path folder = test::ConvertedShortClip(ARV_CONVERT_PROGRAM, work_.path());
        test_pickers::FolderAnswer picker(folder);
        ScopedFilePickers pickers(picker);
        test::ModalAnswer confirm([&](QWidget* shown) {
            WhenMediumIsSeen(shown, [&](TFrm_CheckMedia& d) {
                QTest::mouseClick(Named<QPushButton>(d, "BtBurn"), Qt::LeftButton);
            });
        });
        window.findChild<QAction*>("ActBurnDvd")->trigger();
        EXPECT_TRUE(confirm.answered());
        return QTest::qWaitFor([&] { return StatusBarText(window) == status; }, 120000);
    }

    // arv-ctl listening, then a window whose burn has reached status (false
    // when it did not).
    bool BurningWindow(std::unique_ptr<TFrm_ReelforgeMain>& window, const std::string& status) {
        listener_.emplace(std::vector<std::string>{ARV_CTL_PROGRAM, "listen", "--timeout", "300"});
        if (listener_->ReadLine() != "ready")
            return false;
        window = ShownWindow();
        return BurnUntil(*window, status);
    }

    // The burn ended well: "ok" published, the end broadcast, and a medium
    // that libdvdread and lsdvd read.
    void ExpectBurntMedium() {
        EXPECT_EQ(CompletionStatus(), "ok");
        const std::vector<std::string> heard = Milestones(*listener_);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), "0 burn-end 1");
        const fs::path image = work_ / "medium.iso";
        Vdrive({"extract", "writer", image.string()});
        ExpectAReadableDisc(image);
    }

    test::TempDir work_{"arv-job-window"};
    std::optional<test::SpawnedProcess> listener_;
};

// ---- Closing during a burn

TEST_F(JobWindow, ClosingWhileWritingAsksAndNoKeepsTheBurnAndTheWindow) {
    ARV_REQUIRE_TOOL("lsdvd");
    // Every write waits a little, so that "Writing..." lasts.
    Vdrive({"fault", "writer", "2a", "0", "stall", "250"});
    std::unique_ptr<TFrm_ReelforgeMain> window;
    ASSERT_TRUE(BurningWindow(window, "Writing..."));

    std::string asked;
    test::ModalAnswer question([&](QWidget* box) {
        asked = BoxText(box);
        Click(box, QMessageBox::No);
    });
    test::TitleBarClose(*window);
    EXPECT_TRUE(question.answered());
    EXPECT_EQ(asked, "Burning in progress, do you want to cancel it?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->burning);
    EXPECT_EQ(CompletionStatus(), "burning");

    // The burn goes on to its end.
    Vdrive({"clear-faults", "writer"});
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 180000);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done.answered() && !window->BurnJob()->Busy(); }, 180000));
    EXPECT_EQ(StatusBarText(*window), "Writing sucessfully completed");
    ExpectBurntMedium();
}

TEST_F(JobWindow, ClosingWhileWritingAndYesEndsTheBurnAsFailedAndLeavesNothingRunning) {
    Vdrive({"fault", "writer", "2a", "0", "stall", "250"});
    // The threads of a window that has been and gone: the engine's are gone
    // with it.
    ShownWindow().reset();
    const std::vector<std::string> threads_before = test::ThreadNames();
    std::unique_ptr<TFrm_ReelforgeMain> window;
    ASSERT_TRUE(BurningWindow(window, "Writing..."));

    test::ModalAnswer question([&](QWidget* box) {
        EXPECT_EQ(BoxText(box), "Burning in progress, do you want to cancel it?");
        Click(box, QMessageBox::Yes);
    });
    std::optional<test::ModalAnswer> end_box;
    // The close returns once the burn has ended.
    test::TitleBarClose(*window);
    EXPECT_TRUE(question.answered());
    end_box.emplace([](QWidget* box) { box->close(); }, 1000);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->burning);
    EXPECT_FALSE(window->BurnJob()->Busy());
    EXPECT_EQ(StatusBarText(*window), "Write Failed - write error or aborted by user");
    EXPECT_EQ(CompletionStatus(), "failed");
    const std::vector<std::string> heard = Milestones(*listener_);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "0 burn-start 0");
    EXPECT_EQ(heard.back(), "0 burn-end 0");
    // A window that closes shows no end box.
    QTest::qWait(1500);
    EXPECT_FALSE(end_box->answered());

    window.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ThreadCount() <= int(threads_before.size()); }, 20000))
        << "threads now: " << testing::PrintToString(test::ThreadNames())
        << ", before: " << testing::PrintToString(threads_before);
}

TEST_F(JobWindow, ClosingWhileFinalizingWaitsForTheEndOfTheBurn) {
    ARV_REQUIRE_TOOL("lsdvd");
    // Closing the track takes 8 s, so "Finalizing..." lasts.
    Vdrive({"timing", "writer", "0", "0", "8000", "0"});
    std::unique_ptr<TFrm_ReelforgeMain> window;
    ASSERT_TRUE(BurningWindow(window, "Finalizing..."));

    // Nothing to ask: the disc is being closed and the window waits for it.
    test::ModalAnswer anything([](QWidget* box) { box->close(); }, 60000);
    test::TitleBarClose(*window);
    EXPECT_FALSE(anything.answered());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->BurnJob()->Busy());
    ExpectBurntMedium();
}

// The cancel question asked while the burn writes can't be kept once the
// burn closes the disc: it goes away unanswered, Cancel is disabled, the
// status line says the window waits, and the burn ends well. The question's
// title carries no percentage; the window's title names the program once.
TEST_F(JobWindow, ACancelQuestionOpenWhenTheFinalizationBeginsGoesAway) {
    ARV_REQUIRE_TOOL("lsdvd");
    Vdrive({"fault", "writer", "2a", "0", "stall", "250"});
    Vdrive({"timing", "writer", "0", "0", "8000", "0"});
    std::unique_ptr<TFrm_ReelforgeMain> window;
    ASSERT_TRUE(BurningWindow(window, "Writing..."));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->windowTitle().startsWith("VidmorphToDVD - "); }, 10000));
    EXPECT_TRUE(std::regex_match(window->windowTitle().toStdString(),
                                 std::regex(R"(VidmorphToDVD - \d+\.\d%)")))
        << window->windowTitle().toStdString();
    auto* convert = Named<QPushButton>(*window, "BtConvert");

    std::string asked;
    bool went_away = false;
    test::ModalAnswer question(
        [&](QWidget* box) {
            asked = BoxText(box);
            QPointer<QWidget> shown(box);
            // Nobody answers; the writes go on to the disc's closing.
            Vdrive({"clear-faults", "writer"});
            went_away =
                QTest::qWaitFor([&] { return shown.isNull() || !shown->isVisible(); }, 120000);
            if (!went_away)
                Click(box, QMessageBox::No);
        },
        60000);
    std::optional<test::ModalAnswer> end_box;
    std::string end_text;
    QTest::mouseClick(convert, Qt::LeftButton);  // Cancel
    ASSERT_TRUE(question.answered());
    EXPECT_EQ(asked, "Burning in progress, do you want to cancel it?");
    EXPECT_EQ(question.title(), "VidmorphToDVD");
    EXPECT_TRUE(went_away);
    EXPECT_TRUE(window->BurnJob()->Finalizing());
    EXPECT_FALSE(convert->isEnabled());
    EXPECT_EQ(StatusBarText(*window), "Waiting for the end of the finalization...");
    EXPECT_EQ(window->windowTitle(), "VidmorphToDVD");

    end_box.emplace(
        [&](QWidget* box) {
            end_text = BoxText(box);
            box->close();
        },
        120000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return end_box->answered(); }, 120000));
    EXPECT_EQ(end_text, "Operation complete.");
    EXPECT_EQ(StatusBarText(*window), "Writing sucessfully completed");
    EXPECT_TRUE(convert->isEnabled());
    EXPECT_EQ(convert->text(), "Convert");
    for (size_t i = 0; i < window->Log().Count(); ++i)
        EXPECT_NE(window->Log().GetEvent(i).Text, "User cancellation requested");
    ExpectBurntMedium();
}

// ---- A cancel answered while the conversion ends

// The question stays open past the run's end: the new disc is not put in
// place, no burn dialog opens and no burn starts until it is answered. No
// then puts the disc in place over the earlier one and goes on to the burn
// dialog (declined here: nothing is burnt, so the job is not done); Yes keeps
// the earlier disc byte for byte and ends the job as cancelled: "failed" for
// other programs, no "completed" on the status line.
TEST_F(JobWindow, ACancelAnsweredAfterTheRunEndedDecidesWhetherItsDiscIsPutInPlace) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 6);
    const fs::path out = work_ / "out";
    const fs::path disc = out / "Holiday";
    // An earlier disc of that name, as a user has it.
    fs::create_directories(disc / "VIDEO_TS");
    test::WriteFile(disc / "VIDEO_TS" / "VIDEO_TS.IFO", "the earlier disc");
    test::WriteFile(disc / "notes.txt", "the user's own file");
    auto window = ShownWindow({clip.string(), "-overwrite=true", "-out=" + out.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
    window->Settings().Burn_On_Dvd = true;
    auto* convert = Named<QPushButton>(*window, "BtConvert");

    // Yes first: the run would make the same disc again, so only the earlier
    // one of other bytes tells whether it was replaced.
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        const std::map<std::string, std::string> earlier = test::FolderSnapshot(disc);
        const size_t log_before = window->Log().Count();
        std::optional<test::ModalAnswer> dialog;
        std::optional<test::ModalAnswer> end_box;
        std::string end_text;
        auto expect_end_box = [&] {
            end_box.emplace([&](QWidget* box) {
                end_text = BoxText(box);
                box->close();
            });
        };
        bool dialog_seen = false;
        test::ModalAnswer question(
            [&](QWidget* box) {
                EXPECT_EQ(BoxText(box), "Conversion in progress, do you want to cancel it?");
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return !window->Job().Converter().Busy(); }, 180000));
                // Time enough for the disc to be put in place and a burn
                // dialog to open, were the job going on.
                QTest::qWait(700);
                EXPECT_EQ(QApplication::activeModalWidget(), box);
                EXPECT_TRUE(test::FolderSnapshot(disc) == earlier) << "put in place too soon";
                EXPECT_FALSE(test_program::HiddenNames(out).empty())
                    << "the new disc waits beside it";
                EXPECT_FALSE(window->CheckMediaDialog().isVisible());
                EXPECT_FALSE(window->BurnJob()->Busy());
                Click(box, yes ? QMessageBox::Yes : QMessageBox::No);
                if (yes) {
                    expect_end_box();
                    return;
                }
                dialog.emplace([&](QWidget* shown) {
                    dialog_seen = dynamic_cast<TFrm_CheckMedia*>(shown) != nullptr;
                    expect_end_box();
                    QTest::mouseClick(Named<QPushButton>(*shown, "BtCancel"), Qt::LeftButton);
                });
            },
            60000);
        QTest::mouseClick(convert, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Job().Converting(); }, 60000));
        QTest::mouseClick(convert, Qt::LeftButton);  // Cancel
        ASSERT_TRUE(QTest::qWaitFor([&] { return end_box && end_box->answered(); }, 180000));
        EXPECT_TRUE(question.answered());
        EXPECT_EQ(dialog_seen, !yes);
        EXPECT_EQ(end_text, "Operation cancelled.");
        EXPECT_FALSE(window->Job().Converting());
        EXPECT_FALSE(window->BurnJob()->Busy());
        EXPECT_EQ(convert->text(), "Convert");
        EXPECT_TRUE(test_program::HiddenNames(out).empty())
            << testing::PrintToString(test_program::HiddenNames(out));
        bool completed = false;
        for (size_t i = 0; i + log_before < window->Log().Count(); ++i)
            completed =
                completed || window->Log().GetEvent(i).Text.starts_with("Conversion completed in ");
        if (yes) {
            EXPECT_EQ(CompletionStatus(), "failed");
            EXPECT_TRUE(test::FolderSnapshot(disc) == earlier) << "the earlier disc changed";
            EXPECT_FALSE(completed);
            EXPECT_EQ(StatusBarText(*window), "Conversion cancelled");
        } else {
            // The conversion succeeded; its burn was declined.
            EXPECT_EQ(CompletionStatus(), "failed");
            EXPECT_TRUE(completed);
            EXPECT_EQ(test::ReadFile(disc / "notes.txt"), "the user's own file");
            EXPECT_NE(test::ReadFile(disc / "VIDEO_TS" / "VIDEO_TS.IFO"), "the earlier disc");
            test_program::ExpectOneTitleWithSubtitles(disc);
        }
    }
}

// Asked to end by a signal while the burn dialog after the conversion waits
// for a medium: nobody declined the burn, the job was cut short. It ends as
// failed, with a failed exit; the converted folder stays where "Dvd_Folder"
// says.
TEST_F(JobWindow, ASignalWhileTheBurnDialogWaitsForAMediumEndsTheJobAsFailed) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 2);
    const fs::path out = work_ / "out";
    Vdrive({"eject", "writer"});
    auto window = ShownWindow({clip.string(), "-overwrite=true", "-out=" + out.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
    window->Settings().Burn_On_Dvd = true;
    const platform::QuitSignals quit([&](int signal) { window->QuitOnSignal(signal); });
    test::ModalAnswer dialog(
        [&](QWidget* shown) {
            ASSERT_NE(dynamic_cast<TFrm_CheckMedia*>(shown), nullptr);
            EXPECT_EQ(CompletionStatus(), "waiting");   // the job goes on to its burn
            ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // the dialog's loop takes it
        },
        180000);
    QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.answered(); }, 180000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
    EXPECT_NE(window->ExitCode(), 0);
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_FALSE(window->BurnJob()->Busy());
    const fs::path folder = out / "Holiday";
    EXPECT_EQ(test_burn::ProgramValue(kDvdFolderValue), folder.string() + "/");
    test_program::ExpectOneTitleWithSubtitles(folder);
}

// The cancel question left open at the run's end and ended by no answer of
// the user's: a signal to end, another program's "terminate". The new disc is
// never put in place: the earlier one stays byte for byte, nothing is left
// beside it, the window closes and the job ends as failed for other programs
// and the exit code, the same whichever way.
TEST_F(JobWindow, WhateverEndsAnOpenCancelQuestionPutsNoDiscInPlace) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 6);
    const struct {
        const char* name;
        bool signal;
    } cases[] = {{"terminate", false}, {"SIGTERM", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = work_ / c.name;
        const fs::path disc = out / "Holiday";
        fs::create_directories(disc / "VIDEO_TS");
        test::WriteFile(disc / "VIDEO_TS" / "VIDEO_TS.IFO", "the earlier disc");
        const std::map<std::string, std::string> earlier = test::FolderSnapshot(disc);
        auto window = ShownWindow({clip.string(), "-overwrite=true", "-out=" + out.string()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
        window->Settings().Burn_On_Dvd = false;
        const platform::QuitSignals quit([&](int signal) { window->QuitOnSignal(signal); });
        test::ModalAnswer question(
            [&](QWidget* box) {
                EXPECT_EQ(BoxText(box), "Conversion in progress, do you want to cancel it?");
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return !window->Job().Converter().Busy(); }, 180000));
                QTest::qWait(700);  // the run's end is held behind the question
                EXPECT_TRUE(test::FolderSnapshot(disc) == earlier) << "put in place too soon";
                if (c.signal)
                    EXPECT_EQ(::kill(::getpid(), SIGTERM), 0);  // the box's loop takes it
                else
                    test_burn::SendCommand("terminate");
            },
            60000);
        auto* convert = Named<QPushButton>(*window, "BtConvert");
        QTest::mouseClick(convert, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Job().Converting(); }, 60000));
        QTest::mouseClick(convert, Qt::LeftButton);  // Cancel
        ASSERT_TRUE(question.answered());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Job().Converting(); }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
        EXPECT_EQ(window->ExitCode(), 1);
        EXPECT_EQ(CompletionStatus(), "failed");
        EXPECT_TRUE(test::FolderSnapshot(disc) == earlier) << "the earlier disc changed";
        EXPECT_TRUE(test_program::HiddenNames(out).empty())
            << testing::PrintToString(test_program::HiddenNames(out));
    }
}

// A run started to end by itself ("-auto=true" with "-close" or "-shutdown")
// that the user cancels: the job is over, so the window closes as the run was
// told to, without an end box; the computer stays on, and the job ends as
// failed for other programs and the exit code.
TEST_F(JobWindow, ACancelledUnattendedRunClosesTheWindowAndLeavesTheComputerOn) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 30);
    for (const char* finish : {"-close=true", "-shutdown"}) {
        SCOPED_TRACE(finish);
        auto window = ShownWindow({clip.string(), "-auto=true", finish, "-overwrite=true",
                                   "-out=" + (work_ / "out").string()});
        bool powered_off = false;
        window->SetPowerOff([&] { return powered_off = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Job().Converting(); }, 60000));
        test::ModalAnswer question([&](QWidget* box) {
            EXPECT_EQ(BoxText(box), "Conversion in progress, do you want to cancel it?");
            Click(box, QMessageBox::Yes);
        });
        QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);  // Cancel
        ASSERT_TRUE(question.answered());
        std::optional<test::ModalAnswer> end_box;
        end_box.emplace([](QWidget* box) { box->close(); }, 60000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 60000));
        EXPECT_FALSE(end_box->answered());
        EXPECT_FALSE(powered_off);
        EXPECT_FALSE(window->Job().Converting());
        EXPECT_EQ(CompletionStatus(), "failed");
        EXPECT_EQ(window->ExitCode(), 1);
        EXPECT_TRUE(test_program::HiddenNames(work_ / "out").empty());
    }
}

// Escape in the burn dialog's countdown after a conversion: the job asked to
// burn burnt nothing, so it is not done. It ends as failed for other
// programs and the exit code; the box tells the cancel, the log that the
// folder is not burnt, and the folder stays as converted.
TEST_F(JobWindow, EscapeInTheBurnDialogAfterAConversionEndsTheJobAsFailed) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 2);
    const fs::path out = work_ / "out";
    auto window = ShownWindow({clip.string(), "-overwrite=true", "-out=" + out.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
    window->Settings().Burn_On_Dvd = true;
    window->Settings().Burn_delete_files = true;
    std::optional<test::ModalAnswer> end_box;
    std::string end_text;
    test::ModalAnswer dialog(
        [&](QWidget* shown) {
            WhenMediumIsSeen(shown, [&](TFrm_CheckMedia& d) {
                end_box.emplace([&](QWidget* box) {
                    end_text = BoxText(box);
                    box->close();
                });
                QTest::keyClick(&d, Qt::Key_Escape);
            });
        },
        180000);
    QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return end_box && end_box->answered(); }, 180000));
    EXPECT_EQ(end_text, "Operation cancelled.");
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_EQ(window->ExitCode(), 1);
    bool said = false;
    for (size_t i = 0; i < window->Log().Count(); ++i)
        said = said ||
               window->Log().GetEvent(i).Text == "The burn was cancelled: the folder is not burnt";
    EXPECT_TRUE(said);
    EXPECT_NE(test_burn::DriveState().find("recorded: 0 sectors"), std::string::npos)
        << test_burn::DriveState();
    test_program::ExpectOneTitleWithSubtitles(out / "Holiday");
}

// While the burn dialog after a conversion waits, first for a medium and then
// through its countdown, the conversion has ended and nothing is written yet:
// other programs read that the job waits (arv-ctl, in a process of its own),
// then that it burns, then that it is done.
TEST_F(JobWindow, OtherProgramsReadThatTheJobWaitsWhileTheBurnDialogDoes) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 2);
    Vdrive({"eject", "writer"});
    auto window =
        ShownWindow({clip.string(), "-overwrite=true", "-out=" + (work_ / "out").string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
    window->Settings().Burn_On_Dvd = true;
    window->Settings().Burn_delete_files = false;
    // The first line arv-ctl prints of this process's job.
    const auto read_status = [] {
        const test::CommandResult r =
            test::Run({ARV_CTL_PROGRAM, "status", "--process", std::to_string(::getpid())});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.output.substr(0, r.output.find('\n'));
    };
    std::string for_a_medium, counting_down;
    bool counted = false;
    StatusTrail trail;
    trail.Look();
    std::optional<test::ModalAnswer> end_box;
    test::ModalAnswer dialog(
        [&](QWidget* shown) {
            trail.Look();
            for_a_medium = read_status();
            Vdrive({"insert", "writer", "DVD-R"});
            const auto* countdown = shown->findChild<QTimer*>("countdown");
            ASSERT_NE(countdown, nullptr);
            counted = QTest::qWaitFor([&] { return countdown->isActive(); }, 60000);
            counting_down = read_status();
            end_box.emplace([](QWidget* box) { box->close(); }, 180000);
            QTest::mouseClick(Named<QPushButton>(*shown, "BtBurn"), Qt::LeftButton);
        },
        180000);
    QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            trail.Look();
            return end_box && end_box->answered();
        },
        240000));
    EXPECT_TRUE(counted);
    EXPECT_EQ(for_a_medium, "Completion_Status=waiting");
    EXPECT_EQ(counting_down, "Completion_Status=waiting");
    EXPECT_EQ(trail.values,
              (std::vector<std::string>{"idle", "converting", "waiting", "burning", "ok"}));
}

// ---- How a run that ends by itself ends

// The finish actions the command line checks.
struct TFinishMode {
    const char* name;
    std::vector<std::string> switches;
    bool closes;  // the window closes once the job has ended
};
const TFinishMode kFinishModes[] = {
    {"-shutdown", {"-shutdown"}, true},
    {"-shutdown=true -close=true", {"-shutdown=true", "-close=true"}, true},
    {"-close=true", {"-close=true"}, true},
    {"neither", {}, false},
};

// How the job ended.
enum class EJobEnd {
    Done,                 // converted and burnt
    ConversionCancelled,  // Cancel, then Yes, while converting
    BurnCancelled,        // "&Cancel" in the burn dialog
    BurnEscaped,          // Escape in the burn dialog
    BurnUnanswered,       // no medium, and nobody answers the burn dialog
    BurnFailed,           // every write refused by the writer
    CannotStart,          // another run works on its DVD folder
    ExistingCancelled,    // "Burn existing DVD", its dialog cancelled
    Terminated,           // another program's "terminate" while converting
};

struct TEndRow {
    const char* name;
    EJobEnd end;
    // The power-off command's calls in each mode of kFinishModes; -1 where
    // the job can't end so (nobody answers only a run that ends by itself).
    std::array<int, std::size(kFinishModes)> power_offs;
};

// Only a job done powers the computer off.
const TEndRow kEndRows[] = {
    {"Done", EJobEnd::Done, {1, 1, 0, 0}},
    {"ConversionCancelled", EJobEnd::ConversionCancelled, {0, 0, 0, 0}},
    {"BurnCancelled", EJobEnd::BurnCancelled, {0, 0, 0, 0}},
    {"BurnEscaped", EJobEnd::BurnEscaped, {0, 0, 0, 0}},
    {"BurnUnanswered", EJobEnd::BurnUnanswered, {0, 0, 0, -1}},
    {"BurnFailed", EJobEnd::BurnFailed, {0, 0, 0, 0}},
    {"CannotStart", EJobEnd::CannotStart, {0, 0, 0, 0}},
    {"ExistingCancelled", EJobEnd::ExistingCancelled, {0, 0, 0, 0}},
    {"Terminated", EJobEnd::Terminated, {0, 0, 0, 0}},
};

void PrintTo(const TEndRow& row, std::ostream* os) {
    *os << row.name;
}

// What a run showed once its job had ended.
struct TRunEnd {
    int exit_code = -1;
    bool closed = false;
};

class RunEnd : public JobWindow, public ::testing::WithParamInterface<TEndRow> {
  protected:
    void SetUp() override {
        JobWindow::SetUp();
        // Quick runs that burn, and keep their folder.
        TReelforgeSettings settings("/nowhere");
        settings.Burn_On_Dvd = true;
        settings.Burn_delete_files = false;
        settings.Auth_Integrate_Menu = false;
        settings.SaveToRegistry();
    }
    void TearDown() override {
        TReelforgeSettings("/nowhere").SaveToRegistry();
        JobWindow::TearDown();
    }

    // A power-off command that only writes a line into calls_ each time.
    fs::path PowerOffRecorder() {
        const fs::path script = work_ / "power-off";
        test::WriteFile(script, "#!/bin/sh\necho called >> '" + calls_.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    int PowerOffCalls() const {
        if (!fs::exists(calls_))
            return 0;
        const std::string text = test::ReadFile(calls_);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Ends one job of a window launched with the mode's switches the row's
    // way, and waits for whatever follows its end.
    TRunEnd EndAJob(EJobEnd end, const TFinishMode& mode, const fs::path& out) {
        std::vector<std::string> args;
        if (end != EJobEnd::ExistingCancelled)
            args = {clip_.string(), "-auto=true", "-overwrite=true", "-out=" + out.string()};
        args.insert(args.end(), mode.switches.begin(), mode.switches.end());
        // The box that ends an attended job (or refuses its start).
        std::optional<test::ModalAnswer> box;
        const auto expect_box = [&] { box.emplace([](QWidget* b) { b->close(); }, 240000); };
        std::optional<test::ModalAnswer> dialog;
        std::optional<TDvdFolderStage> other_run;
        EStageProblem problem{};
        std::string reason;
        const auto answer_dialog = [&](std::function<void(TFrm_CheckMedia&)> answer) {
            dialog.emplace(
                [&, answer](QWidget* shown) {
                    WhenMediumIsSeen(shown, [&](TFrm_CheckMedia& d) {
                        expect_box();
                        answer(d);
                    });
                },
                240000);
        };
        const auto click = [](const char* button) {
            return [button](TFrm_CheckMedia& d) {
                QTest::mouseClick(Named<QPushButton>(d, button), Qt::LeftButton);
            };
        };
        switch (end) {
            case EJobEnd::Done:
                answer_dialog(click("BtBurn"));
                break;
            case EJobEnd::BurnCancelled:
                answer_dialog(click("BtCancel"));
                break;
            case EJobEnd::BurnEscaped:
                answer_dialog([](TFrm_CheckMedia& d) { QTest::keyClick(&d, Qt::Key_Escape); });
                break;
            case EJobEnd::BurnFailed:
                Vdrive({"fault", "writer", "2a", "0", "sense", "03", "0c", "00"});
                answer_dialog(click("BtBurn"));
                break;
            case EJobEnd::BurnUnanswered:
                Vdrive({"eject", "writer"});
                break;
            case EJobEnd::CannotStart:
                // Another run works on the DVD folder.
                other_run = TDvdFolderStage::Begin(out / clip_.stem(), problem, reason);
                EXPECT_TRUE(other_run) << reason;
                expect_box();
                break;
            default:
                break;
        }
        auto window = std::make_unique<TFrm_ReelforgeMain>(std::move(args), 0);
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 60000));
        if (end == EJobEnd::ConversionCancelled || end == EJobEnd::Terminated) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->Job().Converting(); }, 60000));
            if (end == EJobEnd::Terminated) {
                test_burn::SendCommand("terminate");
            } else {
                test::ModalAnswer question([](QWidget* b) { Click(b, QMessageBox::Yes); });
                QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);
                EXPECT_TRUE(question.answered());
                expect_box();
            }
        }
        if (end == EJobEnd::ExistingCancelled) {
            if (converted_.empty())
                converted_ = test::ConvertedShortClip(ARV_CONVERT_PROGRAM, work_.path());
            test_pickers::FolderAnswer picker(converted_);
            ScopedFilePickers pickers(picker);
            test::ModalAnswer cancel([](QWidget* shown) {
                QTest::mouseClick(Named<QPushButton>(*shown, "BtCancel"), Qt::LeftButton);
            });
            window->findChild<QAction*>("ActBurnDvd")->trigger();
            EXPECT_TRUE(cancel.answered());
        } else {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !window->isVisible() || (box && box->answered()); }, 240000));
        }
        EXPECT_FALSE(window->Job().Converting());
        EXPECT_FALSE(window->BurnJob()->Busy());
        return {window->ExitCode(), !window->isVisible()};
    }

    fs::path clip_ = test_program::ClipWithSubtitles(work_ / "videos", 2);
    fs::path calls_ = work_ / "power-off-calls";
    fs::path converted_;  // a DVD folder to burn, made once
};

// The table of how a job ends against what the command line asked for at its
// end: only a job done powers the computer off; a job cancelled, declined,
// unanswered, failed, refused or cut short leaves it on, while a run told to
// end by itself still closes its window.
TEST_P(RunEnd, OnlyAJobDonePowersTheComputerOff) {
    const TEndRow& row = GetParam();
    const test::ScopedEnv power_off("ARV_POWEROFF_COMMAND", PowerOffRecorder().c_str());
    // Only the dialog nobody answers is answered for the run, at once.
    const test::ScopedEnv answers("ARV_AUTO_ANSWER_SECONDS",
                                  row.end == EJobEnd::BurnUnanswered ? "3" : "600");
    for (size_t m = 0; m < std::size(kFinishModes); ++m) {
        if (row.power_offs[m] < 0)
            continue;
        const TFinishMode& mode = kFinishModes[m];
        SCOPED_TRACE(mode.name);
        fs::remove(calls_);
        Vdrive({"clear-faults", "writer"});
        Vdrive({"eject", "writer"});
        Vdrive({"insert", "writer", "DVD-R"});
        const TRunEnd seen = EndAJob(row.end, mode, work_ / ("out-" + std::to_string(m)));
        EXPECT_EQ(PowerOffCalls(), row.power_offs[m]);
        EXPECT_EQ(seen.exit_code, row.end == EJobEnd::Done ? 0 : 1);
        EXPECT_EQ(seen.closed, row.end == EJobEnd::Terminated ||
                                   (mode.closes && row.end != EJobEnd::ExistingCancelled));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, RunEnd, ::testing::ValuesIn(kEndRows),
                         [](const ::testing::TestParamInfo<TEndRow>& info) {
                             return std::string(info.param.name);
                         });

// ---- The window while converting, and after

TEST_F(JobWindow, WhileConvertingTheSettingsAreClosedAndPauseAndStatusTellTheRun) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 10);
    auto window =
        ShownWindow({clip.string(), "-overwrite=true", "-out=" + (work_ / "out").string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
    // A translated status format (as a language pack gives it), and a writer
    // letter that names no writer.
    window->EngineTexts().Items() = {"Bild %d - %.1f fps (%.2fx) - %d kbit/s"};
    window->Settings().Burn_On_Dvd = false;
    window->Settings().Burn_Writer = 'Q';
    auto* options = Named<QAction>(*window, "ActOptions");
    auto* pause = Named<QAction>(*window, "ActPause");
    auto* label = Named<QLabel>(*window, "LbStatus");
    EXPECT_TRUE(options->isEnabled());

    bool translated = false;
    QObject listening;  // goes before the flag it writes
    QObject::connect(
        window->statusBar(), &QStatusBar::messageChanged, &listening,
        [&](const QString& text) { translated = translated || text.startsWith("Bild "); });
    // The end box, whenever it comes.
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 300000);
    QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Job().Converting(); }, 60000));
    EXPECT_FALSE(options->isEnabled());

    pause->trigger();
    EXPECT_TRUE(window->Job().Paused());
    EXPECT_EQ(label->text().toStdString(), "Paused");
    QTest::qWait(300);  // the remaining-time display leaves it so
    EXPECT_EQ(label->text().toStdString(), "Paused");
    EXPECT_TRUE(window->Job().Converting());
    pause->trigger();
    EXPECT_FALSE(window->Job().Paused());
    EXPECT_TRUE(label->text().startsWith("Converting")) << label->text().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
    // The run's status went to the status bar through the text table.
    EXPECT_TRUE(translated);
    EXPECT_EQ(done.title(), "VidmorphToDVD");
    EXPECT_FALSE(window->Job().Converting());
    EXPECT_TRUE(options->isEnabled());
    // The run's last status text does not outlive it.
    QTest::qWait(300);
    EXPECT_FALSE(StatusBarText(*window).starts_with("Bild ")) << StatusBarText(*window);
    EXPECT_TRUE(StatusBarText(*window).starts_with("Conversion completed in "))
        << StatusBarText(*window);
    // The writer of the settings was asked for.
    bool warned = false;
    for (size_t i = 0; i < window->Log().Count(); ++i)
        warned = warned ||
                 window->Log().GetEvent(i).Text == "The writer Q: of the settings is not available";
    EXPECT_TRUE(warned);
}

// Remove and move follow the selection: never on an empty project, nor after
// a job has ended.
TEST_F(JobWindow, RemoveAndMoveNeedASegmentSelected) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 2);
    auto window = ShownWindow({"-overwrite=true", "-out=" + (work_ / "out").string()});
    window->Settings().Burn_On_Dvd = false;
    const char* buttons[] = {"BtRemoveSegment", "BtMoveUp", "BtMoveDown"};
    for (const char* name : buttons)
        EXPECT_FALSE(Named<QPushButton>(*window, name)->isEnabled()) << name;

    window->Queue().Paths() = {clip.string()};
    window->Queue().AddFiles();
    ASSERT_EQ(window->Segments().Count(), 1);
    TProjectTreeView& tree = window->Tree();
    tree.setCurrentIndex(tree.model()->index(1, 0));
    for (const char* name : buttons)
        EXPECT_TRUE(Named<QPushButton>(*window, name)->isEnabled()) << name;
    QTest::mouseClick(Named<QPushButton>(*window, "BtRemoveSegment"), Qt::LeftButton);
    EXPECT_EQ(window->Segments().Count(), 0);
    for (const char* name : buttons)
        EXPECT_FALSE(Named<QPushButton>(*window, name)->isEnabled()) << name;

    // After a job the buttons still follow the (empty) selection.
    window->Queue().Paths() = {clip.string()};
    window->Queue().AddFiles();
    tree.clearSelection();
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 120000);
    QTest::mouseClick(Named<QPushButton>(*window, "BtConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 120000));
    for (const char* name : buttons)
        EXPECT_FALSE(Named<QPushButton>(*window, name)->isEnabled()) << name;
}

// ---- Options take effect at once

TEST_F(JobWindow, OptionsChangeThePreviewAndTheChapterProposalAtOnce) {
    const fs::path clip = test_program::ClipWithSubtitles(work_ / "videos", 40);
    auto window = ShownWindow({clip.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Segments().Count() == 1; }, 30000));
    // An existing working folder: Options asks nothing more.
    window->Settings().Gen_Workingfolder = work_.path().string();
    window->Panel("Dkp_Preview")->show();
    TPreviewPanel& preview = window->Preview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.GraphBuilt(); }, 5000));
    ASSERT_FALSE(preview.Flip());
    auto shown = [&] {
        preview.Video().FetchSample();
        return preview.Video().Picture().copy();
    };
    const QImage upright = shown();

    test::ModalAnswer answer([&](QWidget* modal) {
        Named<QCheckBox>(*modal, "Gen_FlipPreview")->setChecked(true);
        Named<TTimeSpinBox>(*modal, "sp_chap_duration")->setValue(20);
        QTest::mouseClick(Named<QPushButton>(*modal, "Btn_Ok"), Qt::LeftButton);
    });
    Named<QAction>(*window, "ActOptions")->trigger();
    ASSERT_TRUE(answer.answered());
    EXPECT_TRUE(preview.Flip());
    EXPECT_EQ(shown(), upright.mirrored(false, true));

    // "Add Chapter" proposes the new interval.
    TProjectTreeView& tree = window->Tree();
    tree.setCurrentIndex(tree.model()->index(1, 0));
    int proposed = -1;
    test::ModalAnswer chapter([&](QWidget* modal) {
        proposed = Named<TTimeSpinBox>(*modal, "sp_chap_position")->value();
        modal->close();
    });
    Named<QAction>(tree, "ActAddChapter")->trigger();
    ASSERT_TRUE(chapter.answered());
    EXPECT_EQ(proposed, 20);
}

TEST_F(JobWindow, TheLogFileItemTellsWhereTheLogIs) {
    auto window = ShownWindow();
    auto* open_log = Named<QAction>(*window, "ActOpenLog");
    const QString expected = QString::fromStdString("Log file is located in \"" +
                                                    window->Log().LogFileName().string() + "\"");
    EXPECT_EQ(open_log->toolTip(), expected);
    EXPECT_EQ(open_log->statusTip(), expected);
}

}  // namespace
}  // namespace arv::app
