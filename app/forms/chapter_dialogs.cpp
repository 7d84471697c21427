// The chapter-time dialogs: "Chapter edition" and "Chapter time".
#include "app/forms/chapter_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms/dialog_parts.h"
#include "app/forms/time_spin_box.h"

namespace arv::app {

TChapterTimeDialog::TChapterTimeDialog(QWidget* parent, const char* name, const QString& caption,
                                       const QString& label, int minimum)
    : QDialog(parent), entry_(new TTimeSpinBox(this)) {
    setObjectName(name);
    setWindowTitle(caption);
    entry_->setObjectName("sp_chap_position");
    entry_->setMinimum(minimum);
    entry_->setValue(minimum);
    auto* row = new QHBoxLayout;
    row->addWidget(NamedLabel(this, "Label1", label));
    row->addWidget(entry_);
    row->addWidget(NamedLabel(this, "Label2", "M:S"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(OkCancelButtons(this));
}

int TChapterTimeDialog::Seconds() const {
    return entry_->value();
}

void TChapterTimeDialog::SetSeconds(int seconds) {
    entry_->setValue(seconds);
}

TFrm_AddChapter::TFrm_AddChapter(QWidget* parent)
    : TChapterTimeDialog(parent, "Frm_AddChapter", "Chapter edition", "Chapter time", 15) {}

TFrm_TimeEdit::TFrm_TimeEdit(QWidget* parent)
    : TChapterTimeDialog(parent, "Frm_TimeEdit", "Chapter time", "Chapter time", 0) {}

}  // namespace arv::app
