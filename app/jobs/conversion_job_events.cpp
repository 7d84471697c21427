// The converter's events as the conversion job takes them on the window's
// thread: its start, progress and status texts, each titleset, and its end.
#include <algorithm>

#include "app/jobs/conversion_job.h"
#include "app/jobs/conversion_job_internal.h"
#include "app/project/project_model.h"
#include "app/startup/remote_control.h"
#include "core/logger.h"
#include "core/text_storage.h"

namespace arv::app {

void TConversionJob::ConverterStart() {
    Call(Window.EnablePolling, false);
    started_ = std::chrono::steady_clock::now();
    titleset_index_ = -1;
    SetConverting(true);
    Call(Window.Progress, 0);
    Call(Window.TrayHint, texts_.Lookup("Building DVD..."));
    if (remote_ != nullptr)
        remote_->ConversionStarted();
}

platform::LRESULT TConversionJob::HandleMessage(platform::Message& msg) {
    switch (msg.message) {
        case WM_JOBPROGRESS:
            JobProgress(static_cast<int>(msg.wParam));
            break;
        case WM_JOBSTATUSTEXT:
            // A late text of a run that has ended would stay for good.
            if (const auto* text = msg.PayloadAs<std::string>(); text && converting_)
                Call(Window.StatusBar, *text);
            break;
        case WM_JOBTITLESET:
            ConverterTitleset(static_cast<int>(msg.wParam));
            break;
        case platform::WM_TIMER:
            if (msg.wParam == kCopyTimer)
                copier_.Tick();
            break;
        default:
            break;
    }
    return 0;
}

void TConversionJob::JobProgress(int position) {
    if (!converting_)
        return;  // a late message of a run that has ended
    position = std::clamp(position, 0, kProgressScale);
    Call(Window.Progress, position);
    Call(Window.Caption, ProgressCaption(position, kProgressScale));
    const double percent = position * 100.0 / kProgressScale;
    Call(Window.TrayHint, texts_.Format("%s - Building DVD, %2.1f%% completed",
                                        {segments_.Project_Name(), percent}));
    if (remote_ != nullptr)
        remote_->ConversionProgress(position, kProgressScale);
}

// The conversion thread, before the titleset's own lines: which file, and
// the video rates the run gave it.
void TConversionJob::LogTitleset(AvConverter& converter, const TRunTexts& texts, int index) {
    if (index == 0) {
        converter.Log(EVT_INFO, texts.menu);
        return;
    }
    converter.LogFmt(EVT_INFO, texts.title, {index});
    if (index <= converter.TitlesetCount()) {
        Tav_titleset& titleset = converter.Titleset(index - 1);
        if (titleset.InputFileCount() > 0 && titleset.InputFile(0).Files().Count() > 0)
            converter.LogFmt(EVT_INFO, texts.converting,
                             {titleset.InputFile(0).Files()[0].FileName()});
    }
    const AvConverter::TRunRates rates = converter.RunVideoRates();
    converter.LogFmt(EVT_INFO, texts.bitrate,
                     {rates.min / 1000, rates.average / 1000, rates.max / 1000});
}

void TConversionJob::ConverterTitleset(int index) {
    titleset_index_ = index;
    Call(Window.TitlesetChanged, index);
}

void TConversionJob::ConverterEnd() {
    Call(Window.EnablePolling, true);
    SetConverting(false);
    titleset_index_ = -1;
    Call(Window.Caption, std::string(kApplicationTitle));
    // Only a whole new disc replaces the folder; else the old one stays as it
    // was. A cancel confirmed while the run was ending (its question stood as
    // the run reached its end) keeps the old one too: the user said Yes to it.
    const bool succeeded = converter_.Succeeded() && !cancel_requested_ && CommitFolder();
    if (!succeeded)
        stage_.reset();
    // The window's close stops the job before its next stage.
    const bool stop_here = closing_;
    const bool stage_follows = succeeded && StageFollows();
    if (remote_ != nullptr)
        remote_->ConversionEnded(succeeded, stage_follows);
    if (succeeded) {
        log_.AddInfo(texts_.Format("Conversion completed in %s", {Elapsed()}));
        Call(Window.StatusBar, log_.LastLogEntry());
    } else if (cancel_requested_) {
        Call(Window.StatusBar, texts_.Lookup("Conversion cancelled"));
        log_.AddInfo(texts_.Format("Conversion cancelled after %s", {Elapsed()}));
    } else {
        Call(Window.StatusBar, texts_.Lookup("Conversion failed - See log for details"));
        log_.AddInfo(texts_.Format("Conversion failed after %s", {Elapsed()}));
    }
    Call(Window.TrayHint, log_.LastLogEntry());
    log_.AddInfo(texts_.Lookup("--------------Encoding end--------------"));
    converter_.Clear();
    ForgetInputs();
    Call(Window.TitlesetChanged, -1);
    if (!succeeded) {
        FinishAction(cancel_requested_ ? EJobOutcome::Cancelled : EJobOutcome::Failed);
        return;
    }
    if (stop_here) {
        ReportFolderSize();
        // The copy or burn asked for does not come: the job is not done.
        if (stage_follows && remote_ != nullptr)
            remote_->JobEnded(false);
        FinishAction(stage_follows ? EJobOutcome::Cancelled : EJobOutcome::Done);
        return;
    }
    if (job_settings_.Burn_AddOriginalFilesToDvd && StartOriginalsCopy())
        return;  // the copier's end goes on
    ConvertedFolderReady();
}

std::string TConversionJob::Elapsed() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

void TConversionJob::ForgetInputs() {
    // The inputs belonged to the converter's titlesets, which are gone.
    for (int i = 0; i < segments_.Count(); ++i)
        for (int f = 0; f < segments_[i].FileSet().Count(); ++f)
            segments_[i].FileSet()[f].SetInput(nullptr);
}

}  // namespace arv::app
