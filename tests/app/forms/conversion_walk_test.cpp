// A person's walk through the window with named controls: two files added,
// reordered, a chapter set and a subtitle language chosen, then Convert,
// Cancel and Convert again. lsdvd judges that the disc has what was chosen.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <regex>

#include "app/forms/main_window.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/time_spin_box.h"
#include "tests/app/forms/open_answers.h"
#include "tests/app/forms/tree_steps.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

using test_pickers::OpenAnswers;

// Makes a test-pattern video with a 440 Hz tone through MediaFixture, keyed by length
// ("walk-8.mkv" for 8 seconds), then copies it under the given name so that each segment has its
// own file name.
fs::path WalkClip(const fs::path& folder, const std::string& name, int seconds) {
    const std::string d = std::to_string(seconds);
    const fs::path made = test::MediaFixture(
        "walk-" + d + ".mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + d, "-f", "lavfi",
                               "-i", "sine=f=440:sample_rate=48000:d=" + d, "-c:v", "libx264",
                               "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    const fs::path clip = folder / (name + ".mkv");
    fs::copy_file(made, clip, fs::copy_options::overwrite_existing);
    return clip;
}

// Clicks the button of a message box (or closes another modal window).
void Press(QWidget* modal, QMessageBox::StandardButton which) {
    // Any modal that is not a QMessageBox is closed instead of being answered.
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        box->button(which)->click();
    else
        modal->close();
}

// Waits for the "Operation complete." box of a job's end and closes it.
void ExpectJobEnd() {
    // Both the modal answer and the wait allow 300000 ms, since a conversion runs before the box
    // appears.
    test::ModalAnswer done([](QWidget* box) { Press(box, QMessageBox::Ok); }, 300000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
}

// One title as read from lsdvd output, with each subtitle language followed by a space.
struct LsdvdTitle {
    double seconds = 0;
    int chapters = 0;
    std::string subtitle_languages;
};

std::vector<LsdvdTitle> ListTitles(const fs::path& folder) {
    // The exit code is not checked, so output with no matching lines yields an empty list.
    const auto r = test::Run({"lsdvd", "-s", folder.string()});
    std::vector<LsdvdTitle> titles;
    // For "Title: 01, Length: 00:00:24.040 Chapters: 02" the length is 24 + 40/1000 = 24.04
    // seconds and the chapter count is 2.
    static const std::regex title(
        R"(Title: \d+, Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+))");
    static const std::regex subtitle(R"(Subtitle: \d+, Language: (\w+))");
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, title)) {
            LsdvdTitle t;
            t.seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
                        std::stoi(m[4]) / 1000.0;
            t.chapters = std::stoi(m[5]);
            titles.push_back(t);
        } else if (std::regex_search(line, m, subtitle) && !titles.empty()) {
            titles.back().subtitle_languages += m[1].str() + " ";
        }
    }
    return titles;
}

TEST(ConversionWalk, AddReorderChapterLanguageConvertCancelConvert) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::LoadFFmpegForTest();
    test::TempDir dir;
    const fs::path videos = dir / "videos";
    fs::create_directories(videos);
    const fs::path first = WalkClip(videos, "walk_a", 8);
    test::WriteFile(videos / "walk_a.srt",
                    "1\n00:00:01,000 --> 00:00:03,000\nHallo\n\n"
                    "2\n00:00:04,000 --> 00:00:06,000\nWelt\n\n");
    const fs::path second = WalkClip(videos, "walk_b", 24);
    const fs::path work = dir / "work";
    // The disc is later read from work/walk_b, named after the segment that ends up first.
    TFrm_ReelforgeMain window({"-overwrite=true", "-out=" + work.string()}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    auto* tree = window.findChild<TProjectTreeView*>("TVSegments");
    ASSERT_NE(tree, nullptr);
    TProjectTreeModel& model = tree->Model();

    // Two files through the add button.
    OpenAnswers answers;
    answers.files = {QString::fromStdString(first.string()),
                     QString::fromStdString(second.string())};
    ScopedFilePickers scoped(answers);
    QTest::mouseClick(window.findChild<QPushButton*>("BtAddSegment"), Qt::LeftButton);
    // The .srt file is not counted as a segment but is attached to walk_a as an external subtitle.
    ASSERT_EQ(window.Segments().Count(), 2);
    EXPECT_EQ(window.Segments()[0].friendly_name(), "walk_a");

    // walk_b goes first.
    test::SelectRow(*tree, model.SegmentIndex(1));
    tree->ActMoveUp()->trigger();
    ASSERT_EQ(window.Segments()[0].friendly_name(), "walk_b");
    ASSERT_EQ(window.Segments()[1].friendly_name(), "walk_a");

    // A chapter at 0:15 in walk_b.
    test::SelectRow(*tree, model.index(SC_CHAPTERS, 0, model.SegmentIndex(0)));
    {
        test::ModalAnswer chapter([](QWidget* dialog) {
            auto* entry = dialog->findChild<TTimeSpinBox*>("sp_chap_position");
            if (entry != nullptr)
                entry->setValue(15);
            if (auto* ok = dialog->findChild<QPushButton*>("Btn_Ok"))
                ok->click();
        });
        tree->ActAddChapter()->trigger();
        EXPECT_TRUE(chapter.answered());
    }
    ASSERT_EQ(window.Segments()[0].Chapters().Count(), 1);
    EXPECT_EQ(window.Segments()[0].Chapters()[0].start(), 15000);

    // German for walk_a's subtitle file.
    ASSERT_EQ(window.Segments()[1].External_Subts().Count(), 1);
    // The stream index is found by walking down from segment 1: its subtitles row, that row's
    // child 1, then child 0 of that.
    const QModelIndex stream =
        model.index(0, 0, model.index(1, 0, model.index(SC_SUBTITLES, 0, model.SegmentIndex(1))));
    QWidget* editor = test::StartEditing(*tree, stream);
    ASSERT_NE(editor, nullptr);
    auto* language = editor->findChild<QComboBox*>("CbLanguage");
    ASSERT_NE(language, nullptr);
    // Typing the language name and pressing Return commits the editor, which stores the code "de".
    QTest::keyClicks(language, "German");
    QTest::keyClick(language, Qt::Key_Return);
    EXPECT_EQ(window.Segments()[1].External_Subts()[0].Streams()[0].language(), "de");

    // Convert, Cancel (answering Yes), then Convert again.
    auto* convert = window.findChild<QPushButton*>("BtConvert");
    ASSERT_NE(convert, nullptr);
    QTest::mouseClick(convert, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Job().Converting(); }, 60000));
    EXPECT_EQ(convert->text(), "Cancel");
    {
        // The answer is set up before the click so that it is ready for the confirmation box the
        // Cancel click opens.
        test::ModalAnswer yes([](QWidget* box) { Press(box, QMessageBox::Yes); });
        QTest::mouseClick(convert, Qt::LeftButton);
        EXPECT_TRUE(yes.answered());
    }
    // A cancelled job still ends with the completion box, and the button goes back to Convert.
    ExpectJobEnd();
    EXPECT_FALSE(window.Job().Converting());
    EXPECT_EQ(convert->text(), "Convert");

    QTest::mouseClick(convert, Qt::LeftButton);
    ExpectJobEnd();
    EXPECT_FALSE(window.Job().Converting());

    const std::vector<LsdvdTitle> titles = ListTitles(work / "walk_b");
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_NEAR(titles[0].seconds, 24, 1);  // walk_b first
    // Two chapters are expected: the one at the title's start and the one set at 0:15.
    EXPECT_EQ(titles[0].chapters, 2);       // the start and 0:15
    EXPECT_NEAR(titles[1].seconds, 8, 1);
    EXPECT_EQ(titles[1].subtitle_languages, "de ");
}

}  // namespace
}  // namespace arv::app
