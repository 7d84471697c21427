#include "app/forms/main_window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/forms/chapter_dialogs.h"
#include "app/forms/conversion_controls.h"
#include "app/forms/job_time_display.h"
#include "app/forms/language_choice.h"
#include "app/forms/program_entry.h"
#include "app/forms/project_tree_model.h"
#include "app/forms/project_tree_view.h"
#include "app/settings/reelforge_settings.h"
#include "app/settings/window_layout.h"
#include "core/lang_pack.h"
#include "platform/registry.h"
#include "platform/user_folders.h"
#include "tests/app/forms/fresh_user.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

// A window shown and through its first activation.
std::unique_ptr<TFrm_ReelforgeMain> ShownWindow(std::vector<std::string> parameters = {}) {
    auto window = std::make_unique<TFrm_ReelforgeMain>(std::move(parameters), 0);
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
    QApplication::processEvents();
    return window;
}

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override { test::ForgetTheProgramsKey(); }
};

// The descriptions the log panel's list shows, newest first.
std::vector<std::string> LogPanelTexts(TFrm_ReelforgeMain& window) {
    std::vector<std::string> texts;
    auto* view = window.findChild<QTreeWidget*>("LvLog");
    EXPECT_NE(view, nullptr);
    if (view != nullptr)
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            texts.push_back(view->topLevelItem(i)->text(1).toStdString());
    return texts;
}

// Every settings warning of the start is in the log panel, and the panel is
// shown for it, not only the log file told.
void ExpectSettingsWarningsShown(TFrm_ReelforgeMain& window) {
    const std::vector<std::string> shown = LogPanelTexts(window);
    bool any = false;
    for (size_t i = 0; i < window.Log().Count(); ++i) {
        const TLoggedEvent& event = window.Log().GetEvent(i);
        if (!event.Text.starts_with("Load settings error. Reset to defaults."))
            continue;
        any = true;
        EXPECT_TRUE(std::find(shown.begin(), shown.end(), event.Text) != shown.end())
            << event.Text << " is not in the log panel";
    }
    if (any) {
        EXPECT_TRUE(window.Panel("Dkp_Log")->isVisible());
    }
}

TEST_F(MainWindow, FirstStartUsesTheDesignLayout) {
    auto window = ShownWindow();
    EXPECT_EQ(window->windowTitle(), "VidmorphToDVD");
    // At least the design's size, and as large as every text needs.
    EXPECT_GE(window->width(), 500);
    EXPECT_GE(window->height(), 300);
    EXPECT_EQ(window->dockWidgetArea(window->Panel("Dkp_Log")), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->Panel("Dkp_Info")), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->Panel("Dkp_Preview")), Qt::RightDockWidgetArea);
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        EXPECT_FALSE(window->Panel(name)->isVisible()) << name;
    // Controls the language packs and tests address by name.
    for (const char* name : {"TVSegments", "BtConvert", "PbProgress", "LvLog"})
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
    // The file filters of the open dialogs.
    EXPECT_TRUE(window->VideoDialogFilter().startsWith("All supported files (*.avi *.ps"));
    EXPECT_TRUE(window->VideoDialogFilter().endsWith(";;Any file (*)"));
    EXPECT_TRUE(window->VideoFilter().IsSupported("clip.MKV"));
    EXPECT_TRUE(window->SubtitleFilter().IsSupported("film.fr.srt"));
    // No engine library beside a test binary: the binding is there, unusable.
    ASSERT_NE(window->Engine(), nullptr);
    EXPECT_EQ(window->Engine()->GetDriveStatus('E'), 10);
}

TEST_F(MainWindow, SavedLayoutIsRestoredAndSavedAgainOnClose) {
    TWindowRegistry reg;
    reg.WriteRegInt("Main_Width", 780);
    reg.WriteRegInt("Main_Height", 520);
    reg.WriteRegInt("Main_Left", -5);  // with a negative value the position is not applied
    reg.WriteRegInt("Main_Top", 10);
    reg.WriteRegBool("Dkp_Log_Visible", true);
    reg.WriteRegString("Dkp_Log_CurrentDock", "MdTop");
    reg.WriteRegBool("Dkp_Preview_Visible", true);
    reg.WriteRegString("Dkp_Preview_CurrentDock", "MdLeft");
    reg.WriteRegInt("Dkp_Preview_Width", 220);
    reg.WriteRegBool("Dkp_Info_Visible", true);
    reg.WriteRegString("Dkp_Info_CurrentDock", "NoSuchDock");
    reg.WriteRegString("Main_Maximized", "yes");  // another type: the default

    auto window = ShownWindow();
    EXPECT_EQ(window->size(), QSize(780, 520));
    EXPECT_FALSE(window->isMaximized());
    QDockWidget* log = window->Panel("Dkp_Log");
    QDockWidget* preview = window->Panel("Dkp_Preview");
    QDockWidget* info = window->Panel("Dkp_Info");
    EXPECT_EQ(window->dockWidgetArea(log), Qt::TopDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(preview), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(info), Qt::RightDockWidgetArea);  // unknown name: default
    EXPECT_TRUE(log->isVisible());
    EXPECT_NEAR(preview->width(), 220, 12);

    // Moved by the user, then the window closes: the registry follows.
    window->addDockWidget(Qt::BottomDockWidgetArea, preview);
    log->hide();
    EXPECT_FALSE(reg.ReadRegBool("Dkp_Log_Visible", true));  // written at once
    window->close();
    EXPECT_EQ(reg.ReadRegString("Dkp_Preview_CurrentDock", "*"), "MdBottom");
    EXPECT_EQ(reg.ReadRegInt("Main_Width", 0), 780);
    window.reset();

    auto again = ShownWindow();
    EXPECT_EQ(again->dockWidgetArea(again->Panel("Dkp_Preview")), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(again->Panel("Dkp_Log")->isVisible());
    EXPECT_EQ(again->size(), QSize(780, 520));
}

TEST_F(MainWindow, AWarningShowsTheLogPanelAndInformationDoesNot) {
    auto window = ShownWindow();
    QDockWidget* log = window->Panel("Dkp_Log");
    window->Log().AddInfo("just so");
    QApplication::processEvents();
    EXPECT_FALSE(log->isVisible());
    window->Log().AddWarning("look here");
    QApplication::processEvents();
    EXPECT_TRUE(log->isVisible());
    auto* view = window->findChild<QTreeWidget*>("LvLog");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->topLevelItem(0)->text(1), "look here");
}

// "Open Log file" writes the log and opens it with the user's program.
TEST_F(MainWindow, OpenLogFileGoesThroughTheShell) {
    test::TempDir bin;
    const fs::path opened = bin / "opened.txt";
    test::WriteFile(bin / "xdg-open",
                    "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    auto window = ShownWindow();
    window->Log().AddInfo("a line for the file");
    window->OpenLogFile();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 5000));
    setenv("PATH", old_path.c_str(), 1);
    const std::string file = test::ReadFile(opened);
    EXPECT_EQ(file, window->Log().LogFileName().string());
    EXPECT_NE(test::ReadFile(file).find("a line for the file"), std::string::npos);
}

TEST_F(MainWindow, QueuesTheFilesOfItsCommandLine) {
    test::TempDir dir;
    test::WriteFile(dir / "b.avi", "b");
    test::WriteFile(dir / "a.mkv", "a");
    // They are no videos: adding them ends with the warning box; then the
    // automatic conversion finds the project empty and opens the add dialog,
    // which is cancelled.
    QStringList answered;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answered << modal->metaObject()->className();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    answer.start(20);
    auto window = ShownWindow({(dir / "b.avi").string(), "/no/such.avi", (dir / "a.mkv").string(),
                               "-auto=true", "-priority=9"});
    EXPECT_TRUE(window->Request().auto_mode);
    EXPECT_EQ(window->Request().priority, 9);
    EXPECT_EQ(window->Request().paths.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() >= 2; }, 10000)) << answered.size();
    EXPECT_EQ(answered[0], "QMessageBox");
    EXPECT_EQ(answered[1], "QFileDialog");
    EXPECT_FALSE(window->Job().Converting());
}

// A further launch's command line arrives over the message sockets; it is read
// like the program's own, ignored while converting, and it never replaces the
// queue of a run in progress.
TEST_F(MainWindow, HandedOverCommandLinesWaitForTheRunInProgress) {
    test::TempDir dir;
    for (const char* name : {"1.avi", "2.avi", "3.avi", "4.avi"})
        test::WriteFile(dir / name, "x");
    auto window = ShownWindow();
    std::vector<std::string> added;
    bool handed_over = false;
    window->Queue().AddRun = [&](std::vector<std::string>& run) {
        for (const std::string& path : run) {
            added.push_back(fs::path(path).filename().string());
            if (!handed_over) {  // another launch while this run adds its files
                handed_over = true;
                const std::vector<std::string> line = {"-file=" + (dir / "3.avi").string()};
                EXPECT_GE(HandOverCommandLine(line), 1u);
                QTest::qWait(200);
            }
        }
    };
    const std::vector<std::string> first = {(dir / "1.avi").string(), (dir / "2.avi").string()};
    EXPECT_GE(HandOverCommandLine(first), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.size() == 3; }, 5000));
    EXPECT_EQ(added, (std::vector<std::string>{"1.avi", "2.avi", "3.avi"}));

    window->converting = true;
    const std::vector<std::string> ignored = {(dir / "4.avi").string()};
    EXPECT_GE(HandOverCommandLine(ignored), 1u);
    QTest::qWait(300);
    EXPECT_EQ(added.size(), 3u);
}

}  // namespace
}  // namespace arv::app

namespace arv::app {
namespace {

// A shown window whose program folder holds the French pack of the test
// packs' writer (an independent writer of the format).
std::unique_ptr<TFrm_ReelforgeMain> WindowWithFrenchPack(const test::TempDir& folder) {
    const auto made = test::Run(
        {"python3", (test::DataDir() / "lang" / "make_packs.py").string(), folder.path().string()});
    if (made.exit_code != 0) {
        ADD_FAILURE() << made.output;
        return nullptr;
    }
    fs::create_directories(folder / "lang");
    fs::copy_file(folder / "main_fr.SPK", LanguagePackFile(folder / "lang", "RFX_", 0x040C));
    auto window =
        std::make_unique<TFrm_ReelforgeMain>(std::vector<std::string>{}, 0, folder.path());
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
    return window;
}

// A language switch re-texts every window the program has, open ones included.
TEST_F(MainWindow, ALanguageSwitchRetextsTheOpenWindows) {
    test::TempDir folder;
    auto shown = WindowWithFrenchPack(folder);
    ASSERT_TRUE(shown);
    TFrm_ReelforgeMain& window = *shown;
    TFrm_AddChapter& dialog = window.AddChapterDialog();
    dialog.show();
    window.Segments().Add().SetFriendly_name("Holiday");
    window.ProjectChanged();
    // The estimator's unit words are lines of that table too, far down: set as
    // a whole pack would set them.
    for (std::string& line : window.Tree().Model().Texts().Items())
        if (line == "minutes")
            line = "minutes (fr)";
    ASSERT_TRUE(window.Languages().ScanLanguages());
    ASSERT_TRUE(window.Languages().SelectByCode(0x040C));
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->text(), "Ajouter");
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->toolTip(),
              QString::fromUtf8("Ajoute une vid\u00e9o"));
    EXPECT_EQ(window.Panel("Dkp_Log")->windowTitle(), "Journal");
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("\u00c9dition du chapitre"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("Btn_Cancel")->text(), "Annuler");
    // Texts the code builds come from the window's text table: the project tree
    // shows the translated line, and the English one where the pack has none.
    TProjectTreeModel& tree = window.Tree().Model();
    const std::string title = window.MenuStorage().title();
    EXPECT_EQ(tree.index(0, 0).data().toString().toStdString(),
              "Menu - \u00ab " + title + " \u00bb");
    EXPECT_EQ(tree.index(MC_TITLE, 0, tree.index(0, 0)).data().toString().toStdString(),
              "Title : \"" + title + "\"");
    EXPECT_EQ(window.JobControls().TimeDisplay().Etr().Words[2], "minutes (fr)");
    EXPECT_EQ(window.JobControls().TimeDisplay().Etr().Words[3], "minute");
    // The choice is kept for the next start.
    EXPECT_EQ(TWindowRegistry().ReadRegInt("Lng_LangId", 0), 0x040C);
}

}  // namespace
}  // namespace arv::app

namespace arv::app {
namespace {

// A settings key that can't be read: defaults (at most one warning), and the
// start goes on; the completion status is published as idle.
TEST_F(MainWindow, ABrokenSettingsKeyStartsWithDefaults) {
    {
        platform::TRegistry reg;
        ASSERT_TRUE(
            reg.OpenKey(std::string(kProgramKey) + "\\" + std::string(kSettingsPath), true));
        reg.WriteString("Gen_Theme", "Fusion");
    }
    // The key's folder replaced by a file: it exists and cannot be opened.
    fs::path key;
    for (const auto& entry : fs::recursive_directory_iterator(std::getenv("ARV_REGISTRY_ROOT")))
        if (entry.is_directory() && entry.path().filename() == kSettingsPath)
            key = entry.path();
    ASSERT_FALSE(key.empty());
    fs::remove_all(key);
    test::WriteFile(key, "not a key");

    auto window = ShownWindow();
    int warnings = 0;
    for (size_t i = 0; i < window->Log().Count(); ++i)
        warnings += window->Log().GetEvent(i).Text == "Load settings error. Reset to defaults.";
    EXPECT_LE(warnings, 1);  // the settings store may also read past it silently
    ExpectSettingsWarningsShown(*window);
    EXPECT_EQ(window->Settings().Gen_Theme, "Default");
    EXPECT_EQ(TWindowRegistry().ReadRegString("Completion_Status", ""), "idle");
}

// Damaged values among good ones: one warning names them, they start with
// their defaults, the good ones are taken.
TEST_F(MainWindow, DamagedSettingsAreNamedInOneWarning) {
    fs::path values;
    {
        platform::TRegistry reg;
        const std::string key = std::string(kProgramKey) + "\\" + std::string(kSettingsPath);
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString("Gen_Theme", "Fusion");
        reg.WriteInteger("Menu_Default_title", 42);
        for (const auto& entry : fs::recursive_directory_iterator(std::getenv("ARV_REGISTRY_ROOT")))
            if (entry.is_directory() && entry.path().filename() == kSettingsPath)
                values = entry.path() / ".values";
    }
    ASSERT_TRUE(fs::exists(values));
    std::ofstream(values, std::ios::app) << "Enc_target_size=integer:notanumber\n";

    auto window = ShownWindow();
    std::vector<std::string> warnings;
    for (size_t i = 0; i < window->Log().Count(); ++i) {
        const TLoggedEvent& event = window->Log().GetEvent(i);
        if (event.Text.starts_with("Load settings error. Reset to defaults."))
            warnings.push_back(event.Text);
        EXPECT_NE(event.Severity, EVT_ERROR) << event.Text;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Load settings error. Reset to defaults. (Menu_Default_title, Enc_target_size)");
    ExpectSettingsWarningsShown(*window);
    EXPECT_EQ(window->Settings().Gen_Theme, "Fusion");
    EXPECT_EQ(window->Settings().Menu_Default_title, "My DVD");
    EXPECT_EQ(window->Settings().Enc_target_size, 4400);
}

// A settings file of garbage, or one cut short (in the middle of a value or
// of a line that names none), is warned of as a wrong value is: one warning;
// a value whose line was cut is not taken as far as it goes but has its
// default, and is named; the good values are taken.
TEST_F(MainWindow, AGarbageOrCutSettingsFileIsWarnedOf) {
    const struct {
        const char* name;
        std::string tail;  // in place of the stored target size
        const char* warning;
    } cases[] = {
        {"garbage", std::string("\x01\x7f\xfe no setting here\n\x13\x37\0\x02\n", 25),
         "Load settings error. Reset to defaults."},
        {"cut in a value", "Enc_target_size=integer:44",
         "Load settings error. Reset to defaults. (Enc_target_size)"},
        {"cut in a name", "Enc_targ", "Load settings error. Reset to defaults."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TReelforgeSettings stored("/nowhere");
        stored.Gen_Theme = "Fusion";
        stored.Enc_target_size = 5000;
        stored.SaveToRegistry();
        const fs::path values = fs::path(std::getenv("ARV_REGISTRY_ROOT")) / "user" / "Software" /
                                "Arv" / "VidmorphToDVD" / std::string(kSettingsPath) / ".values";
        std::string text = test::ReadFile(values);
        const size_t line = text.find("Enc_target_size=");
        ASSERT_NE(line, std::string::npos) << text;
        text.erase(line, text.find('\n', line) + 1 - line);
        test::WriteFile(values, text + c.tail);

        auto window = ShownWindow();
        std::vector<std::string> warnings;
        for (size_t i = 0; i < window->Log().Count(); ++i)
            if (window->Log().GetEvent(i).Text.starts_with("Load settings error."))
                warnings.push_back(window->Log().GetEvent(i).Text);
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        ExpectSettingsWarningsShown(*window);
        EXPECT_EQ(window->Settings().Gen_Theme, "Fusion");
        EXPECT_EQ(window->Settings().Enc_target_size, 4400);
    }
}

}  // namespace
}  // namespace arv::app

namespace arv::app {
namespace {

// The options dialog's language list: the packs with their flags; a click
// applies one, and the window's own after-switch work still runs.
TEST_F(MainWindow, TheLanguageListAppliesTheClickedPack) {
    test::TempDir folder;
    auto shown = WindowWithFrenchPack(folder);
    ASSERT_TRUE(shown);
    TFrm_ReelforgeMain& window = *shown;

    TLanguageChoice choice;
    choice.SetLanguageList(&window.Languages());
    // The built-in English, then the pack.
    ASSERT_EQ(choice.List().count(), 2);
    EXPECT_EQ(choice.List().item(0)->text(), "English (built-in)");
    int clicks = 0;
    choice.OnClick = [&] { ++clicks; };
    choice.show();
    const QRect row = choice.List().visualItemRect(choice.List().item(1));
    QTest::mouseClick(choice.List().viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->text(), "Ajouter");
    EXPECT_EQ(choice.Caption().text(), QString::fromUtf8("  Fen\u00eatres"));
    // Back to English: the button reads as it did.
    const QRect english = choice.List().visualItemRect(choice.List().item(0));
    QTest::mouseClick(choice.List().viewport(), Qt::LeftButton, {}, english.center());
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->text(), "Add video file");
    EXPECT_TRUE(choice.Caption().text().trimmed().isEmpty());
    choice.SetLanguageList(nullptr);
    EXPECT_EQ(choice.List().count(), 0);
}

// Typing in the language list picks the first entry starting with the typed
// text, as a click does; without AutoComplete typing picks nothing.
TEST_F(MainWindow, TypingInTheLanguageListPicksTheEntry) {
    test::TempDir folder;
    auto shown = WindowWithFrenchPack(folder);
    ASSERT_TRUE(shown);
    TFrm_ReelforgeMain& window = *shown;
    TLanguageChoice choice;
    choice.SetLanguageList(&window.Languages());
    ASSERT_EQ(choice.List().count(), 2);
    const QString french = choice.List().item(1)->text();
    ASSERT_FALSE(french.startsWith("E", Qt::CaseInsensitive)) << french.toStdString();
    choice.show();
    choice.List().setFocus();

    // Off: the keys go nowhere.
    choice.AutoComplete = false;
    QTest::keyClicks(&choice.List(), french.left(2).toLower());
    EXPECT_EQ(window.Languages().LanguageIndex(), 0);
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->text(), "Add video file");

    // On (the default): the typed start selects and applies the pack.
    TLanguageChoice fresh;
    EXPECT_TRUE(fresh.AutoComplete);
    choice.AutoComplete = true;
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    int clicks = 0;
    choice.OnClick = [&] { ++clicks; };
    QTest::keyClicks(&choice.List(), french.left(2).toLower());
    EXPECT_EQ(choice.List().currentRow(), 1);
    EXPECT_EQ(window.Languages().LanguageIndex(), 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->text(), "Ajouter");
    // After a pause a new word starts: "e" finds the built-in English.
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(&choice.List(), "e");
    EXPECT_EQ(window.Languages().LanguageIndex(), 0);
    EXPECT_EQ(window.findChild<QPushButton*>("BtAddSegment")->text(), "Add video file");
    choice.SetLanguageList(nullptr);
}

// "-co" writes the translators' reference pack, which names the font the
// main window shows its texts in.
TEST_F(MainWindow, TheReferencePackNamesTheWindowsFont) {
    test::TempDir folder;
    TFrm_ReelforgeMain window({"-co"}, 0, folder.path());
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    const fs::path pack = folder / "lang" / "RFX_ORIGINAL.SPK";
    ASSERT_TRUE(fs::exists(pack));
    TExcludedNames none;
    TLanguageRecord reader(kLanguagePackRevision, nullptr, &none);
    ASSERT_TRUE(reader.ApplyFile(pack));
    EXPECT_FALSE(reader.FontName.empty());
    EXPECT_EQ(reader.FontName, window.font().family().toStdString());
    EXPECT_EQ(reader.Charset, 1);  // the default set: Qt's fonts are Unicode
}

// A program installed where it can't write (here /proc, which even root can't
// write into) puts the reference pack into the user's data folder and says where.
TEST_F(MainWindow, TheReferencePackOfAReadOnlyInstallGoesToTheUsersDataFolder) {
    const fs::path program_folder = "/proc";
    std::error_code ec;
    ASSERT_FALSE(fs::create_directory(program_folder / "lang", ec));  // not writable indeed
    TFrm_ReelforgeMain window({"-co"}, 0, program_folder);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    const fs::path pack = platform::AppDataFolder() / "Arv" / "lang" / "RFX_ORIGINAL.SPK";
    ASSERT_TRUE(fs::exists(pack));
    TExcludedNames none;
    TLanguageRecord reader(kLanguagePackRevision, nullptr, &none);
    ASSERT_TRUE(reader.ApplyFile(pack));
    EXPECT_EQ(reader.FontName, window.font().family().toStdString());
    auto* view = window.findChild<QTreeWidget*>("LvLog");
    ASSERT_NE(view, nullptr);
    std::string log;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        log += view->topLevelItem(i)->text(1).toStdString() + "\n";
    EXPECT_NE(log.find("the reference pack is " + pack.string()), std::string::npos) << log;
}

}  // namespace
}  // namespace arv::app
