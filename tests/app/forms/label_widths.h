#pragma once
// Whether a window shows each of its texts whole: every visible label's lines
// and the status line's message fit the width their widget has.

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <string>
#include <vector>

namespace arv::test {

// One text that does not fit: the widget, its text and both widths.
struct ClippedText {
    std::string widget;
    std::string text;
    int text_width = 0;
    int widget_width = 0;
};

inline std::vector<ClippedText> ClippedTexts(QWidget& window) {
    std::vector<ClippedText> clipped;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty())
            continue;
        if (label->wordWrap()) {
            // A wrapped text shows whole when all its lines fit the height
            // and no line (a run it cannot break) is wider than the label.
            const int needed = label->heightForWidth(label->contentsRect().width());
            if (needed > label->contentsRect().height())
                clipped.push_back({label->objectName().toStdString(),
                                   label->text().toStdString() + " (lines)", needed,
                                   label->contentsRect().height()});
            const int room = label->contentsRect().width();
            for (const QString& paragraph : label->text().split('\n')) {
                QTextLayout layout(paragraph, label->font());
                QTextOption option;
                option.setWrapMode(QTextOption::WordWrap);
                layout.setTextOption(option);
                layout.beginLayout();
                for (QTextLine line = layout.createLine(); line.isValid();
                     line = layout.createLine()) {
                    line.setLineWidth(room);
                    // A space at a line's end takes no room on the screen.
                    const QString shown =
                        paragraph.mid(line.textStart(), line.textLength()).trimmed();
                    const int width = label->fontMetrics().horizontalAdvance(shown);
                    if (width > room)
                        clipped.push_back(
                            {label->objectName().toStdString(), shown.toStdString(), width, room});
                }
                layout.endLayout();
            }
            continue;
        }
        QString text = label->text();
        if (Qt::mightBeRichText(text)) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
        const QFontMetrics metrics = label->fontMetrics();
        const int room = label->contentsRect().width() - 2 * std::max(0, label->margin()) -
                         std::max(0, label->indent());
        for (const QString& line : text.split('\n')) {
            const int width = metrics.horizontalAdvance(line);
            if (width > room)
                clipped.push_back(
                    {label->objectName().toStdString(), line.toStdString(), width, room});
        }
    }
    if (auto* main = qobject_cast<QMainWindow*>(&window)) {
        const QString message = main->statusBar()->currentMessage();
        // The status bar draws its message inside a few pixels of frame.
        const int room = main->statusBar()->contentsRect().width() - 8;
        const int width = main->statusBar()->fontMetrics().horizontalAdvance(message);
        if (!message.isEmpty() && main->statusBar()->isVisible() && width > room)
            clipped.push_back({"StatusBar", message.toStdString(), width, room});
    }
    return clipped;
}

// Visible buttons and drop-down lists whose caption or shown entry is wider
// than the room their style draws it in (a menu's arrow and an icon take
// their part of it). slack: pixels of room each must keep beyond the text.
inline std::vector<ClippedText> ClippedControlTexts(QWidget& window, int slack = 0) {
    std::vector<ClippedText> clipped;
    const auto plain = [](QString text) { return text.remove(QRegularExpression("&(?!&)")); };
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        option.features = button->menu() ? QStyleOptionButton::HasMenu : QStyleOptionButton::None;
        int room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        if (button->menu())
            room -= button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
        if (!button->icon().isNull())
            room -= button->iconSize().width() + 4;
        const int width = button->fontMetrics().horizontalAdvance(plain(button->text())) + slack;
        if (width > room)
            clipped.push_back(
                {button->objectName().toStdString(), button->text().toStdString(), width, room});
    }
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty() ||
            button->toolButtonStyle() == Qt::ToolButtonIconOnly)
            continue;
        int room = button->contentsRect().width() -
                   2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        // An instant menu's arrow is drawn over the caption's corner.
        if (button->menu() && button->popupMode() != QToolButton::MenuButtonPopup)
            room -= button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
        const int width = button->fontMetrics().horizontalAdvance(plain(button->text())) + slack;
        if (width > room)
            clipped.push_back(
                {button->objectName().toStdString(), button->text().toStdString(), width, room});
    }
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(&window) || combo->currentText().isEmpty() || combo->isEditable())
            continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.rect = combo->rect();
        option.currentText = combo->currentText();
        int room =
            combo->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                .width();
        if (!combo->itemIcon(combo->currentIndex()).isNull())
            room -= combo->iconSize().width() + 4;
        const int width = combo->fontMetrics().horizontalAdvance(combo->currentText()) + slack;
        if (width > room)
            clipped.push_back({combo->objectName().toStdString(),
                               combo->currentText().toStdString(), width, room});
    }
    return clipped;
}

inline std::string Describe(const std::vector<ClippedText>& clipped) {
    std::string out;
    for (const auto& c : clipped)
        out += c.widget + ": \"" + c.text + "\" needs " + std::to_string(c.text_width) +
               " px, has " + std::to_string(c.widget_width) + "\n";
    return out;
}

}  // namespace arv::test
