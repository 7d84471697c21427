// The options dialog's language list.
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

// Rows are 4 px taller than the 40 by 28 flag icon, which leaves a gap between flags.
constexpr int kRowHeight = 32;
constexpr int kFlagHeight = 28;

// The pack's flag with a one-pixel frame, or an empty frame without one.
QIcon FlagIcon(const TLangList& languages, uint32_t code) {
    std::vector<uint8_t> bitmap;
    QImage flag;
    // Only the low 16 bits of the code reach LoadFlag. A failed load or an empty bitmap leaves the
    // image null, and then only the frame is drawn.
    if (languages.LoadFlag(static_cast<uint16_t>(code & 0xFFFF), bitmap) && !bitmap.empty())
        flag.loadFromData(bitmap.data(), static_cast<int>(bitmap.size()));
    QPixmap framed(40, kFlagHeight);
    framed.fill(Qt::transparent);
    QPainter painter(&framed);
    if (!flag.isNull())
        painter.drawImage(QRect(1, 1, 38, kFlagHeight - 2), flag);
    painter.setPen(QColor(0xFF, 0xFB, 0xF0));
    // A 1 px outline covers width plus one pixel, so 39 by 27 traces the outermost pixels of the
    // 40 by 28 pixmap.
    painter.drawRect(0, 0, 39, kFlagHeight - 1);
    return QIcon(framed);
}

// The inner list hands the typed keys to its owner instead of Qt's own search.
class TLanguageListBox : public QListWidget {
  public:
    TLanguageListBox(QWidget* parent, std::function<void(const QString&)> typed)
        : QListWidget(parent), typed_(std::move(typed)) {}
    // Qt's own type-ahead never runs; every typed key goes to Typed instead.
    void keyboardSearch(const QString& search) override { typed_(search); }

  private:
    std::function<void(const QString&)> typed_;
};

}  // namespace

TLanguageChoice::TLanguageChoice(QWidget* parent)
    : QWidget(parent),
      caption_(new QLabel(this)),
      list_(new TLanguageListBox(this, [this](const QString& text) { Typed(text); })) {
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
    // This puts the pack list's earlier handler back, so the list never calls into a destroyed
    // control.
    SetLanguageList(nullptr);
}

void TLanguageChoice::SetLanguageList(TLangList* list) {
    // The old list gets its earlier handler back before the new list's handler is saved and
    // replaced.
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
    // loading_ keeps Clicked and Typed from applying a pack while the rows are being rebuilt.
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
    // The row is marked first, then the earlier handler runs, and the caption takes the new pack's
    // note last.
    list_->setCurrentRow(languages_->LanguageIndex());
    if (previous_)
        previous_();
    caption_->setText("  " + QString::fromStdString(languages_->GetLanguageNote()));
}

void TLanguageChoice::Typed(const QString& text) {
    if (!AutoComplete || loading_ || text.isEmpty())
        return;
    // Keys typed in quick succession make one word; a pause starts a new one.
    if (!last_key_.isValid() || last_key_.elapsed() > QApplication::keyboardInputInterval())
        typed_.clear();
    last_key_.start();
    typed_ += text;
    // The first row in list order whose title starts with the typed text, ignoring case, is
    // chosen. With no match the selection stays where it was.
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->text().startsWith(typed_, Qt::CaseInsensitive)) {
            list_->setCurrentRow(row);
            // Only a pack other than the applied one is switched to.
            if (row != languages_->LanguageIndex())
                Clicked(row);
            return;
        }
}

void TLanguageChoice::Clicked(int row) {
    if (loading_ || !languages_ || row < 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // processEvents lets the wait cursor appear before SetLanguageIndex runs.
    QApplication::processEvents();
    languages_->SetLanguageIndex(row);
    caption_->setText("  " + QString::fromStdString(languages_->GetLanguageNote()));
    QApplication::restoreOverrideCursor();
    // OnClick runs only after the pack is applied and the caption is updated.
    if (OnClick)
        OnClick();
}

}  // namespace arv::app
