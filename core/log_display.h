#pragma once
// The on-screen views of the application log. The main window implements them
// with its widgets; the logger decides what they show.

#include <cstddef>
#include <string>
#include <vector>

namespace arv {

// A list with 1 to 3 columns, newest row on top. Any other column count shows nothing.
class TLogListDisplay {
  public:
    virtual ~TLogListDisplay() = default;
    virtual int ColumnCount() const = 0;
    virtual int RowCount() const = 0;
    // cells: one text per column; image: the severity's number.
    virtual void InsertTopRow(const std::vector<std::string>& cells, int image) = 0;
    virtual void DeleteLastRow() = 0;
    virtual void Clear() = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// A virtual tree that holds no copies: it is told how many entries there are
// and asks the logger for each visible cell (TLog::TreeCellText).
class TLogTreeDisplay {
  public:
    virtual ~TLogTreeDisplay() = default;
    virtual int ColumnCount() const = 0;
    virtual void SetRootNodeCount(size_t count) = 0;
};

}  // namespace arv
