// The main window's part of the conversion job: the job object over the
// window's project, its controls, and the command line's job switches.
#include <QAbstractItemView>
#include <QDockWidget>

#include "app/forms/conversion_controls.h"
#include "app/forms/converter_frames.h"
#include "app/forms/main_window.h"
#include "app/forms/preview_panel.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/sources_controller.h"

namespace arv::app {

void TFrm_ReelforgeMain::BuildConversionJob() {
    job_ = std::make_unique<TConversionJob>(segments_model_, menu_storage_, *settings_, *log_,
                                            copier_);
    job_controls_ = new TConversionControls(*this, *job_, *convert_, *progress_, *status_);
    job_controls_->Burning = [this] { return burning; };
    job_controls_->AfterStateChange = [this](bool) {
        converting = job_->Converting();
        copying = job_->Copying();
        if (tree_ != nullptr)
            tree_->SetConverting(converting);  // no editing while converting
        ConversionPreviewState(converting);
    };
    job_->Window.Burning = [this] { return burning; };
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
    job_->OnConverted = [this](const std::filesystem::path& folder) {
        return burn_job_->BurnConvertedFolder(folder, menu_storage_.title());
    };
    job_->Window.AbortBurn = [this] { burn_job_->Abort(); };
}

void TFrm_ReelforgeMain::ConversionPreviewState(bool converting) {
    const bool was = preview_panel_->Converting();
    preview_panel_->SetConverting(converting);
    if (was && !converting)
        PreviewSelection();  // the selection's picture again
}

void TFrm_ReelforgeMain::ApplyJobRequest(const TStartupRequest& request) {
    // For this run only: the settings keep the user's folder.
    job_->RunWorkingFolder = request.working_folder;
    job_->OverwriteFolder = request.overwrite_folder;
    job_->CmdPriority = request.priority;
    job_controls_->CheckFinishActions(request.shutdown_when_finished, request.close_on_terminate);
}

void TFrm_ReelforgeMain::ActConvertExecute() {
    job_->Execute();
}

}  // namespace arv::app
