// "Determine movie duration": a source's duration asked or measured.
#include "app/forms/movie_duration_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "app/forms/dialog_parts.h"
#include "app/forms/progress_bar.h"
#include "app/forms/time_spin_box.h"

namespace arv::app {

namespace {

// Interval of the poll timer while a scan runs: the dialog asks the scan for its progress ten
// times a second, and the scan itself runs apart from the dialog's event loop.
constexpr int kPollMs = 100;
// The scan and the input count microseconds, but the spin box holds whole seconds; the division
// truncates, so 90'999'999 µs shows as 90.
constexpr int64_t kMicroseconds = 1'000'000;

}  // namespace

TFrm_MovieDuration::TFrm_MovieDuration(QWidget* parent)
    : QDialog(parent),
      file_name_(NamedLabel(this, "lb_filename", "")),
      duration_(new TTimeSpinBox(this)),
      ok_(NamedButton(this, "Btn_Ok", "OK")),
      automatic_(NamedButton(this, "Btn_Automatic", "Automatic")),
      bar_(new TG32_ProgressBar(this)) {
    setObjectName("Frm_MovieDuration");
    setWindowTitle("Determine movie duration");
    duration_->setObjectName("sp_duration");
    // The scan reports progress in per-mille, so a maximum of 1000 lets PollScan pass it straight
    // on; 500 fills half the bar.
    bar_->SetMax(1000);
    bar_->hide();
    auto* cancel = NamedButton(this, "Btn_Cancel", "Cancel");
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(automatic_, &QPushButton::clicked, this, [this] { StartScan(); });
    // The timer only runs between SetBusy(true) and SetBusy(false), so PollScan fires only while a
    // scan is in progress.
    connect(&poll_, &QTimer::timeout, this, [this] { PollScan(); });

    auto* entry = new QHBoxLayout;
    entry->addWidget(duration_);
    entry->addWidget(NamedLabel(this, "Label2", "M:S"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(automatic_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NamedLabel(this, "Label1",
                                 "The duration of this movie is required but can't be determined"));
    layout->addWidget(file_name_);
    layout->addLayout(entry);
    auto* hint = NamedLabel(this, "Label3",
                            "Enter the correct duration or click the \"Automatic\" button "
                            "(automatic may requires several minutes)");
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addWidget(bar_);
    layout->addLayout(buttons);
}

TFrm_MovieDuration::~TFrm_MovieDuration() = default;

// A new scan object for each input, so a result left over from an earlier input is never taken;
// the entry starts at 0, which accept refuses until a value is typed or measured. Only the first
// file's name (without its folder) is shown, and an empty cluster leaves the label blank.
void TFrm_MovieDuration::Prepare(TAv_input_file& input) {
    input_ = &input;
    scan_ = std::make_unique<TDurationScan>(input);
    duration_->setValue(0);
    const TFileCluster& files = input.Files();
    file_name_->setText(
        files.Count() > 0
            ? QString::fromStdString(std::filesystem::path(files[0].FileName()).filename().string())
            : QString());
    SetBusy(false);
}

bool TFrm_MovieDuration::Execute(TAv_input_file& input) {
    Prepare(input);
    return exec() == QDialog::Accepted;
}

// OK and Automatic stay disabled for the whole scan, so a second scan can't be started and the
// value can't be confirmed half-measured.
void TFrm_MovieDuration::SetBusy(bool busy) {
    ok_->setEnabled(!busy);
    automatic_->setEnabled(!busy);
    bar_->setVisible(busy);
    if (busy)
        poll_.start(kPollMs);
    else
        poll_.stop();
}

void TFrm_MovieDuration::StartScan() {
    if (!scan_ || !scan_->Start())
        return;  // none prepared, or one runs
    bar_->SetPosition(0);
    SetBusy(true);
}

// Each tick shows the progress and the seconds scanned so far. Once TakeResult gives a result, the
// measured duration is shown and polling stops. A cancelled scan leaves the dialog open with that
// value. A finished scan accepts at once, through accept's zero check: a measured 0.4 s shows 0
// and keeps the dialog open.
void TFrm_MovieDuration::PollScan() {
    if (!scan_)
        return;
    const TDurationScan::Progress progress = scan_->Poll();
    bar_->SetPosition(progress.permille);
    duration_->setValue(static_cast<int>(progress.scanned_us / kMicroseconds));
    const auto result = scan_->TakeResult();
    if (!result)
        return;
    duration_->setValue(static_cast<int>(result->duration_us / kMicroseconds));
    SetBusy(false);
    if (!result->cancelled)
        accept();
}

// Enter or the default button during a scan does nothing. On success the seconds become
// microseconds: 125 s gives 125'000'000. Without Prepare there is no input to write, and the
// dialog still closes as accepted.
void TFrm_MovieDuration::accept() {
    if (Scanning())
        return;
    // A zero duration would leave the source as unknown as before.
    if (duration_->value() <= 0) {
        duration_->setFocus();
        return;
    }
    if (input_)
        input_->SetDuration(static_cast<int64_t>(duration_->value()) * kMicroseconds);
    QDialog::accept();
}

// Cancel or Escape during a scan only asks the scan to stop. PollScan then receives the cancelled
// result and re-enables the buttons.
void TFrm_MovieDuration::reject() {
    if (Scanning()) {
        scan_->Cancel();  // the dialog stays open until the scan has ended
        return;
    }
    QDialog::reject();
}

// The window's close button is ignored while scanning, so the dialog can't go away with the scan
// still running.
void TFrm_MovieDuration::closeEvent(QCloseEvent* event) {
    if (Scanning())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

}  // namespace arv::app
