#pragma once
// The project's DVD menu in the main window: its pages in the preview panel,
// drawn by the converter's own menu drawing, and the buttons of the tree's
// menu node that choose the background picture and the two fonts.

#include <QObject>

#include <string>
#include <vector>

#include "core/text_storage.h"

class QImage;
class QModelIndex;
class QToolButton;

namespace arv {
class TLog;
}  // namespace arv

namespace arv::app {

class TPreviewPanel;
class TProjectTreeView;
class TfrmFont;

enum class EMenuFont { Title, Items };

class TMenuPageController : public QObject {
  public:
    TMenuPageController(TProjectTreeView& tree, TPreviewPanel& preview, TfrmFont& fonts, TLog& log,
                        QObject* parent = nullptr);

    // Shows page `page` (clamped to the pages there are) in the preview.
    void ShowPage(int page);
    // Shows the page that holds the segment's button.
    void ShowSegmentPage(int segment);
    // Whether the preview shows menu pages now.
    bool Showing() const;

    // After the project changed: shown pages follow it; a new segment shows
    // the last page. Converting closes the buttons.
    void ProjectChanged();
    // After the menu's presence or its entries per page changed.
    void MenuChanged();

    // The menu node's buttons (also a double click on their nodes).
    void ChooseBackground();
    void ChooseFont(EMenuFont which);

    // The picture of a page as the preview gets it.
    QImage DrawPage(int page) const;

    // "TsMenuPages": the buttons' hints, the picker and the log line, for
    // language packs.
    TTextStorage& Texts() { return words_; }
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

  private:
    void InstallButtons();
    QToolButton* AddButton(int menu_child, const char* name, const QString& hint);
    void NodeDoubleClicked(const QModelIndex& index);
    // A title or segment name edited: the page that shows it.
    void TextsChanged();
    // The tree's texts and the shown page after a menu choice changed.
    void MenuEdited();
    bool Closed() const;

    TProjectTreeView& tree_;
    TPreviewPanel& preview_;
    TfrmFont& fonts_;
    TLog& log_;
    TTextStorage words_{TextsEnglish()};
    int shown_segments_ = 0;
    // The title and the segment names as last seen.
    std::vector<std::string> texts_;
};

}  // namespace arv::app
