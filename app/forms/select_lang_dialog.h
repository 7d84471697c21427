#pragma once
// "Language selection": the languages of the DVD language table, sorted, as
// "Name (xx)"; the caller's two-letter code is selected first.

#include <QDialog>

#include <string>

class QComboBox;

namespace arv::app {

class TFrm_SelectLang : public QDialog {
  public:
    explicit TFrm_SelectLang(QWidget* parent = nullptr);
    // True on OK with an entry selected; code becomes its two-letter code.
    bool Execute(std::string& code);
    // Fills the list and selects the code (what Execute shows).
    void Prepare(const std::string& code);
    // The two-letter code of the selected entry.
    std::string SelectedCode() const;

  private:
    QComboBox* languages_;
};

}  // namespace arv::app
