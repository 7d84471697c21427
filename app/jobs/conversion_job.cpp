// The conversion job's texts, its start and the Convert/Cancel action: the
// questions, pausing, priority and the wait for its end.
#include "app/jobs/conversion_job.h"
#include "app/jobs/conversion_job_internal.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/jobs/browse_tree.h"
#include "app/jobs/finish_action.h"
#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "app/settings/text_tables.h"
#include "app/startup/remote_control.h"
#include "core/format.h"
#include "core/logger.h"
#include "core/text_storage.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"

namespace arv::app {

// Built once, on the first call. The browse tree's own English lines are appended after the job's
// lines, so one table serves both.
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
            "The chapter at %s is left out: \"%s\" ends at %s",
        });
        const auto& copy = TBrowseTree::TextsEnglish();
        l.insert(l.end(), copy.begin(), copy.end());
        return l;
    }();
    return lines;
}

// The encoding status format comes first; OnStatusFormat matches against that same constant.
const std::vector<std::string>& EngineTextsEnglish() {
    static const std::vector<std::string> lines = {
        std::string(kEncodingStatusFormat),
        "Unable to reach the Internet update site (%s)",
    };
    return lines;
}

// The position is clamped into 0..scale, and a scale of 0 or less gives 0 %. For example, position
// 50 with scale 200 gives "<title> - 25.0%".
std::string ProgressCaption(int position, int scale) {
    const double percent = scale > 0 ? std::clamp(position, 0, scale) * 100.0 / scale : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s - %.1f%%", kApplicationTitle.data(), percent);
    return text;
}

// Picks a class by the target size in megabytes. For example, 650 gives CD, 4450 gives DVD5, 4480
// gives DVD9 and 9000 gives Blu Ray.
std::string_view MediaClassText(int64_t target_megabytes) {
    if (target_megabytes <= 679)
        return "CD";
    if (target_megabytes <= 4450)
        return "DVD5";
    if (target_megabytes <= 8150)
        return "DVD9";
    return "Blu Ray";
}

// The divisor is at least 1, so a target of 0 can't divide by zero. warning is set for the caller
// whenever built exceeds target. For example, built 5000 against target 4000 gives occupation
// 125.00 and an overflow of 1000. The format strings must match the table's English lines exactly.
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

// A command-line value of 1..7 maps to 0..6 (3 gives 2). Any other value, such as 0 for none
// given, falls back to the setting clamped to 0..6.
int RunPriority(int command_line_priority, int setting) {
    if (command_line_priority >= 1 && command_line_priority <= 7)
        return command_line_priority - 1;
    return std::clamp(setting, 0, 6);
}

TConversionJob::TConversionJob(TVideo_segments_collection& segments, TMenuStorage& menu,
                               TReelforgeSettings& settings, TLog& log, TBrowseTree& copier)
    : segments_(segments),
      menu_(menu),
      settings_(settings),
      job_settings_(settings),
      log_(log),
      copier_(copier) {
    // The converter's callbacks run on the conversion thread, so they post messages to this hidden
    // window and HandleMessage acts on them on the window's thread.
    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    converter_.SetOnLog(log_.AsLogCallback());
    converter_.OnStart = [this](AvConverter&) { ConverterStart(); };
    // The conversion thread's events: only posted on to the window thread.
    converter_.OnProgress = [this](AvConverter&, int64_t total, int64_t, int64_t done) {
        platform::PostMessage(window_, WM_JOBPROGRESS, RemoteProgress(done, total));
    };
    converter_.OnStatusText = [this](AvConverter&, const std::string& text) {
        platform::PostMessage(window_, WM_JOBSTATUSTEXT, 0, 0, platform::MakePayload(text));
    };
    // The run's thread asks for the status format's translation, taken on
    // the window's thread before the run started.
    converter_.OnStatusFormat = [this](AvConverter&, std::string& format) {
        if (format == kEncodingStatusFormat)
            format = run_texts_.status_format;
    };
    // The titleset is logged on the conversion thread itself with the texts taken for this run,
    // and only its index is posted on.
    converter_.OnTitleset = [this](AvConverter& c, int index) {
        LogTitleset(c, run_texts_, index);
        platform::PostMessage(window_, WM_JOBTITLESET, static_cast<platform::WPARAM>(index));
    };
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

// The copier's callbacks are cleared first so that no copy event reaches a job being destroyed.
// OnEnd is cleared before the abort so that ConverterEnd doesn't run. The thread is then waited
// for before the window its messages target is destroyed.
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

// Copying is checked first, so it names the job whenever both flags are set. An idle job gives an
// empty word.
std::string TConversionJob::JobWord() const {
    if (copying_)
        return texts_.Lookup("Copying original files");
    if (converting_)
        return texts_.Lookup("Converting");
    return {};
}

// Until the window hands over its engine table, a static English one is used.
const TTextStorage& TConversionJob::EngineTexts() const {
    static const TTextStorage english{EngineTextsEnglish()};
    return engine_texts_ != nullptr ? *engine_texts_ : english;
}

// ---- The action

void TConversionJob::Execute() {
    // Execute is one action, Convert or Cancel: while a stage runs it asks to cancel, otherwise it
    // starts a new job.
    if (asking_ || closing_)
        return;  // the question of a cancel, or the close, is under way
    if (BurnPastCancel())
        return;  // the disc is being closed: nothing to cancel, nothing to start
    if (CancelQuestion() != nullptr) {
        (void)ConfirmAndCancel();
        return;
    }
    Call(Window.StopAudioPreview);
    // A new job: what it publishes is its own, never the last job's folder.
    if (remote_ != nullptr)
        remote_->JobBegun();
    // With no videos, an unattended run logs an error and ends. Otherwise the window is asked to
    // add files and then convert.
    if (segments_.Count() == 0) {
        if (Unattended) {
            log_.AddError(texts_.Lookup("There is nothing to convert"));
            EndUnattendedRun();
            return;
        }
        Call(Window.AddFilesThenConvert);
        return;
    }
    if (!Prepare()) {
        Abandon();
        if (Unattended) {
            EndUnattendedRun();
        } else if (remote_ != nullptr) {
            // The box said why; for other programs, and the exit code, the
            // job asked for did not run.
            remote_->ConversionEnded(false);
        }
        return;
    }
    // The converter's OnStart then calls ConverterStart.
    converter_.Start();
}

// Checked in a fixed order: conversion, then burn, then copy. The returned English text is the key
// that the caller looks up in the table.
const char* TConversionJob::CancelQuestion() const {
    if (converting_ || converter_.Busy())
        return "Conversion in progress, do you want to cancel it?";
    if (Window.Burning && Window.Burning())
        return "Burning in progress, do you want to cancel it?";
    if (copying_)
        return "Copying in progress, do you want to cancel it?";
    return nullptr;
}

// With nothing running there is nothing to ask. The close request is only remembered, and the
// answer is true.
bool TConversionJob::ConfirmAndCancel(bool closing) {
    const char* question = CancelQuestion();
    if (question == nullptr) {
        closing_ = closing_ || closing;
        return true;
    }
    // While the question stands the job takes no next step: the end of the
    // stage asked about is held until the answer.
    asking_ = true;
    const bool answered_yes =
        Window.AskWarningYesNo && Window.AskWarningYesNo(texts_.Lookup(question));
    asking_ = false;
    // The program asked to end while the question stood: nobody said No, the
    // job is cut short. A Yes that comes as the burn starts closing the disc
    // is too late.
    const bool yes =
        (answered_yes || std::exchange(quit_while_asking_, false)) && !BurnPastCancel();
    if (yes) {
        closing_ = closing_ || closing;
        CancelRunningStage();
    }
    // Held stage ends run whatever the answer, now that asking_ is false again.
    RunHeld();
    return yes;
}

// A quit never asks. It cancels whatever can still be stopped and then releases any held stage
// end.
void TConversionJob::CancelForQuit() {
    closing_ = true;
    if (asking_) {
        // The open question's box goes next; its answer then counts as Yes.
        quit_while_asking_ = true;
        return;
    }
    if (CancelQuestion() != nullptr && !BurnPastCancel())
        CancelRunningStage();
    RunHeld();
}

bool TConversionJob::BurnPastCancel() const {
    // Both window callbacks must be set. Without either one, the burn is treated as still
    // stoppable.
    return Window.Burning && Window.Burning() && Window.BurnFinalizing && Window.BurnFinalizing();
}

// Called when a stage has gone past the point it could be cancelled. The open question is
// withdrawn, and the return value says whether one was open.
bool TConversionJob::StageBeyondCancel() {
    if (!asking_)
        return false;
    Call(Window.WithdrawQuestion);
    return true;
}

// cancel_requested_ lets the end handlers tell a cancel from a failure.
void TConversionJob::CancelRunningStage() {
    cancel_requested_ = true;
    log_.AddInfo(texts_.Lookup("User cancellation requested"));
    // A user who cancels is at the machine: the computer stays on, and the
    // window stays unless the run was started to end by itself (then the job
    // is over and nothing more is to come).
    CloseOnTerminate = Unattended && (CloseOnTerminate || ShutdownWhenFinished);
    ShutdownWhenFinished = false;
    // Only one stage is stopped, tried in the order converter, copy, burn.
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

// A step that arrives while the question is open is chained after any step already held, so held
// steps later run in the order they came.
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

// held_ is moved out and explicitly cleared before the call. The step can then hold a new one
// through Proceed without it being lost, and nothing runs twice.
void TConversionJob::RunHeld() {
    if (!held_)
        return;
    const std::function<void()> next = std::move(held_);
    held_ = nullptr;
    next();
}

// Does nothing when no conversion runs or the state is already the one asked for, so the window is
// told only of real changes.
void TConversionJob::SetPaused(bool paused) {
    if (!converter_.Busy() || converter_.Paused() == paused)
        return;
    converter_.SetPaused(paused);
    Call(Window.PauseChanged, paused);
    Call(Window.StateChanged);
}

// The clamp keeps the index in the same 0..6 range that RunPriority gives. It is stored so the job
// keeps its own copy.
void TConversionJob::SetPriority(int index) {
    priority_ = std::clamp(index, 0, 6);
    converter_.SetPriority(priority_);
}

void TConversionJob::WaitForEnd() {
    converter_.WaitForEnd();
}

}  // namespace arv::app
