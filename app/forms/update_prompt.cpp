#include "app/forms/update_prompt.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms/dialog_parts.h"

namespace arv::app {

TFrm_SearchUpdate::TFrm_SearchUpdate(QWidget* parent)
    : QDialog(parent),
      question_(NamedLabel(this, "LbQuestion",
                           "Do you allow %s to connect to the internet to search for an update?")),
      dont_ask_(new QCheckBox("Do not ask again", this)) {
    setObjectName("Frm_SearchUpdate");
    setWindowTitle("Check for update");
    question_->setWordWrap(true);
    dont_ask_->setObjectName("CkDontAsk");
    auto* yes = new QPushButton("Yes", this);
    yes->setObjectName("BtYes");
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

bool TFrm_SearchUpdate::Execute(const QString& program_name) {
    // A language pack sets the label to its own question, "%s" standing for
    // the program's name; it is formatted each time the box is shown.
    if (question_->text().contains("%s"))
        format_ = question_->text();
    QString shown = format_;
    shown.replace("%s", program_name);
    question_->setText(shown);
    return exec() == QDialog::Accepted;
}

bool TFrm_SearchUpdate::DontAsk() const {
    return dont_ask_->isChecked();
}

QString TFrm_SearchUpdate::Question() const {
    return question_->text();
}

}  // namespace arv::app
