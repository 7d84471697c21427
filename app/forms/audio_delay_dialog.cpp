// "Audio delay": an audio track's offset against its video.
#include "app/forms/audio_delay_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "app/forms/dialog_parts.h"
#include "app/project/project_tree_texts.h"

namespace arv::app {

TFrm_AudioDelay::TFrm_AudioDelay(QWidget* parent)
    : QDialog(parent), texts_(std::vector<std::string>{"ms"}), delay_(new QSpinBox(this)) {
    setObjectName("Frm_AudioDelay");
    setWindowTitle("Audio delay");
    delay_->setObjectName("sp_delay");
    // The range runs both ways from zero, so the audio can be shifted earlier or later by up to
    // kMaxStreamOffsetMs. A value outside it passed to Execute is clamped by setValue.
    delay_->setRange(-kMaxStreamOffsetMs, kMaxStreamOffsetMs);
    delay_->setSingleStep(100);
    Retext();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NamedLabel(this, "Label1", "Delay of the audio track"));
    layout->addWidget(delay_);
    layout->addWidget(OkCancelButtons(this));
}

void TFrm_AudioDelay::Retext() {
    // The unit comes from the dialog's text table with a leading space, so a language pack can
    // replace "ms".
    delay_->setSuffix(QString::fromStdString(" " + texts_.Lookup("ms")));
}

// On Cancel, milliseconds is left as it was passed in.
bool TFrm_AudioDelay::Execute(int& milliseconds) {
    delay_->setValue(milliseconds);
    delay_->selectAll();
    if (exec() != QDialog::Accepted)
        return false;
    // This commits digits that were typed but not yet parsed, so a value typed just before OK is
    // not lost.
    delay_->interpretText();
    milliseconds = delay_->value();
    return true;
}

}  // namespace arv::app
