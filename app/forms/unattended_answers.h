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

class QWidget;

namespace arv {
class TLog;
}

namespace arv::app {

class TUnattendedAnswers : public QObject {
  public:
    // How long a box may wait: ARV_AUTO_ANSWER_SECONDS when it is a number of
    // seconds (0 to 3600), else 30 seconds.
    static std::chrono::seconds TimeOut();

    TUnattendedAnswers(TLog& log, std::chrono::milliseconds time_out, QObject* parent);

  private:
    void Check();
    void Answer(QWidget& waiting);

    TLog& log_;
    std::chrono::milliseconds time_out_;
    QTimer poll_;
    QPointer<QWidget> waiting_;
    std::chrono::steady_clock::time_point since_{};
};

}  // namespace arv::app
