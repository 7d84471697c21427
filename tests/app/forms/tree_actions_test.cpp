// The tree's stream actions in the window, as a person uses them: "Play audio"
// on an audio stream (played to ALSA's silent "null" device), "Add Subtitle
// channel", the subtitle editor's "..." button, and "Set Delay". lsdvd and
// ffmpeg's silence detector judge what reaches the disc.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <regex>
#include <sstream>

#include "app/forms/audio_preview.h"
#include "app/forms/main_window.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/style_preview_frame.h"
#include "app/forms/type_settings_form.h"
#include "core/logger.h"
#include "tests/app/forms/open_answers.h"
#include "tests/app/forms/tree_steps.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSilentDevice = "null";

using test_pickers::OpenAnswers;

// A clip with an MP2 and an AC3 stream, copied under its own name.
fs::path TwoAudioClip(const fs::path& folder, const std::string& name, int seconds) {
    const std::string d = std::to_string(seconds);
    const fs::path made = test::MediaFixture(
        "tree-actions-" + d + ".mkv",
        {"-f",      "lavfi",     "-i",       "testsrc2=s=320x240:r=25:d=" + d,
         "-f",      "lavfi",     "-i",       "sine=f=440:sample_rate=48000:d=" + d,
         "-f",      "lavfi",     "-i",       "sine=f=220:sample_rate=48000:d=" + d,
         "-map",    "0",         "-map",     "1",
         "-map",    "2",         "-c:v",     "libx264",
         "-preset", "ultrafast", "-c:a:0",   "mp2",
         "-c:a:1",  "ac3",       "-shortest"});
    const fs::path clip = folder / (name + ".mkv");
    fs::copy_file(made, clip, fs::copy_options::overwrite_existing);
    return clip;
}

class TreeActions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    void Open(const fs::path& work, bool silent = true) {
        window = std::make_unique<TFrm_ReelforgeMain>(
            std::vector<std::string>{"-overwrite=true", "-out=" + work.string()}, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
        tree = window->findChild<TProjectTreeView*>("TVSegments");
        ASSERT_NE(tree, nullptr);
        if (!silent)
            return;
        // Never a real sound card: the players go to the silent device.
        tree->AudioPreview().SetPlayerFactory(
            [this](const TFileCluster& files, int stream, const TLogMessageEvent& on_log) {
                asked_streams.push_back(stream);
                return std::make_unique<TAVAudioStreamPlayer>(files, stream, kSilentDevice, on_log);
            });
    }
    void Add(const fs::path& file) {
        OpenAnswers answers;
        answers.files = {QString::fromStdString(file.string())};
        ScopedFilePickers scoped(answers);
        QTest::mouseClick(window->findChild<QPushButton*>("BtAddSegment"), Qt::LeftButton);
    }
    TProjectTreeModel& model() { return tree->Model(); }
    QModelIndex Child(const QModelIndex& parent, int row) { return model().index(row, 0, parent); }
    QModelIndex Audio(int segment, int n) {
        return Child(Child(model().SegmentIndex(segment), SC_AUDIO), n);
    }
    void Select(const QModelIndex& index) { test::SelectRow(*tree, index); }
    bool WaitStopped() {
        return QTest::qWaitFor([&] { return !tree->AudioPreview().Playing(); }, 20000);
    }

    std::unique_ptr<TFrm_ReelforgeMain> window;
    TProjectTreeView* tree = nullptr;
    std::vector<int> asked_streams;
};

TEST_F(TreeActions, PlayAudioPlaysTheClickedStreamAndStops) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Open(dir / "work"));
    Add(TwoAudioClip(dir.path(), "music", 3));
    ASSERT_EQ(window->Segments().Count(), 1);
    ASSERT_EQ(window->Segments()[0].AudioStreamCount(), 2);

    // The second stream plays; the menu then offers to stop it.
    Select(Audio(0, 1));
    tree->ActPlayAudio()->trigger();
    EXPECT_EQ(asked_streams, std::vector<int>{1});
    EXPECT_TRUE(tree->AudioPreview().Playing());
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Stop Audio");
    ASSERT_NE(tree->ContextMenuFor(Audio(0, 1)), nullptr);
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Stop Audio");
    // The same action stops it.
    tree->ActPlayAudio()->trigger();
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Play Audio");

    // Moving to another node stops the preview.
    Select(Audio(0, 0));
    tree->ActPlayAudio()->trigger();
    EXPECT_EQ(asked_streams, (std::vector<int>{1, 0}));
    EXPECT_TRUE(tree->AudioPreview().Playing());
    Select(model().SegmentIndex(0));
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Play Audio");

    // A stream played to its end stops by itself.
    Select(Audio(0, 0));
    tree->ActPlayAudio()->trigger();
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Play Audio");

    // Closing the window while a stream plays ends it.
    tree->ActPlayAudio()->trigger();
    EXPECT_TRUE(tree->AudioPreview().Playing());
    window.reset();
}

TEST_F(TreeActions, AStreamWithoutDecoderIsRefusedWithABox) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Open(dir / "work"));
    Add(TwoAudioClip(dir.path(), "music", 1));
    ASSERT_EQ(window->Segments().Count(), 1);
    // The player can't decode what it is given (here: no such stream).
    tree->AudioPreview().SetPlayerFactory(
        [](const TFileCluster& files, int, const TLogMessageEvent& on_log) {
            return std::make_unique<TAVAudioStreamPlayer>(files, 7, kSilentDevice, on_log);
        });
    Select(Audio(0, 0));
    QString text;
    test::ModalAnswer box([&](QWidget* shown) {
        if (auto* message = qobject_cast<QMessageBox*>(shown)) {
            text = message->text();
            EXPECT_EQ(message->icon(), QMessageBox::Warning);
        }
        shown->close();
    });
    tree->ActPlayAudio()->trigger();
    EXPECT_TRUE(box.answered());
    EXPECT_EQ(text,
              "There is no available decoder for this audio format.\n"
              "During conversion, this audio track will be voided.");
    EXPECT_FALSE(tree->AudioPreview().Playing());
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Play Audio");
}

// The program's own player on a sound device that does not exist: the device
// refuses the stream once it has samples, the log says so and a box tells the
// user that nothing will be heard.
TEST_F(TreeActions, ADeviceThatRefusesTheStreamIsToldInTheLogAndABox) {
    struct MissingDevice {
        MissingDevice() { setenv("ARV_AUDIO_DEVICE", "arv_no_such_device", 1); }
        ~MissingDevice() { unsetenv("ARV_AUDIO_DEVICE"); }
    } missing;
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Open(dir / "work", false));
    Add(TwoAudioClip(dir.path(), "music", 1));
    ASSERT_EQ(window->Segments().Count(), 1);
    Select(Audio(0, 1));
    QString text;
    test::ModalAnswer box(
        [&](QWidget* shown) {
            if (auto* message = qobject_cast<QMessageBox*>(shown)) {
                text = message->text();
                EXPECT_EQ(message->icon(), QMessageBox::Warning);
            }
            shown->close();
        },
        20000);
    tree->ActPlayAudio()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.answered(); }, 20000));
    EXPECT_EQ(text, "The audio device can't play this stream\nSee the log for more details.");
    EXPECT_FALSE(tree->AudioPreview().Playing());
    EXPECT_EQ(tree->ActPlayAudio()->text(), "Play Audio");
    TLog& log = window->Log();
    bool logged = false;
    for (size_t i = 0; i < log.Count(); ++i)
        logged |= log.GetEvent(i).Text == "The audio device can't play this stream" &&
                  log.GetEvent(i).Severity == EVT_WARNING;
    EXPECT_TRUE(logged);
}

// The silence at the start of the VOB's first audio stream (substream 0x80),
// in seconds, as ffmpeg's silence detector finds it.
double LeadingSilence(const fs::path& vob) {
    const auto r =
        test::Run({"ffmpeg", "-hide_banner", "-nostats", "-i", vob.string(), "-map", "0:i:0x80",
                   "-af", "silencedetect=noise=-40dB:d=0.05", "-f", "null", "-"});
    static const std::regex start(R"(silence_start: (-?[\d.]+))");
    static const std::regex duration(R"(silence_duration: ([\d.]+))");
    std::smatch m;
    if (!std::regex_search(r.output, m, start) || std::atof(m[1].str().c_str()) > 0.2)
        return 0;  // the sound starts with the stream
    const std::string rest = m.suffix();
    return std::regex_search(rest, m, duration) ? std::atof(m[1].str().c_str()) : 0;
}

int SubtitleChannels(const fs::path& folder, std::string& languages) {
    const auto r = test::Run({"lsdvd", "-s", folder.string()});
    static const std::regex subtitle(R"(Subtitle: \d+, Language: (\w+))");
    int count = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, subtitle)) {
            ++count;
            languages += m[1].str() + " ";
        }
    }
    return count;
}

void Convert(TFrm_ReelforgeMain& window) {
    auto* convert = window.findChild<QPushButton*>("BtConvert");
    ASSERT_NE(convert, nullptr);
    test::ModalAnswer done([](QWidget* box) { box->close(); }, 300000);
    QTest::mouseClick(convert, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.answered(); }, 300000));
    EXPECT_FALSE(window.Job().Converting());
}

TEST_F(TreeActions, AnAddedSubtitleChannelAndADelayReachTheDisc) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("ffmpeg");
    test::TempDir dir;
    const fs::path work = dir / "work";
    ASSERT_NO_FATAL_FAILURE(Open(work));
    Add(TwoAudioClip(dir.path(), "film", 4));
    ASSERT_EQ(window->Segments().Count(), 1);
    TVideoSegmentstorage& segment = window->Segments()[0];
    ASSERT_EQ(segment.External_Subts().Count(), 0);

    // A subtitle file from elsewhere, through "Add Subtitle channel".
    const fs::path subtitles = dir / "elsewhere";
    fs::create_directories(subtitles);
    test::WriteFile(subtitles / "words.srt",
                    "1\n00:00:00,500 --> 00:00:01,500\nFirst words\n\n"
                    "2\n00:00:02,000 --> 00:00:03,000\nMore words\n\n");
    test::WriteFile(subtitles / "notes.txt", "not a subtitle\n");
    Select(Child(model().SegmentIndex(0), SC_SUBTITLES));
    {
        OpenAnswers answers;
        answers.files = {QString::fromStdString((subtitles / "words.srt").string()),
                         QString::fromStdString((subtitles / "notes.txt").string())};
        ScopedFilePickers scoped(answers);
        tree->ActAddSubtitle()->trigger();
    }
    ASSERT_EQ(segment.External_Subts().Count(), 1);
    EXPECT_EQ(model().rowCount(Child(model().SegmentIndex(0), SC_SUBTITLES)), 2);

    // Its stream in German, and the style editor opened from the "..." button.
    const QModelIndex stream = Child(Child(Child(model().SegmentIndex(0), SC_SUBTITLES), 1), 0);
    QWidget* editor = test::StartEditing(*tree, stream);
    ASSERT_NE(editor, nullptr);
    auto* browse = editor->findChild<QToolButton*>("BtBrowseStyles");
    ASSERT_NE(browse, nullptr);
    QString sample;
    {
        test::ModalAnswer ok([&](QWidget* shown) {
            if (auto* styles = dynamic_cast<TFrm_TypeSettings*>(shown))
                sample = styles->PreviewFrame().SampleText();
            if (auto* button = shown->findChild<QPushButton*>("bt_ok"))
                button->click();
            else
                shown->close();
        });
        browse->click();
        EXPECT_TRUE(ok.answered());
    }
    EXPECT_EQ(sample, "First words");
    ASSERT_EQ(tree->indexWidget(stream), editor);  // the edit goes on
    auto* language = editor->findChild<QComboBox*>("CbLanguage");
    ASSERT_NE(language, nullptr);
    QTest::keyClicks(language, "German");
    QTest::keyClick(language, Qt::Key_Return);
    EXPECT_EQ(segment.External_Subts()[0].Streams()[0].language(), "de");

    // Without a delay the sound starts with the title.
    Convert(*window);
    const fs::path vob = work / "film" / "VIDEO_TS" / "VTS_01_1.VOB";
    ASSERT_TRUE(fs::exists(vob));
    EXPECT_LT(LeadingSilence(vob), 0.05);
    std::string languages;
    EXPECT_EQ(SubtitleChannels(work / "film", languages), 1);
    EXPECT_EQ(languages, "de ");

    // "Set Delay" on the first audio stream, in the audio delay dialog: half a
    // second later.
    Select(Audio(0, 0));
    const int64_t own = segment.GetAudioStream(0)->Pts_Offset() / 1000;
    test::ModalAnswer typed([&](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), "Frm_AudioDelay");
        auto* spin = dialog->findChild<QSpinBox*>("sp_delay");
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->value(), own);
        QTest::keyClicks(spin, QString::number(own + 500));  // the value starts selected
        QTest::keyClick(spin, Qt::Key_Return);
    });
    tree->ActSetDelay()->trigger();
    EXPECT_TRUE(typed.answered());
    EXPECT_EQ(segment.GetAudioStream(0)->delay(), 500'000);

    // The stream's sound now begins half a second into the title.
    Convert(*window);
    EXPECT_NEAR(LeadingSilence(vob), 0.5, 0.06);
}

}  // namespace
}  // namespace arv::app
