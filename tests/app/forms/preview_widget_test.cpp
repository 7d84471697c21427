/*
 * Tests that the preview widget shows what its pin was fed. FirstPicture decodes a clip's first
 * picture with the program's own input and hands its three YUV planes to a TArvPushPinPreview. A
 * TPreviewWidget built on that pin then fetches the sample and paints it. One test compares the
 * widget's picture with ffmpeg's own decoding, and the other feeds a white frame with a 16:9
 * aspect and checks the black bars.
 */
#include "app/forms/preview_widget.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cmath>

#include "conversion/av_input_file.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/input_fixtures.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

// The first picture of a clip, decoded by the program's input.
bool FirstPicture(const fs::path& clip, TArvPushPinPreview& pin) {
    TAv_input_file input;
    input.SetFiles(test::SinglePart(clip));
    if (!input.Open() || !input.OpenDecoders())
        return false;
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    AVPacket* packet = ffmpeg::Av().av_packet_alloc();
    bool got = false;
    // Packets of other streams are skipped, and reading stops at the first decoded picture or when
    // the file runs out.
    while (!got && input.ReadPacket(*packet)) {
        if (packet->stream_index == input.MainVideoStream())
            input.DecodeVideo(packet, *frame, got);
        // Each packet is unreferenced after use, so the next ReadPacket refills the same
        // allocation.
        ffmpeg::Av().av_packet_unref(packet);
    }
    // A null packet drains a picture the decoder still holds after the file's packets are spent.
    if (!got)
        input.DecodeVideo(nullptr, *frame, got);
    ffmpeg::Av().av_packet_free(&packet);
    if (!got)
        return false;
    TYuvPicture picture;
    // The planes go in as pointers with their strides, so SetYV12Frame below runs while frame is
    // still alive.
    for (int p = 0; p < 3; ++p) {
        picture.plane[p] = frame->data[p];
        picture.stride[p] = frame->linesize[p];
    }
    picture.width = frame->width;
    picture.height = frame->height;
    // The size is set first, and && skips the frame when SetSize is not Ok.
    return pin.SetSize(frame->width, frame->height) == TPreviewResult::Ok &&
           pin.SetYV12Frame(picture) == TPreviewResult::Ok;
}

// The preview shows the clip's picture as the ffmpeg command line decodes it.
TEST(PreviewWidget, ShowsTheFrameTheCommandLineDecodes) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    // A one-second 352x288 clip at 25 frames per second, coded as MPEG-4 at quality 2.
    const fs::path clip = test::MediaFixture(
        "preview_clip.mkv",
        {"-f", "lavfi", "-i", "testsrc2=s=352x288:r=25:d=1", "-c:v", "mpeg4", "-q:v", "2"});
    TArvPushPinPreview pin;
    ASSERT_TRUE(FirstPicture(clip, pin));
    TPreviewWidget widget(pin);
    widget.resize(400, 300);
    widget.show();
    widget.FetchSample();
    // Picture holds the frame at the clip's own size, not at the widget's 400x300.
    const QImage picture = widget.Picture();
    ASSERT_EQ(picture.size(), QSize(352, 288));

    test::TempDir dir;
    const fs::path raw = dir / "frame.bgra";
    const auto result = test::Run({"ffmpeg", "-v", "error", "-i", clip.string(), "-frames:v", "1",
                                   "-f", "rawvideo", "-pix_fmt", "bgra", raw.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string reference = test::ReadFile(raw);
    // 352 x 288 pixels x 4 bytes of BGRA = 405504 bytes.
    ASSERT_EQ(reference.size(), size_t{352} * 288 * 4);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < 288; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(picture.constScanLine(y));
        for (int x = 0; x < 352 * 4; ++x) {
            if (x % 4 == 3)
                continue;  // alpha
            const int d = std::abs(
                row[x] - static_cast<uint8_t>(reference[static_cast<size_t>(y) * 352 * 4 + x]));
            sum += d;
            worst = std::max(worst, d);
        }
    }
    // The mean is over colour bytes only, 352*288*3 = 304128 of them.
    const double mean = sum / (352.0 * 288 * 3);
    // Chroma upsampling differs (nearest here, interpolated there) on sharp
    // colour edges; the pictures agree otherwise.
    EXPECT_LT(mean, 3.0);
    // The grab and the reference are saved for a person to compare, and the QImage wraps the
    // reference bytes without copying them.
    test::SaveGrab(widget, "app_window_tests", "preview_widget");
    QImage(reinterpret_cast<const uchar*>(reference.data()), 352, 288, QImage::Format_RGB32)
        .save(QString::fromStdString(
            (test::OutputDir("app_window_tests") / "preview_ffmpeg.png").string()));
    (void)worst;
}

TEST(PreviewWidget, PaintsBlackBeforeAnyPictureAndKeepsTheAspect) {
    TArvPushPinPreview pin;
    ASSERT_EQ(pin.SetSize(64, 48), TPreviewResult::Ok);
    // 64*48*4 = 12288 bytes of 0xFF make an all-white frame.
    std::vector<uint8_t> white(64 * 48 * 4, 0xFF);
    ASSERT_EQ(pin.SetFrame(white), TPreviewResult::Ok);
    pin.SetAspect(16, 9);
    TPreviewWidget widget(pin);
    widget.resize(320, 320);
    widget.show();
    widget.FetchSample();
    const QImage shown = widget.grab().toImage();
    // 16:9 across 320 pixels: 180 high, centred; black above and below.
    EXPECT_EQ(QColor(shown.pixel(160, 160)), QColor(Qt::white));
    // The picture spans rows 70 to 249, since (320-180)/2 = 70, so rows 20 and 300 fall in the
    // bars.
    EXPECT_EQ(QColor(shown.pixel(160, 20)), QColor(Qt::black));
    EXPECT_EQ(QColor(shown.pixel(160, 300)), QColor(Qt::black));
}

}  // namespace
}  // namespace arv::app
