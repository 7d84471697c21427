#pragma once
// "Check for update": asks whether the program may connect to the internet
// to look for a newer version, with a box to stop asking.

#include <QDialog>
#include <QString>

#include "core/text_storage.h"

class QCheckBox;
class QLabel;

namespace arv::app {

class TFrm_SearchUpdate : public QDialog {
  public:
    explicit TFrm_SearchUpdate(QWidget* parent = nullptr);

    // Shows the question for the program modally; true on "Yes".
    bool Execute(const QString& program_name);
    bool DontAsk() const;
    // The question as shown last.
    QString Question() const;
    // "TsTexts": the question, "%s" standing for the program's name.
    TTextStorage& Texts() { return texts_; }
    // After a language switch: the question as shown last, in the new words.
    void Retext();

  private:
    void ShowQuestion();

    TTextStorage texts_;
    QString program_name_;
    QLabel* question_;
    QCheckBox* dont_ask_;
};

}  // namespace arv::app
