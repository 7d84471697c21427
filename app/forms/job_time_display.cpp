// The running job's remaining time in the window's status label.
#include "app/forms/job_time_display.h"

#include <QLabel>

#include <algorithm>
#include <string_view>

namespace arv::app {

namespace {

// This is the estimator's range. The polled position is clamped into it, so -5 reads as 0 and
// 70000 as 65535.
constexpr int kProgressScale = 65535;

}  // namespace

TJobTimeDisplay::TJobTimeDisplay(QLabel& status, std::function<int()> position, QObject* parent,
                                 const TTextStorage* texts)
    : QObject(parent), status_(status), position_(std::move(position)), texts_(texts) {
    setObjectName("JobTimeDisplay");
    // The window's estimator: a rate of 30 per second, as it always had.
    etr_.RatePerSecond = 30.0f;
    etr_.OnPoll = [this](int32_t& p) {
        // Without a position function, p is left as the estimator passed it in.
        if (position_)
            p = std::clamp(position_(), 0, kProgressScale);
    };
    etr_.OnDisplay = [this] { Show(); };
    connect(&poll_, &QTimer::timeout, this, [this] { etr_.PollTick(); });
    connect(&display_, &QTimer::timeout, this, [this] { etr_.DisplayTick(); });
}

QString TJobTimeDisplay::StatusText(const QString& word, const std::string& remaining,
                                    const TTextStorage* texts) {
    // Before an estimate exists, the label holds the job's word alone.
    if (remaining.empty())
        return word;
    constexpr std::string_view kFormat = "%s, %s remaining";
    const FormatArg args[] = {word.toStdString(), remaining};
    // A table translates the format; without one the English format is filled in directly.
    return QString::fromStdString(texts != nullptr ? texts->Format(kFormat, args)
                                                   : SafeFormat(kFormat, args));
}

void TJobTimeDisplay::Rename(const QString& word) {
    // Only JobChanged starts or ends a job. Renaming while idle, or to an empty word, changes
    // nothing.
    if (word_.isEmpty() || word.isEmpty())
        return;
    word_ = word;
    Show();
}

void TJobTimeDisplay::JobChanged(const QString& word) {
    // The same word keeps the estimate already running; only the label is rewritten.
    if (word == word_) {
        Show();
        return;
    }
    // The new word first: stopping shows the label, and an old word there
    // would outlive its job.
    word_ = word;
    // A new job never starts out paused.
    paused_ = false;
    Stop();
    if (!word_.isEmpty())
        Restart();
}

void TJobTimeDisplay::SetPaused(bool paused) {
    // Pausing needs a running job, and repeating the current state does nothing.
    if (paused == paused_ || word_.isEmpty())
        return;
    paused_ = paused;
    if (paused)
        Stop();
    else
        Restart();
    Show();
}

void TJobTimeDisplay::Restart() {
    etr_.SetMin(0);
    etr_.SetMax(kProgressScale);
    etr_.Start();
    // A period of 0 or below becomes 1 ms, so neither timer is ever started with no interval.
    poll_.start(std::max(1, etr_.PollPeriod));
    display_.start(std::max(1, etr_.DisplayPeriod));
}

void TJobTimeDisplay::Stop() {
    poll_.stop();
    display_.stop();
    etr_.Stop();
}

void TJobTimeDisplay::Show() {
    // Idle: the job state display owns the label then.
    if (word_.isEmpty())
        return;
    if (paused_) {
        status_.setText(QString::fromStdString(texts_ != nullptr ? texts_->Lookup("Paused")
                                                                 : std::string("Paused")));
        return;
    }
    status_.setText(
        StatusText(word_, etr_.Started() ? etr_.RemainingText() : std::string(), texts_));
}

}  // namespace arv::app
