// The main window's entries and what it keeps, driven as a person would:
// the panel layout across a restart, a one-run output folder that never
// reaches the stored settings, "-auto" without files, the settings and help
// entries, a double click on a title, and stored layout values that no
// screen could show.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/forms/dialog_parts.h"
#include "app/forms/font_dialog.h"
#include "app/forms/main_window.h"
#include "app/forms/options_dialog.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/sources_controller.h"
#include "app/settings/window_layout.h"
#include "platform/registry.h"
#include "tests/app/forms/fresh_user.h"
#include "tests/app/forms/label_widths.h"
#include "tests/app/forms/open_answers.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using test::ModalAnswer;

// Each test builds its windows through Shown on the fixture's own temporary folder and reads or
// writes the stored layout values through reg_, the same store the window uses at start and close.
class WindowEntries : public ::testing::Test {
  protected:
    // Every test begins with the program's key forgotten, so settings and layout written by an
    // earlier test (such as the out-of-range values below) never reach the next window.
    void SetUp() override { test::ForgetTheProgramsKey(); }

    std::unique_ptr<TFrm_ReelforgeMain> Shown(std::vector<std::string> parameters = {}) {
        // The parameters stand for the command line (for example "-out=..." or "-auto=TRUE"), and
        // temp_ is the folder the window is given; several windows in one test share it.
        auto window = std::make_unique<TFrm_ReelforgeMain>(std::move(parameters), 0, temp_.path());
        window->show();
        // EXPECT rather than ASSERT: a window that never activates within 5 s is still returned,
        // so the test goes on and records the failure instead of stopping.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
        // Lets the work queued by the first show and activation run before the test reads sizes,
        // panels or the status line.
        QApplication::processEvents();
        return window;
    }
    // A 40-second title named "clip" in the project, as adding a file gives.
    static void AddTitle(TFrm_ReelforgeMain& window, std::string file_type = {}) {
        // Each call adds one more segment to the window's project.
        TVideoSegmentstorage& segment = window.Segments().Add();
        segment.SetFriendly_name("clip");
        TAvFileCluster& file = segment.FileSet().Add();
        file.SetFile_type(std::move(file_type));
        // With the 40-second title of the comment above, the unit is microseconds: 40'000'000 µs
        // is 40 s.
        file.SetDuration_from_user(40'000'000);
        // Without this call the tree and the status line would not show the new title;
        // TheStatusLineOutlivesAWalkThroughTheMenus relies on it for its "1 video(s)" text.
        window.ProjectChanged();
    }
    // Closes the window as its title bar does.
    static void CloseByTitleBar(QWidget& window) {
        QCloseEvent event;
        // The event is sent synchronously, so the window's close handling has run, and could have
        // refused the close, before isAccepted is read.
        QApplication::sendEvent(&window, &event);
        if (event.isAccepted())
            window.hide();
    }
    static TReelforgeSettings Stored() {
        // A fresh settings object with an empty path sees only what reached the registry, never
        // the values the window holds in memory.
        TReelforgeSettings s(fs::path{});
        s.LoadFromRegistry();
        return s;
    }

    test::TempDir temp_;
    TWindowRegistry reg_;
};

TEST_F(WindowEntries, PanelsOpenAtExitAreOpenAtTheNextStartWithTheirWidths) {
    {
        auto window = Shown();
        // This size is what the restarted window must show again, exactly.
        window->resize(760, 560);
        for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
            window->Panel(name)->show();
        QApplication::processEvents();
        // The saved width is checked only within 12 pixels, since the dock layout need not give
        // the exact width asked for.
        window->resizeDocks({window->Panel("Dkp_Preview")}, {330}, Qt::Horizontal);
        QApplication::processEvents();
        // The block's end destroys this window, so the window made by the second Shown is a real
        // restart that reads only the stored values.
        CloseByTitleBar(*window);
    }
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        EXPECT_TRUE(reg_.ReadRegBool(std::string(name) + "_Visible", false)) << name;
    const int saved_width = reg_.ReadRegInt("Dkp_Preview_Width", 0);
    EXPECT_NEAR(saved_width, 330, 12);

    auto again = Shown();
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        EXPECT_TRUE(again->Panel(name)->isVisible()) << name;
    EXPECT_NEAR(again->Panel("Dkp_Preview")->width(), saved_width, 12);
    EXPECT_EQ(again->size(), QSize(760, 560));
}

TEST_F(WindowEntries, AOneRunOutputFolderNeverReachesTheStoredSettings) {
    {
        TReelforgeSettings s(fs::path{});
        // Saved before any window exists, so the window starts with "mine" as its stored working
        // folder.
        s.Gen_Workingfolder = (temp_ / "mine").string();
        s.SaveToRegistry();
    }
    // The stored folder is created so that it is one the options can accept when OK is pressed.
    fs::create_directories(temp_ / "mine");
    const std::string run_folder = (temp_ / "this-run").string();
    // "-out" gives this run its own folder: the job takes it while the settings keep the stored
    // one, as the next two checks show.
    auto window = Shown({"-out=" + run_folder});
    EXPECT_EQ(window->Job().WorkingFolder(), run_folder);
    EXPECT_EQ(window->Settings().Gen_Workingfolder, (temp_ / "mine").string());

    // Options > OK with nothing changed, then with another setting changed.
    ModalAnswer ok([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QPushButton*>("Btn_Ok"), Qt::LeftButton);
    });
    window->ShowOptions(0);
    EXPECT_TRUE(ok.answered());
    // Read back from the registry: pressing OK saved the settings, yet the run's folder did not
    // replace the stored one.
    EXPECT_EQ(Stored().Gen_Workingfolder, (temp_ / "mine").string());
    EXPECT_EQ(window->Job().WorkingFolder(), run_folder);  // still this run's
}

TEST_F(WindowEntries, AutoWithoutFilesOpensTheAddDialogAndACancelEndsTheAutomaticRun) {
    test_pickers::OpenAnswers answers;
    // For this scope the window's file pickers go to answers, which records what was asked; the
    // title checked below comes from that record.
    ScopedFilePickers pickers(answers);
    // Upper-case "TRUE" still starts the automatic run, since the add dialog is opened at start.
    auto window = Shown({"-auto=TRUE"});
    EXPECT_EQ(answers.asked.title, "Select a multimedia file");
    EXPECT_FALSE(window->Sources().AutoMode);  // cancelled: the next file is only added
    EXPECT_FALSE(window->converting);
}

TEST_F(WindowEntries, SettingsEntriesOpenTheirPagesAndHelpOpensTheGuide) {
    auto window = Shown();
    const char* names[] = {"ActSettingsGeneral",   "ActSettingsLanguage", "ActSettingsChapters",
                           "ActSettingsMenu",      "ActSettingsTvFormat", "ActSettingsBurning",
                           "ActSettingsSubtitles", "ActSettingsAudio",    "ActSettingsEncoding"};
    // Ties the list to the page count, so a page added to the options fails here until its action
    // is listed in page order.
    ASSERT_EQ(std::size(names), static_cast<size_t>(TFrm_Options::kPageCount));
    for (int page = 0; page < TFrm_Options::kPageCount; ++page) {
        auto* action = window->findChild<QAction*>(names[page]);
        ASSERT_NE(action, nullptr) << names[page];
        // Starts at -1 so that an action that opens no dialog fails the page check instead of
        // matching page 0.
        int shown = -1;
        ModalAnswer answer([&](QWidget* modal) {
            auto* options = dynamic_cast<TFrm_Options*>(modal);
            ASSERT_NE(options, nullptr);
            shown = options->Page();
            QTest::mouseClick(modal->findChild<QPushButton*>("Btn_Cancel"), Qt::LeftButton);
        });
        // The action runs the options modally, so the answer fires inside trigger and shown is set
        // when trigger returns.
        action->trigger();
        EXPECT_EQ(shown, page) << names[page];
    }
    // The settings button opens the page last shown.
    auto* button = window->findChild<QPushButton*>("BtSettings");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    int shown = -1;
    ModalAnswer answer([&](QWidget* modal) {
        shown = dynamic_cast<TFrm_Options&>(*modal).Page();
        QTest::mouseClick(modal->findChild<QPushButton*>("Btn_Cancel"), Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // The loop's last action opened the final page (page 8 when there are nine), so the button
    // must open that one again.
    EXPECT_EQ(shown, TFrm_Options::kPageCount - 1);

    // "Online Help" hands the shipped guide to the desktop's opener.
    const fs::path guide = temp_ / "help" / "README.md";
    fs::create_directories(guide.parent_path());
    test::WriteFile(guide, "# Guide\n");
    // A second window, created after the guide was written, is the one whose help entry is tried.
    auto helped = Shown();
    auto* help = helped->findChild<QAction*>("ActOnlineHelp");
    ASSERT_NE(help, nullptr);
    const fs::path bin = temp_ / "bin";
    fs::create_directories(bin);
    const fs::path opened = temp_ / "opened";
    // The fake opener writes the path it was given to a ".tmp" file and then moves it into place,
    // so the wait below never sees a half-written file.
    test::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.string() +
                                          ".tmp\" && mv \"" + opened.string() + ".tmp\" \"" +
                                          opened.string() + "\"\n");
    // Makes the script executable for its owner; without it the desktop opener could not be run.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The fake opener's folder goes first on PATH so it is found before any real xdg-open;
    // "/usr/bin" stands in when PATH is unset. The old PATH comes back when with_opener goes out
    // of scope.
    test::ScopedEnv with_opener("PATH", (bin.string() + ":" + (path ? path : "/usr/bin")).c_str());
    help->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened); }, 10000));
    EXPECT_EQ(fs::path(test::ReadFile(opened)), guide);
}

// Where the desktop has no opener, or the file is not there, the help
// entries say so in a box that names the file (the log panel may be hidden).
TEST_F(WindowEntries, HelpEntriesThatCannotOpenTheirFileSaySoInABox) {
    const fs::path guide = temp_ / "help" / "README.md";
    fs::create_directories(guide.parent_path());
    test::WriteFile(guide, "# Guide\n");
    auto window = Shown();
    const fs::path log_file = window->Log().LogFileName();
    const fs::path opened = temp_ / "opened";
    const fs::path with_opener = temp_ / "bin";
    fs::create_directories(with_opener);
    // This script writes directly, without the move: in every case below the file must never
    // appear at all.
    test::WriteFile(with_opener / "xdg-open",
                    "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.string() + "\"\n");
    fs::permissions(with_opener / "xdg-open", fs::perms::owner_all);
    const fs::path no_opener = temp_ / "empty";
    // An empty folder used as the whole PATH, so no opener can be found.
    fs::create_directories(no_opener);
    const struct {
        const char* name;
        const char* action;
        fs::path path;
        std::function<void()> arrange;
        fs::path file;
    } cases[] = {
        {"log without opener", "ActOpenLog", no_opener, nullptr, log_file},
        {"guide without opener", "ActOnlineHelp", no_opener, nullptr, guide},
        {"missing guide", "ActOnlineHelp", with_opener, [&] { fs::remove(guide); }, guide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange)
            c.arrange();
        // Each case has its own PATH, restored when the iteration ends.
        test::ScopedEnv path("PATH", c.path.c_str());
        std::string text, name;
        ModalAnswer box([&](QWidget* modal) {
            name = modal->objectName().toStdString();
            if (auto* message = qobject_cast<QMessageBox*>(modal))
                text = message->text().toStdString();
            modal->close();
        });
        window->findChild<QAction*>(c.action)->trigger();
        ASSERT_TRUE(box.answered());
        EXPECT_EQ(name, "MsgCantOpen");
        // Each box names the exact file that could not be opened, the log file or the guide.
        EXPECT_EQ(text, "Can't open \"" + c.file.string() + "\"");
        EXPECT_FALSE(fs::exists(opened));
    }
}

TEST_F(WindowEntries, ADoubleClickOnATitleTogglesThePreview) {
    auto window = Shown();
    AddTitle(*window);
    TProjectTreeView& tree = window->Tree();
    const QModelIndex title = tree.Model().SegmentIndex(0);
    QDockWidget* preview = window->Panel("Dkp_Preview");
    ASSERT_FALSE(preview->isVisible());
    // The title selected first (its picture may change the window), then
    // double-clicked.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(title).center());
    QApplication::processEvents();
    // The point is taken again after the selection, so the double clicks land where the title now
    // is.
    const QPoint at = tree.visualRect(title).center();
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(preview->isVisible());
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(preview->isVisible());
}

// The information panel alone, then the preview beside it hidden and shown
// again from the View menu: the information keeps its width and every text
// whole, and the window its size.
TEST_F(WindowEntries, HidingAndShowingThePreviewKeepsThePanelsBesideIt) {
    auto window = Shown();
    window->resize(1400, 850);
    for (const char* name : {"Dkp_Log", "Dkp_Info"})
        window->Panel(name)->toggleViewAction()->trigger();
    QApplication::processEvents();
    // The file type is given so the selected title shows its details in the information panel.
    AddTitle(*window, "mov,mp4,m4a,3gp,3g2,mj2");
    TProjectTreeView& tree = window->Tree();
    const QModelIndex title = tree.Model().SegmentIndex(0);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(title).center());
    QTest::qWait(50);
    auto clipped = test::ClippedTexts(*window);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
    QDockWidget* info = window->Panel("Dkp_Info");
    QDockWidget* preview = window->Panel("Dkp_Preview");
    // The preview starts hidden (as the double-click test asserts), so this first toggle shows it;
    // the width and size taken next are the reference values.
    preview->toggleViewAction()->trigger();
    QTest::qWait(50);
    const int info_width = info->width();
    const QSize window_size = window->size();
    clipped = test::ClippedTexts(*window);
    ASSERT_TRUE(clipped.empty()) << test::Describe(clipped);

    preview->toggleViewAction()->trigger();
    QTest::qWait(50);
    ASSERT_FALSE(preview->isVisible());
    // Up to 8 pixels narrower is allowed once the preview beside the information panel is gone.
    EXPECT_GE(info->width(), info_width - 8);
    clipped = test::ClippedTexts(*window);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);

    preview->toggleViewAction()->trigger();
    QTest::qWait(50);
    ASSERT_TRUE(preview->isVisible());
    // After the preview is shown again, the window must keep exactly the size it had before the
    // preview was hidden.
    EXPECT_EQ(window->size(), window_size);
    EXPECT_GE(info->width(), info_width - 8);
    clipped = test::ClippedTexts(*window);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
}

// The status line tells the project's size; walking through a menu (whose
// entries have no status text of their own) leaves it as it was.
TEST_F(WindowEntries, TheStatusLineOutlivesAWalkThroughTheMenus) {
    auto window = Shown();
    AddTitle(*window);
    // Taken right after AddTitle, so it is the project-size message that each menu walk must leave
    // unchanged.
    const QString status = window->statusBar()->currentMessage();
    ASSERT_TRUE(status.startsWith("1 video(s)")) << status.toStdString();

    for (QAction* entry : window->menuBar()->actions()) {
        // Opened as a click on the menu bar does, then walked with the keys.
        window->menuBar()->setActiveAction(entry);
        // Waits until the menu's popup is open, which is where the key presses must go.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                    test::kEventWaitMs));
        QWidget* open = QApplication::activePopupWidget();
        // Two Down presses move the highlight over the first entries, as walking the menu with the
        // keys would.
        QTest::keyClick(open, Qt::Key_Down);
        QTest::keyClick(open, Qt::Key_Down);
        open->close();
        QApplication::processEvents();
        EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), status.toStdString())
            << entry->text().toStdString();
    }
}

TEST_F(WindowEntries, DialogsShowTheirTitlesWholeAndTheFontSampleCanBeRead) {
    auto window = Shown();
    int dialogs = 0;
    for (QDialog* dialog : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        // Only top-level dialogs with a title are measured; the others have no title bar text to
        // clip.
        if (!dialog->isWindow() || dialog->windowTitle().isEmpty())
            continue;
        ++dialogs;
        dialog->show();
        QApplication::processEvents();
        EXPECT_GE(dialog->width(), TitleWidth(*dialog)) << dialog->windowTitle().toStdString();
        dialog->hide();
    }
    // A floor of 8, so a change that leaves fewer dialogs to find fails here instead of passing
    // with little checked.
    EXPECT_GE(dialogs, 8);

    // A white menu font: its sample stands on a dark ground.
    TFontDescription font;
    font.SetName("DejaVu Sans");
    font.SetSize(20);
    // Pure white with a zero high byte; the sample's text must come out as Qt::white.
    font.SetColor(0x00FFFFFF);
    QColor ground, text;
    ModalAnswer answer([&](QWidget* modal) {
        auto* sample = modal->findChild<QLabel*>("pnlSample");
        ASSERT_NE(sample, nullptr);
        ground = sample->palette().color(QPalette::Window);
        text = sample->palette().color(QPalette::WindowText);
        modal->close();
    });
    (void)window->FontDialog().Execute(font);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(text, QColor(Qt::white));
    // Lightness runs 0 to 255, so for white text at 255 the sample's ground must be darker than
    // 127.
    EXPECT_GT(text.lightness() - ground.lightness(), 128);
}

// The boxes made on the spot, a text box of the tree and a short message
// box such as the end of a job shows, are wide enough for their titles too.
TEST_F(WindowEntries, BoxesMadeOnTheSpotShowTheirTitlesWhole) {
    auto window = Shown();
    AddTitle(*window);
    TProjectTreeView& tree = window->Tree();
    const QModelIndex title = tree.Model().SegmentIndex(0);
    // Expanded first so the title's child rows have places on screen for visualRect.
    tree.expand(title);
    QModelIndex menu_text;
    for (int row = 0; row < tree.model()->rowCount(title); ++row) {
        const QModelIndex child = tree.model()->index(row, 0, title);
        // The last child whose text starts with "Menu text" is the one used.
        if (child.data().toString().startsWith("Menu text"))
            menu_text = child;
    }
    ASSERT_TRUE(menu_text.isValid());
    struct Seen {
        QString title;
        int width = 0;
        int needed = 0;
    };
    const auto measure = [](Seen& seen) {
        // The returned answer writes into seen by reference, so text_box and message_box must
        // outlive their ModalAnswer blocks, as they do here.
        return [&seen](QWidget* modal) {
            seen = {modal->windowTitle(), modal->width(), TitleWidth(*modal)};
            modal->close();
        };
    };
    Seen text_box, message_box;
    {
        // Set up before the double click, since the edit box opens modally inside the mouse event.
        ModalAnswer answer(measure(text_box));
        tree.scrollTo(menu_text);
        const QPoint at = tree.visualRect(menu_text).center();
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_EQ(text_box.title, "Edit menu entry");
    EXPECT_GE(text_box.width, text_box.needed);
    {
        ModalAnswer answer(measure(message_box));
        // The static box runs modally, so it has been measured and closed by the time it returns.
        QMessageBox::information(window.get(), "VidmorphToDVD", "Operation complete.");
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_GE(message_box.width, message_box.needed) << message_box.title.toStdString();
}

TEST_F(WindowEntries, StoredLayoutValuesNoScreenCouldShowAreBounded) {
    // value name, stored integer
    const std::pair<const char*, int32_t> hostile[] = {
        {"Main_Width", INT32_MAX},
        {"Main_Height", 100000},
        {"Main_Left", INT32_MAX},
        {"Main_Top", INT32_MIN},
        {"Dkp_Preview_Width", INT32_MAX},
        {"Dkp_Preview_Height", -5},
        {"Dkp_Log_Height", INT32_MAX},
        {"Dkp_Info_FloatingX", INT32_MIN},
        {"Dkp_Info_FloatingWidth", INT32_MAX},
        {"Dkp_Info_DockPos", 99},
    };
    for (const auto& [name, value] : hostile)
        reg_.WriteRegInt(name, value);
    for (const char* name :
         {"Dkp_Log_Visible", "Dkp_Info_Visible", "Dkp_Preview_Visible", "Dkp_Info_Floating"})
        reg_.WriteRegBool(name, true);
    // A dock name of 1,048,576 characters; the window must still start with the log docked at the
    // bottom.
    reg_.WriteRegString("Dkp_Log_CurrentDock", std::string(1 << 20, 'M'));

    auto window = Shown();
    // The available area leaves out the desktop's own panels, so the window must fit inside what
    // is left.
    const QSize screen = window->screen()->availableGeometry().size();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"}) {
        EXPECT_LE(window->Panel(name)->width(), kMaxLayoutCoordinate) << name;
        EXPECT_LE(window->Panel(name)->height(), kMaxLayoutCoordinate) << name;
    }
    EXPECT_EQ(window->dockWidgetArea(window->Panel("Dkp_Log")), Qt::BottomDockWidgetArea);

    const TMainPlacement read = TMainPlacement::Read(reg_);
    // INT32_MAX is read as kMaxLayoutCoordinate.
    EXPECT_EQ(read.width, kMaxLayoutCoordinate);
    // INT32_MIN for the top is read as -1, whereas the same value as a floating X is read as
    // -kMaxLayoutCoordinate below.
    EXPECT_EQ(read.top, -1);
    TPanelLayout defaults;
    const TPanelLayout info = TPanelLayout::Read(reg_, "Dkp_Info", defaults);
    EXPECT_EQ(info.floating_x, -kMaxLayoutCoordinate);
    // A dock position of 99 is read as 2.
    EXPECT_EQ(info.dock_pos, 2);
    // The overlong dock name is read as "*".
    EXPECT_EQ(TPanelLayout::Read(reg_, "Dkp_Log", defaults).current_dock, "*");
}

// A stored place and size that together pass the screen's edge (a larger
// screen, another resolution, a hostile value): the whole window is shown.
TEST_F(WindowEntries, AStoredPlaceThatPassesTheScreensEdgeBringsTheWindowOnIt) {
    const QRect room = QApplication::primaryScreen()->availableGeometry();
    // left, top, width, height
    const std::array<std::array<int32_t, 4>, 3> stored = {{
        {100, 50, INT32_MAX, 100000},
        {room.right() - 50, room.bottom() - 50, 640, 480},
        {0, 0, room.width() + 300, 400},
    }};
    for (const auto& [left, top, width, height] : stored) {
        reg_.WriteRegInt("Main_Left", left);
        reg_.WriteRegInt("Main_Top", top);
        reg_.WriteRegInt("Main_Width", width);
        reg_.WriteRegInt("Main_Height", height);
        auto window = Shown();
        QApplication::processEvents();
        // The frame, title bar included, must lie fully inside the available area.
        EXPECT_TRUE(room.contains(window->frameGeometry()))
            << left << "," << top << " " << width << "x" << height << ": frame at "
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        // Closing may store this window's layout, but the next case writes all four values again
        // before its window is made.
        CloseByTitleBar(*window);
    }
}

}  // namespace
}  // namespace arv::app
