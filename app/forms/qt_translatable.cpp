// The program's windows as language packs see them.
#include "app/forms/qt_translatable.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

namespace arv::app {

namespace {

// Windows' DEFAULT_CHARSET: the font shows whatever the text holds.
constexpr int kDefaultCharset = 1;

// Dynamic property names set on the marked QObject; FromCode and HintFromCode read them back, and
// an unmarked object reads as false.
constexpr const char* kTextsFromCode = "arvTextsFromCode";
constexpr const char* kHintFromCode = "arvHintFromCode";

// Named objects under parent, not entering other windows.
void CollectNamed(QObject* parent, std::vector<QObject*>& found) {
    // Depth-first over every child: a dialog is skipped with its whole subtree, because the
    // continue comes before the recursive call, so its controls belong to the dialog's own window
    // node.
    for (QObject* child : parent->children()) {
        if (qobject_cast<QDialog*>(child))
            continue;
        if (!child->objectName().isEmpty() &&
            (child->isWidgetType() || qobject_cast<QAction*>(child)))
            found.push_back(child);
        // Unnamed containers are not collected but are still searched, so a named button inside an
        // unnamed layout widget is found.
        CollectNamed(child, found);
    }
}

}  // namespace

void TextsFromCode(QObject* object) {
    object->setProperty(kTextsFromCode, true);
}

void HintFromCode(QObject* object) {
    object->setProperty(kHintFromCode, true);
}

std::string TQtComponent::Name() const {
    return object_ ? object_->objectName().toStdString() : std::string();
}

// object_ is a QPointer, so a deleted object reads as null here and counts as not marked.
bool TQtComponent::FromCode() const {
    return object_ && object_->property(kTextsFromCode).toBool();
}

// Texts from code imply the hint from code as well; HintFromCode alone leaves the caption to the
// pack.
bool TQtComponent::HintFromCode() const {
    return FromCode() || (object_ && object_->property(kHintFromCode).toBool());
}

// Casts are tried from the most specific kind down; a plain QWidget yields its window title only
// when it is a top-level window or a dock widget, and any other object, or a deleted one, gives
// nullopt.
std::optional<std::string> TQtComponent::Text() const {
    QObject* o = object_;
    if (FromCode())
        return std::nullopt;
    if (auto* button = qobject_cast<QAbstractButton*>(o))
        return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(o))
        return label->text().toStdString();
    if (auto* action = qobject_cast<QAction*>(o))
        return action->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(o))
        return group->title().toStdString();
    if (auto* menu = qobject_cast<QMenu*>(o))
        return menu->title().toStdString();
    if (auto* widget = qobject_cast<QWidget*>(o);
        widget && (widget->isWindow() || qobject_cast<QDockWidget*>(widget)))
        return widget->windowTitle().toStdString();
    return std::nullopt;
}

// The same cast order as Text, so the text read from a kind of object is written back to that same
// property.
void TQtComponent::SetText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    QObject* o = object_;
    if (FromCode())
        return;
    if (auto* button = qobject_cast<QAbstractButton*>(o))
        button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(o))
        label->setText(value);
    else if (auto* action = qobject_cast<QAction*>(o))
        action->setText(value);
    else if (auto* group = qobject_cast<QGroupBox*>(o))
        group->setTitle(value);
    else if (auto* menu = qobject_cast<QMenu*>(o))
        menu->setTitle(value);
    else if (auto* widget = qobject_cast<QWidget*>(o))
        widget->setWindowTitle(value);
}

// Widgets and actions both carry a tool tip; any other object, or a deleted one, has no hint.
std::optional<std::string> TQtComponent::Hint() const {
    if (HintFromCode())
        return std::nullopt;
    if (auto* widget = qobject_cast<QWidget*>(object_.data()))
        return widget->toolTip().toStdString();
    if (auto* action = qobject_cast<QAction*>(object_.data()))
        return action->toolTip().toStdString();
    return std::nullopt;
}

void TQtComponent::SetHint(const std::string& hint) {
    if (HintFromCode())
        return;
    if (auto* widget = qobject_cast<QWidget*>(object_.data()))
        widget->setToolTip(QString::fromStdString(hint));
    else if (auto* action = qobject_cast<QAction*>(object_.data()))
        action->setToolTip(QString::fromStdString(hint));
}

// A tree gives its header's column titles, not its items; a text edit is split at each newline, so
// an empty edit gives one empty line rather than none.
std::optional<std::vector<std::string>> TQtComponent::GetLines() const {
    std::vector<std::string> lines;
    QObject* o = object_;
    if (FromCode())
        return std::nullopt;
    if (auto* combo = qobject_cast<QComboBox*>(o)) {
        for (int i = 0; i < combo->count(); ++i)
            lines.push_back(combo->itemText(i).toStdString());
    } else if (auto* list = qobject_cast<QListWidget*>(o)) {
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
    } else if (auto* tree = qobject_cast<QTreeWidget*>(o)) {
        const QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; header != nullptr && i < header->columnCount(); ++i)
            lines.push_back(header->text(i).toStdString());
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(o)) {
        for (const QString& line : edit->toPlainText().split('\n'))
            lines.push_back(line.toStdString());
    } else {
        return std::nullopt;
    }
    return lines;
}

// Only as many entries as both sides hold are set: three lines into a five-item combo box change
// items 0 to 2 and leave 3 and 4 as they are, while surplus lines are dropped. A text edit is
// replaced whole.
void TQtComponent::SetLines(const std::vector<std::string>& lines) {
    QObject* o = object_;
    if (FromCode())
        return;
    const auto count = static_cast<int>(lines.size());
    if (auto* combo = qobject_cast<QComboBox*>(o)) {
        for (int i = 0; i < std::min(count, combo->count()); ++i)
            combo->setItemText(i, QString::fromStdString(lines[static_cast<size_t>(i)]));
    } else if (auto* list = qobject_cast<QListWidget*>(o)) {
        for (int i = 0; i < std::min(count, list->count()); ++i)
            list->item(i)->setText(QString::fromStdString(lines[static_cast<size_t>(i)]));
    } else if (auto* tree = qobject_cast<QTreeWidget*>(o)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; header != nullptr && i < std::min(count, header->columnCount()); ++i)
            header->setText(i, QString::fromStdString(lines[static_cast<size_t>(i)]));
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(o)) {
        QStringList text;
        for (const std::string& line : lines)
            text << QString::fromStdString(line);
        edit->setPlainText(text.join('\n'));
    }
}

// Not guarded by the from-code marks, so a selection is read even from a control whose texts the
// code sets; Qt gives -1 when nothing is selected.
std::optional<int> TQtComponent::ItemIndex() const {
    if (auto* combo = qobject_cast<QComboBox*>(object_.data()))
        return combo->currentIndex();
    if (auto* list = qobject_cast<QListWidget*>(object_.data()))
        return list->currentRow();
    return std::nullopt;
}

void TQtComponent::SetItemIndex(int index) {
    if (auto* combo = qobject_cast<QComboBox*>(object_.data()))
        combo->setCurrentIndex(index);
    else if (auto* list = qobject_cast<QListWidget*>(object_.data()))
        list->setCurrentRow(index);
}

// Each table pointer is dereferenced here, so every TQtTextTable given must hold a non-null table.
TQtWindow::TQtWindow(QWidget* window, const std::vector<TQtTextTable>& tables)
    : TQtComponent(window), window_(window) {
    for (const TQtTextTable& t : tables)
        tables_.push_back(std::make_unique<TTextStorageNode>(t.name, *t.table));
}

// The returned pointer is to a member that each call overwrites.
TTranslatableFont* TQtWindow::Font() {
    if (!window_)
        return nullptr;
    const QFont font = window_->font();
    font_.name = font.family().toStdString();
    font_.charset = kDefaultCharset;
    // Qt gives -1 for a font sized in pixels; that case is stored as 0.
    font_.size = font.pointSize() > 0 ? font.pointSize() : 0;
    return &font_;
}

// The window's named controls come first and its text tables after them; a node is reused for as
// long as its object lives, so pointers handed out earlier stay valid across calls.
std::vector<TTranslatable*> TQtWindow::Components() {
    std::vector<TTranslatable*> nodes;
    if (!window_)
        return nodes;
    std::vector<QObject*> found;
    CollectNamed(window_, found);
    for (QObject* object : found) {
        auto& node = controls_[object];
        // A node whose object was deleted reads an empty name through its QPointer, so a new
        // object at the same address gets a fresh node instead of the stale one.
        if (!node || node->Name().empty())  // new, or an address used again
            node = std::make_unique<TQtComponent>(object);
        nodes.push_back(node.get());
    }
    for (const auto& table : tables_)
        nodes.push_back(table.get());
    return nodes;
}

// Windows already destroyed and windows added without a retext callback are skipped.
void TQtApplicationNode::Retext() const {
    for (const TWindowEntry& entry : windows_)
        if (entry.window && entry.retext)
            entry.retext();
}

// A window's node is built once, on the first call that finds it alive, and takes the tables given
// to AddWindow at that moment; destroyed windows are left out of the result.
std::vector<TTranslatable*> TQtApplicationNode::Components() {
    std::vector<TTranslatable*> windows;
    for (const auto& [window, tables, retext] : windows_) {
        if (!window)
            continue;
        auto& node = nodes_[window.data()];
        if (!node)
            node = std::make_unique<TQtWindow>(window.data(), tables);
        windows.push_back(node.get());
    }
    return windows;
}

}  // namespace arv::app
