#pragma once
// The remaining time of the running job in the window's status label: an
// estimator sampling the progress bar, started afresh whenever the job turns
// into another (converting, copying, burning) and stopped when it ends. The
// label reads "Converting, 12 minutes remaining", or the job's word alone
// while no estimate exists.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "app/jobs/etr.h"
#include "core/text_storage.h"

class QLabel;

namespace arv::app {

class TJobTimeDisplay : public QObject {
  public:
    // position: the job's progress, 0..65535; texts: the table that holds
    // "%s, %s remaining" (English without one).
    TJobTimeDisplay(QLabel& status, std::function<int()> position, QObject* parent = nullptr,
                    const TTextStorage* texts = nullptr);

    // The job's word ("Converting", "Burning", "Copying original files"), or
    // empty when no job runs. A new word restarts the estimate.
    void JobChanged(const QString& word);
    // The same job in other words (after a language switch): the estimate goes on.
    void Rename(const QString& word);
    // A paused job: the label reads "Paused" and no estimate runs; resuming
    // starts a fresh one, as the time spent paused says nothing of the rest.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Writes the label now (the display timer does it every DisplayPeriod).
    void Show();

    // The estimator; its periods are read when a job starts.
    TEtr& Etr() { return etr_; }
    const QString& Word() const { return word_; }
    // The label's text for a word and a remaining-time text.
    static QString StatusText(const QString& word, const std::string& remaining,
                              const TTextStorage* texts = nullptr);

  private:
    void Restart();
    void Stop();

    QLabel& status_;
    std::function<int()> position_;
    const TTextStorage* texts_;
    TEtr etr_;
    QTimer poll_;
    QTimer display_;
    QString word_;
    bool paused_ = false;
};

}  // namespace arv::app
