#pragma once
// Whether a window shows each of its texts whole: every visible label's lines
// and the status line's message fit the width their widget has.

#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextLayout>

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

inline std::string Describe(const std::vector<ClippedText>& clipped) {
    std::string out;
    for (const auto& c : clipped)
        out += c.widget + ": \"" + c.text + "\" needs " + std::to_string(c.text_width) +
               " px, has " + std::to_string(c.widget_width) + "\n";
    return out;
}

}  // namespace arv::test
