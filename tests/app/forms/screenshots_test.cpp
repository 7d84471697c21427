// Pictures of the main window and of each small dialog for a person to look
// at (test output folder); run under xvfb-run as well, where the real window
// system's plugin draws them.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDockWidget>
#include <QTest>

#include "app/forms/about_dialog.h"
#include "app/forms/chapter_dialogs.h"
#include "app/forms/main_window.h"
#include "app/forms/movie_duration_dialog.h"
#include "app/forms/progress_bar.h"
#include "app/forms/select_lang_dialog.h"
#include "tests/app/forms/fresh_user.h"
#include "tests/app/forms/label_widths.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

constexpr std::string_view kSuite = "app_window_tests";
// Pixels a button's caption keeps free beside it (of the room its style gives).
constexpr int kCaptionRoom = 6;

void Keep(QWidget& widget, std::string_view name) {
    widget.show();
    QApplication::processEvents();
    QTest::qWait(50);
    const auto file = test::SaveGrab(widget, kSuite, name);
    EXPECT_TRUE(std::filesystem::exists(file)) << name;
    const QImage picture(QString::fromStdString(file.string()));
    EXPECT_EQ(picture.size(), widget.size() * widget.devicePixelRatio()) << name;
}

TEST(Screenshots, FirstStartShowsEveryTextWhole) {
    // A fresh user: nothing stored for the window.
    test::ForgetTheProgramsKey();
    const std::string platform = QApplication::platformName().toStdString();
    TFrm_ReelforgeMain window({}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    QApplication::processEvents();
    EXPECT_GE(window.width(), 500);
    EXPECT_GE(window.height(), 300);
    auto clipped = test::ClippedTexts(window);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
    // The buttons' captions keep a little room to their edges.
    clipped = test::ClippedControlTexts(window, kCaptionRoom);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
    Keep(window, "first_start_" + platform);

    // The panels turned on from the View menu: still every text whole.
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        window.Panel(name)->toggleViewAction()->trigger();
    QApplication::processEvents();
    QTest::qWait(50);
    clipped = test::ClippedTexts(window);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
    Keep(window, "first_start_panels_" + platform);
}

TEST(Screenshots, MainWindowAndSmallDialogs) {
    const std::string platform = QApplication::platformName().toStdString();
    TFrm_ReelforgeMain window({}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        window.Panel(name)->show();
    window.resize(900, 640);
    window.Log().AddInfo("A picture of the main window");
    window.Log().AddWarning("A warning line, on orange");
    Keep(window, "main_window_" + platform);

    TFrm_AddChapter add_chapter;
    Keep(add_chapter, "add_chapter_" + platform);
    TFrm_TimeEdit time_edit;
    Keep(time_edit, "time_edit_" + platform);
    TFrm_SelectLang select_lang;
    select_lang.Prepare("en");
    Keep(select_lang, "select_lang_" + platform);
    TFrm_MovieDuration movie_duration;
    Keep(movie_duration, "movie_duration_" + platform);
    TFrm_About about;
    Keep(about, "about_" + platform);
    TG32_ProgressBar bar;
    bar.resize(240, 20);
    bar.SetPosition(60);
    bar.SetCaption("60 %");
    Keep(bar, "progress_bar_" + platform);
}

}  // namespace
}  // namespace arv::app
