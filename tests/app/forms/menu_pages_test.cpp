// The DVD menu in the main window, driven through named controls: the pages
// the preview shows are the converter's own drawing, the menu node's buttons
// choose the background and the fonts, and the converted disc's menu (decoded
// by the ffmpeg command line) shows what the preview showed.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

#include "app/forms/file_pickers.h"
#include "app/forms/font_dialog.h"
#include "app/forms/main_window.h"
#include "app/forms/menu_page_controller.h"
#include "app/forms/preview_panel.h"
#include "app/forms/preview_widget.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/style_preview_frame.h"
#include "app/settings/converter_settings.h"
#include "platform/picture_file.h"
#include "tests/app/forms/tree_steps.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuite = "app_menu_pages_tests";

class PickerAnswers final : public FilePickers {
  public:
    QStringList files;
    int asked = 0;
    QStringList OpenFiles(QWidget*, const PickerRequest&) override {
        ++asked;
        return files;
    }
    QString SaveFile(QWidget*, const PickerRequest&) override { return {}; }
    QString Folder(QWidget*, const PickerRequest&) override { return {}; }
};

QImage Rgb(const QImage& picture) {
    return picture.convertToFormat(QImage::Format_RGB32);
}

// Mean of the absolute differences of the colour channels (0..255); the
// largest value when the sizes differ.
double MeanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = Rgb(a), y = Rgb(b);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) +
                   std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

fs::path SolidPicture(const fs::path& file, TColor32 colour) {
    EXPECT_TRUE(SavePng(file, TBitmap32(320, 240, colour)));
    return file;
}

class MenuPagesWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<TFrm_ReelforgeMain>(
            std::vector<std::string>{"-overwrite=true", "-out=" + (dir_ / "work").string()}, 0);
        window_->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Activated(); }, 5000));
        window_->Panel("Dkp_Preview")->show();
        tree_ = window_->findChild<TProjectTreeView*>("TVSegments");
        ASSERT_NE(tree_, nullptr);
    }

    void AddNamedSegments(int count) {
        for (int i = 0; i < count; ++i)
            window_->Segments().Add().SetFriendly_name("Holiday film " +
                                                       std::to_string(window_->Segments().Count()));
        window_->ProjectChanged();
    }

    void Select(const QModelIndex& index) { test::SelectRow(*tree_, index); }
    QModelIndex MenuNode() { return tree_->Model().index(0, 0); }
    QModelIndex MenuChild(int row) { return tree_->Model().index(row, 0, MenuNode()); }

    // What the video window shows now.
    QImage Shown() { return Rgb(window_->Preview().Video().Picture()); }
    QSlider& Slider() { return window_->Preview().Slider(); }
    QString Details() { return window_->Preview().Details().text(); }

    // The page as the conversion draws it: the converter set up from the
    // settings and the project's menu as a conversion run sets it up.
    QImage ConverterPage(int page) {
        AvConverter converter;
        ApplySettingsToConverter(window_->Settings(), converter, &window_->MenuStorage());
        std::vector<std::string> names;
        for (int i = 0; i < window_->Segments().Count(); ++i)
            names.push_back(window_->Segments()[i].friendly_name());
        EXPECT_GT(converter.Menus().BuildPages(names), page);
        TBitmap32 drawn;
        converter.Menus().DrawSettledPage(page, drawn);
        return Rgb(ToQImage(drawn));
    }

    QToolButton* Button(const char* name) {
        tree_->expand(MenuNode());
        QApplication::processEvents();
        return window_->findChild<QToolButton*>(name);
    }

    // Answers the font dialog with a new size.
    void ChooseFontSize(QToolButton* button, int size) {
        test::ModalAnswer answer([size](QWidget* modal) {
            auto* dialog = dynamic_cast<TfrmFont*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QComboBox*>("cbSize")->setCurrentText(QString::number(size));
            dialog->accept();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(answer.answered());
    }

    test::TempDir dir_;
    std::unique_ptr<TFrm_ReelforgeMain> window_;
    TProjectTreeView* tree_ = nullptr;
};

TEST_F(MenuPagesWindow, ShownPagesAreTheConvertersDrawing) {
    AddNamedSegments(6);
    Select(MenuNode());
    ASSERT_EQ(window_->Preview().PreviewMode(), TPreviewMode::MenuPages);
    EXPECT_EQ(Details(), "Menu page #1");
    EXPECT_EQ(Shown().size(), QSize(720, 540));
    EXPECT_TRUE(Shown() == ConverterPage(0));

    Slider().setValue(1);
    EXPECT_EQ(Details(), "Menu page #2");
    EXPECT_TRUE(Shown() == ConverterPage(1));
    EXPECT_FALSE(Shown() == ConverterPage(0));

    // A segment selected shows its source again (none here: the logo).
    Select(tree_->Model().SegmentIndex(0));
    EXPECT_NE(window_->Preview().PreviewMode(), TPreviewMode::MenuPages);
}

TEST_F(MenuPagesWindow, OneSliderPositionPerPageAndNewSegmentsShowTheirPage) {
    AddNamedSegments(1);
    Select(MenuNode());
    struct Case {
        int segments;
        int last_page;
    };
    // Four entries per page: a full page has no empty page after it.
    for (const Case c : {Case{4, 0}, Case{5, 1}, Case{8, 1}, Case{9, 2}, Case{10, 2}}) {
        AddNamedSegments(c.segments - window_->Segments().Count());
        EXPECT_EQ(Slider().maximum(), c.last_page) << c.segments << " segments";
        EXPECT_EQ(Slider().isEnabled(), c.last_page > 0) << c.segments << " segments";
        // The page of the segment just added is shown.
        EXPECT_EQ(Slider().value(), c.last_page) << c.segments << " segments";
        EXPECT_EQ(Details(), QString("Menu page #%1").arg(c.last_page + 1));
        EXPECT_TRUE(Shown() == ConverterPage(c.last_page)) << c.segments << " segments";
    }
}

TEST_F(MenuPagesWindow, EditedTitleAndNamesShowTheirPage) {
    AddNamedSegments(6);
    Select(tree_->Model().SegmentIndex(0));
    TProjectTreeModel& model = tree_->Model();
    // The fifth segment's menu text stands on the second page.
    ASSERT_TRUE(model.setData(model.index(SC_MENU_TEXT, 0, model.SegmentIndex(4)), "Renamed"));
    ASSERT_EQ(window_->Preview().PreviewMode(), TPreviewMode::MenuPages);
    EXPECT_EQ(Slider().value(), 1);
    EXPECT_TRUE(Shown() == ConverterPage(1));

    ASSERT_TRUE(model.setData(MenuChild(MC_TITLE), "Our summer"));
    EXPECT_EQ(window_->MenuStorage().title(), "Our summer");
    EXPECT_EQ(Slider().value(), 0);
    EXPECT_TRUE(Shown() == ConverterPage(0));

    // Repaints of the tree change nothing the preview shows.
    Slider().setValue(1);
    window_->ProjectChanged();
    EXPECT_EQ(Slider().value(), 1);

    // Names that come with another project are no edits: the preview stays.
    Select(tree_->Model().SegmentIndex(1));
    const TPreviewMode mode = window_->Preview().PreviewMode();
    ASSERT_NE(mode, TPreviewMode::MenuPages);
    for (int i = 0; i < window_->Segments().Count(); ++i)
        window_->Segments()[i].SetFriendly_name("Loaded " + std::to_string(i));
    window_->ProjectChanged();
    EXPECT_EQ(window_->Preview().PreviewMode(), mode);

    // The menu turned off: no menu page is left on show.
    Select(MenuNode());
    window_->MenuStorage().SetPresent(false);
    EXPECT_EQ(window_->Preview().PreviewMode(), TPreviewMode::Logo);
}

TEST_F(MenuPagesWindow, ReorderedOrRemovedSegmentsRedrawTheShownPage) {
    AddNamedSegments(6);
    TProjectTreeModel& model = tree_->Model();
    auto* up = tree_->findChild<QAction*>("ActMoveUp");
    auto* remove = tree_->findChild<QAction*>("ActRemoveSegment");
    ASSERT_NE(up, nullptr);
    ASSERT_NE(remove, nullptr);

    // An edited name shows its page while its segment stays selected.
    Select(model.SegmentIndex(4));
    ASSERT_TRUE(model.setData(model.index(SC_MENU_TEXT, 0, model.SegmentIndex(4)), "Renamed"));
    ASSERT_EQ(window_->Preview().PreviewMode(), TPreviewMode::MenuPages);
    ASSERT_EQ(Slider().value(), 1);

    // Moved up, it leaves the second page for the first: the shown page follows.
    up->trigger();
    EXPECT_EQ(window_->Segments()[3].friendly_name(), "Renamed");
    EXPECT_EQ(window_->Preview().PreviewMode(), TPreviewMode::MenuPages);
    EXPECT_TRUE(Shown() == ConverterPage(Slider().value()));

    // Removed segments never stay on a page that is shown later.
    Select(model.SegmentIndex(3));
    remove->trigger();
    ASSERT_EQ(window_->Segments().Count(), 5);
    Select(MenuNode());
    EXPECT_EQ(Slider().maximum(), 1);
    EXPECT_TRUE(Shown() == ConverterPage(0));
    Slider().setValue(1);
    EXPECT_TRUE(Shown() == ConverterPage(1));
}

TEST_F(MenuPagesWindow, BackgroundAndFontButtonsRedrawThePage) {
    AddNamedSegments(3);
    Select(MenuNode());
    const QImage before = Shown();
    ASSERT_TRUE(before == ConverterPage(0));

    // The background: a red picture through the picture dialog.
    PickerAnswers pickers;
    ScopedFilePickers scoped(pickers);
    const fs::path red = SolidPicture(dir_ / "red.png", 0xFFFF0000);
    pickers.files = {QString::fromStdString(red.string())};
    QToolButton* background = Button("BtMenuBackground");
    ASSERT_NE(background, nullptr);
    QTest::mouseClick(background, Qt::LeftButton);
    EXPECT_EQ(pickers.asked, 1);
    EXPECT_EQ(window_->MenuStorage().background(), red.string());
    EXPECT_EQ(tree_->Model().data(MenuChild(MC_BACKGROUND)).toString(), "Background : \"red.png\"");
    const QImage red_page = Shown();
    EXPECT_TRUE(red_page == ConverterPage(0));
    EXPECT_GT(MeanDifference(red_page, before), 40);
    // Away from the texts the page is the picture.
    const QRgb corner = red_page.pixel(700, 520);
    EXPECT_GT(qRed(corner), 240);
    EXPECT_LT(qGreen(corner) + qBlue(corner), 30);

    // Cancelled: nothing changes.
    pickers.files = {};
    QTest::mouseClick(background, Qt::LeftButton);
    EXPECT_EQ(window_->MenuStorage().background(), red.string());

    // The title font, larger.
    ChooseFontSize(Button("BtMenuTitleFont"), 40);
    EXPECT_EQ(window_->MenuStorage().Title_Font().Size(), 40);
    EXPECT_TRUE(tree_->Model().data(MenuChild(MC_TITLE_FONT)).toString().endsWith("size 40"));
    EXPECT_FALSE(Shown() == red_page);
    EXPECT_TRUE(Shown() == ConverterPage(0));

    // A double click on the items font node does what its button does; the
    // click lands beside the button, on the row.
    const QImage title_page = Shown();
    {
        test::ModalAnswer answer([](QWidget* modal) {
            auto* dialog = dynamic_cast<TfrmFont*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QComboBox*>("cbSize")->setCurrentText("30");
            dialog->accept();
        });
        tree_->scrollTo(MenuChild(MC_ITEMS_FONT));
        QWidget* holder = tree_->indexWidget(MenuChild(MC_ITEMS_FONT));
        ASSERT_NE(holder, nullptr);
        // A person's double click: a click, then the second press (QTest's
        // double click sends only that one).
        QTest::mouseClick(holder, Qt::LeftButton, {}, QPoint(10, holder->height() / 2));
        QTest::mouseDClick(holder, Qt::LeftButton, {}, QPoint(10, holder->height() / 2));
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(window_->MenuStorage().Items_Font().Size(), 30);
    EXPECT_FALSE(Shown() == title_page);
    EXPECT_TRUE(Shown() == ConverterPage(0));

    window_->resize(900, 640);
    Select(MenuNode());
    QTest::qWait(50);
    const auto file = test::SaveGrab(
        *window_, kSuite, "main_window_menu_page_" + QApplication::platformName().toStdString());
    EXPECT_TRUE(fs::exists(file));

    // A picture that cannot be read is kept as chosen, as the converter
    // takes it: both show the plain background.
    test::WriteFile(dir_ / "broken.jpg", "not a picture");
    pickers.files = {QString::fromStdString((dir_ / "broken.jpg").string())};
    QTest::mouseClick(Button("BtMenuBackground"), Qt::LeftButton);
    EXPECT_TRUE(Shown() == ConverterPage(0));
    EXPECT_GT(MeanDifference(Shown(), red_page), 40);

    // While converting the buttons are closed.
    window_->converting = true;
    window_->ProjectChanged();
    EXPECT_FALSE(Button("BtMenuBackground")->isEnabled());
    window_->MenuPages().ChooseBackground();
    EXPECT_EQ(pickers.asked, 3);
    window_->converting = false;
    window_->ProjectChanged();
    EXPECT_TRUE(Button("BtMenuBackground")->isEnabled());
}

// ---- the converted disc ---------------------------------------------------

// Closes the "Operation complete." box of a job's end.
void ExpectJobEnd() {
    test::ModalAnswer done(
        [](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                message->button(QMessageBox::Ok)->click();
            else
                box->close();
        },
        300000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
}

fs::path FindMenuVob(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() == "VIDEO_TS.VOB")
            return entry.path();
    return {};
}

// A settled frame of the first menu page, decoded and scaled to the drawing
// size by the ffmpeg command line.
QImage DecodedMenuPage(const fs::path& vob, const fs::path& png) {
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-vf",
                              "select=eq(n\\,200),scale=720:540", "-frames:v", "1", png.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return Rgb(QImage(QString::fromStdString(png.string())));
}

TEST_F(MenuPagesWindow, ConvertedMenuShowsTheChosenBackgroundAndFont) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    const fs::path made = test::MediaFixture(
        "menu-clip-2.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000:d=2", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", "-shortest"});
    const fs::path clip = dir_ / "menu_clip.mkv";
    fs::copy_file(made, clip);
    PickerAnswers pickers;
    ScopedFilePickers scoped(pickers);
    pickers.files = {QString::fromStdString(clip.string())};
    QTest::mouseClick(window_->findChild<QPushButton*>("BtAddSegment"), Qt::LeftButton);
    ASSERT_EQ(window_->Segments().Count(), 1);
    ASSERT_TRUE(window_->MenuStorage().present());
    auto* convert = window_->findChild<QPushButton*>("BtConvert");
    ASSERT_NE(convert, nullptr);

    // The menu as it comes.
    Select(MenuNode());
    const QImage plain_preview = Shown();
    QTest::mouseClick(convert, Qt::LeftButton);
    ExpectJobEnd();
    const fs::path vob = FindMenuVob(dir_ / "work");
    ASSERT_FALSE(vob.empty());
    const QImage plain_disc = DecodedMenuPage(vob, dir_ / "plain.png");

    // A blue background and a large title, chosen with the menu's buttons.
    const fs::path blue = SolidPicture(dir_ / "blue.png", 0xFF0000FF);
    pickers.files = {QString::fromStdString(blue.string())};
    QTest::mouseClick(Button("BtMenuBackground"), Qt::LeftButton);
    ChooseFontSize(Button("BtMenuTitleFont"), 44);
    const QImage chosen_preview = Shown();
    QTest::mouseClick(convert, Qt::LeftButton);
    ExpectJobEnd();
    const QImage chosen_disc = DecodedMenuPage(FindMenuVob(dir_ / "work"), dir_ / "chosen.png");

    // Each disc shows its own preview (up to the encoding's losses), not the other.
    EXPECT_LT(MeanDifference(plain_disc, plain_preview), 6);
    EXPECT_LT(MeanDifference(chosen_disc, chosen_preview), 6);
    EXPECT_GT(MeanDifference(chosen_disc, plain_preview), 30);
    EXPECT_GT(MeanDifference(plain_disc, chosen_preview), 30);
    const QRgb corner = chosen_disc.pixel(700, 520);
    EXPECT_GT(qBlue(corner), 200);
    EXPECT_LT(qRed(corner) + qGreen(corner), 60);
}

}  // namespace
}  // namespace arv::app
