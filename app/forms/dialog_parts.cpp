#include "app/forms/dialog_parts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>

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

namespace {

// Room of a title bar beside its text: the window's icon and its buttons.
constexpr int kTitleBarControls = 150;

// Follows the window's title: its minimum width keeps the title whole.
class TTitleKeeper : public QObject {
  public:
    explicit TTitleKeeper(QWidget& window) : QObject(&window), window_(window) { Fit(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ &&
            (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Show))
            Fit();
        return false;
    }

  private:
    void Fit() {
        const int width = TitleWidth(window_);
        if (window_.minimumWidth() < width)
            window_.setMinimumWidth(width);
    }
    QWidget& window_;
};

}  // namespace

int TitleWidth(const QWidget& window) {
    // The desktop shows "title — program" in its own title font.
    QString title = window.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !title.contains(program))
        title += QString::fromUtf8(" \u2014 ") + program;
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    return metrics.horizontalAdvance(title) + kTitleBarControls;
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

void KeepTitleWhole(QWidget& window) {
    window.installEventFilter(new TTitleKeeper(window));
}

}  // namespace arv::app
