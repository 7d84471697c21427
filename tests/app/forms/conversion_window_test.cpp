// The window while a conversion runs: the remaining time in the status
// label, the converter's pictures in the preview panel (judged against the
// ffmpeg command line's picture of the source), the log's titleset lines,
// pause and "Reactivate preview".
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <cmath>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "app/forms/conversion_controls.h"
#include "app/forms/converter_frames.h"
#include "app/forms/job_time_display.h"
#include "app/forms/main_window.h"
#include "app/forms/preview_panel.h"
#include "app/forms/preview_widget.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/logger.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Av;

// ---- The remaining-time label

TEST(JobTimeDisplay, StatusTextIsTheWordAloneUntilAnEstimateExists) {
    EXPECT_EQ(TJobTimeDisplay::StatusText("Converting", ""), "Converting");
    EXPECT_EQ(TJobTimeDisplay::StatusText("Burning", "2 hours"), "Burning, 2 hours remaining");
    EXPECT_EQ(TJobTimeDisplay::StatusText("Copying original files", "5 seconds"),
              "Copying original files, 5 seconds remaining");
}

TEST(JobTimeDisplay, EstimatesFromTheProgressAndRestartsForEachJob) {
    QLabel label;
    int position = 0;
    TJobTimeDisplay display(label, [&] { return position; });
    display.Etr().NoEtrDelay = 0;
    display.Etr().PollPeriod = 10;
    display.Etr().DisplayPeriod = 10;

    display.JobChanged("Converting");
    EXPECT_TRUE(display.Etr().Started());
    EXPECT_EQ(label.text(), "Converting");  // no progress yet: no estimate
    position = 32768;
    static const QRegularExpression estimate(
        "^Converting, \\d+ (seconds|minutes|hours?)"
        " remaining$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return estimate.match(label.text()).hasMatch(); },
                                test::kEventWaitMs))
        << label.text().toStdString();

    // The copy after the conversion starts a fresh estimate.
    position = 0;
    display.JobChanged("Copying original files");
    EXPECT_EQ(label.text(), "Copying original files");
    QTest::qWait(50);
    EXPECT_EQ(label.text(), "Copying original files");

    // The end stops the estimate and leaves the label to the job state display.
    label.setText("");
    display.JobChanged("");
    EXPECT_FALSE(display.Etr().Started());
    QTest::qWait(50);
    EXPECT_EQ(label.text(), "");
}

// ---- Converter pictures handed to the panel

// A planar 4:2:0 picture of one colour.
ffmpeg::FramePtr PlainPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v,
                              int format = AV_PIX_FMT_YUV420P) {
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    EXPECT_GE(Av().av_frame_get_buffer(frame.get(), 32), 0);
    if (format == AV_PIX_FMT_YUV420P) {
        for (int row = 0; row < height; ++row)
            std::memset(frame->data[0] + row * frame->linesize[0], y, width);
        for (int row = 0; row < (height + 1) / 2; ++row) {
            std::memset(frame->data[1] + row * frame->linesize[1], u, (width + 1) / 2);
            std::memset(frame->data[2] + row * frame->linesize[2], v, (width + 1) / 2);
        }
    }
    return frame;
}

class ConverterFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        test::LoadFFmpegForTest();
        panel_.resize(300, 260);
        panel_.show();
        panel_.PanelShown(true);
        panel_.SetConverting(true);
    }
    QImage Shown() {
        panel_.Video().FetchSample();
        return panel_.Video().Picture().copy();
    }
    // Runs the steps on a thread of their own, as the conversion does.
    void OnRunThread(const std::function<void(TConverterFrames&)>& steps) {
        std::thread run([&] { steps(panel_.ConverterFrames()); });
        run.join();
    }
    // The run's format for the picture, then the picture `count` times.
    void SendFromRun(const AVFrame& picture, int count = 1) {
        OnRunThread([&](TConverterFrames& f) {
            f.VideoFormat(picture.width, picture.height, 4, 3, 25);
            for (int i = 0; i < count; ++i)
                f.Picture(picture);
        });
    }

    TLog log_;
    TArvPushPinPreview source_;
    TPreviewPanel panel_{source_, log_};
};

TEST_F(ConverterFrames, AFormatThenAPictureReachTheVideoWindow) {
    TConverterFrames& frames = panel_.ConverterFrames();
    ASSERT_TRUE(frames.Accepting());
    // Studio-range red and blue (BT.601).
    const ffmpeg::FramePtr red = PlainPicture(64, 48, 81, 90, 240);
    const ffmpeg::FramePtr blue = PlainPicture(64, 48, 41, 240, 110);
    SendFromRun(*red);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.Shown() == 1; }, test::kEventWaitMs));
    EXPECT_EQ(panel_.LastFormat().width, 64);
    EXPECT_EQ(panel_.LastFormat().height, 48);
    EXPECT_TRUE(panel_.GraphBuilt());
    QImage picture = Shown();
    ASSERT_EQ(picture.size(), QSize(64, 48));
    EXPECT_GT(qRed(picture.pixel(10, 10)), 230);
    EXPECT_LT(qGreen(picture.pixel(10, 10)), 25);
    EXPECT_LT(qBlue(picture.pixel(10, 10)), 25);

    OnRunThread([&](TConverterFrames& f) { f.Picture(*blue); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.Shown() == 2; }, test::kEventWaitMs));
    picture = Shown();
    EXPECT_LT(qRed(picture.pixel(30, 30)), 25);
    EXPECT_GT(qBlue(picture.pixel(30, 30)), 230);
}

TEST_F(ConverterFrames, PicturesAreDroppedWhileTheWindowHasNotShownTheLastOne) {
    TConverterFrames& frames = panel_.ConverterFrames();
    const ffmpeg::FramePtr grey = PlainPicture(32, 32, 126, 128, 128);
    // The window thread shows nothing while the run hands ten pictures over.
    SendFromRun(*grey, 10);
    EXPECT_EQ(frames.Dropped(), 9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.Shown() == 1; }, test::kEventWaitMs));
    QTest::qWait(20);
    EXPECT_EQ(frames.Shown(), 1);
}

TEST_F(ConverterFrames, RefusedPicturesNeverReachThePanel) {
    TConverterFrames& frames = panel_.ConverterFrames();
    frames.VideoFormat(32, 32, 4, 3, 25);
    QApplication::processEvents();
    // Another pixel format, a picture without planes, and any picture while
    // the panel is hidden.
    const ffmpeg::FramePtr rgb = PlainPicture(32, 32, 0, 0, 0, AV_PIX_FMT_RGB24);
    const ffmpeg::FramePtr empty = ffmpeg::NewFrame();
    frames.Picture(*rgb);
    frames.Picture(*empty);
    panel_.PanelShown(false);
    EXPECT_FALSE(frames.Accepting());
    frames.Picture(*PlainPicture(32, 32, 126, 128, 128));
    QApplication::processEvents();
    EXPECT_EQ(frames.Shown(), 0);
    EXPECT_EQ(frames.Dropped(), 3);
}

TEST_F(ConverterFrames, APictureOfAnEarlierFormatIsSkipped) {
    const ffmpeg::FramePtr small = PlainPicture(32, 32, 81, 90, 240);
    OnRunThread([&](TConverterFrames& f) {
        f.VideoFormat(32, 32, 4, 3, 25);
        f.Picture(*small);
        f.VideoFormat(64, 48, 4, 3, 25);  // queued before the window shows
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel_.LastFormat().width == 64; }, test::kEventWaitMs));
    // The 32 x 32 picture came before the new format; the window stays black.
    const QImage picture = Shown();
    ASSERT_EQ(picture.size(), QSize(64, 48));
    EXPECT_EQ(qRed(picture.pixel(5, 5)), 0);
}

TEST_F(ConverterFrames, APictureLateAfterTheRunsEndLeavesTheStillPictureAlone) {
    TConverterFrames& frames = panel_.ConverterFrames();
    const ffmpeg::FramePtr red = PlainPicture(64, 48, 81, 90, 240);
    SendFromRun(*red);
    // The run ended before the window took its last events.
    panel_.SetConverting(false);
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(Qt::green);
    panel_.BuildPreviewGraph(64, 48, 0, 0, 5);
    panel_.PushPicture(still);
    QTest::qWait(50);
    EXPECT_EQ(frames.Shown(), 0);
    EXPECT_EQ(frames.Dropped(), 1);
    EXPECT_EQ(Shown().pixel(5, 5), QColor(Qt::green).rgb());
}

// The run and the window at once: every picture is either shown or dropped,
// and the run never waits for the window.
TEST_F(ConverterFrames, ARunAndABusyWindowAtOnce) {
    TConverterFrames& frames = panel_.ConverterFrames();
    const ffmpeg::FramePtr grey = PlainPicture(720, 576, 126, 128, 128);
    std::atomic<bool> done{false};
    constexpr int kPictures = 300;
    std::thread run([&] {
        frames.VideoFormat(720, 576, 4, 3, 25);
        for (int i = 0; i < kPictures; ++i)
            frames.Picture(*grey);
        done = true;
    });
    while (!done) {
        QApplication::processEvents();
        panel_.Video().FetchSample();
    }
    run.join();
    QTest::qWait(50);
    EXPECT_EQ(frames.Shown() + frames.Dropped(), kPictures);
    EXPECT_GE(frames.Shown(), 1);
}

TEST_F(ConverterFrames, ReactivateAndTheContextMenuOnlyWhileConverting) {
    panel_.ShowConverterFormat({48, 32, 4, 3, 25});
    QAction* reactivate = panel_.ReactivateAction();
    ASSERT_NE(reactivate, nullptr);
    EXPECT_EQ(reactivate->objectName(), "ActReactivatePreview");
    EXPECT_EQ(reactivate->text(), "Reactivate preview");
    EXPECT_TRUE(reactivate->isEnabled());
    // The video window was stopped (as by a graph error); the action builds
    // the last format again and runs it.
    panel_.RemovePreviewFilter();
    EXPECT_FALSE(panel_.Video().Running());
    reactivate->trigger();
    EXPECT_TRUE(panel_.GraphBuilt());
    EXPECT_TRUE(panel_.Video().Running());
    int w = 0;
    int h = 0;
    source_.GetSize(w, h);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 32);

    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            panel_.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&panel_.Video(), &event);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel_.ContextMenu()->isVisible(); }, test::kEventWaitMs));
    panel_.ContextMenu()->hide();

    panel_.SetConverting(false);
    EXPECT_FALSE(reactivate->isEnabled());
    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(20, 20),
                            panel_.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&panel_.Video(), &again);
    QTest::qWait(50);
    EXPECT_FALSE(panel_.ContextMenu()->isVisible());
}

TEST_F(ConverterFrames, PauseStopsTheVideoWindowAndResumeRunsIt) {
    panel_.ShowConverterFormat({48, 32, 4, 3, 25});
    ASSERT_TRUE(panel_.Video().Running());
    panel_.SetPaused(true);
    EXPECT_FALSE(panel_.Video().Running());
    panel_.SetPaused(false);
    EXPECT_TRUE(panel_.Video().Running());
}

// ---- A conversion in the window

bool LogHas(TLog& log, const std::regex& line) {
    for (size_t i = 0; i < log.Count(); ++i)
        if (std::regex_search(log.GetEvent(i).Text, line))
            return true;
    return false;
}

// The newest line that starts so (the log keeps the newest first).
size_t LogIndex(TLog& log, const std::string& start) {
    for (size_t i = 0; i < log.Count(); ++i)
        if (log.GetEvent(i).Text.rfind(start, 0) == 0)
            return i;
    return SIZE_MAX;
}

TEST(ConversionWindow, PreviewRemainingTimeAndLogWhileConverting) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    test::TempDir dir;
    const fs::path clip = test::BarsClip(dir / "videos");
    const fs::path work = dir / "work";
    TFrm_ReelforgeMain window({clip.string(), "-overwrite=true", "-out=" + work.string()}, 0);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, test::kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Segments().Count() == 1; }, 30000));
    QDockWidget* dock = window.Panel("Dkp_Preview");
    ASSERT_NE(dock, nullptr);
    dock->show();
    TPreviewPanel& panel = window.Preview();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel.ConverterFrames().Accepting(); }, test::kEventWaitMs));

    // Estimates at once and often, so that a short run shows them.
    TJobTimeDisplay& time = window.JobControls().TimeDisplay();
    time.Etr().NoEtrDelay = 0;
    time.Etr().PollPeriod = 20;
    time.Etr().DisplayPeriod = 20;
    auto* status = window.findChild<QLabel*>("LbStatus");
    ASSERT_NE(status, nullptr);
    // The label's texts from the start to the end.
    std::set<QString> texts;
    const auto noteStatus = [&] {
        if (status->isVisible())
            texts.insert(status->text());
    };
    QAction* pause = window.findChild<QAction*>("ActPause");
    ASSERT_NE(pause, nullptr);

    QTest::mouseClick(window.findChild<QPushButton*>("BtConvert"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Job().Converting(); }, 60000));

    // The first picture of the run in the video window; the run is paused at
    // once, so that it is still under way for what follows, however long the
    // machine takes for it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            noteStatus();
            return panel.ConverterFrames().Shown() > 0;
        },
        120000));
    // Pause stops the video window, resume runs it again.
    pause->trigger();
    EXPECT_TRUE(window.Job().Paused());
    EXPECT_FALSE(panel.Video().Running());
    panel.Video().FetchSample();
    const QImage shown = panel.Video().Picture().copy();
    ASSERT_EQ(shown.size(), QSize(720, 576));
    test::SaveGrab(window, "app_conversion_window_tests", "preview_while_converting");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            panel.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&panel.Video(), &event);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel.ContextMenu()->isVisible(); }, test::kEventWaitMs));
    panel.ContextMenu()->hide();
    // A right click in the project tree offers the priority, as the menu bar does.
    auto* tree = window.findChild<QTreeView*>("TVSegments");
    ASSERT_NE(tree, nullptr);
    auto* priority = window.findChild<QMenu*>("MnuPriority");
    ASSERT_NE(priority, nullptr);
    const QPoint row = tree->visualRect(tree->model()->index(1, 0)).center();
    QContextMenuEvent tree_event(QContextMenuEvent::Mouse, row, tree->viewport()->mapToGlobal(row));
    QApplication::sendEvent(tree->viewport(), &tree_event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return priority->isVisible(); }, test::kEventWaitMs));
    EXPECT_TRUE(priority->isEnabled());
    QStringList captions;
    for (QAction* action : priority->actions())
        captions << action->text();
    EXPECT_EQ(captions, (QStringList{"Idle", "Lowest", "Below normal", "Normal", "Higher",
                                     "Highest", "Time critical"}));
    priority->hide();
    pause->trigger();
    EXPECT_FALSE(window.Job().Paused());
    EXPECT_TRUE(panel.Video().Running());

    test::ModalAnswer done([](QWidget* box) { box->close(); }, 300000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            noteStatus();
            return done.answered();
        },
        300000));
    EXPECT_FALSE(window.Job().Converting());
    EXPECT_FALSE(time.Etr().Started());
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_FALSE(panel.ReactivateAction()->isEnabled());
    const QRegularExpression remaining("^Converting, \\d+ \\w+ remaining$");
    int estimates = 0;
    std::string seen;
    for (const QString& text : texts) {
        estimates += remaining.match(text).hasMatch();
        seen += text.toStdString() + " | ";
    }
    EXPECT_GE(estimates, 1) << seen;

    // The colour bars as ffmpeg scales them to the DVD picture.
    const QImage expected = test::FfmpegPicture(clip, {"-vf", "scale=720:576"}, 720, 576);
    EXPECT_LT(test::MeanColourDifference(shown, expected), 12.0);

    // The titleset's lines, in their order (the newest first).
    TLog& log = window.Log();
    const size_t title = LogIndex(log, "----------------Title #1----------------");
    const size_t converting = LogIndex(log, "Converting \"");
    const size_t bitrate = LogIndex(log, "Video bitrate ");
    ASSERT_NE(title, SIZE_MAX);
    ASSERT_NE(bitrate, SIZE_MAX);
    EXPECT_EQ(converting + 1, title);
    EXPECT_EQ(bitrate + 2, title);
    EXPECT_TRUE(
        LogHas(log, std::regex(R"(^Video bitrate 0/[1-9]\d*/[1-9]\d* Kbps \(min/avg/max\)$)")));
    EXPECT_NE(log.GetEvent(converting).Text.find(clip.string()), std::string::npos);
}

}  // namespace
}  // namespace arv::app
