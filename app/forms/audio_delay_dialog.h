#pragma once
// "Audio delay": the offset of an audio track against its video, in
// milliseconds, as "Set Delay" on an audio stream edits it.

#include <QDialog>

class QSpinBox;

namespace arv::app {

class TFrm_AudioDelay : public QDialog {
  public:
    explicit TFrm_AudioDelay(QWidget* parent = nullptr);
    // Shows milliseconds; true on OK, with milliseconds the value chosen.
    bool Execute(int& milliseconds);

  private:
    QSpinBox* delay_;
};

}  // namespace arv::app
