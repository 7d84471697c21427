#include "app/forms/preview_panel.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <cmath>

#include "app/dialogs/source_preview.h"
#include "app/forms/main_window.h"
#include "app/forms/preview_widget.h"
#include "app/project/project_model.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/logger.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/input_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// 8 s of a moving test picture at 25 frames per second, a key frame every
// 12, in an MPEG transport stream (time base 1/90000) whose time stamps
// start 5 s late (plus the muxer's own delay).
fs::path LateStartClip() {
    return test::MediaFixture(
        "late_start.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=8", "-c:v", "mpeg2video",
                          "-g", "12", "-bf", "2", "-q:v", "2", "-output_ts_offset", "5"});
}

fs::path ShortClip() {
    return test::MediaFixture("short.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1.5",
                                            "-c:v", "mpeg4", "-q:v", "2"});
}

// The ffmpeg command line's picture at `seconds` after the clip's start (an
// output-side -ss: every picture is decoded from the start, so the answer
// does not rest on where a seek lands).
QImage FfmpegFrame(const fs::path& clip, double seconds) {
    return test::FfmpegPicture(clip, {"-ss", std::to_string(seconds)}, kWidth, kHeight);
}

class PreviewPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        ARV_REQUIRE_TOOL("ffmpeg");
        test::LoadFFmpegForTest();
        panel_.resize(400, 360);
        panel_.show();
        panel_.PanelShown(true);
    }
    // What the video window shows now.
    QImage Shown() {
        panel_.Video().FetchSample();
        return panel_.Video().Picture().copy();
    }
    void ShowSource(const fs::path& clip, int64_t seconds) {
        panel_.SetPreviewMode(TPreviewMode::SourceFrame);
        panel_.ShowSourcePreview(test::SinglePart(clip), seconds);
    }

    TLog log_;
    TArvPushPinPreview source_;
    TPreviewPanel panel_{source_, log_};
};

TEST(PreviewSeek, TargetIsThePositionInTheStreamTimeBaseAfterTheStart) {
    struct Case {
        int position;
        AVRational time_base;
        int64_t start;
        int64_t target;
    };
    const Case cases[] = {
        {3, {1, 90000}, 126000, 396000},    // transport stream, 1.4 s start
        {3, {1, 1000}, 0, 3000},            // Matroska
        {2, {1001, 30000}, 0, 60},          // a frame time base, rounded
        {0, {1, 90000}, 540000, 540000},    // the start itself
        {4, {1, 25}, AV_NOPTS_VALUE, 100},  // no known start
        {7, {0, 0}, 10, 10},                // no time base: the start
    };
    test::LoadFFmpegForTest();
    for (const Case& c : cases)
        EXPECT_EQ(PreviewSeekTarget(c.position, c.time_base, c.start), c.target)
            << c.position << " at " << c.time_base.num << "/" << c.time_base.den;
}

TEST(PreviewSeek, AspectIsTheNearestFractionWithSmallTerms) {
    EXPECT_EQ(PreviewAspect(16.0 / 9, 720, 576).num, 16);
    EXPECT_EQ(PreviewAspect(16.0 / 9, 720, 576).den, 9);
    EXPECT_EQ(PreviewAspect(0, 320, 240).num, 4);  // from the picture's size
    EXPECT_EQ(PreviewAspect(0, 320, 240).den, 3);
    EXPECT_EQ(PreviewAspect(2.35, 1, 1).num, 47);
    EXPECT_EQ(PreviewAspect(2.35, 1, 1).den, 20);
    EXPECT_EQ(PreviewAspect(0, 0, 0).num, 4);  // nothing known
}

// The slider's second, after the clip's late start, shows the picture the
// ffmpeg command line decodes at that time, between key frames too.
TEST_F(PreviewPanel, SeekingShowsThePictureAtThatSecond) {
    const fs::path clip = LateStartClip();
    ShowSource(clip, 8);
    ASSERT_TRUE(panel_.Source().IsOpen());
    const AVStream* stream =
        panel_.Source().Input().GetStream(panel_.Source().Input().MainVideoStream());
    ASSERT_GT(stream->start_time, 5 * 90000);  // the clip really starts late
    EXPECT_EQ(stream->time_base.den, 90000);
    EXPECT_TRUE(panel_.Slider().isEnabled());
    EXPECT_EQ(panel_.Slider().maximum(), 8);
    EXPECT_EQ(panel_.Slider().value(), 4);  // the middle
    EXPECT_EQ(panel_.Details().text(), "Preview time: 00:00:04.000");

    const QImage at1 = FfmpegFrame(clip, 1);
    for (int second : {1, 3, 6}) {
        panel_.Slider().setValue(second);
        const QImage shown = Shown();
        ASSERT_EQ(shown.size(), QSize(kWidth, kHeight));
        EXPECT_LT(test::MeanColourDifference(shown, FfmpegFrame(clip, second)), 3.0) << second;
        EXPECT_EQ(panel_.Details().text(), QString("Preview time: 00:00:0%1.000").arg(second));
        if (second != 1) {  // the comparison tells pictures apart
            EXPECT_GT(test::MeanColourDifference(shown, at1), 10.0) << second;
        }
        test::SaveGrab(panel_, "app_preview_tests", "second_" + std::to_string(second));
    }
    EXPECT_FALSE(panel_.SeekDisabled());
}

TEST_F(PreviewPanel, ShortSourceShowsItsFirstPictureWithoutASlider) {
    const fs::path clip = ShortClip();
    ShowSource(clip, 1);
    ASSERT_TRUE(panel_.Source().IsOpen());
    EXPECT_FALSE(panel_.Slider().isEnabled());
    EXPECT_LT(test::MeanColourDifference(Shown(), FfmpegFrame(clip, 0)), 3.0);
    EXPECT_EQ(panel_.Details().text(), "Preview time: 00:00:00.000");
}

// A phone's video whose display matrix turns its pictures is previewed
// upright, as the ffmpeg command line shows it and as the disc holds it: the
// band of the upright picture at its top.
TEST_F(PreviewPanel, PhoneVideoIsPreviewedUpright) {
    for (int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        const fs::path clip = test::TurnedPhoneClip(degrees);
        ShowSource(clip, 1);
        ASSERT_TRUE(panel_.Source().IsOpen());
        const QImage shown = Shown();
        const QSize upright = degrees == 180 ? QSize(kWidth, kHeight) : QSize(kHeight, kWidth);
        ASSERT_EQ(shown.size(), upright);
        EXPECT_GT(qGray(shown.pixel(upright.width() / 2, 8)), 200);
        EXPECT_LT(qGray(shown.pixel(upright.width() / 2, upright.height() - 8)), 50);
        EXPECT_LT(qGray(shown.pixel(8, upright.height() / 2)), 50);
        EXPECT_LT(qGray(shown.pixel(upright.width() - 8, upright.height() / 2)), 50);
        EXPECT_LT(test::MeanColourDifference(
                      shown, test::FfmpegPicture(clip, {}, upright.width(), upright.height())),
                  3.0);
    }
}

TEST_F(PreviewPanel, SameSourceTwiceKeepsItsInputAndSlider) {
    const fs::path clip = LateStartClip();
    ShowSource(clip, 8);
    panel_.Slider().setValue(2);
    panel_.ShowSourcePreview(test::SinglePart(clip), 8);
    EXPECT_EQ(panel_.Slider().value(), 2);
    EXPECT_EQ(panel_.Details().text(), "Preview time: 00:00:02.000");
    // Another mode closes the input; the logo hides the slider.
    panel_.SetPreviewMode(TPreviewMode::Logo);
    EXPECT_FALSE(panel_.Source().IsOpen());
    EXPECT_FALSE(panel_.Slider().isVisible());
    EXPECT_TRUE(panel_.Details().text().isEmpty());
}

TEST_F(PreviewPanel, SegmentSelectionShowsItsFirstSourceOrTheLogo) {
    const fs::path clip = LateStartClip();
    TVideo_segments_collection segments;
    TVideoSegmentstorage& segment = segments.Add();
    TAvFileCluster& file = segment.FileSet().Add();
    file.SetCluster(test::SinglePart(clip));
    file.SetDuration_from_user(8'000'000);
    panel_.ShowSegment(&segment);
    EXPECT_EQ(panel_.PreviewMode(), TPreviewMode::SourceFrame);
    EXPECT_EQ(panel_.Slider().maximum(), 8);
    EXPECT_EQ(panel_.Details().text(), "Preview time: 00:00:04.000");
    panel_.ShowSegment(nullptr);
    EXPECT_EQ(panel_.PreviewMode(), TPreviewMode::Logo);
    EXPECT_EQ(Shown().size(), QSize(320, 240));
}

TEST_F(PreviewPanel, UnreadableSourceLeavesTheSliderOffWithoutACrash) {
    test::TempDir dir;
    test::WriteFile(dir / "broken.mkv", std::string(4096, '\x1A'));
    ShowSource(dir / "broken.mkv", 60);
    EXPECT_FALSE(panel_.Source().IsOpen());
    EXPECT_FALSE(panel_.Slider().isEnabled());
    panel_.ShowSourceFrame(10);  // nothing to show, nothing happens
}

TEST_F(PreviewPanel, FlipShowsPicturesUpsideDown) {
    QImage half(64, 48, QImage::Format_RGB32);
    half.fill(Qt::black);
    QPainter(&half).fillRect(0, 0, 64, 24, Qt::white);
    for (bool flip : {false, true}) {
        panel_.SetFlip(flip);
        panel_.BuildPreviewGraph(64, 48, 4, 3, 5);
        panel_.PushPicture(half);
        const QImage shown = Shown();
        ASSERT_EQ(shown.size(), QSize(64, 48));
        EXPECT_EQ(QColor(shown.pixel(32, 5)), flip ? QColor(Qt::black) : QColor(Qt::white));
        EXPECT_EQ(QColor(shown.pixel(32, 42)), flip ? QColor(Qt::white) : QColor(Qt::black));
    }
}

// Options changes the flip while a picture shows: it is shown again at once,
// the other way up.
TEST_F(PreviewPanel, AFlipChangeShowsThePictureAgainAtOnce) {
    panel_.ShowLogo();
    const QImage upright = Shown();
    ASSERT_FALSE(upright.isNull());
    panel_.SetFlip(true);
    EXPECT_EQ(Shown(), upright.mirrored(false, true));
    int width = 0;
    int height = 0;
    source_.GetSize(width, height);
    EXPECT_LT(height, 0);
    panel_.SetFlip(false);
    EXPECT_EQ(Shown(), upright);
}

TEST_F(PreviewPanel, UnlockingRebuildsTheLastPictureFormat) {
    panel_.BuildPreviewGraph(64, 48, 4, 3, 5);
    panel_.SessionLockChanged(true);
    // While locked: remembered, not built; still pictures are not taken.
    panel_.BuildPreviewGraph(128, 96, 16, 9, 25);
    int width = 0;
    int height = 0;
    source_.GetSize(width, height);
    EXPECT_EQ(width, 64);
    QImage white(128, 96, QImage::Format_RGB32);
    white.fill(Qt::white);
    panel_.PushPicture(white);
    panel_.SessionLockChanged(false);
    source_.GetSize(width, height);
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 96);
    EXPECT_EQ(source_.GetFrameRate(), 25);
    EXPECT_EQ(panel_.LastFormat().aspect_x, 16);
    EXPECT_TRUE(panel_.GraphBuilt());
}

TEST_F(PreviewPanel, MenuPagesRunOnTheSlider) {
    std::vector<int> drawn;
    const auto draw = [&](int page) {
        drawn.push_back(page);
        QImage picture(720, 540, QImage::Format_RGB32);
        picture.fill(QColor(page * 100, 0, 0));
        return picture;
    };
    panel_.ShowMenuPreview(3, draw);  // ten entries, four a page
    EXPECT_EQ(panel_.PreviewMode(), TPreviewMode::MenuPages);
    EXPECT_EQ(panel_.Slider().maximum(), 2);
    EXPECT_TRUE(panel_.Slider().isEnabled());
    panel_.Slider().setValue(2);
    EXPECT_EQ(panel_.Details().text(), "Menu page #3");
    EXPECT_EQ(QColor(Shown().pixel(10, 10)), QColor(200, 0, 0));
    EXPECT_EQ(drawn, (std::vector<int>{0, 2}));
    // One page: no slider to move.
    panel_.ShowMenuPreview(1, draw);
    EXPECT_FALSE(panel_.Slider().isEnabled());
    EXPECT_EQ(panel_.Slider().value(), 0);
}

TEST(PreviewInMainWindow, PanelShowsTheLogoAfterStartWithNamedControls) {
    TFrm_ReelforgeMain window({}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    for (const char* name : {"VideoWindow", "TbPreview", "LbPreviewDetails"})
        EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(window.Preview().PreviewMode(), TPreviewMode::Logo);
    window.Panel("Dkp_Preview")->show();
    QApplication::processEvents();
    window.Preview().Video().FetchSample();
    EXPECT_EQ(window.Preview().Video().Picture().size(), QSize(320, 240));
}

TEST(PreviewInMainWindow, SelectingASegmentShowsItsSourceAndTheMenuRowItsFirstPage) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    TFrm_ReelforgeMain window({}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    TAvFileCluster& file = window.Segments().Add().FileSet().Add();
    file.SetCluster(test::SinglePart(LateStartClip()));
    file.SetDuration_from_user(8'000'000);
    window.ProjectChanged();
    auto* tree = window.findChild<QAbstractItemView*>("TVSegments");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->model()->rowCount(), 2);  // the menu, then the segment
    tree->setCurrentIndex(tree->model()->index(1, 0));
    EXPECT_EQ(window.Preview().PreviewMode(), TPreviewMode::SourceFrame);
    EXPECT_EQ(window.Preview().Slider().maximum(), 8);
    EXPECT_EQ(window.Preview().Details().text(), "Preview time: 00:00:04.000");
    tree->setCurrentIndex(tree->model()->index(0, 0));
    EXPECT_EQ(window.Preview().PreviewMode(), TPreviewMode::MenuPages);
    EXPECT_EQ(window.Preview().Details().text(), "Menu page #1");
    EXPECT_FALSE(window.Preview().Source().IsOpen());
}

}  // namespace
}  // namespace arv::app
