#include "app/forms/qt_translatable.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace arv::app {

namespace {

// Named objects under parent, not entering other windows.
void CollectNamed(QObject* parent, std::vector<QObject*>& found) {
    for (QObject* child : parent->children()) {
        if (qobject_cast<QDialog*>(child))
            continue;
        if (!child->objectName().isEmpty() &&
            (child->isWidgetType() || qobject_cast<QAction*>(child)))
            found.push_back(child);
        CollectNamed(child, found);
    }
}

}  // namespace

std::string TQtComponent::Name() const {
    return object_ ? object_->objectName().toStdString() : std::string();
}

std::optional<std::string> TQtComponent::Text() const {
    QObject* o = object_;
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

void TQtComponent::SetText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    QObject* o = object_;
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

std::optional<std::string> TQtComponent::Hint() const {
    if (auto* widget = qobject_cast<QWidget*>(object_.data()))
        return widget->toolTip().toStdString();
    if (auto* action = qobject_cast<QAction*>(object_.data()))
        return action->toolTip().toStdString();
    return std::nullopt;
}

void TQtComponent::SetHint(const std::string& hint) {
    if (auto* widget = qobject_cast<QWidget*>(object_.data()))
        widget->setToolTip(QString::fromStdString(hint));
    else if (auto* action = qobject_cast<QAction*>(object_.data()))
        action->setToolTip(QString::fromStdString(hint));
}

TQtWindow::TQtWindow(QWidget* window, const std::vector<TQtTextTable>& tables)
    : TQtComponent(window), window_(window) {
    for (const TQtTextTable& t : tables)
        tables_.push_back(std::make_unique<TTextStorageNode>(t.name, *t.table));
}

std::vector<TTranslatable*> TQtWindow::Components() {
    std::vector<TTranslatable*> nodes;
    if (!window_)
        return nodes;
    std::vector<QObject*> found;
    CollectNamed(window_, found);
    for (QObject* object : found) {
        auto& node = controls_[object];
        if (!node || node->Name().empty())  // new, or an address used again
            node = std::make_unique<TQtComponent>(object);
        nodes.push_back(node.get());
    }
    for (const auto& table : tables_)
        nodes.push_back(table.get());
    return nodes;
}

std::vector<TTranslatable*> TQtApplicationNode::Components() {
    std::vector<TTranslatable*> windows;
    for (const auto& [window, tables] : windows_) {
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
