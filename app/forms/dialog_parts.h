#pragma once
// Pieces the small dialogs share: named labels and the OK / Cancel row.

#include <QMessageBox>
#include <QString>

#include <string_view>

#include "app/settings/text_tables.h"
#include "core/text_storage.h"

class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QLabel;
class QObject;
class QPushButton;
class QWidget;

namespace arv::app {

// UTF-8 text of ours as Qt's.
QString Utf8Text(std::string_view text);
QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text);
QPushButton* NamedButton(QWidget* parent, const char* name, const QString& text);
QCheckBox* NamedCheck(QWidget* parent, const char* name, const QString& caption);
// "OK" (Btn_Ok) accepts, "Cancel" (Btn_Cancel) rejects.
QDialogButtonBox* OkCancelButtons(QDialog* dialog);
// Keeps every dialog the application shows (its own, the message and text
// boxes made on the spot) at least as wide as its title bar needs for the
// whole title (the desktop adds the program's name to it), also after a new
// title; for as long as owner lives.
void KeepDialogTitlesWhole(QObject& owner);
// The width that keeping needs.
int TitleWidth(const QWidget& window);
// A label whose text wraps and keeps every line in sight: its height follows
// its width (as it is resized) and its text (set through SetWrappedText), and
// it is never narrower than the widest run of its text a line cannot break.
void KeepWrappedTextWhole(QLabel& label);
void SetWrappedText(QLabel& label, const QString& text);

// A modal message box whose buttons read the table's words (MessageBoxWords);
// name lets tests
// find it. Returns the button chosen (Escape or closing: the escape button).
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const TTextStorage& texts,
                                           QMessageBox::Icon icon, const QString& title,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           const char* name = nullptr);

}  // namespace arv::app
