#pragma once
// Helpers for tests of Qt windows.

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

class QTimer;

namespace arv::test {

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

// Saves the widget's picture (QWidget::grab) as a PNG under the suite's
// output folder; returns the file.
std::filesystem::path SaveGrab(QWidget& widget, std::string_view suite, std::string_view name);

}  // namespace arv::test
