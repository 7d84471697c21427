#include "app/forms/language_choice.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

#include "app/forms/qt_translatable.h"
#include "core/lang_pack.h"

namespace arv::app {

namespace {

constexpr int kRowHeight = 32;
constexpr int kFlagHeight = 28;

// The pack's flag with a one-pixel frame, or an empty frame without one.
QIcon FlagIcon(const TLangList& languages, uint32_t code) {
    std::vector<uint8_t> bitmap;
    QImage flag;
    if (languages.LoadFlag(static_cast<uint16_t>(code & 0xFFFF), bitmap) && !bitmap.empty())
        flag.loadFromData(bitmap.data(), static_cast<int>(bitmap.size()));
    QPixmap framed(40, kFlagHeight);
    framed.fill(Qt::transparent);
    QPainter painter(&framed);
    if (!flag.isNull())
        painter.drawImage(QRect(1, 1, 38, kFlagHeight - 2), flag);
    painter.setPen(QColor(0xFF, 0xFB, 0xF0));
    painter.drawRect(0, 0, 39, kFlagHeight - 1);
    return QIcon(framed);
}

}  // namespace

TLanguageChoice::TLanguageChoice(QWidget* parent)
    : QWidget(parent), caption_(new QLabel(this)), list_(new QListWidget(this)) {
    setObjectName("LanguageChoice");
    caption_->setObjectName("Lbl_LanguageNote");
    TextsFromCode(caption_);  // the applied pack's note
    caption_->setFixedHeight(16);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Raised);
    list_->setObjectName("Lb_Languages");
    TextsFromCode(list_);  // the packs' own titles
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(40, kFlagHeight));
    list_->setSpacing(2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption_);
    layout->addWidget(line);
    layout->addWidget(list_, 1);
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { Clicked(list_->row(item)); });
}

TLanguageChoice::~TLanguageChoice() {
    SetLanguageList(nullptr);
}

void TLanguageChoice::SetLanguageList(TLangList* list) {
    if (languages_)
        languages_->AfterLanguageSwitch = previous_;  // let go of the old list
    languages_ = list;
    previous_ = nullptr;
    list_->clear();
    if (!languages_)
        return;
    previous_ = languages_->AfterLanguageSwitch;
    languages_->AfterLanguageSwitch = [this] { Switched(); };
    Fill();
}

void TLanguageChoice::Refresh() {
    if (languages_)
        Fill();
}

void TLanguageChoice::Fill() {
    loading_ = true;
    list_->clear();
    languages_->ScanLanguages();
    for (int i = 0; i < languages_->Count(); ++i) {
        auto* item = new QListWidgetItem(FlagIcon(*languages_, languages_->GetLanguageCode(i)),
                                         QString::fromStdString(languages_->Text(i)), list_);
        item->setSizeHint(QSize(item->sizeHint().width(), kRowHeight));
    }
    list_->setCurrentRow(languages_->LanguageIndex());
    loading_ = false;
}

void TLanguageChoice::Switched() {
    list_->setCurrentRow(languages_->LanguageIndex());
    if (previous_)
        previous_();
    caption_->setText("  " + QString::fromStdString(languages_->GetLanguageNote()));
}

void TLanguageChoice::Clicked(int row) {
    if (loading_ || !languages_ || row < 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    languages_->SetLanguageIndex(row);
    caption_->setText("  " + QString::fromStdString(languages_->GetLanguageNote()));
    QApplication::restoreOverrideCursor();
    if (OnClick)
        OnClick();
}

}  // namespace arv::app
