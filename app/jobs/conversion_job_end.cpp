// The end of a conversion run: the copy of the original files, the report
// of the built folder, and the hand-over to burning or the finish action.
#include <algorithm>

#include "app/jobs/conversion_job.h"
#include "app/jobs/conversion_job_internal.h"
#include "app/project/project_model.h"
#include "app/settings/text_tables.h"
#include "app/startup/remote_control.h"
#include "core/logger.h"

namespace arv::app {

namespace fs = std::filesystem;

bool TConversionJob::StartOriginalsCopy() {
    const fs::path video_ts = dvd_folder_ / "VIDEO_TS";
    // The copy logs from its own thread, in the job's words of the moment.
    copier_.SetOnLog(TranslatedLogSinkCopy(texts_, log_));
    copier_.Reset();
    if (!copier_.Browse(video_ts, false))
        return false;
    const int64_t built = copier_.BytesTotal();
    int64_t originals = 0;
    std::vector<fs::path> files;
    for (int i = 0; i < segments_.Count(); ++i)
        for (int f = 0; f < segments_[i].FileSet().Count(); ++f) {
            const TFileCluster& cluster = segments_[i].FileSet()[f].Cluster();
            for (int part = 0; part < cluster.Count(); ++part) {
                files.emplace_back(cluster[part].FileName());
                originals += WideFileSize(files.back());
            }
        }
    if (built + originals >= int64_t{job_settings_.Enc_target_size} * kMegabyte)
        return false;
    copier_.Reset();
    if (!copier_.AddFiles(files) || !copier_.StartCopy(dvd_folder_ / "ORIGINAL"))
        return false;
    platform::SetTimer(window_, kCopyTimer, kCopyTickMs);
    return true;
}

void TConversionJob::CopyStarted() {
    SetCopying(true);
    Call(Window.Progress, 0);
    if (remote_ != nullptr)
        remote_->CopyStarted();
}

void TConversionJob::CopyProgress(int position, const std::string& file) {
    position = std::clamp(position, 0, kProgressScale);
    Call(Window.StatusBar, texts_.Format("Please wait, copying \"%s\"...", {file}));
    Call(Window.Progress, position);
    Call(Window.Caption, ProgressCaption(position, kProgressScale));
    Call(Window.TrayHint, texts_.Format("Copying original files, %2.1f%% completed",
                                        {position * 100.0 / kProgressScale}));
    if (remote_ != nullptr)
        remote_->CopyProgress(position, kProgressScale);
}

void TConversionJob::CopyFinished(TCopyResult result) {
    platform::KillTimer(window_, kCopyTimer);
    Call(Window.Caption, std::string(kApplicationTitle));
    SetCopying(false);
    const bool copied = result == TCopyResult::Copied;
    std::string text = texts_.Lookup("File copying completed");
    if (result == TCopyResult::Cancelled) {
        text = texts_.Lookup("File copying cancelled");
        log_.AddWarning(texts_.Lookup("The copy of the original files was cancelled"));
    } else if (!copied) {
        text = texts_.Lookup("File copying failed - See log for details");
        log_.AddError(texts_.Lookup("The original files could not all be copied"));
    }
    Call(Window.StatusBar, text);
    if (copied)
        Call(Window.Progress, kProgressScale);
    Call(Window.TrayHint, text);
    const bool burn = copied && !cancel_requested_ && !closing_ && BurnWanted();
    if (remote_ != nullptr)
        remote_->CopyEnded(copied, copied && BurnWanted());
    ReportFolderSize();
    if (!copied) {
        FinishAction(result == TCopyResult::Cancelled ? EJobOutcome::Cancelled
                                                      : EJobOutcome::Failed);
    } else if (burn) {
        HandOverToBurn();
    } else if (BurnWanted()) {
        // Cancelled or closed before its burn: nothing was burnt.
        if (remote_ != nullptr)
            remote_->JobEnded(false);
        FinishAction(EJobOutcome::Cancelled);
    } else {
        FinishAction(EJobOutcome::Done);
    }
}

// ---- The end

void TConversionJob::ReportFolderSize() {
    TBrowseTree measure;
    int64_t built = 0;
    if (measure.Browse(dvd_folder_, true))
        built = measure.BytesTotal();
    bool warning = false;
    const std::string line =
        FolderSizeReport(texts_, built, int64_t{job_settings_.Enc_target_size} * kMegabyte,
                         job_settings_.Enc_target_size, warning);
    if (warning)
        log_.AddWarning(line);
    else
        log_.AddInfo(line);
}

void TConversionJob::ConvertedFolderReady() {
    ReportFolderSize();
    if (BurnWanted()) {
        HandOverToBurn();
        return;
    }
    // Originals asked for that did not fit left the status to this end.
    if (job_settings_.Burn_AddOriginalFilesToDvd && remote_ != nullptr)
        remote_->JobEnded(true);
    Call(Window.Caption, std::string(kApplicationTitle));
    FinishAction(EJobOutcome::Done);
}

bool TConversionJob::BurnWanted() const {
    return job_settings_.Burn_On_Dvd && OnConverted != nullptr;
}

bool TConversionJob::StageFollows() const {
    return job_settings_.Burn_AddOriginalFilesToDvd || BurnWanted();
}

void TConversionJob::HandOverToBurn() {
    const EBurnStart start = OnConverted(dvd_folder_, job_settings_);
    if (start == EBurnStart::Started)
        return;  // the burn's end finishes the job
    if (start == EBurnStart::NoWriter) {
        // Nothing here burns: the converted folder is the job's result.
        if (remote_ != nullptr)
            remote_->JobEnded(true);
        FinishAction(EJobOutcome::Done);
        return;
    }
    // A burn dialog that was not confirmed: the job asked to burn burnt
    // nothing and is not done, whether the user declined the burn or the
    // program was asked to end while the dialog waited (nobody declined it
    // then; the job was cut short).
    if (remote_ != nullptr)
        remote_->JobEnded(false);
    FinishAction(closing_ ? EJobOutcome::Failed : EJobOutcome::Cancelled);
}

void TConversionJob::FinishAction(EJobOutcome outcome) {
    stage_.reset();  // the job is over: other runs may take the folder
    if (closing_)
        return;
    TFinishAction finish;
    finish.outcome = outcome;
    finish.shutdownWhenFinished = [this] { return ShutdownWhenFinished; };
    finish.closeOnTerminate = [this] { return CloseOnTerminate; };
    finish.closeWindow = Window.CloseWindow;
    finish.inform = [this, outcome](std::string_view text) {
        Call(outcome == EJobOutcome::Failed ? Window.ShowWarning : Window.ShowInformation,
             std::string(text));
    };
    finish.logError = [this](std::string_view text) { log_.AddError(text); };
    finish.powerOff = Window.PowerOff;
    finish.texts = &texts_;
    finish.Run();
}

void TConversionJob::SetConverting(bool on) {
    if (converting_ == on)
        return;
    converting_ = on;
    Call(Window.StateChanged);
}

void TConversionJob::SetCopying(bool on) {
    if (copying_ == on)
        return;
    copying_ = on;
    Call(Window.StateChanged);
}

}  // namespace arv::app
