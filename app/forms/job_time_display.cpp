#include "app/forms/job_time_display.h"

#include <QLabel>

#include <algorithm>

namespace arv::app {

namespace {

constexpr int kProgressScale = 65535;

}  // namespace

TJobTimeDisplay::TJobTimeDisplay(QLabel& status, std::function<int()> position, QObject* parent)
    : QObject(parent), status_(status), position_(std::move(position)) {
    setObjectName("JobTimeDisplay");
    // The window's estimator: a rate of 30 per second, as it always had.
    etr_.RatePerSecond = 30.0f;
    etr_.OnPoll = [this](int32_t& p) {
        if (position_)
            p = std::clamp(position_(), 0, kProgressScale);
    };
    etr_.OnDisplay = [this] { Show(); };
    connect(&poll_, &QTimer::timeout, this, [this] { etr_.PollTick(); });
    connect(&display_, &QTimer::timeout, this, [this] { etr_.DisplayTick(); });
}

QString TJobTimeDisplay::StatusText(const QString& word, const std::string& remaining) {
    if (remaining.empty())
        return word;
    return QString("%1, %2 remaining").arg(word, QString::fromStdString(remaining));
}

void TJobTimeDisplay::JobChanged(const QString& word) {
    if (word == word_) {
        Show();
        return;
    }
    // The new word first: stopping shows the label, and an old word there
    // would outlive its job.
    word_ = word;
    paused_ = false;
    Stop();
    if (!word_.isEmpty())
        Restart();
}

void TJobTimeDisplay::SetPaused(bool paused) {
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
        status_.setText("Paused");
        return;
    }
    status_.setText(StatusText(word_, etr_.Started() ? etr_.RemainingText() : std::string()));
}

}  // namespace arv::app
