#pragma once
// The chapter-time dialogs: "Chapter edition" (a position of at least 15
// seconds, used when a chapter is added or moved) and "Chapter time" (any
// value). A typed time outside the range is refused: OK stays disabled and
// the range is shown beside the entry; a title too short for any chapter
// says so instead.

#include <QDialog>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;

namespace arv::app {

class TTimeSpinBox;

class TChapterTimeDialog : public QDialog {
  public:
    int Seconds() const;
    void SetSeconds(int seconds);
    // The latest time a chapter may start at (a title's end less its last
    // second); nullopt: no limit. Set before the value.
    void SetLatest(std::optional<int64_t> seconds);
    TTimeSpinBox& Entry() { return *entry_; }

  protected:
    TChapterTimeDialog(QWidget* parent, const char* name, const QString& caption,
                       const QString& label, int minimum);

  private:
    void FollowEntry();

    TTimeSpinBox* entry_;
    QLabel* range_;
    QLabel* too_short_;
    QPushButton* ok_ = nullptr;
    // A title too short for any chapter.
    bool no_room_ = false;
};

class TFrm_AddChapter : public TChapterTimeDialog {
  public:
    explicit TFrm_AddChapter(QWidget* parent = nullptr);
};

class TFrm_TimeEdit : public TChapterTimeDialog {
  public:
    explicit TFrm_TimeEdit(QWidget* parent = nullptr);
};

}  // namespace arv::app
