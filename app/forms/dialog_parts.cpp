// Pieces the small dialogs share: named labels and the OK / Cancel row.
#include "app/forms/dialog_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>

#include <utility>

namespace arv::app {

QString Utf8Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QPushButton* NamedButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

QCheckBox* NamedCheck(QWidget* parent, const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QDialogButtonBox* OkCancelButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok->setObjectName("Btn_Ok");
    cancel->setObjectName("Btn_Cancel");
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const TTextStorage& texts,
                                           QMessageBox::Icon icon, const QString& title,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons, const char* name) {
    QMessageBox box(icon, title, text, buttons, parent);
    if (name != nullptr)
        box.setObjectName(name);
    const std::pair<QMessageBox::StandardButton, const char*> words[] = {
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Cancel, "Cancel"},
        {QMessageBox::Yes, "Yes"},
        {QMessageBox::No, "No"},
    };
    for (const auto& [button, word] : words)
        if (QAbstractButton* b = box.button(button))
            b->setText(Utf8Text(texts.Lookup(word)));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

namespace {

// Room of a title bar beside its text: the window's icon and its buttons.
constexpr int kTitleBarControls = 150;

// Every dialog of the application, the program's own and the boxes made on
// the spot, is at least as wide as its title needs, whenever it shows or its
// title changes.
class TDialogTitleKeeper : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::WindowTitleChange)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog != nullptr && dialog->isWindow())
            Fit(*dialog);
        return false;
    }

  private:
    static void Fit(QDialog& dialog) {
        const int width = TitleWidth(dialog);
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box == nullptr) {
            if (dialog.minimumWidth() < width)
                dialog.setMinimumWidth(width);
            return;
        }
        // A message box sizes itself to its texts as it shows: a row of its
        // layout (which it may build anew) as wide as the title widens it.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (grid == nullptr || grid->property(kWidenedTo).toInt() >= width)
            return;
        grid->setProperty(kWidenedTo, width);
        const QMargins margins = grid->contentsMargins();
        grid->addItem(new QSpacerItem(width - margins.left() - margins.right(), 0,
                                      QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    static constexpr const char* kWidenedTo = "arvTitleWidth";
};

}  // namespace

int TitleWidth(const QWidget& window) {
    // The desktop shows the title as it is (the program sets no display
    // name to add to it) in its own title font.
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    return metrics.horizontalAdvance(window.windowTitle()) + kTitleBarControls;
}

namespace {

// The widest run of the label's text that no line break may split (a long
// word, a list of extensions): narrower, the label would cut it.
int WidestUnbreakableRun(const QLabel& label) {
    int widest = 0;
    const QFontMetrics metrics = label.fontMetrics();
    for (const QString& paragraph : label.text().split('\n')) {
        QTextLayout layout(paragraph, label.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        // At no width at all, each line holds one run.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(0);
            const QString run = paragraph.mid(line.textStart(), line.textLength()).trimmed();
            widest = std::max(widest, metrics.horizontalAdvance(run));
        }
        layout.endLayout();
    }
    const QMargins margins = label.contentsMargins();
    return widest + margins.left() + margins.right() + 2 * std::max(0, label.margin());
}

// Every wrapped line of the label in sight at its width.
void FitWrappedHeight(QLabel& label) {
    const int needed = label.heightForWidth(label.width());
    if (needed > 0 && label.minimumHeight() != needed)
        label.setMinimumHeight(needed);
}

class TWrappedHeightKeeper : public QObject {
  public:
    explicit TWrappedHeightKeeper(QLabel& label) : QObject(&label), label_(label) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &label_ && event->type() == QEvent::Resize)
            FitWrappedHeight(label_);
        return false;
    }

  private:
    QLabel& label_;
};

}  // namespace

void KeepWrappedTextWhole(QLabel& label) {
    label.setWordWrap(true);
    // The text wraps to the width the label is given and never widens it.
    label.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label.installEventFilter(new TWrappedHeightKeeper(label));
    label.setMinimumWidth(WidestUnbreakableRun(label));
    FitWrappedHeight(label);
}

void SetWrappedText(QLabel& label, const QString& text) {
    label.setText(text);
    label.setMinimumWidth(WidestUnbreakableRun(label));
    FitWrappedHeight(label);
}

void KeepDialogTitlesWhole(QObject& owner) {
    qApp->installEventFilter(new TDialogTitleKeeper(&owner));
}

}  // namespace arv::app
