// "Burn DVD": writer, speed and volume name, and the burn that starts by itself.
#include "app/forms/burn_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cctype>
#include <vector>

#include "app/forms/dialog_parts.h"
#include "app/forms/qt_translatable.h"

namespace arv::app {

// The widgets are created in the initialiser list; the labels and buttons are named there so texts
// and tests can find them by name.
TFrm_CheckMedia::TFrm_CheckMedia(QWidget* parent)
    : QDialog(parent),
      writers_(new QComboBox(this)),
      speeds_(new QComboBox(this)),
      speedsLabel_(NamedLabel(this, "LbSpeeds", "Burning Speed")),
      volumeName_(new QLineEdit(this)),
      deleteFolder_(new QCheckBox("Delete folder after successful burn", this)),
      dontEject_(new QCheckBox("Don't eject media at completion", this)),
      title_(NamedLabel(this, "LbTitle", {})),
      statusBar_(new QStatusBar(this)),
      burn_(NamedButton(this, "BtBurn", "&Burn")),
      cancel_(NamedButton(this, "BtCancel", "&Cancel")),
      countdown_(new QTimer(this)) {
    setObjectName("Frm_CheckMedia");
    setWindowTitle("Burn DVD");
    writers_->setObjectName("dvd_writers_list");
    // The drive's whole name, whatever the texts beside it (a language's
    // longer words) and the drives listed at an earlier showing.
    writers_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    speeds_->setObjectName("CbSpeeds");
    volumeName_->setObjectName("Ed_Volume_Name");
    deleteFolder_->setObjectName("ck_DeleteFolder");
    dontEject_->setObjectName("Ck_DontEject");
    statusBar_->setObjectName("StatusBar");
    statusBar_->setSizeGripEnabled(false);
    countdown_->setObjectName("countdown");
    // Each timeout calls CountdownTick once a second. Only ShowCheck starts the timer; Execute and
    // CountdownTick also stop it.
    countdown_->setInterval(1000);
    // Set from code: the check's texts (the dialog's table) and the drives' own.
    for (QObject* o : std::initializer_list<QObject*>{title_, statusBar_, writers_, speeds_})
        TextsFromCode(o);
    title_->setWordWrap(true);
    // Keeps at least two lines of height even when the message is empty or one line, so the layout
    // has room for a wrapped message.
    title_->setMinimumHeight(2 * title_->fontMetrics().height());

    auto* writerRow = new QHBoxLayout;
    writerRow->addWidget(writers_, 1);
    writerRow->addWidget(speedsLabel_);
    writerRow->addWidget(speeds_);
    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(NamedLabel(this, "LbVolumeName", "Volume Name"));
    volumeRow->addWidget(volumeName_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(burn_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(writerRow);
    layout->addLayout(volumeRow);
    layout->addWidget(deleteFolder_);
    layout->addWidget(dontEject_);
    layout->addWidget(title_);
    layout->addLayout(buttons);
    layout->addWidget(statusBar_);
    resize(460, 230);

    // As the default button, Burn is pressed by Enter, and accept() makes Execute return true.
    burn_->setDefault(true);
    connect(burn_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // activated fires only on the user's choice, not on setCurrentIndex, which is why Execute
    // calls SelectWriter itself.
    connect(writers_, &QComboBox::activated, this, [this](int index) { SelectWriter(index); });
    // textEdited fires only on typing, so filling the name in Execute does not count as an edit.
    connect(volumeName_, &QLineEdit::textEdited, this, [this] { VolumeNameEdited(); });
    connect(countdown_, &QTimer::timeout, this, [this] { CountdownTick(); });
}

// The order is: take over the engine's events, fill the writers, build the check, preselect a
// writer, run the dialog, then apply the speed, copy the fields back and give the events back.
bool TFrm_CheckMedia::Execute(TBurningEngine* engine, TBurnDialogRequest& request) {
    if (engine == nullptr)
        return false;
    engine_ = engine;
    // The old handler is kept so that it is put back when the dialog closes.
    TEngineEvent previous = engine->GetOnEvent();
    engine->SetOnEvent([this](TAbstractHeadlessEngine&, uint8_t code, intptr_t value) {
        EngineEvent(code, value);
    });
    engine->SetEnablePolling(true);

    std::vector<TNumberedText> writers;
    engine->GetDvdWriterEntries(writers);
    writers_->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveDVDIcon);
    // With no writers, chosen stays -1 and no writer is selected. A nonzero request.writer is
    // matched without regard to case, so 'e' picks the entry numbered 'E'; 0 keeps the first
    // writer.
    int chosen = writers.empty() ? -1 : 0;
    for (size_t i = 0; i < writers.size(); ++i) {
        writers_->addItem(icon, Utf8Text(writers[i].text), writers[i].number);
        if (request.writer != 0 &&
            std::toupper(static_cast<unsigned char>(writers[i].number)) ==
                std::toupper(static_cast<unsigned char>(request.writer)) &&
            chosen == 0)
            chosen = static_cast<int>(i);
    }
    required_ = request.sectors;
    // emplace replaces any check left from an earlier showing.
    check_.emplace(required_, WantedWriteSpeed(request.speed), texts_);
    volumeName_->setText(Utf8Text(request.volumeName));
    deleteFolder_->setChecked(request.deleteFolder);
    dontEject_->setChecked(request.dontEject);
    if (chosen >= 0) {
        writers_->setCurrentIndex(chosen);
        SelectWriter(chosen);
        // Choosing the writer clears the status; the size needed comes back.
        check_.emplace(required_, WantedWriteSpeed(request.speed), texts_);
    }
    ShowCheck();

    // This also stops a timer that ShowCheck may have just started. It starts again at the next
    // ShowCheck that finds the check's countdown running.
    countdown_->stop();
    const bool ok = exec() == QDialog::Accepted;
    // Stopped again so that no tick reaches the dialog after engine_ is cleared.
    countdown_->stop();
    // The index is valid in the check's speed list because ShowCheck fills the combo box row for
    // row from that list.
    if (ok && check_->SpeedsVisible() && speeds_->currentIndex() >= 0)
        engine->SetWriteSpeed(check_->Speeds(), static_cast<size_t>(speeds_->currentIndex()));
    // These fields are written back whether the dialog was accepted or cancelled.
    request.volumeName = volumeName_->text().toStdString();
    request.deleteFolder = deleteFolder_->isChecked();
    request.dontEject = dontEject_->isChecked();
    engine->SetOnEvent(std::move(previous));
    engine_ = nullptr;
    return ok;
}

// Ignored outside Execute, before a check exists or after engine_ is cleared.
void TFrm_CheckMedia::SelectWriter(int index) {
    if (engine_ == nullptr || !check_)
        return;
    engine_->SetWriter(index);
    check_->WriterChanged();
    ShowCheck();
}

// Callers must ensure engine_ and check_ are set; EngineEvent checks both. A medium that is not
// ready is reported with only ready false.
void TFrm_CheckMedia::MediumInserted() {
    TInsertedMedium medium;
    medium.ready = engine_->MediaReady();
    if (medium.ready) {
        medium.freeSectors = engine_->EmptyMediaSize();
        medium.profileName = std::string(MediaProfileName(engine_->GetMediaType()));
        engine_->GetWriteSpeeds(medium.speeds);
        // The suitable kinds are asked for only when a known size (required_ > 0) does not fit.
        // For example, 2,300,000 needed against 2,295,104 free asks for the list.
        if (required_ > 0 && medium.freeSectors < required_)
            engine_->GetSuitableMediaList(static_cast<uint32_t>(required_), medium.suitableKinds);
    }
    // A medium judged too small is ejected by opening the tray.
    if (check_->MediumInserted(medium) == TBurnCheck::EVerdict::TooSmall)
        (void)engine_->OpenTray();
}

// Only media inserted or removed events change anything; any other code returns without redrawing.
// value is not used.
void TFrm_CheckMedia::EngineEvent(uint8_t code, intptr_t /*value*/) {
    if (engine_ == nullptr || !check_)
        return;
    if (code == TBurningEngine::kMediaInserted)
        MediumInserted();
    else if (code == TBurningEngine::kMediaRemoved)
        check_->MediumRemoved();
    else
        return;
    ShowCheck();
}

void TFrm_CheckMedia::CountdownTick() {
    if (engine_ == nullptr || !check_) {
        countdown_->stop();
        return;
    }
    // Tick gets the drive's current readiness each second; true means the countdown ran out and
    // the burn starts just as if Burn were pressed, so Execute applies the speed.
    const bool start = check_->Tick(engine_->MediaReady());
    ShowCheck();
    if (start)
        accept();
}

void TFrm_CheckMedia::VolumeNameEdited() {
    if (!check_)
        return;
    check_->VolumeNameChanged();
    ShowCheck();
}

// Every widget is set from the check's state, so any change to the check must be followed by a
// call here.
void TFrm_CheckMedia::ShowCheck() {
    title_->setText(Utf8Text(check_->Message()));
    statusBar_->showMessage(Utf8Text(check_->Status()));
    burn_->setEnabled(check_->BurnEnabled());
    // The offered speeds are refilled only when they change, so that the
    // user's own choice stays.
    const auto& speeds = check_->Speeds();
    // Rows are compared by speed number. For example, if the check offers {8, 16} and the box
    // holds {8, 16}, the user's choice of 16 stays. {4, 8} would refill the box and select the
    // check's SelectedSpeed.
    bool same = static_cast<size_t>(speeds_->count()) == speeds.size();
    for (size_t i = 0; same && i < speeds.size(); ++i)
        same = speeds_->itemData(static_cast<int>(i)).toInt() == speeds[i].number;
    if (!same) {
        speeds_->clear();
        for (const auto& speed : speeds)
            speeds_->addItem(Utf8Text(speed.text), speed.number);
        if (!speeds.empty())
            speeds_->setCurrentIndex(static_cast<int>(check_->SelectedSpeed()));
    }
    speeds_->setVisible(check_->SpeedsVisible());
    speedsLabel_->setVisible(check_->SpeedsVisible());
    // The timer starts only when it is not already active; starting it again would restart the
    // one-second interval and delay the next tick.
    if (check_->CountdownRunning() && !countdown_->isActive())
        countdown_->start();
    else if (!check_->CountdownRunning())
        countdown_->stop();
}

}  // namespace arv::app
