#pragma once
// "Audio delay": the offset of an audio track against its video, in
// milliseconds, as "Set Delay" on an audio stream edits it.

#include <QDialog>

#include "core/text_storage.h"

class QSpinBox;

namespace arv::app {

class TFrm_AudioDelay : public QDialog {
  public:
    explicit TFrm_AudioDelay(QWidget* parent = nullptr);
    // Shows milliseconds; true on OK, with milliseconds the value chosen.
    bool Execute(int& milliseconds);

    // The dialog's table ("Ts_Texts"): the unit after the number.
    TTextStorage& Texts() { return texts_; }
    // After a language switch: the unit in the new words.
    void Retext();

  private:
    TTextStorage texts_;
    QSpinBox* delay_;
};

}  // namespace arv::app
