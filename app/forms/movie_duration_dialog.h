#pragma once
// "Determine movie duration": asks for a source's duration when it can't be
// determined, typed or measured by reading the file through ("Automatic") on
// a worker thread. A duration of 0 is not accepted.

#include <QDialog>
#include <QTimer>

#include <memory>

#include "app/dialogs/duration_scan.h"

class QLabel;
class QPushButton;

namespace arv::app {

class TG32_ProgressBar;
class TTimeSpinBox;

class TFrm_MovieDuration : public QDialog {
  public:
    explicit TFrm_MovieDuration(QWidget* parent = nullptr);
    ~TFrm_MovieDuration() override;

    // Shows the dialog for the input; on OK its duration becomes the entered
    // seconds. True on OK.
    bool Execute(TAv_input_file& input);
    // Prepares the dialog for the input without showing it (Execute's first
    // half, for callers that show it themselves).
    void Prepare(TAv_input_file& input);
    bool Scanning() const { return scan_ && scan_->Running(); }

    void accept() override;
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void StartScan();
    void PollScan();
    void SetBusy(bool busy);

    TAv_input_file* input_ = nullptr;
    std::unique_ptr<TDurationScan> scan_;
    QTimer poll_;
    QLabel* file_name_;
    TTimeSpinBox* duration_;
    QPushButton* ok_;
    QPushButton* automatic_;
    TG32_ProgressBar* bar_;
};

}  // namespace arv::app
