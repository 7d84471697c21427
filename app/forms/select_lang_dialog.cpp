// "Language selection": the DVD language table as a list to pick from.
#include "app/forms/select_lang_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/forms/dialog_parts.h"
#include "conversion/dvd/dvd_languages.h"

namespace arv::app {

// The object names are what language packs match, so the list is known to them as
// Frm_SelectLang.cb_languages.
TFrm_SelectLang::TFrm_SelectLang(QWidget* parent)
    : QDialog(parent), languages_(new QComboBox(this)) {
    setObjectName("Frm_SelectLang");
    setWindowTitle("Language selection");
    languages_->setObjectName("cb_languages");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NamedLabel(this, "Label1", "Select a Language"));
    layout->addWidget(languages_);
    layout->addWidget(OkCancelButtons(this));
}

// Each entry keeps its two-letter code as item data, which findData searches and SelectedCode
// returns; an empty code, or one whose mapped code is not in the list, gives index -1, so nothing
// is selected.
void TFrm_SelectLang::Prepare(const std::string& code) {
    languages_->clear();
    for (const auto& [text, language] : FillLanguageList(true))
        languages_->addItem(QString::fromStdString(text),
                            QString::fromUtf8(language->Code2.data(),
                                              static_cast<qsizetype>(language->Code2.size())));
    const int index =
        code.empty()
            ? -1
            : languages_->findData(QString::fromStdString(std::string(CurrentLanguageCode2(code))));
    languages_->setCurrentIndex(index);
}

// Empty when nothing is selected.
std::string TFrm_SelectLang::SelectedCode() const {
    return languages_->currentIndex() < 0 ? std::string()
                                          : languages_->currentData().toString().toStdString();
}

// On Cancel, or OK with no entry selected, code is left as the caller passed it.
bool TFrm_SelectLang::Execute(std::string& code) {
    Prepare(code);
    if (exec() != QDialog::Accepted || languages_->currentIndex() < 0)
        return false;
    code = SelectedCode();
    return true;
}

}  // namespace arv::app
