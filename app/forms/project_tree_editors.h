#pragma once
// The project tree's in-place editors: the name of a segment or the menu
// title, an audio stream's language, a chapter's position, a stream's offset,
// and an external text subtitle stream's language and style. Enter stores the
// value and, when the node has a next sibling, goes on editing it (as F2
// would); Escape cancels; the up and down arrows store and move the focus.

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <string>

#include "subtitles/type_setting.h"

namespace arv::app {

class TProjectTreeEditors : public QStyledItemDelegate {
  public:
    explicit TProjectTreeEditors(QAbstractItemView* view);

    // The style editor the subtitle editor's "..." button opens: edits the
    // list with that style shown and the sample text; true on OK, with the
    // chosen style's name. Without it the button is hidden.
    std::function<bool(TTypeSettingList& styles, std::string& style_name,
                       const std::string& sample_text)>
        EditStyles;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // The row being edited is as tall as its editor, which then covers no
    // other row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;

  private:
    // The "..." button of the subtitle editor on that node.
    void BrowseStyles(QWidget* frame, const QModelIndex& index);
    // A style chosen in the subtitle editor: the stream's first entries in
    // its code page, in a balloon below the editor.
    void ShowExcerpt(QWidget* frame, const QModelIndex& index);
    // Ends the edit (storing the value unless cancelled), then moves to next
    // and, when asked, starts editing it.
    void Leave(QWidget* editor, bool store, const QModelIndex& next, bool edit_next);

    QAbstractItemView* view_;
    mutable QPersistentModelIndex editing_;
    // The row grown for its editor, and the editor's height.
    mutable QPersistentModelIndex tall_row_;
    mutable int tall_height_ = 0;
};

}  // namespace arv::app
