#pragma once
// "Burn DVD": the user confirms the writer, the speed and the volume name;
// the dialog waits for a suitable blank medium and starts the burn by itself
// 15 seconds after one is found. While it is open it takes the engine's
// events, so that media going in and out reach it; the previous handler is
// put back when it closes. The decisions are TBurnCheck's.

#include <QDialog>

#include <cstdint>
#include <optional>

#include "app/jobs/burn_check.h"
#include "app/jobs/burn_job.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace arv::app {

class TFrm_CheckMedia : public QDialog {
  public:
    explicit TFrm_CheckMedia(QWidget* parent = nullptr);

    // Shows the dialog for the request; true when the burn should start. The
    // request's volume name and check boxes come back as confirmed. Without
    // an engine nothing is shown and the answer is false.
    bool Execute(TBurningEngine* engine, TBurnDialogRequest& request);

    // The dialog's engine event handler and its one-second tick.
    void EngineEvent(uint8_t code, intptr_t value);
    void CountdownTick();

    const TBurnCheck* Check() const { return check_ ? &*check_ : nullptr; }
    // "TsBurn": the texts the dialog builds, for language packs.
    TTextStorage& Texts() { return texts_; }
    QTimer* Countdown() const { return countdown_; }

  private:
    void SelectWriter(int index);
    void MediumInserted();
    void VolumeNameEdited();
    // The widgets follow the check's state.
    void ShowCheck();

    TBurningEngine* engine_ = nullptr;
    TTextStorage texts_{BurnTextsEnglish()};
    std::optional<TBurnCheck> check_;
    int64_t required_ = 0;

    QComboBox* writers_;
    QComboBox* speeds_;
    QLabel* speedsLabel_;
    QLineEdit* volumeName_;
    QCheckBox* deleteFolder_;
    QCheckBox* dontEject_;
    QLabel* title_;
    QStatusBar* statusBar_;
    QPushButton* burn_;
    QPushButton* cancel_;
    QTimer* countdown_;
};

}  // namespace arv::app
