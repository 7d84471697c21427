// The window side of the conversion job: Convert/Cancel, pause, priority, progress.
#include "app/forms/conversion_controls.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>

#include <array>

#include "app/forms/dialog_parts.h"
#include "app/forms/job_time_display.h"
#include "app/forms/progress_bar.h"
#include "app/forms/qt_translatable.h"
#include "app/jobs/conversion_job.h"

namespace arv::app {

namespace {

// fromStdString reads the text as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

struct PriorityRow {
    const char* name;
    const char* caption;
};
// The row index is the priority passed to SetPriority and read back from Priority(), so changing
// the order changes the meaning. Index 0 is Idle and index 6 is Time critical.
constexpr std::array<PriorityRow, 7> kPriorities = {{
    {"ActIdle", "Idle"},
    {"ActLowest", "Lowest"},
    {"ActLower", "Below normal"},
    {"ActNormal", "Normal"},
    {"ActHigher", "Higher"},
    {"ActHighest", "Highest"},
    {"ActTimeCritical", "Time critical"},
}};

// The cancel question's box gets this name so that WithdrawQuestion can find it among the window's
// children.
constexpr const char* kCancelQuestionName = "MsgCancelJob";

// Controls that edit the project, disabled while converting (remove and move
// follow their actions, which also need a selection).
constexpr const char* kProjectButtons[] = {"BtAddSegment"};

// The settings entries (the Options action, per-page entries, the settings
// button): a running job keeps the settings it started with, and the options
// dialog stays closed while converting.
bool IsSettingsEntry(const QString& name) {
    // "BtSettings" must match exactly; the prefixes match any name that starts with them, such as
    // "ActOptionsAudio".
    return name == "BtSettings" || name.startsWith("ActOptions") || name.startsWith("ActSettings");
}

// Searches every descendant action and widget on each call, since a settings entry may be either.
void EnableSettingsEntries(QObject& window, bool enabled) {
    for (QAction* action : window.findChildren<QAction*>())
        if (IsSettingsEntry(action->objectName()))
            action->setEnabled(enabled);
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (IsSettingsEntry(widget->objectName()))
            widget->setEnabled(enabled);
}

// The action is created by the menu, which owns it.
QAction* NamedAction(QMenu* menu, const char* name, const QString& caption, bool checkable) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setCheckable(checkable);
    return action;
}

}  // namespace

// The progress range is 0 to 65535. The time display reads the bar's position through the lambda.
// BuildMenu must come before RefreshJobState, which uses the actions it creates.
TConversionControls::TConversionControls(QMainWindow& window, TConversionJob& job,
                                         QPushButton& convert, TG32_ProgressBar& progress,
                                         QLabel& status)
    : QObject(&window),
      window_(window),
      job_(job),
      convert_(convert),
      progress_(progress),
      status_(status) {
    setObjectName("ConversionControls");
    progress_.SetMin(0);
    progress_.SetMax(65535);
    time_display_ = new TJobTimeDisplay(
        status_, [this] { return progress_.Position(); }, this, &job_.Texts());
    // The button and the action read "Convert" or "Cancel" from the job's table.
    TextsFromCode(&convert_);
    BuildMenu();
    BindWindow();
    // The same click starts or cancels; the job decides, and the button's text only shows which.
    connect(&convert_, &QPushButton::clicked, this, [this] { job_.Execute(); });
    RefreshJobState();
}

void TConversionControls::BuildMenu() {
    QMenu* menu = window_.menuBar()->addMenu("&Conversion");
    menu->setObjectName("MnuConversion");
    act_convert_ = NamedAction(menu, "ActConvert", "Convert", false);
    TextsFromCode(act_convert_);
    connect(act_convert_, &QAction::triggered, this, [this] { job_.Execute(); });
    act_pause_ = NamedAction(menu, "ActPause", "Pause", true);
    connect(act_pause_, &QAction::triggered, this, [this](bool on) { Pause(on); });
    priority_menu_ = menu->addMenu("Priority");
    priority_menu_->setObjectName("MnuPriority");
    // An action group is exclusive by default, so only one priority stays checked.
    auto* group = new QActionGroup(priority_menu_);
    for (size_t i = 0; i < kPriorities.size(); ++i) {
        QAction* action =
            NamedAction(priority_menu_, kPriorities[i].name, kPriorities[i].caption, true);
        group->addAction(action);
        // Each action passes its index in kPriorities.
        connect(action, &QAction::triggered, this,
                [this, i] { job_.SetPriority(static_cast<int>(i)); });
    }
    menu->addSeparator();
    act_shutdown_ = NamedAction(menu, "ActShutdownWhenFinished", "Shutdown when finished", true);
    // toggled, unlike triggered, also fires when code calls setChecked, so RefreshJobState and
    // CheckFinishActions pass the state on to the job as well.
    connect(act_shutdown_, &QAction::toggled, this,
            [this](bool on) { job_.ShutdownWhenFinished = on; });
    act_close_ = NamedAction(menu, "ActCloseOnTerminate", "Close on terminate", true);
    connect(act_close_, &QAction::toggled, this, [this](bool on) { job_.CloseOnTerminate = on; });
}

// Reads the job's state back, so the check mark shows whether the pause actually took effect.
void TConversionControls::Pause(bool on) {
    job_.SetPaused(on);
    act_pause_->setChecked(job_.Paused());
}

void TConversionControls::CheckFinishActions(bool shutdown, bool close) {
    act_shutdown_->setChecked(shutdown);
    act_close_->setChecked(close);
}

// The job talks to the window only through these callbacks, so it needs no widgets itself.
void TConversionControls::BindWindow() {
    const QString title = QString::fromUtf8(kApplicationTitle.data(), kApplicationTitle.size());
    TJobWindow& w = job_.Window;
    const auto box = [this](QMessageBox::Icon icon, const QString& caption, const std::string& text,
                            QMessageBox::StandardButtons buttons) {
        return ShowMessageBox(&window_, job_.Texts(), icon, caption, Q(text), buttons);
    };
    w.AskYesNo = [box](const std::string& caption, const std::string& text) {
        return box(QMessageBox::Question, Q(caption), text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // This is the only box given kCancelQuestionName, which is what lets WithdrawQuestion close
    // it.
    w.AskWarningYesNo = [this, title](const std::string& text) {
        return ShowMessageBox(&window_, job_.Texts(), QMessageBox::Warning, title, Q(text),
                              QMessageBox::Yes | QMessageBox::No,
                              kCancelQuestionName) == QMessageBox::Yes;
    };
    w.ShowError = [box, title](const std::string& text) {
        box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    };
    w.ShowWarning = [box, title](const std::string& text) {
        box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    };
    w.ShowInformation = [box, title](const std::string& text) {
        box(QMessageBox::Information, title, text, QMessageBox::Ok);
    };
    w.StateChanged = [this] { RefreshJobState(); };
    w.Progress = [this](int position) { progress_.SetPosition(position); };
    w.StatusBar = [this](const std::string& text) { window_.statusBar()->showMessage(Q(text)); };
    w.StatusLabel = [this](const std::string& text) { status_.setText(Q(text)); };
    w.Caption = [this](const std::string& caption) { SetCaption(Q(caption)); };
    // When the window has no tray icon, the hint is dropped.
    w.TrayHint = [this](const std::string& hint) {
        if (auto* tray = window_.findChild<QSystemTrayIcon*>())
            tray->setToolTip(Q(hint));
    };
    w.CloseWindow = [this] { window_.close(); };
    // The cancel question is the one box the job may take back.
    w.WithdrawQuestion = [this] {
        // Clicking No makes the pending question return false to the job. If no such box is open,
        // nothing happens.
        if (auto* box = window_.findChild<QMessageBox*>(kCancelQuestionName))
            if (QAbstractButton* no = box->button(QMessageBox::No))
                no->click();
    };
}

void TConversionControls::SetCaption(const QString& caption) {
    window_.setWindowTitle(caption);
}

// The project buttons and settings are locked only while converting. The progress bar, status
// label and Cancel text show for any busy job: converting, burning or copying. An unset Burning or
// Finalizing callback counts as false.
void TConversionControls::RefreshJobState() {
    const bool converting = job_.Converting();
    const bool burning = Burning && Burning();
    const bool busy = converting || burning || job_.Copying();
    for (const char* name : kProjectButtons)
        if (auto* button = window_.findChild<QWidget*>(name))
            button->setEnabled(!converting);
    EnableSettingsEntries(window_, !converting);
    progress_.setVisible(busy);
    status_.setVisible(busy);
    convert_.setText(Q(job_.Texts().Lookup(busy ? "Cancel" : "Convert")));
    convert_.setIcon(
        window_.style()->standardIcon(busy ? QStyle::SP_DialogCancelButton : QStyle::SP_MediaPlay));
    act_convert_->setText(convert_.text());
    // Once a burn is finalizing, Convert/Cancel is disabled in both the button and the menu.
    const bool past_cancel = burning && Finalizing && Finalizing();
    convert_.setEnabled(!past_cancel);
    act_convert_->setEnabled(!past_cancel);
    // A cancelled conversion unchecked the finish actions in the job.
    act_shutdown_->setChecked(job_.ShutdownWhenFinished);
    act_close_->setChecked(job_.CloseOnTerminate);
    act_pause_->setEnabled(converting);
    act_pause_->setChecked(converting && job_.Paused());
    priority_menu_->setEnabled(converting);
    if (converting) {
        const QList<QAction*> actions = priority_menu_->actions();
        const int index = job_.Priority();
        // A priority index outside the menu leaves the check marks as they were.
        if (index >= 0 && index < actions.size())
            actions[index]->setChecked(true);
    }
    // When idle, the caption returns to the program title, and an empty job word ends the time
    // estimate.
    if (!busy) {
        SetCaption(QString::fromUtf8(kApplicationTitle.data(), kApplicationTitle.size()));
        status_.clear();
        time_display_->JobChanged({});
    } else {
        // A new job word starts a new estimate; the label shows it.
        time_display_->JobChanged(JobWord());
        time_display_->SetPaused(converting && job_.Paused());
    }
    // AfterStateChange is given whether a conversion runs, not whether any job is busy.
    if (AfterStateChange)
        AfterStateChange(converting);
}

// While burning, the burn word from the job's table replaces the job's own word.
QString TConversionControls::JobWord() const {
    const bool burning = Burning && Burning();
    return Q(burning ? job_.Texts().Lookup("Burning") : job_.JobWord());
}

void TConversionControls::Retext() {
    // Busy is worked out the same way as in RefreshJobState.
    const bool busy = job_.Converting() || job_.Copying() || (Burning && Burning());
    convert_.setText(Q(job_.Texts().Lookup(busy ? "Cancel" : "Convert")));
    act_convert_->setText(convert_.text());
    // The running job keeps its estimate under its new word.
    time_display_->Rename(JobWord());
}

}  // namespace arv::app
