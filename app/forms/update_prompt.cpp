// "Check for update": the question before the program connects to look.
#include "app/forms/update_prompt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms/dialog_parts.h"
#include "app/forms/qt_translatable.h"

namespace arv::app {

namespace {
// The English line doubles as the key that Format looks up in texts_, so a language pack replaces
// it by this exact text; "%s" receives the program's name.
constexpr const char* kQuestion =
    "Do you allow %s to connect to the internet to search for an update?";
}  // namespace

TFrm_SearchUpdate::TFrm_SearchUpdate(QWidget* parent)
    : QDialog(parent),
      texts_({kQuestion}),
      question_(NamedLabel(this, "LbQuestion", {})),
      dont_ask_(new QCheckBox("Do not ask again", this)) {
    setObjectName("Frm_SearchUpdate");
    setWindowTitle("Check for update");
    // The question is formatted from the table each time the box is shown.
    TextsFromCode(question_);
    question_->setWordWrap(true);
    dont_ask_->setObjectName("CkDontAsk");
    auto* yes = new QPushButton("Yes", this);
    yes->setObjectName("BtYes");
    // Being the default button, "Yes" is what Enter presses.
    yes->setDefault(true);
    auto* no = new QPushButton("No", this);
    no->setObjectName("BtNo");
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(question_);
    layout->addWidget(dont_ask_);
    layout->addLayout(buttons);
}

// The name is kept so that Retext can format the question again later; any way of closing the box
// other than "Yes" returns false.
bool TFrm_SearchUpdate::Execute(const QString& program_name) {
    program_name_ = program_name;
    ShowQuestion();
    return exec() == QDialog::Accepted;
}

void TFrm_SearchUpdate::Retext() {
    // Before Execute has stored a name there is nothing to re-format, and the label keeps whatever
    // it holds.
    if (!program_name_.isEmpty())
        ShowQuestion();
}

void TFrm_SearchUpdate::ShowQuestion() {
    question_->setText(
        QString::fromStdString(texts_.Format(kQuestion, {program_name_.toStdString()})));
}

bool TFrm_SearchUpdate::DontAsk() const {
    return dont_ask_->isChecked();
}

// This is the label's text, so it reflects the table in use when ShowQuestion last ran.
QString TFrm_SearchUpdate::Question() const {
    return question_->text();
}

}  // namespace arv::app
