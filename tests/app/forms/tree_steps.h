#pragma once
// Steps a person takes in a tree view: selecting a row, starting its editor
// with F2.

#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

namespace arv::test {

inline void SelectRow(QTreeView& tree, const QModelIndex& index) {
    tree.expand(index.parent());
    tree.scrollTo(index);
    tree.setCurrentIndex(index);
    tree.selectionModel()->select(index,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The row's editor, or null when F2 opened none.
inline QWidget* StartEditing(QTreeView& tree, const QModelIndex& index) {
    SelectRow(tree, index);
    QTest::keyClick(&tree, Qt::Key_F2);
    return tree.indexWidget(index);
}

}  // namespace arv::test
