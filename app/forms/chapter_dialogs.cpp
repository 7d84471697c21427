// The chapter-time dialogs: "Chapter edition" and "Chapter time".
#include "app/forms/chapter_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "app/dialogs/time_entry.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/qt_translatable.h"
#include "app/forms/time_spin_box.h"

namespace arv::app {

// The minimum is both the lowest allowed value and the starting value.
TChapterTimeDialog::TChapterTimeDialog(QWidget* parent, const char* name, const QString& caption,
                                       const QString& label, int minimum)
    : QDialog(parent),
      entry_(new TTimeSpinBox(this)),
      range_(new QLabel(this)),
      too_short_(NamedLabel(this, "LbTooShort", "The title is too short for a chapter")) {
    setObjectName(name);
    setWindowTitle(caption);
    entry_->setObjectName("sp_chap_position");
    entry_->setMinimum(minimum);
    entry_->setValue(minimum);
    // Only times: nothing for a language pack.
    range_->setObjectName("LbChapterRange");
    TextsFromCode(range_);
    range_->hide();
    too_short_->hide();
    auto* row = new QHBoxLayout;
    row->addWidget(NamedLabel(this, "Label1", label));
    row->addWidget(entry_);
    row->addWidget(NamedLabel(this, "Label2", "M:S"));
    row->addWidget(range_);
    QDialogButtonBox* buttons = OkCancelButtons(this);
    // ok_ stays null if the button box has no button named "Btn_Ok"; FollowEntry allows for that.
    ok_ = buttons->findChild<QPushButton*>("Btn_Ok");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(too_short_);
    layout->addWidget(buttons);
    // Listening to the inner line edit makes OK follow each keystroke, not only committed values.
    connect(entry_->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
            [this] { FollowEntry(); });
}

int TChapterTimeDialog::Seconds() const {
    return entry_->value();
}

void TChapterTimeDialog::SetSeconds(int seconds) {
    entry_->setValue(seconds);
    FollowEntry();
}

// For example, with minimum 15 and latest 10: no_room_ is set, the maximum is clamped up to 15,
// the range is hidden and "too short" is shown. With latest 120, the range runs from 15 to 120.
// With nullopt, the maximum is INT_MAX and no range is shown. The clamp keeps the maximum at least
// the minimum and within int.
void TChapterTimeDialog::SetLatest(std::optional<int64_t> seconds) {
    no_room_ = seconds && *seconds < entry_->minimum();
    entry_->setMaximum(
        seconds ? static_cast<int>(std::clamp<int64_t>(*seconds, entry_->minimum(), INT_MAX))
                : INT_MAX);
    // No range to show when it is empty: the dialog says why OK stays disabled.
    if (seconds && !no_room_)
        range_->setText(QString::fromStdString(FormatTimeEntry(entry_->minimum()) + " - " +
                                               FormatTimeEntry(*seconds)));
    range_->setVisible(seconds.has_value() && !no_room_);
    too_short_->setVisible(no_room_);
    FollowEntry();
}

// hasAcceptableInput is false for text that does not parse or lies outside the range.
void TChapterTimeDialog::FollowEntry() {
    if (ok_ != nullptr)
        ok_->setEnabled(entry_->hasAcceptableInput() && !no_room_);
}

// The position must be at least 15 seconds.
TFrm_AddChapter::TFrm_AddChapter(QWidget* parent)
    : TChapterTimeDialog(parent, "Frm_AddChapter", "Chapter edition", "Chapter time", 15) {}

TFrm_TimeEdit::TFrm_TimeEdit(QWidget* parent)
    : TChapterTimeDialog(parent, "Frm_TimeEdit", "Chapter time", "Chapter time", 0) {}

}  // namespace arv::app
