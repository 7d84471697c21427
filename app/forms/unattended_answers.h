#pragma once
// In a run that nobody watches (auto mode that closes or powers off at the
// end) a box that waits for a click would wait for ever. Each modal box or
// dialog that stays open for the time-out gets the answer the Escape key
// gives it (No, Cancel, or a box's only button), and the log says which.
// A dialog that counts down to its own answer (the burn dialog) is left to it
// while its count runs.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <string>

class QWidget;

namespace arv {
class TLog;
class TTextStorage;
}  // namespace arv

namespace arv::app {

// Gives a waiting box or dialog the answer of the Escape key (a dialog that
// takes no Escape is rejected); the answer's words.
std::string AnswerAsEscape(QWidget& waiting, const TTextStorage& texts);

class TUnattendedAnswers : public QObject {
  public:
    // How long a box may wait: ARV_AUTO_ANSWER_SECONDS when it is a number of
    // seconds (0 to 3600), else 30 seconds.
    static std::chrono::seconds TimeOut();

    // texts: the table whose words the log line takes ("No answer within...").
    TUnattendedAnswers(TLog& log, const TTextStorage& texts, std::chrono::milliseconds time_out,
                       QObject* parent);

  private:
    void Check();
    void Answer(QWidget& waiting);

    TLog& log_;
    const TTextStorage& texts_;
    std::chrono::milliseconds time_out_;
    QTimer poll_;
    QPointer<QWidget> waiting_;
    std::chrono::steady_clock::time_point since_{};
};

}  // namespace arv::app
