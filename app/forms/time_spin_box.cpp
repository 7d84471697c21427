// The small dialogs' time entry: seconds stepped by 15, shown as "MM:SS".
#include "app/forms/time_spin_box.h"

#include <algorithm>
#include <climits>

#include "app/dialogs/time_entry.h"

namespace arv::app {

TTimeSpinBox::TTimeSpinBox(QWidget* parent) : QSpinBox(parent) {
    setSingleStep(15);
    setRange(0, INT_MAX);
    setSuffix("");
}

QString TTimeSpinBox::textFromValue(int value) const {
    return QString::fromStdString(FormatTimeEntry(value));
}

int TTimeSpinBox::valueFromText(const QString& text) const {
    const int64_t seconds = ParseTimeEntry(text.toStdString());
    return static_cast<int>(std::clamp<int64_t>(seconds, minimum(), maximum()));
}

QValidator::State TTimeSpinBox::validate(QString& text, int&) const {
    for (QChar c : text)
        if (!c.isDigit() && c != ':' && c != ' ')
            return QValidator::Invalid;
    // A time below the minimum is refused: the value before it stays.
    if (ParseTimeEntry(text.toStdString()) < minimum())
        return QValidator::Intermediate;
    return QValidator::Acceptable;
}

}  // namespace arv::app
