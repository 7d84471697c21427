/*
 * Tests the small dialogs and their helpers: the conversion between stored colour words, Qt
 * colours and Qt fonts, the parsing and display of typed times, the chapter and time spin boxes,
 * the language picker, the progress bar's width and painting, the movie duration dialog with typed
 * and scanned durations, and the About box's version list. Pure functions are checked against
 * fixed inputs. Widgets are driven through children found by object name. Modal runs are answered
 * by a `test::ModalAnswer` callback. The MovieDuration fixture loads ffmpeg once for its suite and
 * makes MPEG-2 elementary streams to open.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "app/dialogs/time_entry.h"
#include "app/forms/about_dialog.h"
#include "app/forms/chapter_dialogs.h"
#include "app/forms/font_colour.h"
#include "app/forms/movie_duration_dialog.h"
#include "app/forms/progress_bar.h"
#include "app/forms/select_lang_dialog.h"
#include "app/forms/time_spin_box.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/input_fixtures.h"
#include "tests/support/qt_test_support.h"

namespace arv::app {
namespace {

// Stored colours are $00BBGGRR; a Qt font carries face, size and styles
// both ways, and leaves the stored colour and character set alone.
TEST(FontColours, StoredOrderAndQtFontsBothWays) {
    // The low byte is red: 0x00332211 gives red 0x11, green 0x22, blue 0x33.
    EXPECT_EQ(QColorOfStored(0x00332211), QColor(0x11, 0x22, 0x33));
    // Red 0xFF and a set top byte still give pure red, so the top byte plays no part in the
    // colour.
    EXPECT_EQ(QColorOfStored(int32_t(0xFF0000FF)), QColor(0xFF, 0, 0));  // top byte ignored
    EXPECT_EQ(FontColourOf(QColor(0x11, 0x22, 0x33)), 0x00332211);

    TFontDescription font;
    font.SetName("DejaVu Sans");
    font.SetSize(14);
    font.SetStyle(fsBold | fsUnderline);
    font.SetColor(0x00123456);
    const QFont qt = QFontOf(font);
    EXPECT_EQ(qt.family(), "DejaVu Sans");
    EXPECT_EQ(qt.pointSize(), 14);
    EXPECT_TRUE(qt.bold());
    EXPECT_FALSE(qt.italic());
    EXPECT_TRUE(qt.underline());
    EXPECT_FALSE(qt.strikeOut());
    EXPECT_EQ(QColorOfFont(font), QColor(0x56, 0x34, 0x12));

    QFont chosen("Liberation Serif", 20);
    chosen.setItalic(true);
    chosen.setStrikeOut(true);
    TakeQFont(chosen, font);
    EXPECT_EQ(font.Name(), "Liberation Serif");
    EXPECT_EQ(font.Size(), 20);
    EXPECT_EQ(font.Style(), fsItalic | fsStrikeOut);
    EXPECT_EQ(font.Color(), 0x00123456);
    // After setPixelSize, QFont reports a point size of -1, and TakeQFont keeps the stored size of
    // 20 instead of taking it.
    chosen.setPixelSize(30);  // no point size: the stored size stays
    TakeQFont(chosen, font);
    EXPECT_EQ(font.Size(), 20);
}

TEST(TimeEntry, TypedTextsAndShownValues) {
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {{"90", 5400}, {"1:30", 90}, {"0:05", 5},   {"12:", 720},
                 {"x:10", 10}, {"", 0},      {"7:abc", 420}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseTimeEntry(c.text), c.seconds) << c.text;
    // Shown as MM:SS. The minutes widen past two digits, so 6000 s shows as "100:00".
    EXPECT_EQ(FormatTimeEntry(90), "01:30");
    EXPECT_EQ(FormatTimeEntry(5999), "99:59");
    EXPECT_EQ(FormatTimeEntry(6000), "100:00");
}

void TypeInto(TTimeSpinBox& box, const QString& text) {
    auto* edit = box.findChild<QLineEdit*>();
    // Selecting everything first makes the typed keys replace the old text, and interpretText
    // makes the box read the text before the caller checks the value.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    box.interpretText();
}

TEST(SmallDialogs, ChapterTimesStartAt15AndTypedTextsAreRead) {
    TFrm_AddChapter add;
    EXPECT_EQ(add.windowTitle(), "Chapter edition");
    auto* entry = add.findChild<TTimeSpinBox*>("sp_chap_position");
    ASSERT_NE(entry, nullptr);
    // The chapter entry opens at 15 s and steps by 15, and SetSeconds(3) leaves it at 15.
    EXPECT_EQ(add.Seconds(), 15);
    EXPECT_EQ(entry->singleStep(), 15);
    add.SetSeconds(3);  // lower values are refused
    EXPECT_EQ(add.Seconds(), 15);
    TypeInto(*entry, "1:30");
    EXPECT_EQ(add.Seconds(), 90);
    EXPECT_EQ(entry->text(), "01:30");

    TFrm_TimeEdit edit;
    edit.SetSeconds(0);
    EXPECT_EQ(edit.Seconds(), 0);
}

TEST(SmallDialogs, LanguageDialogOpensOnTheCurrentLanguage) {
    TFrm_SelectLang dialog;
    dialog.Prepare("fr");
    auto* list = dialog.findChild<QComboBox*>("cb_languages");
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->count(), 100);
    EXPECT_EQ(dialog.SelectedCode(), "fr");
    EXPECT_TRUE(list->currentText().endsWith("(fr)"));
    // Entries are sorted by name.
    EXPECT_LE(QString::compare(list->itemText(0), list->itemText(1), Qt::CaseInsensitive), 0);

    // Execute: OK takes the selected entry.
    std::string code = "de";
    // The callback runs on the modal dialog. It picks the entry whose item data is "es", then
    // presses OK, so Execute writes "es" over the "de" passed in.
    test::ModalAnswer answer([](QWidget* w) {
        auto* combo = w->findChild<QComboBox*>("cb_languages");
        combo->setCurrentIndex(combo->findData("es"));
        w->findChild<QPushButton*>("Btn_Ok")->click();
    });
    ASSERT_TRUE(dialog.Execute(code));
    EXPECT_EQ(code, "es");
}

TEST(SmallDialogs, ProgressBarWidths) {
    // The width is the position's share of min..max, scaled to the pixel width: 50 of 100 on 148
    // px gives 74. A position above max gives the full width, min equal to max gives 0, and the
    // full 0..65535 range gives all 400 px.
    EXPECT_EQ(TG32_ProgressBar::BarWidth(0, 100, 0, 148), 0);
    EXPECT_EQ(TG32_ProgressBar::BarWidth(0, 100, 50, 148), 74);
    EXPECT_EQ(TG32_ProgressBar::BarWidth(0, 100, 150, 148), 148);
    EXPECT_EQ(TG32_ProgressBar::BarWidth(10, 10, 5, 148), 0);
    EXPECT_EQ(TG32_ProgressBar::BarWidth(0, 65535, 65535, 400), 400);

    // Painted: the bar's colour fills the inner width that it should.
    TG32_ProgressBar bar;
    bar.resize(150, 16);
    bar.SetBarColor(QColor(0, 200, 0));
    bar.SetBackColor(QColor(80, 80, 80));
    // With contrast 0 the test expects the exact bar and background colours in the grab.
    bar.SetContrast(0);
    bar.SetPosition(50);
    const QImage half = bar.grab().toImage();
    // At position 50, x = 30 lies inside the painted half, and x = 120 shows the background's
    // green of 80.
    EXPECT_EQ(QColor(half.pixel(30, 8)).green(), 200);
    EXPECT_EQ(QColor(half.pixel(120, 8)).green(), 80);
    bar.SetPosition(150);
    const QImage full = bar.grab().toImage();
    EXPECT_EQ(QColor(full.pixel(140, 8)).green(), 200);
}

class MovieDuration : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
    // An MPEG-2 elementary stream: no container duration to read.
    static std::filesystem::path Clip(const std::string& name, int seconds) {
        // A 320x240 test pattern at 25 fps for `seconds` seconds, written as a bare mpeg2video
        // stream.
        return test::MediaFixture(
            name, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + std::to_string(seconds),
                   "-c:v", "mpeg2video", "-f", "mpeg2video"});
    }
    static std::unique_ptr<TAv_input_file> Open(const std::filesystem::path& file) {
        auto input = std::make_unique<TAv_input_file>();
        input->SetFiles(test::SinglePart(file));
        // EXPECT rather than ASSERT, because the helper returns a value; the input is returned
        // even if opening fails.
        EXPECT_TRUE(input->Open());
        return input;
    }
};

TEST_F(MovieDuration, TypedDurationsAreSetAndZeroIsRefused) {
    auto input = Open(Clip("duration_short.m2v", 2));
    TFrm_MovieDuration dialog;
    dialog.Prepare(*input);
    EXPECT_TRUE(dialog.findChild<QLabel*>("lb_filename")->text().endsWith("duration_short.m2v"));
    dialog.show();
    // Accepting with the initial 0 seconds is refused, and the dialog stays visible.
    dialog.accept();  // 0 seconds: stays open
    EXPECT_TRUE(dialog.isVisible());
    auto* entry = dialog.findChild<TTimeSpinBox*>("sp_duration");
    TypeInto(*entry, "90");
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    // "90" is read as 90 minutes (5400 s), and the duration is stored in microseconds.
    EXPECT_EQ(input->GetDuration(), int64_t{5400} * 1'000'000);
}

TEST_F(MovieDuration, AutomaticScanMeasuresAndClosesWithOk) {
    auto input = Open(Clip("duration_short.m2v", 2));
    TFrm_MovieDuration dialog;
    dialog.Prepare(*input);
    dialog.show();
    dialog.findChild<QPushButton*>("Btn_Automatic")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The scan of the 2-second clip sets the duration to 2,000,000 µs and accepts the dialog on
    // its own.
    EXPECT_EQ(input->GetDuration(), 2'000'000);
}

// A stopped scan leaves the dialog open and usable: a second scan runs to
// its end.
TEST_F(MovieDuration, ACancelledScanKeepsTheDialogUsable) {
    auto input = Open(Clip("duration_long.m2v", 60));
    TFrm_MovieDuration dialog;
    dialog.Prepare(*input);
    dialog.show();
    auto* automatic = dialog.findChild<QPushButton*>("Btn_Automatic");
    automatic->click();
    EXPECT_TRUE(dialog.Scanning());
    EXPECT_FALSE(automatic->isEnabled());
    // Reject while scanning only asks the scan to stop; the dialog is not closed.
    dialog.reject();  // asks the scan to stop
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !dialog.Scanning() && automatic->isEnabled(); }, 20000));
    EXPECT_TRUE(dialog.isVisible());
    automatic->click();
    // A longer wait than the short clip needs, since this scan covers a 60-second stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 60000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(input->GetDuration(), 60'000'000);
}

TEST(SmallDialogs, AboutListsTheProgramAndTheLibraries) {
    test::LoadFFmpegForTest();
    TFrm_About about;
    QTreeWidget& versions = about.Versions();
    // Row 0 is the program's own record, row 1 is libarv_kob.so and row 2 is libavcodec, whose
    // version text has a dot.
    ASSERT_GE(versions.topLevelItemCount(), 5);
    EXPECT_FALSE(versions.topLevelItem(0)->text(1).isEmpty());  // the program's own record
    EXPECT_EQ(versions.topLevelItem(1)->text(0), "libarv_kob.so");
    EXPECT_EQ(versions.topLevelItem(2)->text(0), "libavcodec");
    EXPECT_TRUE(versions.topLevelItem(2)->text(1).contains('.'));
}

}  // namespace
}  // namespace arv::app
