#include "app/conversion_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "app/browse_tree.h"
#include "app/converter_settings.h"
#include "app/finish_action.h"
#include "app/menu_storage.h"
#include "app/output_folder.h"
#include "app/project_model.h"
#include "app/remote_control.h"
#include "app/segment_titleset.h"
#include "core/format.h"
#include "core/logger.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"

namespace arv::app {

namespace fs = std::filesystem;

namespace {

constexpr int kProgressScale = 65535;
constexpr int64_t kMegabyte = 1'048'576;
constexpr platform::UINT_PTR kCopyTimer = 1;
constexpr platform::UINT kCopyTickMs = 100;

void Call(const std::function<void()>& f) {
    if (f)
        f();
}

template <class Arg>
void Call(const std::function<void(Arg)>& f, const std::type_identity_t<Arg>& arg) {
    if (f)
        f(arg);
}

}  // namespace

std::string ProgressCaption(int position, int scale) {
    const double percent = scale > 0 ? std::clamp(position, 0, scale) * 100.0 / scale : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s - %.1f%%", kApplicationTitle.data(), percent);
    return text;
}

std::string_view MediaClassText(int64_t target_megabytes) {
    if (target_megabytes <= 679)
        return "CD";
    if (target_megabytes <= 4450)
        return "DVD5";
    if (target_megabytes <= 8150)
        return "DVD9";
    return "Blu Ray";
}

std::string FolderSizeReport(int64_t built, int64_t target, int64_t target_megabytes,
                             bool& warning) {
    const int64_t divisor = std::max<int64_t>(target, 1);
    const double occupation = static_cast<double>(built) * 100.0 / static_cast<double>(divisor);
    const std::string media =
        std::string(MediaClassText(target_megabytes)) + " " + FormatMegabytes(target);
    warning = built > target;
    if (warning)
        return SafeFormat(
            "Total size in built folder %s, Target size %s (Overflow %s), Occupation %.2f%%",
            {FormatMegabytes(built), media, FormatMegabytes(built - target), occupation});
    return SafeFormat("Total size in built folder %s, Target size %s, Occupation %.2f%%",
                      {FormatMegabytes(built), media, occupation});
}

int RunPriority(int command_line_priority, int setting) {
    if (command_line_priority >= 1 && command_line_priority <= 7)
        return command_line_priority - 1;
    return std::clamp(setting, 0, 6);
}

TConversionJob::TConversionJob(TVideo_segments_collection& segments, TMenuStorage& menu,
                               TReelforgeSettings& settings, TLog& log, TBrowseTree& copier)
    : segments_(segments), menu_(menu), settings_(settings), log_(log), copier_(copier) {
    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    converter_.SetOnLog(log_.AsLogCallback());
    converter_.OnStart = [this](AvConverter&) { ConverterStart(); };
    converter_.OnEnd = [this](AvConverter&) { ConverterEnd(); };
    // The conversion thread's events: only posted on to the window thread.
    converter_.OnProgress = [this](AvConverter&, int64_t total, int64_t, int64_t done) {
        platform::PostMessage(window_, WM_JOBPROGRESS, RemoteProgress(done, total));
    };
    converter_.OnStatusText = [this](AvConverter&, const std::string& text) {
        platform::PostMessage(window_, WM_JOBSTATUSTEXT, 0, 0, platform::MakePayload(text));
    };
    converter_.OnTitleset = [this](AvConverter& c, int index) {
        LogTitleset(c, index);
        platform::PostMessage(window_, WM_JOBTITLESET, static_cast<platform::WPARAM>(index));
    };
    copier_.OnCopyStart = [this](TBrowseTree&) { CopyStarted(); };
    copier_.OnCopyProgress = [this](TBrowseTree&, int position, const TFileEntry* entry) {
        CopyProgress(position, entry != nullptr ? entry->SourceName() : std::string());
    };
    copier_.OnCopyEnd = [this](TBrowseTree&, TCopyResult) { CopyFinished(); };
}

TConversionJob::~TConversionJob() {
    copier_.OnCopyStart = nullptr;
    copier_.OnCopyProgress = nullptr;
    copier_.OnCopyEnd = nullptr;
    if (converter_.Busy()) {
        converter_.OnEnd = nullptr;
        converter_.Abort();
        converter_.WaitForEnd();
    }
    ForgetInputs();
    if (window_)
        platform::DestroyWindow(window_);
}

std::string TConversionJob::JobWord() const {
    if (copying_)
        return "Copying original files";
    if (converting_)
        return "Converting";
    return {};
}

// ---- The action

void TConversionJob::Execute() {
    if (copying_) {
        if (ConfirmCancel())
            (void)copier_.Cancel();
        return;
    }
    if (converter_.Busy()) {
        if (!ConfirmCancel())
            return;
        converter_.SetPaused(false);
        converter_.Abort();
        Call(Window.StatusBar, std::string());
        log_.AddInfo("User cancellation requested");
        ShutdownWhenFinished = false;
        CloseOnTerminate = false;
        return;
    }
    if (Window.Burning && Window.Burning()) {
        if (ConfirmCancel()) {
            Call(Window.StatusBar, std::string("Aborting burn sequence..."));
            Call(Window.AbortBurn);
        }
        return;
    }
    if (segments_.Count() == 0) {
        Call(Window.AddFilesThenConvert);
        return;
    }
    if (!Prepare()) {
        Abandon();
        return;
    }
    converter_.Start();
}

bool TConversionJob::ConfirmCancel() {
    const char* question = nullptr;
    if (converting_ || converter_.Busy())
        question = "Conversion in progress, do you want to cancel it?";
    else if (Window.Burning && Window.Burning())
        question = "Burning in progress, do you want to cancel it?";
    else if (copying_)
        question = "Copying in progress, do you want to cancel it?";
    if (question == nullptr)
        return true;
    return Window.AskWarningYesNo && Window.AskWarningYesNo(question);
}

void TConversionJob::SetPaused(bool paused) {
    if (!converting_ || converter_.Paused() == paused)
        return;
    converter_.SetPaused(paused);
    Call(Window.PauseChanged, paused);
}

void TConversionJob::SetPriority(int index) {
    priority_ = std::clamp(index, 0, 6);
    converter_.SetPriority(priority_);
}

void TConversionJob::WaitForEnd() {
    converter_.WaitForEnd();
}

void TConversionJob::AbortForClose() {
    closing_ = true;
    if (copying_)
        (void)copier_.Cancel();
    if (converter_.Busy()) {
        converter_.SetPaused(false);
        converter_.Abort();
        converter_.WaitForEnd();
    }
}

// ---- Preparation

bool TConversionJob::Prepare() {
    Call(Window.BeforePreparation);
    converter_.Clear();
    ForgetInputs();

    if (const auto shortage = FreeSpaceShortage(WorkingFolder(), settings_.Enc_target_size)) {
        Call(Window.ShowError, *shortage);
        return false;
    }
    ApplySettingsToConverter(settings_, converter_, &menu_);
    LogBurnSettings();
    LogMenuSettings();
    LogEncodingSettings();
    if (!PrepareOutputFolder() || !AddTitlesets())
        return false;
    LogProjectSize();
    // Pictures always come; the preview takes them while it can be seen, so
    // showing it during the run shows the run.
    converter_.PreviewPictures = true;
    SetPriority(RunPriority(CmdPriority, settings_.Enc_Conversion_priority));
    return true;
}

void TConversionJob::LogBurnSettings() {
    log_.AddInfo("--------------Default burn settings begin--------------");
    log_.AddCheckItem("Burn result to DVD", settings_.Burn_On_Dvd);
    log_.AddCheckItem("Include originals", settings_.Burn_AddOriginalFilesToDvd);
    log_.AddCheckItem("Prefer SAO for DVD-R", settings_.Burn_Prefer_SAO_Mode);
    log_.AddCheckItem("Don't eject after burn complete", settings_.Burn_Dont_Eject_At_Completion);
    log_.AddCheckItem("Delete files after burn complete", settings_.Burn_delete_files);
    if (settings_.Burn_Writer < 'A')
        log_.AddInfo("No default writer set");
    else
        log_.AddInfoFmt("Default speed selected: %s", {settings_.Burn_Speed});
    log_.AddInfo("--------------Default burn settings end--------------");
}

void TConversionJob::LogMenuSettings() {
    log_.AddInfo("--------------Menu settings begin--------------");
    log_.AddCheckItem("Menu", menu_.present());
    if (menu_.present()) {
        log_.AddCheckItem("Auto start playback", menu_.auto_play());
        log_.AddCheckItem("Loop playback", menu_.loop_playback());
        log_.AddCheckItem("Sequential playback", menu_.sequential_play());
    }
    log_.AddInfo("--------------Menu settings end--------------");
}

void TConversionJob::LogEncodingSettings() {
    log_.AddInfo("--------------Encoding begin--------------");
    const int qmin = std::max(1, converter_.Options().qmin);
    log_.AddInfoFmt("Encoder quality: %d%%", {100 / qmin});
    log_.AddCheckItem("Engine Log", settings_.enc_Log_Engine_Messages);
    log_.AddCheckItem("Don't fix audio gaps", settings_.Aud_no_fix_gaps);
}

bool TConversionJob::PrepareOutputFolder() {
    std::vector<fs::path> sources;
    for (int i = 0; i < segments_.Count(); ++i)
        for (int f = 0; f < segments_[i].FileSet().Count(); ++f) {
            const TFileCluster& cluster = segments_[i].FileSet()[f].Cluster();
            for (int part = 0; part < cluster.Count(); ++part)
                sources.emplace_back(cluster[part].FileName());
        }
    const TOutputFolder plan = PlanOutputFolder(WorkingFolder(), sources);
    switch (plan.problem) {
        case EOutputFolderProblem::EmptyName:
            Call(Window.ShowError, std::string("The first video's name gives no folder name: "
                                               "rename the file and try again."));
            return false;
        case EOutputFolderProblem::SourceInside:
            Call(Window.ShowError, SafeFormat("The folder \"%s\" holds a video of the project.\r\n"
                                              "Move the video or choose another working folder.",
                                              {plan.dvd_folder.string()}));
            return false;
        case EOutputFolderProblem::None:
            break;
    }
    dvd_folder_ = plan.dvd_folder;
    if (!WideDirectoryIsEmpty(plan.video_ts)) {
        if (!OverwriteFolder &&
            !(Window.AskYesNo && Window.AskYesNo("Overwriting folder",
                                                 SafeFormat("The folder \"%s\" does already exist.",
                                                            {dvd_folder_.string()}) +
                                                     "\r\nAll the content will be erased.\r\n"
                                                     "Are you sure you want to continue?")))
            return false;
        std::string error;
        if (!ClearDvdStructure(dvd_folder_, error)) {
            log_.AddErrorFmt("The folder can't be emptied: %s", {error});
            Call(Window.ShowError,
                 SafeFormat("The folder \"%s\" can't be emptied.", {dvd_folder_.string()}));
            return false;
        }
    }
    if (!WideForceDirectories(dvd_folder_ / "AUDIO_TS") || !WideForceDirectories(plan.video_ts)) {
        Call(Window.ShowError,
             SafeFormat("The folder \"%s\" can't be created.", {dvd_folder_.string()}));
        return false;
    }
    converter_.SetOutputFolder(plan.video_ts);
    if (remote_ != nullptr)
        remote_->SetDvdFolder(dvd_folder_.string());
    return true;
}

bool TConversionJob::AddTitlesets() {
    for (int i = 0; i < segments_.Count(); ++i) {
        TVideoSegmentstorage& segment = segments_[i];
        const std::string first =
            segment.FileSet().Count() > 0 && segment.FileSet()[0].Cluster().Count() > 0
                ? segment.FileSet()[0].Cluster()[0].FileName()
                : std::string();
        Call(Window.StatusLabel, SafeFormat("Preparing \"%s\" for conversion ... ",
                                            {fs::path(first).filename().string()}));
        if (!AddSegmentTitleset(converter_, segment, settings_)) {
            log_.AddErrorFmt("File \"%s\" preparation failed. Can't continue", {first});
            Call(Window.ShowWarning, std::string("At least one file can't be converted.\r\n"
                                                 "See the log for more details."));
            return false;
        }
    }
    return true;
}

void TConversionJob::LogProjectSize() {
    const int64_t target = int64_t{settings_.Enc_target_size} * kMegabyte;
    converter_.TargetSize = target;
    converter_.IncludeOriginals = settings_.Burn_AddOriginalFilesToDvd;
    const std::string total = FormatByteSize(target);
    const std::string audio = FormatByteSize(converter_.GetAudioSize());
    if (converter_.IncludeOriginals) {
        if (converter_.GetVideoBudget() < (int64_t{1} << 30)) {
            log_.AddWarningFmt("Original files are too big (%s) to fit on the media.",
                               {FormatByteSize(converter_.GetOriginalFilesSize())});
            converter_.IncludeOriginals = false;
        } else {
            log_.AddInfoFmt("Project size %s (%s audio - %s video - %s originals)",
                            {total, audio, FormatByteSize(converter_.GetVideoBudget()),
                             FormatByteSize(converter_.GetOriginalFilesSize())});
            return;
        }
    }
    log_.AddInfoFmt("Project size %s (%s audio - %s video)",
                    {total, audio, FormatByteSize(converter_.GetVideoBudget())});
}

void TConversionJob::Abandon() {
    converter_.Clear();
    ForgetInputs();
    Call(Window.StatusLabel, std::string());
    SetConverting(false);
}

// ---- The converter's events

void TConversionJob::ConverterStart() {
    Call(Window.EnablePolling, false);
    started_ = std::chrono::steady_clock::now();
    titleset_index_ = -1;
    SetConverting(true);
    Call(Window.Progress, 0);
    Call(Window.TrayHint, std::string("Building DVD..."));
    if (remote_ != nullptr)
        remote_->ConversionStarted();
}

platform::LRESULT TConversionJob::HandleMessage(platform::Message& msg) {
    switch (msg.message) {
        case WM_JOBPROGRESS:
            JobProgress(static_cast<int>(msg.wParam));
            break;
        case WM_JOBSTATUSTEXT:
            if (const auto* text = msg.PayloadAs<std::string>())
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
    Call(Window.TrayHint,
         SafeFormat("%s - Building DVD, %2.1f%% completed", {segments_.Project_Name(), percent}));
    if (remote_ != nullptr)
        remote_->ConversionProgress(position, kProgressScale);
}

// The conversion thread, before the titleset's own lines: which file, and
// the video rates the run gave it.
void TConversionJob::LogTitleset(AvConverter& converter, int index) {
    if (index == 0) {
        converter.Log(EVT_INFO, "------------Converting Menu--------------");
        return;
    }
    converter.LogFmt(EVT_INFO, "----------------Title #%d----------------", {index});
    if (index <= converter.TitlesetCount()) {
        Tav_titleset& titleset = converter.Titleset(index - 1);
        if (titleset.InputFileCount() > 0 && titleset.InputFile(0).Files().Count() > 0)
            converter.LogFmt(EVT_INFO, "Converting \"%s\"",
                             {titleset.InputFile(0).Files()[0].FileName()});
    }
    const AvConverter::TRunRates rates = converter.RunVideoRates();
    converter.LogFmt(EVT_INFO, "Video bitrate %d/%d/%d Kbps (min/avg/max)",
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
    const bool succeeded = converter_.Succeeded();
    if (remote_ != nullptr)
        remote_->ConversionEnded(succeeded, succeeded && BurnFollows());
    if (succeeded) {
        log_.AddInfoFmt("Conversion completed in %s", {Elapsed()});
        Call(Window.TrayHint, log_.LastLogEntry());
    } else {
        Call(Window.StatusBar, std::string("Conversion failed - See log for details"));
        log_.AddInfoFmt("Conversion failed after %s", {Elapsed()});
        Call(Window.TrayHint, log_.LastLogEntry());
    }
    log_.AddInfo("--------------Encoding end--------------");
    converter_.Clear();
    ForgetInputs();
    Call(Window.TitlesetChanged, -1);
    if (!succeeded) {
        FinishAction();
        return;
    }
    if (settings_.Burn_AddOriginalFilesToDvd && !closing_ && StartOriginalsCopy())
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

// ---- Original files

bool TConversionJob::StartOriginalsCopy() {
    const fs::path video_ts = dvd_folder_ / "VIDEO_TS";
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
    if (built + originals >= int64_t{settings_.Enc_target_size} * kMegabyte)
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
    Call(Window.StatusBar, SafeFormat("Please wait, copying \"%s\"...", {file}));
    Call(Window.Progress, position);
    Call(Window.Caption, ProgressCaption(position, kProgressScale));
    Call(Window.TrayHint, SafeFormat("Copying original files, %2.1f%% completed",
                                     {position * 100.0 / kProgressScale}));
    if (remote_ != nullptr)
        remote_->CopyProgress(position, kProgressScale);
}

void TConversionJob::CopyFinished() {
    platform::KillTimer(window_, kCopyTimer);
    Call(Window.Caption, std::string(kApplicationTitle));
    Call(Window.StatusBar, std::string("File copying completed"));
    Call(Window.Progress, kProgressScale);
    SetCopying(false);
    Call(Window.TrayHint, std::string("File copying completed"));
    const bool burn = BurnFollows();
    if (remote_ != nullptr)
        remote_->CopyEnded(burn);
    ReportFolderSize();
    if (burn)
        HandOverToBurn();
    else
        FinishAction();
}

// ---- The end

void TConversionJob::ReportFolderSize() {
    TBrowseTree measure;
    int64_t built = 0;
    if (measure.Browse(dvd_folder_, true))
        built = measure.BytesTotal();
    bool warning = false;
    const std::string line = FolderSizeReport(built, int64_t{settings_.Enc_target_size} * kMegabyte,
                                              settings_.Enc_target_size, warning);
    if (warning)
        log_.AddWarning(line);
    else
        log_.AddInfo(line);
}

void TConversionJob::ConvertedFolderReady() {
    ReportFolderSize();
    if (BurnFollows()) {
        HandOverToBurn();
        return;
    }
    Call(Window.Caption, std::string(kApplicationTitle));
    FinishAction();
}

bool TConversionJob::BurnFollows() const {
    return settings_.Burn_On_Dvd && OnConverted != nullptr && !closing_;
}

void TConversionJob::HandOverToBurn() {
    if (OnConverted(dvd_folder_))
        return;  // the burn's end finishes the job
    if (remote_ != nullptr)
        remote_->BurnSkipped();
    FinishAction();
}

void TConversionJob::FinishAction() {
    if (closing_)
        return;
    TFinishAction finish;
    finish.shutdownWhenFinished = [this] { return ShutdownWhenFinished; };
    finish.closeOnTerminate = [this] { return CloseOnTerminate; };
    finish.closeWindow = Window.CloseWindow;
    finish.inform = [this](std::string_view text) {
        Call(Window.ShowInformation, std::string(text));
    };
    finish.logError = [this](std::string_view text) { log_.AddError(text); };
    finish.powerOff = Window.PowerOff;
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
