// The answers a box or dialog gets when nobody watches the run.
#include "app/forms/unattended_answers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/logger.h"
#include "core/text_storage.h"

namespace arv::app {

namespace {

// When ARV_AUTO_ANSWER_SECONDS is unset or can't be used, TimeOut gives this value, and it also
// caps what the variable may set.
constexpr std::chrono::seconds kDefaultTimeOut{30};
constexpr std::chrono::seconds kLongestTimeOut{3600};
constexpr std::chrono::milliseconds kPollStep{250};

// Strips the '&' mnemonic markers and collapses whitespace so captions read as log text; for
// example "&Yes " becomes "Yes".
std::string Plain(const QString& text) {
    QString plain = text;
    plain.remove('&');
    return plain.simplified().toStdString();
}

// A dialog that will answer itself: its countdown runs.
bool CountsDown(const QWidget& dialog) {
    // Looked up by object name among all descendants; a dialog counts down only while that timer
    // is active.
    const auto* countdown = dialog.findChild<QTimer*>("countdown");
    return countdown != nullptr && countdown->isActive();
}

}  // namespace

// from_chars must consume the whole value and stay within 0 to 3600, so "90" gives 90 s, while
// "90s", "-5" and "4000" all fall back to 30 s.
std::chrono::seconds TUnattendedAnswers::TimeOut() {
    const char* value = std::getenv("ARV_AUTO_ANSWER_SECONDS");
    if (value == nullptr)
        return kDefaultTimeOut;
    const std::string_view text(value);
    long long seconds = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 0 ||
        seconds > kLongestTimeOut.count())
        return kDefaultTimeOut;
    return std::chrono::seconds(seconds);
}

TUnattendedAnswers::TUnattendedAnswers(TLog& log, const TTextStorage& texts,
                                       std::chrono::milliseconds time_out, QObject* parent)
    : QObject(parent), log_(log), texts_(texts), time_out_(time_out) {
    setObjectName("UnattendedAnswers");
    poll_.setInterval(kPollStep);
    connect(&poll_, &QTimer::timeout, this, [this] { Check(); });
    poll_.start();
}

// The clock restarts whenever no modal is open, a different one became active, or it counts down.
// A box is therefore answered only after staying the active modal for time_out_ across consecutive
// 250 ms polls.
void TUnattendedAnswers::Check() {
    QWidget* modal = QApplication::activeModalWidget();
    const auto now = std::chrono::steady_clock::now();
    if (modal == nullptr || modal != waiting_ || CountsDown(*modal)) {
        waiting_ = modal;
        since_ = now;
        return;
    }
    if (now - since_ < time_out_)
        return;
    since_ = now;  // one that is still open next time is rejected outright
    Answer(*modal);
}

std::string AnswerAsEscape(QWidget& waiting, const TTextStorage& texts) {
    // The QPointer becomes null if handling the Escape key deletes the widget, so later access is
    // checked first.
    const QPointer<QWidget> guard(&waiting);
    auto* box = qobject_cast<QMessageBox*>(&waiting);
    std::string answer = texts.Lookup("Escape");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&waiting, &escape);
    if (guard && box != nullptr && box->clickedButton() != nullptr) {
        answer = Plain(box->clickedButton()->text());
    } else if (guard && waiting.isVisible()) {
        if (auto* dialog = qobject_cast<QDialog*>(&waiting)) {
            dialog->reject();
            answer = texts.Lookup("Cancel");
        }
    }
    return answer;
}

// The question is read before the answer is given, because the box may be closed or gone
// afterwards.
void TUnattendedAnswers::Answer(QWidget& waiting) {
    auto* box = qobject_cast<QMessageBox*>(&waiting);
    std::string question = Plain(waiting.windowTitle());
    if (box != nullptr)
        question += ": " + Plain(box->text());
    const std::string answer = AnswerAsEscape(waiting, texts_);
    // Whole seconds for the log line; a time-out of 1500 ms is reported as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_out_).count();
    log_.AddWarning(texts_.Format("No answer within %d s to \"%s\": %s taken",
                                  {static_cast<int>(seconds), question, answer}));
}

}  // namespace arv::app
