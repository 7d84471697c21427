// The main window's hand-over to its jobs: the conversion job over the
// window's project, its controls and the command line's job switches; the
// burn job's view, "Burn existing DVD", the end of a job and a close while
// one runs.
#include <QAbstractItemView>
#include <QDockWidget>
#include <QStatusBar>

#include "app/dialogs/browse_folder.h"
#include "app/forms/audio_preview.h"
#include "app/forms/burn_dialog.h"
#include "app/forms/conversion_controls.h"
#include "app/forms/converter_frames.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/file_pickers.h"
#include "app/forms/main_window.h"
#include "app/forms/preview_panel.h"
#include "app/forms/progress_bar.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/sources_controller.h"
#include "app/forms/unattended_answers.h"
#include "app/jobs/burned_folder.h"

namespace arv::app {

void TFrm_ReelforgeMain::BuildConversionJob() {
    job_ = std::make_unique<TConversionJob>(segments_model_, menu_storage_, *settings_, *log_,
                                            copier_);
    job_controls_ = new TConversionControls(*this, *job_, *convert_, *progress_, *status_);
    job_controls_->Burning = [this] { return burning; };
    // While converting the tree's context menu sets the priority.
    tree_->SetPriorityMenu(job_controls_->PriorityMenu());
    job_controls_->AfterStateChange = [this](bool) {
        converting = job_->Converting();
        copying = job_->Copying();
        if (tree_ != nullptr)
            tree_->SetConverting(converting);  // no editing while converting
        ConversionPreviewState(converting);
    };
    job_->Window.Burning = [this] { return burning; };
    job_->Window.StopAudioPreview = [this] { tree_->AudioPreview().Stop(); };
    // Convert on an empty project adds files first, then converts.
    job_->Window.AddFilesThenConvert = [this] {
        sources_->AutoMode = true;
        sources_->ActAddSegment()->trigger();
    };
    sources_->StartConversion = [this] { ActConvertExecute(); };
    // The preview shows the run's pictures instead of a source's.
    job_->Window.BeforePreparation = [this] { preview_panel_->SetPreviewMode(TPreviewMode::None); };
    preview_panel_->ConverterFrames().Bind(job_->Converter());
    job_->Window.PauseChanged = [this](bool paused) { preview_panel_->SetPaused(paused); };
    // The tree shows which title is being converted.
    job_->Window.TitlesetChanged = [this](int index) {
        if (tree_ != nullptr)
            tree_->Model().SetConvertingTitleset(index);
    };
    job_->Window.EnablePolling = [this](bool on) {
        if (engine_)
            engine_->SetEnablePolling(on);
    };
}

void TFrm_ReelforgeMain::BindJobToBurning() {
    job_->SetRemote(remote_.get());
    // A converted folder goes to the burn dialog when "Burn result to DVD" is
    // set; when no burn starts (no writer, dialog cancelled) the job ends.
    job_->OnConverted = [this](const std::filesystem::path& folder,
                               const TReelforgeSettings& job_settings) {
        return burn_job_->BurnConvertedFolder(folder, menu_storage_.title(), job_settings);
    };
    // A queued burn counts: the engine starts it at its next tick.
    job_->Window.Burning = [this] { return BurnBusy(); };
    job_->Window.AbortBurn = [this] { burn_job_->Abort(); };
    job_->Window.BurnFinalizing = [this] { return burn_job_->Finalizing(); };
    job_controls_->Finalizing = [this] { return burn_job_->Finalizing(); };
    job_->Window.SelectWriter = [this](char letter) {
        if (engine_ && !engine_->SetWriterBydosDevice(letter))
            log_->AddWarning(texts_.Format("The writer %s: of the settings is not available",
                                           {std::string(1, letter)}));
    };
}

void TFrm_ReelforgeMain::ConversionPreviewState(bool converting) {
    const bool was = preview_panel_->Converting();
    preview_panel_->SetConverting(converting);
    if (was && !converting)
        PreviewSelection();  // the selection's picture again
}

void TFrm_ReelforgeMain::ApplyJobRequest(const TStartupRequest& request) {
    // For this run only: the settings keep the user's folder. Other programs
    // read the DVD folder from the registry: never a relative one.
    job_->RunWorkingFolder = request.working_folder;
    if (!request.working_folder.empty()) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::absolute(request.working_folder, ec);
        if (!ec)
            job_->RunWorkingFolder = folder.lexically_normal().string();
    }
    job_->OverwriteFolder = request.overwrite_folder;
    job_->Unattended =
        request.auto_mode && (request.close_on_terminate || request.shutdown_when_finished);
    if (job_->Unattended &&
        findChild<QObject*>("UnattendedAnswers", Qt::FindDirectChildrenOnly) == nullptr)
        new TUnattendedAnswers(*log_, texts_, TUnattendedAnswers::TimeOut(), this);
    job_->CmdPriority = request.priority;
    job_controls_->CheckFinishActions(request.shutdown_when_finished, request.close_on_terminate);
}

void TFrm_ReelforgeMain::ActConvertExecute() {
    job_->Execute();
}

TBurnJobView TFrm_ReelforgeMain::BurnView() {
    TBurnJobView view;
    view.confirm = [this](TBurningEngine& engine, TBurnDialogRequest& request) {
        return check_media_->Execute(&engine, request);
    };
    view.status = [this](std::string_view text) { statusBar()->showMessage(Utf8Text(text)); };
    view.trayHint = [this](std::string_view text) { tray_.setToolTip(Utf8Text(text)); };
    view.title = [this](std::string_view text) { setWindowTitle(Utf8Text(text)); };
    view.progress = [this](uint16_t position) { progress_->SetPosition(position); };
    view.burningChanged = [this](bool on) {
        burning = on;
        if (on)
            converting = false;
        job_controls_->RefreshJobState();  // Convert reads "Cancel" while burning
    };
    view.leaveTray = [this] {
        if (!act_tray_->isChecked())
            return false;
        act_tray_->setChecked(false);
        return true;
    };
    view.returnToTray = [this] { act_tray_->setChecked(true); };
    // Closing the disc can't be stopped: no Cancel, and a cancel question
    // asked a moment before goes away.
    view.finalizationBegan = [this] {
        job_controls_->RefreshJobState();
        if (job_->StageBeyondCancel())
            burn_job_->ShowWaitingForFinalization();
    };
    // The end box waits for an open cancel question.
    view.finish = [this](EJobOutcome outcome) {
        job_->Proceed([this, outcome] { FinishAction(outcome); });
    };
    return view;
}

bool TFrm_ReelforgeMain::BurnBusy() const {
    return burn_job_ && burn_job_->Busy();
}

void TFrm_ReelforgeMain::ActBurnDvdExecute() {
    if (converting || BurnBusy() || !burn_job_)
        return;
    // OK only on a folder that holds a video DVD.
    TBrowseFolder bff;
    bff.SetOnLog(log_->AsLogCallback());
    bff.Title = texts_.Lookup("Select a folder containing a video DVD:");
    bff.SetCaption(texts_.Lookup("Browse..."));
    bff.SetPath(job_->WorkingFolder());
    bff.OnEnableOk = [&bff](bool& enable_ok) { enable_ok = HasDvdStructure(bff.Path); };
    const bool chosen = bff.Execute([this](TBrowseFolder& browse) {
        PickerRequest request;
        request.title = Utf8Text(browse.Title);
        request.folder = QString::fromStdString(browse.Path.string());
        request.browse = &browse;
        const QString folder = Pickers().Folder(this, request);
        return folder.isEmpty() ? std::nullopt
                                : std::optional<std::filesystem::path>(folder.toStdString());
    });
    if (!chosen)
        return;
    const std::filesystem::path folder = bff.Path;
    if (!HasDvdStructure(folder)) {
        log_->AddWarning(texts_.Format("\"%s\" holds no video DVD", {folder.string()}));
        return;
    }
    (void)burn_job_->BurnExistingFolder(folder);
}

void TFrm_ReelforgeMain::FinishAction(EJobOutcome outcome) {
    job_->FinishAction(outcome);
}

bool TFrm_ReelforgeMain::CloseRunningJob() {
    // A close while the last one waits, or while the cancel question stands
    // (a remote close), is no new question.
    if (closing_ || job_->WaitingForAnswer())
        return false;
    if (!job_->Converting() && !job_->Copying() && !BurnBusy())
        return true;
    if (BurnBusy() && burn_job_->Finalizing()) {
        // The disc is being closed and can't be stopped: the window waits
        // for the burn's end, whose result is then published.
        job_->BeginClose();
        burn_job_->ShowWaitingForFinalization();
    } else if (quitting_) {
        job_->CancelForQuit();
    } else if (!job_->ConfirmAndCancel(true)) {
        return false;
    }
    // The job's end comes to the window's own thread, so the wait pumps it.
    closing_ = true;
    job_->WaitForEnd();
    if (burn_job_)
        burn_job_->WaitForEnd();
    closing_ = false;
    return true;
}

}  // namespace arv::app
