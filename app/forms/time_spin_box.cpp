// The small dialogs' time entry: seconds stepped by 15, shown as "MM:SS".
#include "app/forms/time_spin_box.h"

#include <QKeyEvent>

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
    // A time outside the range is refused: the value before it stays.
    const int64_t seconds = ParseTimeEntry(text.toStdString());
    if (seconds < minimum() || seconds > maximum())
        return QValidator::Intermediate;
    return QValidator::Acceptable;
}

void TTimeSpinBox::keyPressEvent(QKeyEvent* event) {
    // The spin box would put the value before in place of the refused text
    // and let the dialog take it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !hasAcceptableInput()) {
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

}  // namespace arv::app
