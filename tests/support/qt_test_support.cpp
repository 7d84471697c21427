#include "tests/support/qt_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>

#include "tests/support/test_support.h"

namespace arv::test {

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer, int timeout_ms)
    : timer_(std::make_unique<QTimer>()) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer_->setInterval(10);
    QObject::connect(timer_.get(), &QTimer::timeout,
                     [this, answer = std::move(answer), clock, timeout_ms] {
                         if (QWidget* modal = QApplication::activeModalWidget()) {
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

}  // namespace arv::test
