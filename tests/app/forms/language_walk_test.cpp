// The program in a pseudo-translation: the reference pack it writes for
// translators ("-co") is turned, by a writer apart from the program's, into a
// pack whose every text is wrapped in "[!" and "!]". In that language every
// window, dialog and message box is opened and each widget's texts are read:
// a text that shows without the marks (file names, numbers and the user's own
// data aside) never reached a language pack. Back in English every text is
// what it was. A picture of each window in the pseudo-translation is kept.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "app/forms/conversion_controls.h"
#include "app/forms/file_pickers.h"
#include "app/forms/job_time_display.h"
#include "app/forms/language_choice.h"
#include "app/forms/main_window.h"
#include "app/forms/options_dialog.h"
#include "app/forms/project_tree_model.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/sources_controller.h"
#include "app/forms/update_check.h"
#include "app/forms/update_prompt.h"
#include "app/jobs/burn_job.h"
#include "app/jobs/conversion_job.h"
#include "app/jobs/dvd_folder_stage.h"
#include "app/settings/program_key.h"
#include "app/settings/reelforge_settings.h"
#include "app/settings/window_layout.h"
#include "core/abstract_headless_engine.h"
#include "core/log_consts.h"
#include "platform/registry.h"
#include "tests/app/forms/language_walk.h"
#include "tests/app/forms/open_answers.h"
#include "tests/app/forms/update_fixtures.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using test::ExpectMarked;
using test::ExpectNoMarks;
using test::ReadWindow;
using test::TSeenTexts;

constexpr std::string_view kSuite = "app_language_tests";

// Answers the next modal window other than the one open now.
class NextModal {
  public:
    explicit NextModal(std::function<void(QWidget*)> answer) {
        QWidget* open = QApplication::activeModalWidget();
        QObject::connect(&timer_, &QTimer::timeout, [this, open, answer = std::move(answer)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal == open || !modal->isVisible())
                return;
            timer_.stop();
            answered_ = true;
            answer(modal);
        });
        timer_.start(10);
    }
    bool Answered() const { return answered_; }

  private:
    QTimer timer_;
    bool answered_ = false;
};

class LanguageWalk : public test::PseudoLanguage {};

// Reads the next message box into seen, keeps its picture and clicks button;
// without a button the box is left to whoever answers it.
std::unique_ptr<NextModal> ReadNextBox(TSeenTexts& seen, const std::string& picture,
                                       std::optional<QMessageBox::StandardButton> button) {
    return std::make_unique<NextModal>([&seen, picture, button](QWidget* modal) {
        test::SaveGrab(*modal, kSuite, picture);
        const TSeenTexts texts = ReadWindow(*modal);
        seen.insert(seen.end(), texts.begin(), texts.end());
        if (!button)
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << picture;
        box->button(*button)->click();
    });
}

bool AnySeen(const TSeenTexts& seen, const std::string& text) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const test::TSeenText& t) { return t.text == text; });
}

// The log's lines that start so.
std::vector<std::string> LogLinesStarting(TLog& log, const std::string& start) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < log.Count(); ++i)
        if (log.GetEvent(i).Text.rfind(start, 0) == 0)
            lines.push_back(log.GetEvent(i).Text);
    return lines;
}

// Reads every window of the program that is not a modal box; with a name
// for pictures, keeps one of each.
std::map<std::string, TSeenTexts> ReadEveryWindow(TFrm_ReelforgeMain& window, bool keep) {
    std::map<std::string, TSeenTexts> all;
    QApplication::processEvents();
    if (keep)
        test::SaveGrab(window, kSuite, "main_window");
    all["main"] = ReadWindow(window);
    for (QDialog* dialog : window.findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        const std::string name = dialog->objectName().toStdString();
        dialog->show();
        QApplication::processEvents();
        if (keep)
            test::SaveGrab(*dialog, kSuite, name);
        all[name] = ReadWindow(*dialog);
        dialog->hide();
    }
    return all;
}

TEST_F(LanguageWalk, EveryTextOfEveryWindowComesFromAPackAndEnglishComesBack) {
    ASSERT_NO_FATAL_FAILURE(MakePseudoPack());
    auto shown = Window({});
    ASSERT_TRUE(shown);
    TFrm_ReelforgeMain& window = *shown;
    for (const char* panel : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        window.Panel(panel)->show();
    window.Segments().Add().SetFriendly_name("Holiday");
    window.ProjectChanged();
    window.Tree().expandAll();
    // The product's name, the user's segment, the files and an exception's
    // fixed English message (the project file's, logged below its line).
    const std::vector<std::string> data = {"VidmorphToDVD", "Holiday", folder_.path().string(),
                                           "Not a project"};

    // The options show the settings as they will when opened.
    auto& options = dynamic_cast<TFrm_Options&>(*window.findChild<QDialog*>("Frm_Options"));
    options.ToForm(window.Settings());
    const std::map<std::string, TSeenTexts> english = ReadEveryWindow(window, false);
    for (const auto& [name, texts] : english)
        ExpectNoMarks(texts);

    // The language page: the built-in English first, then the pack with its flag.
    options.show();
    TLanguageChoice& choice = options.LanguageChoice();
    ASSERT_EQ(choice.List().count(), 2);
    EXPECT_EQ(choice.List().item(0)->text(), "English (built-in)");
    EXPECT_EQ(choice.List().item(1)->text().left(6), "Pseudo");
    const QImage flag = choice.List().item(1)->icon().pixmap(40, 28).toImage();
    EXPECT_EQ(QColor(flag.pixel(20, 6)), QColor(Qt::red));
    EXPECT_EQ(QColor(flag.pixel(20, 21)), QColor(Qt::blue));
    auto* log = window.findChild<QTreeWidget*>("LvLog");
    const int rows_before = log->topLevelItemCount();
    const auto click = [&](int row) {
        QTest::mouseClick(choice.List().viewport(), Qt::LeftButton, {},
                          choice.List().visualItemRect(choice.List().item(row)).center());
    };
    click(1);
    options.hide();
    EXPECT_EQ(window.Languages().LanguageIndex(), 1);
    EXPECT_EQ(choice.Caption().text(), "  [!Pseudo note!]");

    // Every window in the marks, with its picture.
    const std::map<std::string, TSeenTexts> pseudo = ReadEveryWindow(window, true);
    ASSERT_EQ(pseudo.size(), english.size());
    for (const auto& [name, texts] : pseudo) {
        SCOPED_TRACE(name);
        ExpectMarked(texts, data);
    }

    // Every line of every table and list the pack reaches is the pack's: the
    // reference pack held them all.
    size_t table_lines = 0;
    for (const auto& [path, node] : window.Languages().Components())
        if (const auto lines = node->GetLines())
            for (const std::string& line : *lines) {
                ++table_lines;
                if (!line.empty()) {
                    EXPECT_EQ(line.rfind("[!", 0), 0u) << path << ": " << line;
                }
            }
    EXPECT_GT(table_lines, 350u);
    // What a switch sets again: the menu title's default, the open dialogs'
    // file filters.
    EXPECT_EQ(window.Settings().Menu_Default_title, "[!My DVD!]");
    EXPECT_TRUE(window.VideoDialogFilter().startsWith("[!All supported files!] (*.avi"));
    EXPECT_TRUE(window.VideoDialogFilter().contains(";;[!Matroska!] (*.mkv);;"))
        << window.VideoDialogFilter().toStdString();
    EXPECT_TRUE(window.SubtitleDialogFilter().endsWith(";;[!Any file!] (*)"));

    // The log's words and banners.
    const LogTexts& words = GetLogTexts();
    for (const std::string* word : {&words.misc, &words.info, &words.warning, &words.error,
                                    &words.critical, &words.session_started, &words.session_closed})
        EXPECT_EQ(word->rfind("[!", 0), 0u) << *word;

    // Boxes and pickers as they open.
    test_pickers::OpenAnswers pickers;
    ScopedFilePickers use(pickers);
    TSeenTexts boxes;
    const auto read_box = [&](const std::string& picture) {
        return [&, picture](QWidget* modal) {
            test::SaveGrab(*modal, kSuite, picture);
            const TSeenTexts texts = ReadWindow(*modal);
            boxes.insert(boxes.end(), texts.begin(), texts.end());
            if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->escapeButton())
                box->escapeButton()->click();
            else
                modal->close();
        };
    };
    const auto open_with = [&](const std::string& picture, const std::function<void()>& open) {
        NextModal answer(read_box(picture));
        open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.Answered(); }, 5000)) << picture;
    };
    // Options: OK on a folder that is not there, then the reset question.
    {
        NextModal inside([&](QWidget* modal) {
            auto* dialog = dynamic_cast<TFrm_Options*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>("Gen_WorkingFolder")->setText("/no/such/folder");
            {
                NextModal creating(read_box("box_creating_folder"));
                dialog->findChild<QAbstractButton*>("Btn_Ok")->click();
                EXPECT_TRUE(QTest::qWaitFor([&] { return creating.Answered(); }, 5000));
            }
            {
                NextModal reset(read_box("box_reset"));
                dialog->findChild<QAbstractButton*>("Btn_Reset")->click();
                EXPECT_TRUE(QTest::qWaitFor([&] { return reset.Answered(); }, 5000));
            }
            dialog->reject();
        });
        window.ShowOptions(0);
        EXPECT_TRUE(inside.Answered());
    }
    // The update prompt, formatted from its table.
    auto& prompt =
        dynamic_cast<TFrm_SearchUpdate&>(*window.findChild<QDialog*>("Frm_SearchUpdate"));
    open_with("update_prompt", [&] { (void)prompt.Execute("VidmorphToDVD"); });
    // Convert without the room the target asks for.
    window.Settings().Enc_target_size = 2'000'000'000;
    open_with("box_free_space", [&] { window.ActConvertExecute(); });
    // A project file that is none.
    const fs::path bogus = folder_ / "bogus.Morphproj";
    test::WriteFile(bogus, "<other/>");
    pickers.files = {QString::fromStdString(bogus.string())};
    open_with("box_not_a_project",
              [&] { window.findChild<QAction*>("ActLoadProject")->trigger(); });
    pickers.files.clear();
    // The menu title typed in a box.
    TProjectTreeModel& model = window.Tree().Model();
    const QModelIndex menu_title = model.index(0, 0, model.index(0, 0));
    open_with("edit_menu_title", [&] { emit window.Tree().doubleClicked(menu_title); });
    // The pickers of the window and of the project.
    window.Sources().ActAddSegmentExecute();
    window.Sources().ActSaveProjectExecute();
    window.ActBurnDvdExecute();
    EXPECT_GE(pickers.requests.size(), 4u);
    for (const PickerRequest& request : pickers.requests) {
        boxes.push_back({"picker.title", request.title.toStdString()});
        boxes.push_back({"picker.filter", request.filter.toStdString()});
    }
    EXPECT_GE(boxes.size(), 20u);
    ExpectMarked(boxes, data);

    // The log lines written since the switch, and the status line.
    TSeenTexts lines;
    for (int row = 0; row + rows_before < log->topLevelItemCount(); ++row)
        lines.push_back({"log", log->topLevelItem(row)->text(1).toStdString()});
    EXPECT_FALSE(lines.empty());
    lines.push_back({"status", window.statusBar()->currentMessage().toStdString()});
    ExpectMarked(lines, data);

    // Back to English through the same list: every text as it was.
    options.show();
    click(0);
    options.hide();
    EXPECT_EQ(window.Languages().LanguageIndex(), 0);
    // (Texts shown since, such as the update prompt's question, are English too.)
    const std::map<std::string, TSeenTexts> again = ReadEveryWindow(window, false);
    const auto by_place = [](const TSeenTexts& texts) {
        std::map<std::string, std::vector<std::string>> places;
        for (const test::TSeenText& seen : texts)
            places[seen.where].push_back(seen.text);
        return places;
    };
    for (const auto& [name, texts] : english) {
        SCOPED_TRACE(name);
        ExpectNoMarks(again.at(name));
        const auto now = by_place(again.at(name));
        for (const auto& [where, before] : by_place(texts)) {
            const auto it = now.find(where);
            ASSERT_NE(it, now.end()) << where;
            EXPECT_EQ(it->second, before) << where;
        }
    }
    EXPECT_EQ(window.Settings().Menu_Default_title, "My DVD");
    EXPECT_TRUE(window.VideoDialogFilter().startsWith("All supported files (*.avi"));
    EXPECT_EQ(GetLogTexts().info, "info");
    EXPECT_EQ(GetLogTexts().session_closed, LogTexts().session_closed);
    ExpectNoMisses();
}

// ---- The update check in the pseudo-translation

// The update check's boxes and its log lines, the failure through the engine's
// table, are the pack's.
TEST_F(LanguageWalk, TheUpdateCheckSpeaksThePacksWords) {
    ASSERT_NO_FATAL_FAILURE(MakePseudoPack());
    TWindowRegistry().WriteRegInt("Lng_LangId", test::kPseudoLangId);
    test::HttpTestServer server;
    platform::TRegistry(platform::RootKey::LocalMachine).DeleteKey(NetUpdateKey());
    test::ShipUpdateAddresses(server.Url(""), "https://example.org/download");
    test::StoreRecentUpdateCheck("1.0.0.0");
    auto window =
        std::make_unique<TFrm_ReelforgeMain>(std::vector<std::string>{}, 0, folder_.path());
    TNetUpdater* updater = window->UpdateCheck().Updater();
    updater->StartDelay = std::chrono::milliseconds(0);
    updater->CurrentVersion = "1.0.0.0";
    updater->SaveKey = NetUpdateKey();
    window->UpdateCheck().OpenUrl = [](const std::string&) { return true; };
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
    ASSERT_EQ(window->Languages().LanguageIndex(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updater->Running(); }, 10000));

    constexpr const char* kControlPath = "/update/vidmorphtodvd.htm";
    const std::vector<std::string> data = {"VidmorphToDVD", "9.9.9.9", "Not Found"};
    int box = 0;
    for (const test::CannedAnswer& answer :
         {test::CannedAnswer{200, "9.9.9.9\t2026/12/01 10:00:00\r\n"},
          test::CannedAnswer{200, "1.0.0.0\r\n"}, test::CannedAnswer{404, "no such page"}}) {
        server.Answer(kControlPath, answer);
        TSeenTexts texts;
        NextModal answered([&](QWidget* modal) {
            test::SaveGrab(*modal, kSuite, "box_update_" + std::to_string(++box));
            texts = ReadWindow(*modal);
            if (auto* message = qobject_cast<QMessageBox*>(modal);
                message && message->escapeButton())
                message->escapeButton()->click();
            else
                modal->close();
        });
        window->findChild<QAction*>("ActCheckUpdate")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered.Answered(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !updater->Running(); }, 10000));
        EXPECT_GE(texts.size(), 2u);
        ExpectMarked(texts, data);
    }
    TSeenTexts lines;
    for (size_t i = 0; i < window->Log().Count(); ++i) {
        const std::string& text = window->Log().GetEvent(i).Text;
        if (text.find("9.9.9.9") != std::string::npos || text.find("Internet") != std::string::npos)
            lines.push_back({"log", text});
    }
    ASSERT_EQ(lines.size(), 2u);
    ExpectMarked(lines, data);
    platform::TRegistry(platform::RootKey::LocalMachine).DeleteKey(NetUpdateKey());
    ExpectNoMisses();
}

// ---- A conversion in the pseudo-translation

// The pack chosen before the start: the job's captions, status texts, tray
// hints, log lines and its last box are the pack's, the converter's status
// line (through the engine's table) included.
TEST_F(LanguageWalk, AConversionShowsAndLogsThePacksTexts) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    ASSERT_NO_FATAL_FAILURE(MakePseudoPack());
    TWindowRegistry().WriteRegInt("Lng_LangId", test::kPseudoLangId);
    const fs::path clip = test::BarsClip(folder_ / "videos");
    const fs::path work = folder_ / "work";
    auto shown = Window({clip.string(), "-overwrite=true", "-out=" + work.string()});
    ASSERT_TRUE(shown);
    TFrm_ReelforgeMain& window = *shown;
    ASSERT_EQ(window.Languages().LanguageIndex(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Segments().Count() == 1; }, 30000));
    TJobTimeDisplay& time = window.JobControls().TimeDisplay();
    time.Etr().NoEtrDelay = 0;
    time.Etr().PollPeriod = 20;
    time.Etr().DisplayPeriod = 20;
    auto* status = window.findChild<QLabel*>("LbStatus");
    auto* convert = window.findChild<QPushButton*>("BtConvert");
    auto* tray = window.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(convert->text(), "[!Convert!]");
    // The copy of the originals after the run logs from its own thread; the
    // writer the settings name is not there.
    window.Settings().Burn_AddOriginalFilesToDvd = true;
    window.Settings().Burn_Writer = 'Q';

    convert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Job().Converting(); }, 60000));
    EXPECT_EQ(convert->text(), "[!Cancel!]");
    TSeenTexts seen;
    TSeenTexts finish;
    NextModal done([&](QWidget* box) {
        test::SaveGrab(*box, kSuite, "box_operation_complete");
        finish = ReadWindow(*box);
        box->close();
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (status->isVisible())
                seen.push_back({"label", status->text().toStdString()});
            seen.push_back({"status", window.statusBar()->currentMessage().toStdString()});
            seen.push_back({"tray", tray->toolTip().toStdString()});
            return done.Answered();
        },
        300000));
    EXPECT_FALSE(window.Job().Converting());
    EXPECT_EQ(convert->text(), "[!Convert!]");

    // The run's status line came through the engine's table, and the
    // remaining time in the job's words.
    const auto any = [&](const std::string& start) {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const test::TSeenText& t) { return t.text.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(any("[!Encoding frame "));
    EXPECT_TRUE(any("[![!Converting!], "));
    EXPECT_TRUE(any("[!Bars - Building DVD, "));
    EXPECT_TRUE(any("[!File copying completed!]"));
    EXPECT_TRUE(AnySeen(finish, "[!Operation complete.!]"));
    const std::vector<std::string> data = {"VidmorphToDVD", "Bars", folder_.path().string()};
    ExpectMarked(seen, data);
    ASSERT_FALSE(finish.empty());
    ExpectMarked(finish, data);

    // The job's own log lines are the pack's: none of them in English.
    TLog& log = window.Log();
    std::set<std::string> lines;
    for (size_t i = 0; i < log.Count(); ++i)
        lines.insert(log.GetEvent(i).Text);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[!Conversion completed in ", 0) == 0;
    }));
    EXPECT_TRUE(fs::exists(work / "Bars" / "VIDEO_TS" / "VIDEO_TS.IFO"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[!Copying \"", 0) == 0;
    }));
    EXPECT_EQ(lines.count("[!The writer Q: of the settings is not available!]"), 1u);
    // The start's own lines too: no engine library lies beside a test.
    EXPECT_EQ(lines.count("[!The disc writing engine library \"libarv_kob.so\" can't be loaded!]"),
              1u);
    for (const char* line :
         {"[!--------------Encoding begin--------------!]",
          "[!----------------Title #1----------------!]", "[X] [!Burn result to DVD!]",
          "[!--------------Encoding end--------------!]"})
        EXPECT_EQ(lines.count(line), 1u) << line;
    const TTextStorage english(JobTextsEnglish());
    for (const std::string& text : lines)
        for (const std::string& job : english.Reference()) {
            const size_t at = job.size() > 12 ? text.find(job) : std::string::npos;
            if (at != std::string::npos) {
                EXPECT_TRUE(at >= 2 && text.compare(at - 2, 2, "[!") == 0) << text;
            }
        }
    ExpectNoMisses();
}

// ---- A job's questions and ends in the pseudo-translation

// The questions a running job asks and the boxes that tell how it ended are
// the pack's: the close and the cancel of a paused conversion, the close
// during a burn, a failed burn's end box, and the close that waits for the
// disc to be finalized.
TEST_F(LanguageWalk, AJobsQuestionsAndEndBoxesAreThePacks) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    ASSERT_NO_FATAL_FAILURE(MakePseudoPack());
    TWindowRegistry().WriteRegInt("Lng_LangId", test::kPseudoLangId);
    // Long enough that the run is still at work when it is paused; it is
    // cancelled long before its end.
    const fs::path clip = test::BarsClip(folder_ / "videos", 120);
    auto shown = Window({clip.string(), "-overwrite=true", "-out=" + (folder_ / "work").string()});
    ASSERT_TRUE(shown);
    TFrm_ReelforgeMain& window = *shown;
    ASSERT_EQ(window.Languages().LanguageIndex(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Segments().Count() == 1; }, 30000));
    window.Settings().Burn_On_Dvd = false;
    auto* status = window.findChild<QLabel*>("LbStatus");
    auto* convert = window.findChild<QPushButton*>("BtConvert");
    TSeenTexts seen;

    // A paused conversion: the label says so; the close asks, and No keeps it.
    convert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Job().Converting(); }, 60000));
    window.findChild<QAction*>("ActPause")->trigger();
    ASSERT_TRUE(window.Job().Paused());
    EXPECT_EQ(status->text().toStdString(), "[!Paused!]");
    {
        const auto question = ReadNextBox(seen, "box_close_converting", QMessageBox::No);
        test::TitleBarClose(window);
        EXPECT_TRUE(question->Answered());
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Job().Converting());
    EXPECT_TRUE(AnySeen(seen, "[!Conversion in progress, do you want to cancel it?!]"));

    // Cancel, Yes: the end box tells the cancel.
    {
        const auto question = ReadNextBox(seen, "box_cancel_converting", QMessageBox::Yes);
        convert->click();
        EXPECT_TRUE(question->Answered());
    }
    {
        const auto end = ReadNextBox(seen, "box_operation_cancelled", QMessageBox::Ok);
        ASSERT_TRUE(QTest::qWaitFor([&] { return end->Answered(); }, 60000));
    }
    EXPECT_FALSE(window.Job().Converting());
    EXPECT_TRUE(AnySeen(seen, "[!Operation cancelled.!]"));
    EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "[!Conversion cancelled!]");
    EXPECT_EQ(LogLinesStarting(window.Log(), "[!User cancellation requested!]").size(), 1u);
    EXPECT_EQ(LogLinesStarting(window.Log(), "[!Conversion cancelled after ").size(), 1u);

    // A burn (its events as the engine sends them): the close asks, No keeps
    // it; a failed write ends the job with the failure's box.
    TBurnJob& burn = *window.BurnJob();
    const auto event = [&](TEngineEventCode code, intptr_t value) {
        burn.EngineEvent(static_cast<uint8_t>(code), value);
    };
    event(TEngineEventCode::HE_FSBUILD_START, 0);
    ASSERT_TRUE(window.burning);
    {
        const auto question = ReadNextBox(seen, "box_close_burning", QMessageBox::No);
        test::TitleBarClose(window);
        EXPECT_TRUE(question->Answered());
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(AnySeen(seen, "[!Burning in progress, do you want to cancel it?!]"));
    {
        const auto end = ReadNextBox(seen, "box_operation_failed", QMessageBox::Ok);
        event(TEngineEventCode::HE_JOB_DONE, JR_WRITE_FAILED);
        EXPECT_TRUE(end->Answered());
    }
    EXPECT_TRUE(AnySeen(seen, "[!Operation failed.!]\r\n[!See the log for more details.!]"));

    // A burn that finalizes can't be stopped: the close waits for its end
    // and says so.
    event(TEngineEventCode::HE_FSBUILD_START, 0);
    event(TEngineEventCode::HE_FINALIZE_PROGRESS, 0);
    std::string waiting;
    QTimer::singleShot(100, &window, [&] {
        waiting = window.statusBar()->currentMessage().toStdString();
        event(TEngineEventCode::HE_JOB_DONE, JR_DONE);
    });
    test::TitleBarClose(window);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(waiting, "[!Waiting for the end of the finalization...!]");

    EXPECT_GE(seen.size(), 12u);
    ExpectMarked(seen, {"VidmorphToDVD"});
    ExpectNoMisses();
}

// ---- Unattended runs in the pseudo-translation

// A run that nobody watches and that can't start: the box it met, the answer
// taken for the user and why the run ended are the pack's words.
TEST_F(LanguageWalk, AnUnattendedRunThatCannotStartSaysWhyInThePacksWords) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    ASSERT_NO_FATAL_FAILURE(MakePseudoPack());
    const fs::path clip = test::BarsClip(folder_ / "videos");
    const fs::path work = folder_ / "work";
    // Another run holds the DVD folder of one case; the reason a second run
    // gets is the system's.
    EStageProblem problem = EStageProblem::None;
    std::string reason;
    const std::optional<TDvdFolderStage> held =
        TDvdFolderStage::Begin(work / "Bars", problem, reason);
    ASSERT_TRUE(held) << reason;
    ASSERT_FALSE(TDvdFolderStage::Begin(work / "Bars", problem, reason));
    const std::string in_use = (work / "Bars").string();

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string working_folder;  // the setting; the command line's -out otherwise
        std::string box;             // empty: none
        std::string logged;
    } cases[] = {
        {"relative working folder",
         {clip.string()},
         "work",
         "[!The working folder \"work\" can't be used: [!it is not a full path!].!]\r\n"
         "[!Choose another one in the options.!]",
         "[!The working folder \"work\" can't be used: [!it is not a full path!]!]"},
        {"folder in use",
         {clip.string(), "-out=" + work.string()},
         {},
         "[!The folder \"" + in_use + "\" is in use by another conversion.!]",
         "[!The folder \"" + in_use + "\" can't be prepared: " + reason + "!]"},
        {"nothing to convert",
         {"-out=" + work.string()},
         {},
         {},
         "[!There is nothing to convert!]"},
    };
    // Boxes get their answer at the first look.
    struct AnswerAtOnce {
        AnswerAtOnce() { setenv("ARV_AUTO_ANSWER_SECONDS", "0", 1); }
        ~AnswerAtOnce() { unsetenv("ARV_AUTO_ANSWER_SECONDS"); }
    } answer_at_once;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TReelforgeSettings settings(folder_.path());
        settings.LoadDefaults();
        if (!c.working_folder.empty())
            settings.Gen_Workingfolder = c.working_folder;
        settings.SaveToRegistry();
        TWindowRegistry().WriteRegInt("Lng_LangId", test::kPseudoLangId);
        TSeenTexts box;
        const auto reading = ReadNextBox(box, std::string("box_unattended_") + c.name, {});
        std::vector<std::string> args = {"-auto=true", "-close"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto window = Window(args);
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 60000));
        TLog& log = window->Log();
        EXPECT_EQ(LogLinesStarting(log, c.logged).size(), 1u) << c.logged;
        EXPECT_EQ(LogLinesStarting(log, "[!The unattended conversion can't start!]").size(), 1u);
        const std::vector<std::string> answered = LogLinesStarting(log, "[!No answer within 0 s");
        if (c.box.empty()) {
            EXPECT_TRUE(box.empty());
            EXPECT_TRUE(answered.empty());
            continue;
        }
        EXPECT_TRUE(AnySeen(box, c.box));
        ExpectMarked(box, {"VidmorphToDVD", folder_.path().string(), "work"});
        ASSERT_EQ(answered.size(), 1u);
        // The box's own words (the pack's) and the button taken (the pack's "OK").
        EXPECT_NE(answered[0].find(": [!OK!] taken!]"), std::string::npos) << answered[0];
        TSeenTexts lines;
        for (const std::string& line : answered)
            lines.push_back({"log", line});
        ExpectMarked(lines, {"VidmorphToDVD", folder_.path().string(), "work", reason});
    }
    ExpectNoMisses();
}

}  // namespace
}  // namespace arv::app
