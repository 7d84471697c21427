#pragma once
// Helpers for tests of Qt windows.

#include <QImage>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace arv::test {

// How long a window test waits for what must come (a window shown, a menu
// open, a picture drawn): the wait ends as soon as it comes, and a loaded
// machine may take seconds for it.
inline constexpr int kEventWaitMs = 60000;

// Answers the next modal window (a message box, a dialog) once it is shown:
// a timer looks for QApplication::activeModalWidget() and hands it to answer,
// which clicks or closes it. Stops with the object, or after the time limit.
class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer, int timeout_ms = 10000);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    bool answered() const { return answered_; }
    // The window title of the box that was answered.
    const QString& title() const { return title_; }

  private:
    std::unique_ptr<QTimer> timer_;
    bool answered_ = false;
    QString title_;
};

// The title bar's close (and Alt+F4): the window system's close request
// reaches the window's handle, which asks the widget as the title bar does.
void TitleBarClose(QWidget& window);

// The mean difference per colour channel of two pictures of one size (255
// when the sizes differ or a picture is empty).
double MeanColourDifference(const QImage& a, const QImage& b);

// One picture of width x height that the ffmpeg command line makes of a clip
// with the given output options (a seek, a scale); empty when it fails.
QImage FfmpegPicture(const std::filesystem::path& clip, const std::vector<std::string>& options,
                     int width, int height);

// Saves the widget's picture (QWidget::grab) as a PNG under the suite's
// output folder; returns the file.
std::filesystem::path SaveGrab(QWidget& widget, std::string_view suite, std::string_view name);

}  // namespace arv::test
