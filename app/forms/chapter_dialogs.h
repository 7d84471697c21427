#pragma once
// The chapter-time dialogs: "Chapter edition" (a position of at least 15
// seconds, used when a chapter is added or moved) and "Chapter time" (any
// value).

#include <QDialog>

class QLabel;

namespace arv::app {

class TTimeSpinBox;

class TChapterTimeDialog : public QDialog {
  public:
    int Seconds() const;
    void SetSeconds(int seconds);
    TTimeSpinBox& Entry() { return *entry_; }

  protected:
    TChapterTimeDialog(QWidget* parent, const char* name, const QString& caption,
                       const QString& label, int minimum);

  private:
    TTimeSpinBox* entry_;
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
