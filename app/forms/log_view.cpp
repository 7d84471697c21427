// The log panel's list: "When" and "Description", newest first.
#include "app/forms/log_view.h"

#include <QHeaderView>

#include "app/forms/qt_translatable.h"
#include "core/log_consts.h"

namespace arv::app {

namespace {

const QColor kWarningBackground(0xFF, 0xCC, 0x00);
const QColor kErrorBackground(0xE3, 0x5C, 0x2F);

}  // namespace

const std::vector<std::string>& TLogView::TextsEnglish() {
    // These lines must be the exact keys that SetTexts looks up. They are built once and shared.
    static const std::vector<std::string> lines = {
        "When",
        "Description",
        "Time when the log entry has been added - most recent first",
        "Short description of the logged event",
    };
    return lines;
}

TLogView::TLogView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("LvLog");
    // The titles come from the window's table.
    TextsFromCode(this);
    // A table built from the English lines themselves shows English titles until the window's
    // table is passed in.
    SetTexts(TTextStorage(TextsEnglish()));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // Column 1 is sized by resizeEvent instead, so the header must not stretch it as well.
    header()->setStretchLastSection(false);
    setColumnWidth(0, 70);
}

void TLogView::SetTexts(const TTextStorage& texts) {
    const auto text = [&](std::string_view english) {
        return QString::fromStdString(texts.Lookup(english));
    };
    setHeaderLabels({text("When"), text("Description")});
    headerItem()->setToolTip(0, text("Time when the log entry has been added - most recent first"));
    headerItem()->setToolTip(1, text("Short description of the logged event"));
}

void TLogView::InsertTopRow(const std::vector<std::string>& cells, int image) {
    auto* item = new QTreeWidgetItem;
    // Only the first two cells are used; with fewer cells, the remaining columns stay empty.
    for (int c = 0; c < 2 && c < static_cast<int>(cells.size()); ++c)
        item->setText(c, QString::fromStdString(cells[static_cast<size_t>(c)]));
    const auto severity = static_cast<TSeverity>(image);
    // image is read as a severity. Warnings and errors colour both columns, and every other value
    // keeps the default background.
    if (severity == EVT_WARNING || severity == EVT_ERROR)
        for (int c = 0; c < 2; ++c)
            item->setBackground(c, severity == EVT_WARNING ? kWarningBackground : kErrorBackground);
    // Row 0 holds the newest entry, so the last row is the oldest one, which DeleteLastRow drops.
    insertTopLevelItem(0, item);
}

void TLogView::DeleteLastRow() {
    if (topLevelItemCount() > 0)
        delete takeTopLevelItem(topLevelItemCount() - 1);
}

void TLogView::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    // The base handler runs first so the viewport has its new size. A 400 px viewport with column
    // 0 at 70 gives 312; a 100 px viewport gives the minimum of 40.
    setColumnWidth(1, std::max(40, viewport()->width() - columnWidth(0) - 18));
}

}  // namespace arv::app
