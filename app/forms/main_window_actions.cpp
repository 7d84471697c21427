// The main window's menus and what their entries do (options, log file,
// help, tray), and the remote commands that act on the window like them.
#include <QApplication>
#include <QDockWidget>
#include <QMenuBar>
#include <QMessageBox>

#include "app/forms/about_dialog.h"
#include "app/forms/conversion_controls.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/main_window.h"
#include "app/forms/options_dialog.h"
#include "app/forms/preview_panel.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/update_check.h"
#include "app/startup/program_data.h"
#include "app/startup/remote_control.h"
#include "platform/shell.h"

namespace arv::app {

namespace {

// The options dialog's pages as the settings menu lists them.
struct SettingsPage {
    const char* name;
    const char* caption;
};
// An entry's position is the page index ShowOptions receives: the third entry, Chapters, opens
// page 2, so the order here must follow the options dialog's pages.
constexpr SettingsPage kSettingsPages[] = {
    {"ActSettingsGeneral", "General"},     {"ActSettingsLanguage", "Language"},
    {"ActSettingsChapters", "Chapters"},   {"ActSettingsMenu", "Menu"},
    {"ActSettingsTvFormat", "TV Format"},  {"ActSettingsBurning", "Burning"},
    {"ActSettingsSubtitles", "Subtitles"}, {"ActSettingsAudio", "Audio"},
    {"ActSettingsEncoding", "Encoding"},
};

}  // namespace

// Builds four menus whose enabled states are worked out each time a menu opens rather than
// tracked; the three dock panels must exist before this runs, and about_ and update_check_ are
// used only when their items are triggered.
void TFrm_ReelforgeMain::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("MnuFile");
    file_menu_ = file;
    act_burn_dvd_ = file->addAction("Burn existing DVD");
    act_burn_dvd_->setObjectName("ActBurnDvd");
    connect(act_burn_dvd_, &QAction::triggered, this, [this] { ActBurnDvdExecute(); });
    // Checked at every opening, so the item follows the conversion and burn state without either
    // one having to update it.
    connect(file, &QMenu::aboutToShow, this,
            [this] { act_burn_dvd_->setEnabled(!converting && !BurnBusy()); });
    QAction* exit = file->addAction("Exit");
    exit->setObjectName("ActExit");
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu("&View");
    view->setObjectName("MnuView");
    // Each dock's own checkable action, which Qt keeps in step with the panel's visibility.
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_})
        view->addAction(panel->toggleViewAction());
    act_tray_ = view->addAction("Tray icon");
    act_tray_->setObjectName("ActTray");
    act_tray_->setCheckable(true);
    // Without a tray to come back from, the window is never hidden into one.
    act_tray_->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
    // toggled also fires on setChecked from code, so the remote EnterTray and LeaveTray commands
    // and the burn view's leaveTray and returnToTray all reach SetTrayMode through this action.
    connect(act_tray_, &QAction::toggled, this, [this](bool on) { SetTrayMode(on); });

    QMenu* settings = menuBar()->addMenu("&Settings");
    settings->setObjectName("MnuSettings");
    QAction* options = settings->addAction("Options...");
    options->setObjectName("ActOptions");
    connect(options, &QAction::triggered, this, [this] { ShowOptions(); });
    settings->addSeparator();
    // One entry per page of the options dialog, in the dialog's order.
    for (int page = 0; page < static_cast<int>(std::size(kSettingsPages)); ++page) {
        QAction* action = settings->addAction(kSettingsPages[page].caption);
        action->setObjectName(kSettingsPages[page].name);
        // page is captured by value, so each entry keeps its own index after the loop ends.
        connect(action, &QAction::triggered, this, [this, page] { ShowOptions(page); });
    }
    // No settings while a conversion runs.
    connect(settings, &QMenu::aboutToShow, this, [this, settings] {
        // Covers every action in the menu, Options... included.
        for (QAction* action : settings->actions())
            action->setEnabled(!converting);
    });

    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("MnuHelp");
    act_open_log_ = help->addAction("Open Log file");
    act_open_log_->setObjectName("ActOpenLog");
    // The hint names the log file, in the table's words.
    HintFromCode(act_open_log_);
    connect(act_open_log_, &QAction::triggered, this, [this] { OpenLogFile(); });
    act_check_update_ = help->addAction("Check update");
    act_check_update_->setObjectName("ActCheckUpdate");
    // Enabled once the window knows whether an update address was shipped.
    act_check_update_->setEnabled(false);
    connect(act_check_update_, &QAction::triggered, this,
            [this] { update_check_->CheckFromMenu(); });
    QAction* online_help = help->addAction("Online Help");
    online_help->setObjectName("ActOnlineHelp");
    // The help the item opens: the program's guide, shipped with it.
    online_help->setData(QString::fromStdString(
        ProgramDataPath(program_folder_, std::filesystem::path("help") / "README.md").string()));
    connect(online_help, &QAction::triggered, this,
            [this, online_help] { OpenWithDesktop(online_help->data().toString().toStdString()); });
    QAction* about = help->addAction("About...");
    about->setObjectName("ActAbout");
    connect(about, &QAction::triggered, this, [this] {
        about_->FillVersions();
        // Versions are filled before each showing of the modal dialog.
        about_->exec();
    });
}

// Leaves the settings untouched when a conversion runs or when the dialog returns false.
void TFrm_ReelforgeMain::ShowOptions(int page) {
    if (converting)
        return;  // the running conversion keeps the settings it started with
    // Stays std::nullopt when there is no usable engine; otherwise emplace makes an empty vector
    // for the engine to fill, so an engine that finds no writers passes an empty list rather than
    // none.
    std::optional<std::vector<TNumberedText>> writers;
    if (engine_ && engine_->Usable())
        engine_->GetDvdWriterEntries(writers.emplace());
    // Copied before the dialog edits *settings_ in place, so that a changed working folder can be
    // detected afterwards.
    const std::string folder = settings_->Gen_Workingfolder;
    if (!options_->Execute(*settings_, writers, page, &menu_storage_))
        return;
    if (settings_->Gen_Workingfolder != folder)
        job_->RunWorkingFolder.clear();  // the user's new choice holds from now on
    // Only reached when the dialog returned true.
    ApplySettingsNow();
}

void TFrm_ReelforgeMain::ApplySettingsNow() {
    // A job takes the other settings when it starts.
    tree_->SetChapterInterval(settings_->Chap_Duration_Ms);
    preview_panel_->SetFlip(settings_->Gen_FlipPreview);
}

// The icon is shown before the window hides, and the window is shown before the icon hides, so at
// no step are both gone.
void TFrm_ReelforgeMain::SetTrayMode(bool in_tray) {
    if (in_tray) {
        tray_.show();
        hide();
    } else {
        show();
        tray_.hide();
    }
}

// The same text goes to the tooltip and to the status bar tip.
void TFrm_ReelforgeMain::ShowLogFileHint() {
    const QString hint =
        Utf8Text(texts_.Format("Log file is located in \"%s\"", {log_->LogFileName().string()}));
    act_open_log_->setToolTip(hint);
    act_open_log_->setStatusTip(hint);
}

void TFrm_ReelforgeMain::OpenLogFile() {
    try {
        // The log is saved first so that the opened file holds the current entries; if writing
        // throws, a warning is logged and nothing is opened.
        log_->SaveToFile(log_->LogFileName());
    } catch (const std::exception& e) {
        log_->AddWarning(texts_.Format("Log file can't be written: %s", {std::string(e.what())}));
        return;
    }
    OpenWithDesktop(log_->LogFileName());
}

void TFrm_ReelforgeMain::OpenWithDesktop(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload makes a failing query count as "not a file" instead of throwing; the
    // shell is asked only for an existing regular file.
    if (std::filesystem::is_regular_file(file, ec) && platform::ShellOpenFile(file.string()))
        return;
    // The log panel may be hidden: a box tells it where the user looks.
    const std::string text = texts_.Format("Can't open \"%s\"", {file.string()});
    log_->AddWarning(text);
    (void)ShowMessageBox(this, texts_, QMessageBox::Warning, "VidmorphToDVD", Utf8Text(text),
                         QMessageBox::Ok, "MsgCantOpen");
}

void TFrm_ReelforgeMain::StartRemoteControl() {
    // remote_ is made before the hidden window, whose callback ignores messages whenever remote_
    // is empty.
    remote_ = std::make_unique<TRemoteControl>(log_->InstanceIndex(), ph_);
    remote_window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) -> platform::LRESULT {
            if (!remote_)
                return 0;
            TRemoteCommandTarget target;
            target.Run = [this](ERemoteCommand command) { RunRemoteCommand(command); };
            // The target is rebuilt for each message, so converting is read at the moment the
            // message is handled.
            target.Converting = [this] { return converting; };
            (void)remote_->HandleMessage(msg, target);
            return 0;
        });
    // Short-circuit: Listen is not called when the window could not be made; Activated runs either
    // way.
    if (!remote_window_ || !remote_->Listen(remote_window_))
        log_->AddWarning(texts_.Lookup("Remote commands can't be received"));
    remote_->Activated();
}

// Each pair of commands shares one setter whose flag is the comparison with the "on" command:
// HideLog gives setVisible(false), Resume gives Pause(false).
void TFrm_ReelforgeMain::RunRemoteCommand(ERemoteCommand command) {
    switch (command) {
        case ERemoteCommand::ShowPreview:
        case ERemoteCommand::HidePreview:
            dkp_preview_->setVisible(command == ERemoteCommand::ShowPreview);
            break;
        case ERemoteCommand::ShowInfo:
        case ERemoteCommand::HideInfo:
            dkp_info_->setVisible(command == ERemoteCommand::ShowInfo);
            break;
        case ERemoteCommand::ShowLog:
        case ERemoteCommand::HideLog:
            dkp_log_->setVisible(command == ERemoteCommand::ShowLog);
            break;
        case ERemoteCommand::Pause:
        case ERemoteCommand::Resume:
            job_controls_->Pause(command == ERemoteCommand::Pause);
            break;
        case ERemoteCommand::Close:
            close();
            break;
        case ERemoteCommand::Terminate:
            // Ended as a signal ends it: the job is cut short and waited
            // for, and what its run made beside the DVD folder goes.
            Quit(texts_.Lookup("remote command terminate"));
            break;
        case ERemoteCommand::ShutdownWhenFinishedOn:
        case ERemoteCommand::ShutdownWhenFinishedOff:
            job_controls_->ShutdownAction()->setChecked(command ==
                                                        ERemoteCommand::ShutdownWhenFinishedOn);
            break;
        case ERemoteCommand::CloseOnTerminateOn:
        case ERemoteCommand::CloseOnTerminateOff:
            job_controls_->CloseOnTerminateAction()->setChecked(command ==
                                                                ERemoteCommand::CloseOnTerminateOn);
            break;
        case ERemoteCommand::HideEverything:
            // Unlike EnterTray, the tray icon also goes, and act_tray_ keeps its check.
            hide();
            tray_.hide();
            break;
        case ERemoteCommand::EnterTray:
        case ERemoteCommand::LeaveTray:
            // toggled fires only on a change, so EnterTray while already in the tray calls
            // nothing.
            act_tray_->setChecked(command == ERemoteCommand::EnterTray);
            break;
    }
}

}  // namespace arv::app
