// Adding sources and project files through the main window as a person would:
// the named actions, the file pickers (replaced through their seam), the
// boxes, and files dropped on the project tree.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "app/forms/file_pickers.h"
#include "app/forms/main_window.h"
#include "app/forms/sources_controller.h"
#include "app/project/project_file.h"
#include "tests/app/forms/label_widths.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuite = "app_window_tests";

// Builds a two-second media file with ffmpeg's lavfi sources: a 320x240, 25 fps test pattern
// encoded as mpeg4 and a 440 Hz sine at 48 kHz encoded as AC-3. MediaFixture is given the name and
// these arguments, and the tests use the path it returns.
fs::path Clip(const std::string& name) {
    return test::MediaFixture(
        name, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg4", "-c:a", "ac3"});
}

// Pickers that answer what the test set, and keep what they were asked.
class ScriptedPickers final : public FilePickers {
  public:
    // Handed back unchanged by every OpenFiles call, so one assignment answers every open picker
    // until the test changes it.
    QStringList open_answer;
    QString save_answer;
    // Every request of all three kinds, in the order asked, so a test can read the latest one
    // through asked.back().
    std::vector<PickerRequest> asked;

    QStringList OpenFiles(QWidget*, const PickerRequest& request) override {
        asked.push_back(request);
        return open_answer;
    }
    QString SaveFile(QWidget*, const PickerRequest& request) override {
        asked.push_back(request);
        return save_answer;
    }
    // Always answers with an empty path, whatever was asked.
    QString Folder(QWidget*, const PickerRequest& request) override {
        asked.push_back(request);
        return {};
    }
};

// Finds a window action by object name. A missing one is recorded as a test failure that names it,
// and null is returned.
QAction* Action(QWidget& window, const char* name) {
    auto* action = window.findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name;
    return action;
}

// Reads the first-column text of the top-level rows of the view named TVSegments. The list is
// empty when no such view exists.
QStringList TreeRows(QWidget& window) {
    QStringList rows;
    auto* tree = window.findChild<QAbstractItemView*>("TVSegments");
    if (tree == nullptr)
        return rows;
    for (int r = 0; r < tree->model()->rowCount(); ++r)
        rows << tree->model()->index(r, 0).data().toString();
    return rows;
}

// Members are built in declaration order, so the scripted pickers are installed through scoped_
// before window_ is built. They are destroyed in reverse order, so the window goes first and the
// pickers outlive it.
class SourcesWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // FFmpeg is loaded before the window exists to the user, and each test starts only once
        // Activated() reports true, within 5 seconds.
        test::LoadFFmpegForTest();
        window_.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.Activated(); }, 5000));
    }

    test::TempDir dir_;
    ScriptedPickers pickers_;
    ScopedFilePickers scoped_{pickers_};
    TFrm_ReelforgeMain window_{{}, 0};
};

TEST_F(SourcesWindow, TheAddButtonAddsTheChosenFilesThroughTheProjectModel) {
    // The picker answers window_b before window_a, yet the segments below are expected as window_a
    // then window_b.
    pickers_.open_answer = {QString::fromStdString(Clip("window_b.mkv").string()),
                            QString::fromStdString(Clip("window_a.mkv").string())};
    QTest::mouseClick(window_.findChild<QPushButton*>("BtAddSegment"), Qt::LeftButton);
    ASSERT_EQ(window_.Segments().Count(), 2);
    EXPECT_EQ(window_.Segments()[0].friendly_name(), "window_a");
    EXPECT_EQ(window_.Segments()[1].friendly_name(), "window_b");
    ASSERT_EQ(pickers_.asked.size(), 1u);
    EXPECT_EQ(pickers_.asked[0].title, "Select a multimedia file");
    EXPECT_EQ(pickers_.asked[0].filter, window_.VideoDialogFilter());
    EXPECT_EQ(TreeRows(window_).size(), 3);  // the menu, then the segments
    EXPECT_TRUE(Action(window_, "ActSaveProject")->isEnabled());

    // While converting, nothing is added.
    window_.converting = true;
    // The action is triggered directly, not through the button, so this checks the converting flag
    // on the action's own path.
    Action(window_, "ActAddSegment")->trigger();
    window_.converting = false;
    EXPECT_EQ(window_.Segments().Count(), 2);
}

TEST_F(SourcesWindow, AnUnreadableFileEndsWithTheWarningBox) {
    const fs::path garbage = dir_ / "broken.avi";
    // 3000 bytes of 'x' under a video extension, which the add must fail to read.
    test::WriteFile(garbage, std::string(3000, 'x'));
    pickers_.open_answer = {QString::fromStdString(garbage.string())};
    // The callback accepts the box from inside its modal loop; answered() then shows that a box
    // was indeed raised.
    test::ModalAnswer answer([](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); });
    Action(window_, "ActAddSegment")->trigger();
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(window_.Segments().Count(), 0);
}

// Saved under a typed name with another extension, cleared, loaded back; a
// file that is not a project is refused with its box and changes nothing.
TEST_F(SourcesWindow, ProjectsAreSavedAndLoadedFromTheFileMenu) {
    // Sources are queued and added directly, so the picker's asked list below holds only the save
    // request.
    window_.Queue().Paths() = {Clip("window_a.mkv").string(), Clip("window_b.mkv").string()};
    window_.Queue().AddFiles();
    ASSERT_EQ(window_.Segments().Count(), 2);
    // One chapter at 1500 on the second segment, used after reloading to tell the two segments
    // apart.
    window_.Segments()[1].Chapters().AddChapter(1500);

    // The typed name ends in .txt; the save is expected to swap that extension for .Morphproj and
    // write no .txt file.
    pickers_.save_answer = QString::fromStdString((dir_ / "trip.txt").string());
    Action(window_, "ActSaveProject")->trigger();
    const fs::path saved = dir_ / "trip.Morphproj";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(dir_ / "trip.txt"));
    EXPECT_EQ(pickers_.asked.back().title, "Save VidmorphToDVD Project");
    EXPECT_EQ(pickers_.asked.back().proposedName, "window_a.Morphproj");
    // Checks only that the project is well-formed XML, and only where xmllint is installed.
    if (test::HaveTool("xmllint")) {
        const auto lint = test::Run({"xmllint", "--noout", saved.string()});
        EXPECT_EQ(lint.exit_code, 0) << lint.output;
    }

    Action(window_, "ActNewProject")->trigger();
    EXPECT_EQ(window_.Segments().Count(), 0);
    EXPECT_TRUE(TreeRows(window_).isEmpty());

    pickers_.open_answer = {QString::fromStdString(saved.string())};
    Action(window_, "ActLoadProject")->trigger();
    ASSERT_EQ(window_.Segments().Count(), 2);
    EXPECT_EQ(window_.Segments().Project_Name(), "trip");
    // The second segment is compared with the first one's count plus the chapter added above,
    // rather than with a fixed number.
    EXPECT_EQ(window_.Segments()[1].Chapters().Count(),
              1 + window_.Segments()[0].Chapters().Count());
    EXPECT_EQ(TreeRows(window_).size(), 3);

    const fs::path bogus = dir_ / "bogus.Morphproj";
    // Looks like a project but names another application, so the load must be refused with a box
    // titled "VidmorphToDVD". The earlier project, two segments named "trip", must stay as it was.
    test::WriteFile(bogus, "<VidmorphToDVD><AppName>Other</AppName></VidmorphToDVD>");
    pickers_.open_answer = {QString::fromStdString(bogus.string())};
    test::ModalAnswer answer([](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); });
    Action(window_, "ActLoadProject")->trigger();
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.title(), "VidmorphToDVD");
    EXPECT_EQ(window_.Segments().Count(), 2);
    EXPECT_EQ(window_.Segments().Project_Name(), "trip");
}

// A project file among added files replaces the run; a project whose source
// went missing loads without it and says so in a box.
TEST_F(SourcesWindow, AProjectFileAmongAddedFilesIsLoaded) {
    const fs::path source = dir_ / "gone.mkv";
    // A copy under its own name, so it can be deleted after saving without touching the shared
    // clip.
    fs::copy_file(Clip("window_a.mkv"), source);
    window_.Queue().Paths() = {source.string(), Clip("window_b.mkv").string()};
    window_.Queue().AddFiles();
    ASSERT_EQ(window_.Segments().Count(), 2);
    // Saved straight through SaveProjectFile rather than the menu, so no picker is involved. The
    // returned path is the file actually written.
    const fs::path saved = SaveProjectFile(dir_ / "two", window_.Segments(), window_.MenuStorage(),
                                           "2.0.0.95", window_.Log());
    window_.Segments().Clear();
    // The project now refers to a source that no longer exists.
    fs::remove(source);

    test::ModalAnswer answer([](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); });
    // window_a is queued beside the project, yet only window_b is expected afterwards. The project
    // replaces what was added, and its missing source is dropped, with a box.
    window_.Queue().Paths() = {Clip("window_a.mkv").string(), saved.string()};
    window_.Queue().AddFiles();
    EXPECT_TRUE(answer.answered());
    ASSERT_EQ(window_.Segments().Count(), 1);
    EXPECT_EQ(window_.Segments()[0].friendly_name(), "window_b");
}

// Files named on the command line relative to the working folder are saved
// with their absolute paths: the project loads from any other folder.
TEST(CommandLineSources, AreSavedWithAbsolutePaths) {
    test::LoadFFmpegForTest();
    test::TempDir dir;
    fs::create_directories(dir / "clips");
    fs::copy_file(Clip("window_a.mkv"), dir / "clips" / "a.mkv");
    const fs::path saved = dir / "trip.Morphproj";
    {
        // The working folder is changed only inside this block. The window, pickers and folder are
        // all undone before the saved text is read.
        test::InFolder here(dir.path());
        TFrm_ReelforgeMain window({"clips/a.mkv"}, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
        ASSERT_EQ(window.Segments().Count(), 1);
        ScriptedPickers pickers;
        pickers.save_answer = QString::fromStdString(saved.string());
        ScopedFilePickers scoped(pickers);
        Action(window, "ActSaveProject")->trigger();
    }
    ASSERT_TRUE(fs::exists(saved));
    const std::string text = test::ReadFile(saved);
    // The saved text must hold the source's absolute path, built from the temporary folder.
    EXPECT_NE(text.find((dir / "clips" / "a.mkv").string()), std::string::npos) << text;

    test::TempDir elsewhere;
    // The project is reopened from an unrelated working folder, where "clips/a.mkv" would not
    // resolve.
    test::InFolder there(elsewhere.path());
    // A source that can't be found is told in a box.
    test::ModalAnswer missing([](QWidget* box) { static_cast<QDialog*>(box)->reject(); });
    TFrm_ReelforgeMain window({saved.string()}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    EXPECT_FALSE(missing.answered());
    EXPECT_EQ(window.Segments().Count(), 1);
    // Any error event in the log fails the test and prints that event's text.
    for (size_t i = 0; i < window.Log().Count(); ++i)
        EXPECT_NE(window.Log().GetEvent(i).Severity, EVT_ERROR) << window.Log().GetEvent(i).Text;
}

// Files dropped from another program: a subtitle dropped on a segment is
// attached to it; a video dropped anywhere is added; a subtitle dropped on
// the empty area adds nothing.
TEST_F(SourcesWindow, FilesDroppedOnTheTree) {
    const fs::path srt = dir_ / "words.srt";
    // A subtitle file holding a single cue from 0.5 s to 1.5 s.
    test::WriteFile(srt, "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n");
    auto* tree = window_.findChild<QAbstractItemView*>("TVSegments");
    ASSERT_NE(tree, nullptr);
    // Sends drag-enter and then drop straight to the viewport, synchronously. The enter must be
    // accepted, or a real drag would never reach the drop.
    auto drop = [&](const fs::path& file, QPoint at) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &dropped);
    };
    window_.resize(700, 500);
    // With no segments yet, (5, 5) is empty area, so the subtitle adds nothing.
    drop(srt, {5, 5});
    EXPECT_EQ(window_.Segments().Count(), 0);
    drop(Clip("window_a.mkv"), {5, 5});
    ASSERT_EQ(window_.Segments().Count(), 1);
    // Lets the tree lay out the new rows before visualRect is asked for.
    QApplication::processEvents();
    // Row 0 is the menu, so row 1 is the added segment.
    const QRect segment_row = tree->visualRect(tree->model()->index(1, 0));
    ASSERT_TRUE(segment_row.isValid());
    drop(srt, segment_row.center());
    ASSERT_EQ(window_.Segments()[0].External_Subts().Count(), 1);
    EXPECT_EQ(window_.Segments()[0].External_Subts()[0].filename(), srt.string());

    // Refused while converting.
    window_.converting = true;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Clip("window_b.mkv").string()))});
    // Only the enter is sent and checked: a refused enter is what stops the drop.
    QDragEnterEvent enter({5, 5}, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    window_.converting = false;
}

// A picture of the main window with a project loaded, for a person to look at.
TEST_F(SourcesWindow, ScreenshotWithAProjectLoaded) {
    window_.Queue().Paths() = {Clip("window_a.mkv").string(), Clip("window_b.mkv").string()};
    window_.Queue().AddFiles();
    // Saved and reloaded through Sources().LoadProject, so the screenshot shows a loaded project
    // rather than freshly added files.
    const fs::path saved = SaveProjectFile(dir_ / "holidays", window_.Segments(),
                                           window_.MenuStorage(), "2.0.0.95", window_.Log());
    Action(window_, "ActNewProject")->trigger();
    ASSERT_TRUE(window_.Sources().LoadProject(saved));
    for (const char* name : {"Dkp_Log", "Dkp_Info", "Dkp_Preview"})
        window_.Panel(name)->show();
    window_.resize(900, 640);
    QApplication::processEvents();
    // Selecting a title shows its picture scaled into the preview: the
    // panel keeps its size and the project tree its room.
    QDockWidget* preview = window_.Panel("Dkp_Preview");
    auto* tree = window_.findChild<QAbstractItemView*>("TVSegments");
    ASSERT_NE(tree, nullptr);
    // Sizes are taken before the selection, so any growth caused by showing the picture would show
    // up as a difference.
    const QSize panel_before = preview->size();
    const int tree_before = tree->width();
    const QModelIndex title = tree->model()->index(1, 0);
    tree->setCurrentIndex(title);
    // The current index alone may not select the row, so the row is also selected explicitly.
    tree->selectionModel()->select(title,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    // Gives queued and timed work 100 ms to run before the sizes are compared.
    QTest::qWait(100);
    EXPECT_EQ(preview->width(), panel_before.width());
    EXPECT_EQ(tree->width(), tree_before);
    const auto clipped = test::ClippedTexts(window_);
    EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
    const std::string platform = QApplication::platformName().toStdString();
    const fs::path file = test::SaveGrab(window_, kSuite, "main_window_project_" + platform);
    const QImage picture(QString::fromStdString(file.string()));
    // The saved picture is in device pixels: window size times the device pixel ratio.
    EXPECT_EQ(picture.size(), window_.size() * window_.devicePixelRatio());
}

}  // namespace
}  // namespace arv::app
