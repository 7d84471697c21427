/*
 * Helpers for Qt window tests that answer modal dialogs, grab widget pictures, take reference
 * frames from ffmpeg and compare images. ModalAnswer polls for an active modal widget from a timer
 * and needs a running event loop, such as the one a dialog's exec provides.
 */
#include "tests/support/qt_test_support.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace arv::test {

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer, int timeout_ms)
    : timer_(std::make_unique<QTimer>()) {
    // The clock is shared into the timer's lambda so that the elapsed time survives for as long as
    // the connection does.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer_->setInterval(10);
    QObject::connect(timer_.get(), &QTimer::timeout,
                     [this, answer = std::move(answer), clock, timeout_ms] {
                         if (QWidget* modal = QApplication::activeModalWidget()) {
                             // The timer stops before answer runs, so each ModalAnswer answers at
                             // most one window.
                             timer_->stop();
                             answered_ = true;
                             title_ = modal->windowTitle();
                             answer(modal);
                         } else if (clock->elapsed() > timeout_ms) {
                             timer_->stop();
                         }
                     });
    timer_->start();
}

ModalAnswer::~ModalAnswer() = default;

std::filesystem::path SaveGrab(QWidget& widget, std::string_view suite, std::string_view name) {
    const auto path = OutputDir(suite) / (std::string(name) + ".png");
    widget.grab().save(QString::fromStdString(path.string()), "PNG");
    return path;
}

QImage FfmpegPicture(const std::filesystem::path& clip, const std::vector<std::string>& options,
                     int width, int height) {
    TempDir dir;
    const std::filesystem::path raw = dir / "frame.bgra";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", clip.string()};
    // The caller's options come after -i, so ffmpeg applies them to the output, for example a seek
    // or a scale.
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* option : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra"})
        argv.emplace_back(option);
    argv.push_back(raw.string());
    const CommandResult result = Run(argv);
    if (result.exit_code != 0)
        return {};
    const std::string bytes = ReadFile(raw);
    // The raw BGRA frame must be exactly 4 bytes per pixel, for example 320×240 gives 307200. Any
    // other size means the options did not produce the requested dimensions.
    if (bytes.size() != static_cast<size_t>(width) * height * 4)
        return {};
    return QImage(reinterpret_cast<const uchar*>(bytes.data()), width, height, QImage::Format_RGB32)
        .copy();
}

void TitleBarClose(QWidget& window) {
    QWindow* handle = window.windowHandle();
    // A widget that was never shown has no native window, and the test records that as a failure.
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr)
        return;
    QCloseEvent close;
    QApplication::sendEvent(handle, &close);
}

double MeanColourDifference(const QImage& a, const QImage& b) {
    // Equal sizes with a non-null a imply that b is non-null as well.
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    // Averages over three channels per pixel. For example, a 2×1 image in which one pixel differs
    // by 30 in red gives 30 / (3·2) = 5.
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace arv::test
