// Settings carried into a window's controls and back by name.
#include "app/forms/form_binding.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/various_utils.h"

namespace arv::app {

namespace {

// The number a control shows as its position, or as its selected entry.
std::optional<int64_t> Position(const QObject& c) {
    // A slider is tried before a spin box, and any other control gives nothing, so ReadInteger
    // falls through to the item index and then to the text.
    if (auto* s = qobject_cast<const QAbstractSlider*>(&c))
        return s->value();
    if (auto* s = qobject_cast<const QSpinBox*>(&c))
        return s->value();
    return std::nullopt;
}

// A combo or list with no current entry yields -1, and that -1 is passed on as the setting's
// value.
std::optional<int64_t> ItemIndex(const QObject& c) {
    if (auto* b = qobject_cast<const QComboBox*>(&c))
        return b->currentIndex();
    if (auto* l = qobject_cast<const QListWidget*>(&c))
        return l->currentRow();
    return std::nullopt;
}

bool SetPosition(QObject& c, int64_t v) {
    // The 64-bit value is clamped, not wrapped: 5000000000 becomes 2147483647 rather than a
    // negative number, and the control then keeps it within its own range.
    const int n = static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
    if (auto* s = qobject_cast<QAbstractSlider*>(&c))
        s->setValue(n);
    else if (auto* b = qobject_cast<QSpinBox*>(&c))
        b->setValue(n);
    else
        return false;
    return true;
}

bool SetItemIndex(QObject& c, int64_t v) {
    // Any negative value becomes -1, so -7 clears the combo's or list's selection instead of
    // reaching Qt as an out-of-range index.
    const int n = static_cast<int>(std::clamp<int64_t>(v, -1, INT_MAX));
    if (auto* b = qobject_cast<QComboBox*>(&c))
        b->setCurrentIndex(n);
    else if (auto* l = qobject_cast<QListWidget*>(&c))
        l->setCurrentRow(n);
    else
        return false;
    return true;
}

// The text of an edit or a combo, else the caption of a button or a label.
std::optional<QString> Text(const QObject& c) {
    // A check box or push button is a QAbstractButton, so its caption is what comes back here.
    if (auto* e = qobject_cast<const QLineEdit*>(&c))
        return e->text();
    if (auto* b = qobject_cast<const QComboBox*>(&c))
        return b->currentText();
    if (auto* b = qobject_cast<const QAbstractButton*>(&c))
        return b->text();
    if (auto* l = qobject_cast<const QLabel*>(&c))
        return l->text();
    return std::nullopt;
}

bool SetText(QObject& c, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(&c))
        e->setText(text);
    else if (auto* b = qobject_cast<QComboBox*>(&c))
        b->setCurrentText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(&c))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(&c))
        l->setText(text);
    else
        return false;
    return true;
}

int64_t NumberOrZero(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    int64_t n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole trimmed text must be a decimal integer: " 12 " gives 12, but "12px", "+5", "" and
    // a number past the int64 range all give 0.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() ? n : 0;
}

// A combo is caught by ItemIndex first, so an editable combo showing "42" reads as its index. A
// button reaches Text and turns its caption into 0 unless the caption is a number.
std::optional<TPropertyValue> ReadInteger(const QObject& c) {
    if (auto v = Position(c))
        return TPropertyValue(*v);
    if (auto v = ItemIndex(c))
        return TPropertyValue(*v);
    if (auto t = Text(c))
        return TPropertyValue(NumberOrZero(*t));
    return std::nullopt;
}

std::optional<TPropertyValue> ReadEnumeration(const QObject& c, TPropertyKind kind) {
    // Item index first; otherwise any button's checked state, so a push button that is not
    // checkable reads 0.
    std::optional<int64_t> v = ItemIndex(c);
    if (!v)
        if (auto* b = qobject_cast<const QAbstractButton*>(&c))
            v = b->isChecked() ? 1 : 0;
    if (!v)
        return std::nullopt;
    // Only indexes above 0 count as true: index 0 and the no-selection -1 both read false.
    if (kind == TPropertyKind::Boolean)
        return TPropertyValue(*v > 0);
    return TPropertyValue(*v);
}

std::optional<TPropertyValue> ReadString(const QObject& c) {
    // A list must be handled before Text, which does not know lists; a list with no current item
    // reads as the empty string.
    if (auto* l = qobject_cast<const QListWidget*>(&c)) {
        const QListWidgetItem* item = l->currentItem();
        return TPropertyValue(item ? item->text().toStdString() : std::string());
    }
    if (auto t = Text(c))
        return TPropertyValue(t->toStdString());
    return std::nullopt;
}

bool WriteString(QObject& c, const std::string& text) {
    if (auto* l = qobject_cast<QListWidget*>(&c)) {
        int row = -1;
        // The search stops at the first match, compared by ASCII without case. Empty text or no
        // match leaves row at -1, which clears the selection, and the write still reports success.
        for (int i = 0; !text.empty() && i < l->count() && row < 0; ++i)
            if (SameAsciiIgnoringCase(l->item(i)->text().toStdString(), text))
                row = i;
        l->setCurrentRow(row);
        return true;
    }
    return SetText(c, QString::fromStdString(text));
}

}  // namespace

TFormControls::TFormControls(QObject& root) {
    // The root goes first, so Find gives the window itself before any child of the same name.
    objects_.push_back(&root);
    for (QObject* child : root.findChildren<QObject*>())
        objects_.push_back(child);
}

QObject* TFormControls::Find(std::string_view name) const {
    for (QObject* o : objects_)
        if (SameAsciiIgnoringCase(o->objectName().toStdString(), name))
            return o;
    return nullptr;
}

std::optional<TPropertyValue> ReadControl(const QObject& control, TPropertyKind kind) {
    switch (kind) {
        case TPropertyKind::Integer:
            return ReadInteger(control);
        case TPropertyKind::Boolean:
        case TPropertyKind::Enumeration:
            return ReadEnumeration(control, kind);
        case TPropertyKind::String:
            return ReadString(control);
        case TPropertyKind::Set:
        case TPropertyKind::Float:
        case TPropertyKind::Object:
            break;  // no control of the program shows these; fonts pass through the window
    }
    return std::nullopt;
}

bool WriteControl(QObject& control, TPropertyKind kind, const TPropertyValue& value) {
    switch (kind) {
        case TPropertyKind::Integer: {
            const int64_t* v = std::get_if<int64_t>(&value);
            if (!v)
                return false;
            // The first setter that accepts the control wins, so a combo has its index set and
            // only text-only controls receive the number as decimal text.
            return SetPosition(control, *v) || SetItemIndex(control, *v) ||
                   SetText(control, QString::number(*v));
        }
        case TPropertyKind::Boolean:
        case TPropertyKind::Enumeration: {
            // A bool checks a checkable button; on any other control it becomes item index 1 or 0.
            // A plain push button is neither, so the write returns false.
            if (const bool* b = std::get_if<bool>(&value)) {
                if (auto* button = qobject_cast<QAbstractButton*>(&control);
                    button && button->isCheckable()) {
                    button->setChecked(*b);
                    return true;
                }
                return SetItemIndex(control, *b ? 1 : 0);
            }
            // An integer only ever sets an item index, so an integer written to a check box
            // returns false.
            const int64_t* v = std::get_if<int64_t>(&value);
            return v && SetItemIndex(control, *v);
        }
        case TPropertyKind::String: {
            const std::string* s = std::get_if<std::string>(&value);
            return s && WriteString(control, *s);
        }
        case TPropertyKind::Set:
        case TPropertyKind::Float:
        case TPropertyKind::Object:
            break;
    }
    return false;
}

}  // namespace arv::app
