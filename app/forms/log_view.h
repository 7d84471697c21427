#pragma once
// The log panel's list: "When" and "Description", newest first, warnings on
// orange and errors on red; the description column takes the rest of the
// width.

#include <QTreeWidget>

#include "core/log_display.h"
#include "core/text_storage.h"

namespace arv::app {

class TLogView : public QTreeWidget, public TLogListDisplay {
  public:
    explicit TLogView(QWidget* parent = nullptr);

    // The column titles and their hints, in the table's words.
    void SetTexts(const TTextStorage& texts);
    // Those texts in English, for the table that holds them.
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

    int ColumnCount() const override { return 2; }
    int RowCount() const override { return topLevelItemCount(); }
    void InsertTopRow(const std::vector<std::string>& cells, int image) override;
    void DeleteLastRow() override;
    void Clear() override { clear(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace arv::app
