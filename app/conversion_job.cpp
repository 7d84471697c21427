/*
 * Drives one conversion run from the window's button through to a finish action. Execute first
 * checks for a stage that can be cancelled. If none is running, Prepare checks the working folder,
 * the free space, the output folder and the titlesets, and then the converter starts. The
 * converter thread's progress, status and titleset events are posted to a hidden window and
 * handled on its thread. The converter's end and the copier's end go through Proceed, which holds
 * them while a cancel question is open; RunHeld releases them after the answer. ConverterEnd
 * commits the staged folder and may start a copy of the originals; the job then either hands over
 * to the burn through OnConverted or ends in FinishAction, which also releases stage_. The flags
 * converting_, copying_, asking_, closing_ and cancel_requested_ decide which stage and which
 * outcome come next.
 */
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
#include "app/text_tables.h"
#include "conversion/conversion_decisions.h"
#include "core/format.h"
#include "core/logger.h"
#include "core/text_storage.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"

namespace arv::app {

namespace fs = std::filesystem;

namespace {

// Progress positions run from 0 to 65535 and percent is position * 100 / 65535, so 32768 shows as
// 50.0%.
constexpr int kProgressScale = 65535;
// The target size in the settings is in megabytes of 1048576 bytes, so 4450 MB is 4,666,163,200
// bytes.
constexpr int64_t kMegabyte = 1'048'576;
// Timer id 1 ticking every 100 ms calls copier_.Tick on the window thread while the originals are
// copied.
constexpr platform::UINT_PTR kCopyTimer = 1;
constexpr platform::UINT kCopyTickMs = 100;

// Runs an optional window hook only when it is set, so any Window member may be left empty and is
// then skipped.
void Call(const std::function<void()>& f) {
    if (f)
        f();
}

// std::type_identity_t keeps Arg deduced from the function alone, so an int or a string literal
// argument converts to it instead of breaking deduction.
template <class Arg>
void Call(const std::function<void(Arg)>& f, const std::type_identity_t<Arg>& arg) {
    if (f)
        f(arg);
}

}  // namespace

// The English key texts for every lookup the job makes. The list is built once, with the copier's
// own texts appended, so one translation table covers both.
const std::vector<std::string>& JobTextsEnglish() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = WithMessageBoxWords({
            "User cancellation requested",
            "Aborting burn sequence...",
            "Conversion in progress, do you want to cancel it?",
            "Burning in progress, do you want to cancel it?",
            "Copying in progress, do you want to cancel it?",
            "--------------Default burn settings begin--------------",
            "Burn result to DVD",
            "Include originals",
            "Prefer SAO for DVD-R",
            "Don't eject after burn complete",
            "Delete files after burn complete",
            "No default writer set",
            "Default speed selected: %s",
            "--------------Default burn settings end--------------",
            "--------------Menu settings begin--------------",
            "Menu",
            "Auto start playback",
            "Loop playback",
            "Sequential playback",
            "--------------Menu settings end--------------",
            "--------------Encoding begin--------------",
            "Encoder quality: %d%%",
            "Engine Log",
            "Don't fix audio gaps",
            "The first video's name gives no folder name: rename the file and try again.",
            "The folder \"%s\" holds a video of the project.",
            "Move the video or choose another working folder.",
            "Overwriting folder",
            "The folder \"%s\" does already exist.",
            "All the content will be erased.",
            "Are you sure you want to continue?",
            "The folder can't be emptied: %s",
            "The folder \"%s\" can't be emptied.",
            "The folder \"%s\" can't be created.",
            "There is not enough free space left on your drive %s",
            "Make sure this drive has at least %s Free.",
            "Preparing \"%s\" for conversion ... ",
            "File \"%s\" preparation failed. Can't continue",
            "At least one file can't be converted.",
            "See the log for more details.",
            "Original files are too big (%s) to fit on the media.",
            "Project size %s (%s audio - %s video - %s originals)",
            "Project size %s (%s audio - %s video)",
            "Building DVD...",
            "%s - Building DVD, %2.1f%% completed",
            "------------Converting Menu--------------",
            "----------------Title #%d----------------",
            "Converting \"%s\"",
            "Video bitrate %d/%d/%d Kbps (min/avg/max)",
            "Conversion completed in %s",
            "Conversion failed - See log for details",
            "Conversion failed after %s",
            "--------------Encoding end--------------",
            "Please wait, copying \"%s\"...",
            "Copying original files, %2.1f%% completed",
            "File copying completed",
            "Total size in built folder %s, Target size %s (Overflow %s), Occupation %.2f%%",
            "Total size in built folder %s, Target size %s, Occupation %.2f%%",
            "CD",
            "DVD5",
            "DVD9",
            "Blu Ray",
            "Copying original files",
            "Converting",
            "Burning",
            "%s, %s remaining",
            "Convert",
            "Cancel",
            "Operation complete.",
            "The computer could not be powered off",
            // Added since: the job's ends, the folder's checks, unattended runs.
            "There is nothing to convert",
            "The working folder \"%s\" can't be used: %s",
            "The working folder \"%s\" can't be used: %s.",
            "Choose another one in the options.",
            "no working folder is set",
            "the setting is damaged",
            "it is not a full path",
            "it is not a folder",
            "it belongs to another user",
            "The folder \"%s\" can't be prepared: %s",
            "The folder \"%s\" is in use by another conversion.",
            "The unattended conversion can't start",
            "The new DVD folder can't replace \"%s\": %s",
            "Conversion cancelled",
            "Conversion cancelled after %s",
            "File copying cancelled",
            "The copy of the original files was cancelled",
            "File copying failed - See log for details",
            "The original files could not all be copied",
            "Operation cancelled.",
            "Operation failed.",
            "Paused",
        });
        // The copier's texts go after the job's own texts.
        const auto& copy = TBrowseTree::TextsEnglish();
        l.insert(l.end(), copy.begin(), copy.end());
        return l;
    }();
    return lines;
}

// Texts used by the conversion thread: its status format, which run_texts_ translates, and the
// update site message.
const std::vector<std::string>& EngineTextsEnglish() {
    static const std::vector<std::string> lines = {
        std::string(kEncodingStatusFormat),
        "Unable to reach the Internet update site (%s)",
    };
    return lines;
}

// The position is clamped into 0..scale, and a scale of 0 or less gives 0%; position 70000 on
// scale 65535 shows "<title> - 100.0%". A longer text is cut to the 64-byte buffer.
std::string ProgressCaption(int position, int scale) {
    const double percent = scale > 0 ? std::clamp(position, 0, scale) * 100.0 / scale : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s - %.1f%%", kApplicationTitle.data(), percent);
    return text;
}

// Thresholds are in megabytes: up to 679 is CD, up to 4450 DVD5, up to 8150 DVD9, and anything
// larger is Blu Ray; 4700 gives DVD9.
std::string_view MediaClassText(int64_t target_megabytes) {
    if (target_megabytes <= 679)
        return "CD";
    if (target_megabytes <= 4450)
        return "DVD5";
    if (target_megabytes <= 8150)
        return "DVD9";
    return "Blu Ray";
}

// Occupation is built as a percent of the target, and the divisor of at least 1 keeps a zero
// target from dividing by zero. warning is set when built exceeds target and picks the overflow
// line: built 5000 MB against 4450 MB gives 112.36% with a 550 MB overflow.
std::string FolderSizeReport(const TTextStorage& texts, int64_t built, int64_t target,
                             int64_t target_megabytes, bool& warning) {
    const int64_t divisor = std::max<int64_t>(target, 1);
    const double occupation = static_cast<double>(built) * 100.0 / static_cast<double>(divisor);
    const std::string media =
        texts.Lookup(MediaClassText(target_megabytes)) + " " + FormatMegabytes(target);
    warning = built > target;
    if (warning)
        return texts.Format(
            "Total size in built folder %s, Target size %s (Overflow %s), Occupation %.2f%%",
            {FormatMegabytes(built), media, FormatMegabytes(built - target), occupation});
    return texts.Format("Total size in built folder %s, Target size %s, Occupation %.2f%%",
                        {FormatMegabytes(built), media, occupation});
}

// A command-line priority from 1 to 7 maps to index 0..6 (3 gives 2). Any other value falls back
// to the setting clamped to 0..6, so setting 10 gives 6.
int RunPriority(int command_line_priority, int setting) {
    if (command_line_priority >= 1 && command_line_priority <= 7)
        return command_line_priority - 1;
    return std::clamp(setting, 0, 6);
}

// Creates the hidden window whose messages go to HandleMessage and wires the converter and copier
// events to the job. Events from other threads only post messages; the converter's end and the
// copier's end go through Proceed.
TConversionJob::TConversionJob(TVideo_segments_collection& segments, TMenuStorage& menu,
                               TReelforgeSettings& settings, TLog& log, TBrowseTree& copier)
    : segments_(segments),
      menu_(menu),
      settings_(settings),
      job_settings_(settings),
      log_(log),
      copier_(copier) {
    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    converter_.SetOnLog(log_.AsLogCallback());
    converter_.OnStart = [this](AvConverter&) { ConverterStart(); };
    // The conversion thread's events: only posted on to the window thread.
    converter_.OnProgress = [this](AvConverter&, int64_t total, int64_t, int64_t done) {
        // The position travels in wParam and is clamped again when JobProgress receives it.
        platform::PostMessage(window_, WM_JOBPROGRESS, RemoteProgress(done, total));
    };
    converter_.OnStatusText = [this](AvConverter&, const std::string& text) {
        platform::PostMessage(window_, WM_JOBSTATUSTEXT, 0, 0, platform::MakePayload(text));
    };
    // The run's thread asks for the status format's translation, taken on
    // the window's thread before the run started.
    converter_.OnStatusFormat = [this](AvConverter&, std::string& format) {
        // Only this one known format is replaced; any other format the run asks for stays as it
        // is.
        if (format == kEncodingStatusFormat)
            format = run_texts_.status_format;
    };
    // Runs on the conversion thread and reads only run_texts_, then tells the window thread which
    // titleset began.
    converter_.OnTitleset = [this](AvConverter& c, int index) {
        LogTitleset(c, run_texts_, index);
        platform::PostMessage(window_, WM_JOBTITLESET, static_cast<platform::WPARAM>(index));
    };
    // The copier's start and progress call the job directly, without Proceed.
    copier_.OnCopyStart = [this](TBrowseTree&) { CopyStarted(); };
    copier_.OnCopyProgress = [this](TBrowseTree&, int position, const TFileEntry* entry) {
        CopyProgress(position, entry != nullptr ? entry->SourceName() : std::string());
    };
    // The end of a stage waits for an open cancel question.
    converter_.OnEnd = [this](AvConverter&) { Proceed([this] { ConverterEnd(); }); };
    copier_.OnCopyEnd = [this](TBrowseTree&, TCopyResult result) {
        Proceed([this, result] { CopyFinished(result); });
    };
}

// The copier hooks are cleared first so no copy event reaches the job while it is destroyed. OnEnd
// is cleared before Abort, so ConverterEnd and its finish action never run here. The wait keeps
// the converter thread from outliving the job.
TConversionJob::~TConversionJob() {
    copier_.OnCopyStart = nullptr;
    copier_.OnCopyProgress = nullptr;
    copier_.OnCopyEnd = nullptr;
    if (converter_.Busy()) {
        converter_.OnEnd = nullptr;
        converter_.Abort();
        converter_.WaitForEnd();
    }
    // The segments drop their input references before the converter that owned them goes.
    ForgetInputs();
    if (window_)
        platform::DestroyWindow(window_);
}

// Copying is checked before converting; the result is empty when neither runs.
std::string TConversionJob::JobWord() const {
    if (copying_)
        return texts_.Lookup("Copying original files");
    if (converting_)
        return texts_.Lookup("Converting");
    return {};
}

// engine_texts_ is used when set; otherwise the English engine texts, built once, are used.
const TTextStorage& TConversionJob::EngineTexts() const {
    static const TTextStorage english{EngineTextsEnglish()};
    return engine_texts_ != nullptr ? *engine_texts_ : english;
}

// ---- The action

void TConversionJob::Execute() {
    if (asking_ || closing_)
        return;  // the question of a cancel, or the close, is under way
    if (BurnPastCancel())
        return;  // the disc is being closed: nothing to cancel, nothing to start
    // With a stage running, Execute acts as a cancel button and asks before cancelling anything.
    if (CancelQuestion() != nullptr) {
        (void)ConfirmAndCancel();
        return;
    }
    Call(Window.StopAudioPreview);
    // With an empty project an unattended run ends as failed; an attended one asks the window to
    // add files and convert them afterwards.
    if (segments_.Count() == 0) {
        if (Unattended) {
            log_.AddError(texts_.Lookup("There is nothing to convert"));
            EndUnattendedRun();
            return;
        }
        Call(Window.AddFilesThenConvert);
        return;
    }
    // Abandon drops the stage and the converter's titlesets, so a failed preparation leaves
    // nothing half built.
    if (!Prepare()) {
        Abandon();
        if (Unattended)
            EndUnattendedRun();
        return;
    }
    // The converter's OnStart then reaches ConverterStart.
    converter_.Start();
}

// The checks run in order: conversion (the flag or a busy converter), then burn, then copy. The
// result is an English key for texts_, or nullptr when nothing runs.
const char* TConversionJob::CancelQuestion() const {
    if (converting_ || converter_.Busy())
        return "Conversion in progress, do you want to cancel it?";
    if (Window.Burning && Window.Burning())
        return "Burning in progress, do you want to cancel it?";
    if (copying_)
        return "Copying in progress, do you want to cancel it?";
    return nullptr;
}

// With nothing running it returns true at once and only records closing, so a later end still
// stops the job. Otherwise it returns the user's answer, and held ends run whichever way the user
// answered.
bool TConversionJob::ConfirmAndCancel(bool closing) {
    const char* question = CancelQuestion();
    if (question == nullptr) {
        closing_ = closing_ || closing;
        return true;
    }
    // While the question stands the job takes no next step: the end of the
    // stage asked about is held until the answer.
    asking_ = true;
    // A Yes that comes as the burn starts closing the disc is too late.
    const bool yes = Window.AskWarningYesNo && Window.AskWarningYesNo(texts_.Lookup(question)) &&
                     !BurnPastCancel();
    // asking_ is cleared before RunHeld so that any Proceed reached from a held step runs at once
    // instead of being held again.
    asking_ = false;
    if (yes) {
        closing_ = closing_ || closing;
        // closing_ is set before the abort, so the stage's end already sees it.
        CancelRunningStage();
    }
    RunHeld();
    return yes;
}

// True only while a burn runs and reports that it is finalizing; a cancel is then refused.
bool TConversionJob::BurnPastCancel() const {
    return Window.Burning && Window.Burning() && Window.BurnFinalizing && Window.BurnFinalizing();
}

// When a question is open, the window is asked to withdraw it and the result is true; otherwise
// nothing happens and the result is false.
bool TConversionJob::StageBeyondCancel() {
    if (!asking_)
        return false;
    Call(Window.WithdrawQuestion);
    return true;
}

// cancel_requested_ is what ConverterEnd and CopyFinished read to choose the Cancelled outcome. At
// most one stage is aborted, checked in the order converter, copier, burn.
void TConversionJob::CancelRunningStage() {
    cancel_requested_ = true;
    log_.AddInfo(texts_.Lookup("User cancellation requested"));
    // A user who cancels is at the machine: the window stays.
    ShutdownWhenFinished = false;
    CloseOnTerminate = false;
    if (converter_.Busy()) {
        converter_.Abort();
        Call(Window.PauseChanged, false);
        Call(Window.StatusBar, std::string());
    } else if (copying_) {
        (void)copier_.Cancel();
    } else if (Window.Burning && Window.Burning()) {
        Call(Window.AbortBurn);
    }
    Call(Window.StateChanged);
}

// With no question open, next runs now. Otherwise it is chained after any step already held, so
// several ends run in arrival order: a converter end held before a copy end runs first.
void TConversionJob::Proceed(std::function<void()> next) {
    if (!asking_) {
        next();
        return;
    }
    if (held_)
        held_ = [first = std::move(held_), then = std::move(next)] {
            first();
            then();
        };
    else
        held_ = std::move(next);
}

// held_ is emptied before the step runs, so the step runs once and any step held while it runs
// waits for the next RunHeld. The explicit nullptr is needed because a moved-from std::function
// has no guaranteed state.
void TConversionJob::RunHeld() {
    if (!held_)
        return;
    const std::function<void()> next = std::move(held_);
    held_ = nullptr;
    next();
}

// Does nothing when the converter is idle or already in the requested state, so the window is told
// only of real changes.
void TConversionJob::SetPaused(bool paused) {
    if (!converter_.Busy() || converter_.Paused() == paused)
        return;
    converter_.SetPaused(paused);
    Call(Window.PauseChanged, paused);
    Call(Window.StateChanged);
}

// Out-of-range indexes are clamped before reaching the converter: 9 becomes 6 and -1 becomes 0.
void TConversionJob::SetPriority(int index) {
    priority_ = std::clamp(index, 0, 6);
    converter_.SetPriority(priority_);
}

void TConversionJob::WaitForEnd() {
    converter_.WaitForEnd();
}

// ---- Preparation

bool TConversionJob::Prepare() {
    Call(Window.BeforePreparation);
    // The previous run's titlesets and the inputs tied to them are cleared before anything new is
    // added.
    converter_.Clear();
    ForgetInputs();
    stage_.reset();  // the last job's folder is let go
    // The job runs on the settings as they are now; Options changes the next.
    job_settings_ = settings_;
    // A cancel or close from the previous job must not carry into this one.
    cancel_requested_ = false;
    closing_ = false;
    run_texts_ = TRunTexts::From(texts_, EngineTexts());

    // The same reason key ends the log line without a period and the dialog with one, followed by
    // the hint to pick another folder.
    if (const auto problem = WorkingFolderProblem(WorkingFolder())) {
        const std::string folder = PrintablePath(WorkingFolder());
        const std::string why = texts_.Lookup(*problem);
        log_.AddError(texts_.Format("The working folder \"%s\" can't be used: %s", {folder, why}));
        Call(Window.ShowError,
             texts_.Format("The working folder \"%s\" can't be used: %s.", {folder, why}) + "\r\n" +
                 texts_.Lookup("Choose another one in the options."));
        return false;
    }
    // The shortage comes back as a finished message and is shown as it is.
    if (const auto shortage =
            FreeSpaceShortage(WorkingFolder(), job_settings_.Enc_target_size, texts_)) {
        Call(Window.ShowError, *shortage);
        return false;
    }
    // Settings are applied before logging, so LogEncodingSettings reads the qmin the run will use
    // and LogProjectSize sees the menu.
    ApplySettingsToConverter(job_settings_, converter_, &menu_);
    LogBurnSettings();
    LogMenuSettings();
    LogEncodingSettings();
    // The output folder is planned before titlesets are added; on failure Execute calls Abandon,
    // which also drops a stage already begun.
    if (!PrepareOutputFolder() || !AddTitlesets())
        return false;
    // Must follow AddTitlesets: it reads the titlesets' audio size, budget and duration and sets
    // TargetSize and IncludeOriginals for the run.
    LogProjectSize();
    // Pictures always come; the preview takes them while it can be seen, so
    // showing it during the run shows the run.
    converter_.PreviewPictures = true;
    SetPriority(RunPriority(CmdPriority, job_settings_.Enc_Conversion_priority));
    return true;
}

// Takes the translated formats once on the window thread, for the conversion thread's log lines
// during the run.
TConversionJob::TRunTexts TConversionJob::TRunTexts::From(const TTextStorage& job,
                                                          const TTextStorage& engine) {
    TRunTexts t;
    t.status_format = engine.LookupFormat(kEncodingStatusFormat);
    t.menu = job.Lookup("------------Converting Menu--------------");
    t.title = job.LookupFormat("----------------Title #%d----------------");
    t.converting = job.LookupFormat("Converting \"%s\"");
    t.bitrate = job.LookupFormat("Video bitrate %d/%d/%d Kbps (min/avg/max)");
    return t;
}

void TConversionJob::LogBurnSettings() {
    const TTextStorage& t = texts_;
    log_.AddInfo(t.Lookup("--------------Default burn settings begin--------------"));
    log_.AddCheckItem(t.Lookup("Burn result to DVD"), job_settings_.Burn_On_Dvd);
    log_.AddCheckItem(t.Lookup("Include originals"), job_settings_.Burn_AddOriginalFilesToDvd);
    log_.AddCheckItem(t.Lookup("Prefer SAO for DVD-R"), job_settings_.Burn_Prefer_SAO_Mode);
    log_.AddCheckItem(t.Lookup("Don't eject after burn complete"),
                      job_settings_.Burn_Dont_Eject_At_Completion);
    log_.AddCheckItem(t.Lookup("Delete files after burn complete"),
                      job_settings_.Burn_delete_files);
    // A writer value below 'A' means no writer is set; any other value is used as a drive letter.
    if (job_settings_.Burn_Writer < 'A') {
        log_.AddInfo(t.Lookup("No default writer set"));
    } else {
        // The burn at the end uses the writer the settings name.
        Call(Window.SelectWriter, static_cast<char>(job_settings_.Burn_Writer));
        log_.AddInfo(t.Format("Default speed selected: %s", {job_settings_.Burn_Speed}));
    }
    log_.AddInfo(t.Lookup("--------------Default burn settings end--------------"));
}

void TConversionJob::LogMenuSettings() {
    const TTextStorage& t = texts_;
    log_.AddInfo(t.Lookup("--------------Menu settings begin--------------"));
    log_.AddCheckItem(t.Lookup("Menu"), menu_.present());
    if (menu_.present()) {
        log_.AddCheckItem(t.Lookup("Auto start playback"), menu_.auto_play());
        log_.AddCheckItem(t.Lookup("Loop playback"), menu_.loop_playback());
        log_.AddCheckItem(t.Lookup("Sequential playback"), menu_.sequential_play());
    }
    log_.AddInfo(t.Lookup("--------------Menu settings end--------------"));
}

// Quality is 100 / qmin with qmin at least 1: qmin 1 gives 100% and qmin 3 gives 33%. This
// section's end marker is written by ConverterEnd.
void TConversionJob::LogEncodingSettings() {
    const TTextStorage& t = texts_;
    log_.AddInfo(t.Lookup("--------------Encoding begin--------------"));
    const int qmin = std::max(1, converter_.Options().qmin);
    log_.AddInfo(t.Format("Encoder quality: %d%%", {100 / qmin}));
    log_.AddCheckItem(t.Lookup("Engine Log"), job_settings_.enc_Log_Engine_Messages);
    log_.AddCheckItem(t.Lookup("Don't fix audio gaps"), job_settings_.Aud_no_fix_gaps);
}

// Every part of every cluster is listed, so the plan can refuse a DVD folder that holds one of the
// project's sources.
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
            Call(
                Window.ShowError,
                texts_.Lookup(
                    "The first video's name gives no folder name: rename the file and try again."));
            return false;
        case EOutputFolderProblem::SourceInside:
            Call(Window.ShowError,
                 texts_.Format("The folder \"%s\" holds a video of the project.",
                               {plan.dvd_folder.string()}) +
                     "\r\n" + texts_.Lookup("Move the video or choose another working folder."));
            return false;
        case EOutputFolderProblem::None:
            break;
    }
    dvd_folder_ = plan.dvd_folder;
    // The question comes only when VIDEO_TS already has content and OverwriteFolder is off; a No,
    // or a missing AskYesNo, stops preparation.
    if (!WideDirectoryIsEmpty(plan.video_ts) && !OverwriteFolder) {
        const std::string question =
            texts_.Format("The folder \"%s\" does already exist.", {dvd_folder_.string()}) +
            "\r\n" + texts_.Lookup("All the content will be erased.") + "\r\n" +
            texts_.Lookup("Are you sure you want to continue?");
        if (!(Window.AskYesNo && Window.AskYesNo(texts_.Lookup("Overwriting folder"), question)))
            return false;
    }
    // The run writes beside the folder; the old disc stays until the new one is whole.
    EStageProblem problem = EStageProblem::None;
    std::string reason;
    stage_ = TDvdFolderStage::Begin(dvd_folder_, problem, reason);
    // The reason goes to the log, and the dialog tells a folder in use by another conversion apart
    // from one that can't be created.
    if (!stage_) {
        log_.AddError(texts_.Format("The folder \"%s\" can't be prepared: %s",
                                    {dvd_folder_.string(), reason}));
        Call(Window.ShowError,
             texts_.Format(problem == EStageProblem::InUse
                               ? "The folder \"%s\" is in use by another conversion."
                               : "The folder \"%s\" can't be created.",
                           {dvd_folder_.string()}));
        return false;
    }
    // The run writes into the staging VIDEO_TS; CommitFolder swaps it in only after a successful
    // run.
    converter_.SetOutputFolder(stage_->StagingVideoTs());
    if (remote_ != nullptr)
        remote_->SetDvdFolder(dvd_folder_.string());
    return true;
}

// One titleset is added per segment, in order, and the loop stops at the first failure. The file
// name shown is empty for a segment without files.
bool TConversionJob::AddTitlesets() {
    for (int i = 0; i < segments_.Count(); ++i) {
        TVideoSegmentstorage& segment = segments_[i];
        const std::string first =
            segment.FileSet().Count() > 0 && segment.FileSet()[0].Cluster().Count() > 0
                ? segment.FileSet()[0].Cluster()[0].FileName()
                : std::string();
        Call(Window.StatusLabel, texts_.Format("Preparing \"%s\" for conversion ... ",
                                               {fs::path(first).filename().string()}));
        if (!AddSegmentTitleset(converter_, segment, job_settings_)) {
            log_.AddError(texts_.Format("File \"%s\" preparation failed. Can't continue", {first}));
            Call(Window.ShowWarning, texts_.Lookup("At least one file can't be converted.") +
                                         "\r\n" + texts_.Lookup("See the log for more details."));
            return false;
        }
    }
    return true;
}

// The bytes of video a run will make: its budget spread over the project's
// length, as the run spreads it, but never faster than a DVD's highest video
// rate, so that a short clip is not reported as filling the disc.
int64_t ExpectedVideoBytes(int64_t budget, int64_t duration_us) {
    // An empty budget or duration gives 0.
    if (budget <= 0 || duration_us <= 0)
        return 0;
    const long double seconds = static_cast<long double>(duration_us) / 1e6L;
    // bits/s = budget * 8 * 0.96 / seconds, capped at kMaxVideoRate. Without the cap the result is
    // 96% of the budget: 4,000,000,000 bytes over an hour gives 3,840,000,000.
    const long double rate = std::min<long double>(
        kMaxVideoRate, static_cast<long double>(budget) * 8 * 0.96L / seconds);
    return static_cast<int64_t>(rate * seconds / 8);
}

void TConversionJob::LogProjectSize() {
    const int64_t target = int64_t{job_settings_.Enc_target_size} * kMegabyte;
    converter_.TargetSize = target;
    converter_.IncludeOriginals = job_settings_.Burn_AddOriginalFilesToDvd;
    const int64_t audio = converter_.GetAudioSize();
    // When the budget left with originals is below 1 GiB (1,073,741,824 bytes), the originals are
    // dropped from the run and the warning gives their size.
    if (converter_.IncludeOriginals && converter_.GetVideoBudget() < (int64_t{1} << 30)) {
        log_.AddWarning(texts_.Format("Original files are too big (%s) to fit on the media.",
                                      {FormatByteSize(converter_.GetOriginalFilesSize())}));
        converter_.IncludeOriginals = false;
    }
    const int64_t video =
        ExpectedVideoBytes(converter_.GetVideoBudget(), converter_.GetTotalDuration());
    if (converter_.IncludeOriginals) {
        const int64_t originals = converter_.GetOriginalFilesSize();
        log_.AddInfo(
            texts_.Format("Project size %s (%s audio - %s video - %s originals)",
                          {FormatByteSize(audio + video + originals), FormatByteSize(audio),
                           FormatByteSize(video), FormatByteSize(originals)}));
        return;
    }
    log_.AddInfo(texts_.Format(
        "Project size %s (%s audio - %s video)",
        {FormatByteSize(audio + video), FormatByteSize(audio), FormatByteSize(video)}));
}

// Releases everything Prepare may have taken and turns the converting state off.
void TConversionJob::Abandon() {
    stage_.reset();
    converter_.Clear();
    ForgetInputs();
    Call(Window.StatusLabel, std::string());
    SetConverting(false);
}

// No one is there to try again: the job ends as failed, and the window
// closes as the command line asked.
void TConversionJob::EndUnattendedRun() {
    log_.AddError(texts_.Lookup("The unattended conversion can't start"));
    if (remote_ != nullptr)
        remote_->ConversionEnded(false);
    FinishAction(EJobOutcome::Failed);
}

// True only when a stage exists and its commit succeeds; otherwise the reason is logged, and it is
// empty when there was no stage.
bool TConversionJob::CommitFolder() {
    std::string error;
    if (stage_ && stage_->Commit(error))
        return true;
    log_.AddError(texts_.Format("The new DVD folder can't replace \"%s\": %s",
                                {dvd_folder_.string(), error}));
    return false;
}

// ---- The converter's events

void TConversionJob::ConverterStart() {
    // Polling is off during the run and ConverterEnd turns it back on; titleset_index_ stays -1
    // until the first titleset event.
    Call(Window.EnablePolling, false);
    started_ = std::chrono::steady_clock::now();
    titleset_index_ = -1;
    SetConverting(true);
    Call(Window.Progress, 0);
    Call(Window.TrayHint, texts_.Lookup("Building DVD..."));
    if (remote_ != nullptr)
        remote_->ConversionStarted();
}

// Runs on the window's thread, and every message returns 0.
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
            // Only the copy timer's id ticks the copier.
            if (msg.wParam == kCopyTimer)
                copier_.Tick();
            break;
        default:
            break;
    }
    return 0;
}

// The position is clamped again, so any wParam maps into 0..65535 before it reaches the bar, the
// caption, the tray and the remote.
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
    // Index 0 is the menu. Titleset n logs its number, then the first file of the converter's
    // titleset n-1 when it exists, then the rates in kbps: 6,000,000 b/s shows as 6000.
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

// A failed run or a failed commit releases the stage, so the old folder stays. The outcome is
// Cancelled when a cancel was requested and Failed otherwise.
void TConversionJob::ConverterEnd() {
    Call(Window.EnablePolling, true);
    SetConverting(false);
    titleset_index_ = -1;
    Call(Window.Caption, std::string(kApplicationTitle));
    // Only a whole new disc replaces the folder; else the old one stays as it was.
    const bool succeeded = converter_.Succeeded() && CommitFolder();
    if (!succeeded)
        stage_.reset();
    // A cancel confirmed after the run's end stops the job before its next
    // stage, as does the window's close.
    const bool stop_here = cancel_requested_ || closing_;
    // The remote is told the run succeeded, and whether a burn will follow, before the later
    // stages run.
    if (remote_ != nullptr)
        remote_->ConversionEnded(succeeded, succeeded && !stop_here && BurnWanted());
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
    // The converter and the inputs are cleared before the next stage, so a following Execute
    // starts from nothing.
    converter_.Clear();
    ForgetInputs();
    Call(Window.TitlesetChanged, -1);
    if (!succeeded) {
        FinishAction(cancel_requested_ ? EJobOutcome::Cancelled : EJobOutcome::Failed);
        return;
    }
    // On a stop after success, the size is still reported. A stage that was due and skipped makes
    // the outcome Cancelled, otherwise Done, but FinishAction does nothing while closing.
    if (stop_here) {
        ReportFolderSize();
        FinishAction(StageFollows() ? EJobOutcome::Cancelled : EJobOutcome::Done);
        return;
    }
    // If the copy can't start (browse fails, no room left, or the copier refuses), the job goes on
    // without originals.
    if (job_settings_.Burn_AddOriginalFilesToDvd && StartOriginalsCopy())
        return;  // the copier's end goes on
    ConvertedFolderReady();
}

// Time since started_ as hh:mm:ss: 3725 s gives "01:02:05". Hours do not wrap, so 90000 s gives
// "25:00:00".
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
    // Measures the built VIDEO_TS first so the originals are copied only when they fit.
    const fs::path video_ts = dvd_folder_ / "VIDEO_TS";
    // The copy logs from its own thread, in the job's words of the moment.
    copier_.SetOnLog(TranslatedLogSinkCopy(texts_, log_));
    // Reset comes before the browse and again before the files are added, so the entries measured
    // are not copied.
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
    // The copy is refused when built plus originals reaches the target. With 4450 MB
    // (4,666,163,200 bytes), 4,000,000,000 built plus 700,000,000 of originals is refused.
    if (built + originals >= int64_t{job_settings_.Enc_target_size} * kMegabyte)
        return false;
    copier_.Reset();
    // The originals go to ORIGINAL beside VIDEO_TS, and the timer starts only when the copy has
    // started.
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

// The timer stops first. A cancelled copy ends as Cancelled and any other failure as Failed. A
// successful copy burns when wanted and not cancelled or closing; otherwise it ends as Cancelled
// only when a cancel came and a burn was wanted, else Done.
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
        remote_->CopyEnded(copied, burn);
    ReportFolderSize();
    if (!copied)
        FinishAction(result == TCopyResult::Cancelled ? EJobOutcome::Cancelled
                                                      : EJobOutcome::Failed);
    else if (burn)
        HandOverToBurn();
    else
        FinishAction(cancel_requested_ && BurnWanted() ? EJobOutcome::Cancelled
                                                       : EJobOutcome::Done);
}

// ---- The end

void TConversionJob::ReportFolderSize() {
    // Measures the whole DVD folder, ORIGINAL included; if the browse fails the report shows 0
    // bytes built.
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
    Call(Window.Caption, std::string(kApplicationTitle));
    FinishAction(EJobOutcome::Done);
}

// Needs both the setting and a handler for OnConverted.
bool TConversionJob::BurnWanted() const {
    return job_settings_.Burn_On_Dvd && OnConverted != nullptr;
}

// True when a copy or a burn would follow the conversion.
bool TConversionJob::StageFollows() const {
    return job_settings_.Burn_AddOriginalFilesToDvd || BurnWanted();
}

void TConversionJob::HandOverToBurn() {
    // Started leaves the job open until the burn ends. Declined ends it as Cancelled and any other
    // answer as Done, after the remote is told the burn was skipped.
    const EBurnStart start = OnConverted(dvd_folder_, job_settings_);
    if (start == EBurnStart::Started)
        return;  // the burn's end finishes the job
    if (remote_ != nullptr)
        remote_->BurnSkipped();
    FinishAction(start == EBurnStart::Declined ? EJobOutcome::Cancelled : EJobOutcome::Done);
}

void TConversionJob::FinishAction(EJobOutcome outcome) {
    // The stage is released even while closing; only the finish action itself is skipped then.
    stage_.reset();  // the job is over: other runs may take the folder
    if (closing_)
        return;
    TFinishAction finish;
    finish.outcome = outcome;
    // These are read when the action runs, so a cancel that cleared them still counts.
    finish.shutdownWhenFinished = [this] { return ShutdownWhenFinished; };
    finish.closeOnTerminate = [this] { return CloseOnTerminate; };
    finish.closeWindow = Window.CloseWindow;
    // A failed job informs the user with a warning and any other outcome with an information box.
    finish.inform = [this, outcome](std::string_view text) {
        Call(outcome == EJobOutcome::Failed ? Window.ShowWarning : Window.ShowInformation,
             std::string(text));
    };
    finish.logError = [this](std::string_view text) { log_.AddError(text); };
    finish.powerOff = Window.PowerOff;
    finish.texts = &texts_;
    finish.Run();
}

// The window hears of state changes only when the flag really changes.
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
