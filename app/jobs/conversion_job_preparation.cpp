// The conversion job's preparation of a run: the checks before it, the
// output folder, one titleset per segment, and what the log is told of the
// run's settings and size.
#include <algorithm>
#include <vector>

#include "app/jobs/conversion_job.h"
#include "app/jobs/conversion_job_internal.h"
#include "app/jobs/output_folder.h"
#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "app/project/project_tree_texts.h"
#include "app/project/segment_titleset.h"
#include "app/settings/converter_settings.h"
#include "app/startup/remote_control.h"
#include "conversion/conversion_decisions.h"
#include "core/format.h"
#include "core/logger.h"
#include "core/unicode_utils.h"

namespace arv::app {

namespace fs = std::filesystem;

bool TConversionJob::Prepare() {
    Call(Window.BeforePreparation);
    // Each step depends on the ones before it, and the first one that fails ends preparation with
    // false once the user has been told. Clearing the converter matters because AddTitlesets reads
    // converter_.Titleset(i) by segment index, which only matches when no titleset from an earlier
    // run is left.
    converter_.Clear();
    ForgetInputs();
    stage_.reset();  // the last job's folder is let go
    // The job runs on the settings as they are now; Options changes the next.
    job_settings_ = settings_;
    // Reset here so that a cancel or close asked for during the last run does not stop this one.
    cancel_requested_ = false;
    closing_ = false;
    // Looked up once, so the texts stay the same for the whole run.
    run_texts_ = TRunTexts::From(texts_, EngineTexts());

    // The problem is a text key. The log gets the message without a final period, and the dialog
    // gets it with one plus a hint.
    if (const auto problem = WorkingFolderProblem(WorkingFolder())) {
        const std::string folder = PrintablePath(WorkingFolder());
        const std::string why = texts_.Lookup(*problem);
        log_.AddError(texts_.Format("The working folder \"%s\" can't be used: %s", {folder, why}));
        Call(Window.ShowError,
             texts_.Format("The working folder \"%s\" can't be used: %s.", {folder, why}) + "\r\n" +
                 texts_.Lookup("Choose another one in the options."));
        return false;
    }
    // The target size comes from job_settings_, the copy just taken. The shortage text arrives
    // already worded, so it is shown as it is.
    if (const auto shortage =
            FreeSpaceShortage(WorkingFolder(), job_settings_.Enc_target_size, texts_)) {
        Call(Window.ShowError, *shortage);
        return false;
    }
    // Comes before the logging, because LogEncodingSettings reads converter_.Options().qmin, and
    // before the titlesets are added to the converter.
    ApplySettingsToConverter(job_settings_, converter_, &menu_);
    LogBurnSettings();
    LogMenuSettings();
    LogEncodingSettings();
    // The output folder comes first so that the converter's output folder is set before any
    // titleset is added. The size is logged only afterwards, because it reads audio sizes and
    // durations from every titleset.
    if (!PrepareOutputFolder() || !AddTitlesets())
        return false;
    LogProjectSize();
    // Pictures always come; the preview takes them while it can be seen, so
    // showing it during the run shows the run.
    converter_.PreviewPictures = true;
    // The priority is chosen from CmdPriority and the setting together.
    SetPriority(RunPriority(CmdPriority, job_settings_.Enc_Conversion_priority));
    return true;
}

// The status format comes from the engine's text storage and every other text from the job's. The
// entries read through LookupFormat keep their placeholders for later formatting.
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

// Each AddCheckItem puts a translated label into the log together with the setting's on or off
// state.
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
    // A value below 'A', such as 0, counts as no writer chosen, so no writer is selected in the
    // window.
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
    // The playback options are logged only when the project has a menu.
    log_.AddCheckItem(t.Lookup("Menu"), menu_.present());
    if (menu_.present()) {
        log_.AddCheckItem(t.Lookup("Auto start playback"), menu_.auto_play());
        log_.AddCheckItem(t.Lookup("Loop playback"), menu_.loop_playback());
        log_.AddCheckItem(t.Lookup("Sequential playback"), menu_.sequential_play());
    }
    log_.AddInfo(t.Lookup("--------------Menu settings end--------------"));
}

void TConversionJob::LogEncodingSettings() {
    const TTextStorage& t = texts_;
    log_.AddInfo(t.Lookup("--------------Encoding begin--------------"));
    // qmin is held to at least 1 so that the division cannot be by zero. It is integer division:
    // qmin 1 gives 100%, 2 gives 50% and 3 gives 33%.
    const int qmin = std::max(1, converter_.Options().qmin);
    log_.AddInfo(t.Format("Encoder quality: %d%%", {100 / qmin}));
    log_.AddCheckItem(t.Lookup("Engine Log"), job_settings_.enc_Log_Engine_Messages);
    log_.AddCheckItem(t.Lookup("Don't fix audio gaps"), job_settings_.Aud_no_fix_gaps);
}

bool TConversionJob::PrepareOutputFolder() {
    // Every part of every cluster of every file set in each segment is gathered, so the plan can
    // refuse a DVD folder that holds any of the project's videos.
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
    // A non-empty VIDEO_TS needs the user's consent unless OverwriteFolder is set. Without an
    // AskYesNo handler the answer counts as no and preparation stops.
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
    // On failure Begin fills in problem and reason. On success stage_ holds the folder's lock
    // until it is reset by the next Prepare, by Abandon or by the job's end.
    stage_ = TDvdFolderStage::Begin(dvd_folder_, problem, reason);
    if (!stage_) {
        log_.AddError(texts_.Format("The folder \"%s\" can't be prepared: %s",
                                    {dvd_folder_.string(), reason}));
        // Only InUse gets its own message; NotAFolder and CannotCreate both get the "can't be
        // created" text.
        Call(Window.ShowError,
             texts_.Format(problem == EStageProblem::InUse
                               ? "The folder \"%s\" is in use by another conversion."
                               : "The folder \"%s\" can't be created.",
                           {dvd_folder_.string()}));
        return false;
    }
    // The converter writes into the staging folder's VIDEO_TS and never into dvd_folder_.
    // CommitFolder later moves the result into place.
    converter_.SetOutputFolder(stage_->StagingVideoTs());
    // With its separator, so that other programs add "VIDEO_TS" to it as it stands.
    if (remote_ != nullptr)
        remote_->SetDvdFolder(WideIncludeTrailingBackslash(dvd_folder_.string()));
    return true;
}

bool TConversionJob::AddTitlesets() {
    // Titlesets are added one per segment in segment order, so titleset i belongs to segment i,
    // and the end time below relies on that.
    for (int i = 0; i < segments_.Count(); ++i) {
        TVideoSegmentstorage& segment = segments_[i];
        // The name of the segment's first file, or empty when the segment has no file set or no
        // cluster part. It is used only in the status and error texts.
        const std::string first =
            segment.FileSet().Count() > 0 && segment.FileSet()[0].Cluster().Count() > 0
                ? segment.FileSet()[0].Cluster()[0].FileName()
                : std::string();
        Call(Window.StatusLabel, texts_.Format("Preparing \"%s\" for conversion ... ",
                                               {fs::path(first).filename().string()}));
        // AddSegmentTitleset fills this with the start, in seconds, of each chapter it could not
        // keep. A start of 90 is passed to FormatDuration as 90000.
        std::vector<int64_t> left_out;
        if (!AddSegmentTitleset(converter_, segment, job_settings_, left_out)) {
            log_.AddError(texts_.Format("File \"%s\" preparation failed. Can't continue", {first}));
            Call(Window.ShowWarning, texts_.Lookup("At least one file can't be converted.") +
                                         "\r\n" + texts_.Lookup("See the log for more details."));
            return false;
        }
        // The end is taken from titleset i's first input file and goes into each warning to show
        // why the chapter fell past it.
        const std::string end =
            FormatDuration(converter_.Titleset(i).InputFile(0).GetDuration(), true);
        for (const int64_t start : left_out)
            log_.AddWarning(
                texts_.Format("The chapter at %s is left out: \"%s\" ends at %s",
                              {FormatDuration(start * 1000, true), segment.friendly_name(), end}));
    }
    return true;
}

// The bytes of video a run will make: its budget spread over the project's
// length, as the run spreads it, but never faster than a DVD's highest video
// rate, so that a short clip is not reported as filling the disc.
int64_t ExpectedVideoBytes(int64_t budget, int64_t duration_us) {
    if (budget <= 0 || duration_us <= 0)
        return 0;
    const long double seconds = static_cast<long double>(duration_us) / 1e6L;
    // Bytes times 8 gives bits, 4% is held back, and dividing by the seconds gives a bit rate that
    // is then capped at kMaxVideoRate. For example, a budget of 4e9 bytes over 3600 s gives about
    // 8.53e6 bits/s before the cap, and 3.84e9 bytes if the cap does not bite.
    const long double rate = std::min<long double>(
        kMaxVideoRate, static_cast<long double>(budget) * 8 * 0.96L / seconds);
    return static_cast<int64_t>(rate * seconds / 8);
}

void TConversionJob::LogProjectSize() {
    // Widened to 64 bits before the multiplication, so that a large size in megabytes cannot
    // overflow an int.
    const int64_t target = int64_t{job_settings_.Enc_target_size} * kMegabyte;
    converter_.TargetSize = target;
    converter_.IncludeOriginals = job_settings_.Burn_AddOriginalFilesToDvd;
    const int64_t audio = converter_.GetAudioSize();
    // With originals included and less than 1 GiB (1 << 30 bytes) of video budget left, the
    // originals are dropped for this run after a warning. The budget is read with IncludeOriginals
    // already set.
    if (converter_.IncludeOriginals && converter_.GetVideoBudget() < (int64_t{1} << 30)) {
        log_.AddWarning(texts_.Format("Original files are too big (%s) to fit on the media.",
                                      {FormatByteSize(converter_.GetOriginalFilesSize())}));
        converter_.IncludeOriginals = false;
    }
    // Worked out after that choice, so the video figure uses the budget as finally decided, with
    // or without the originals.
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

// Undoes what Prepare set up. Resetting stage_ removes the staging folder and lets go of the lock,
// and then the converter, inputs, status text and converting state are cleared.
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
    // The remote side hears of the failure before FinishAction ends the job.
    if (remote_ != nullptr)
        remote_->ConversionEnded(false);
    FinishAction(EJobOutcome::Failed);
}

bool TConversionJob::CommitFolder() {
    std::string error;
    // Commit returns true again once it has committed, so a second call does nothing. Without a
    // stage, the error stays empty in the log text. On failure stage_ and its lock are kept.
    if (stage_ && stage_->Commit(error))
        return true;
    log_.AddError(texts_.Format("The new DVD folder can't replace \"%s\": %s",
                                {dvd_folder_.string(), error}));
    return false;
}

}  // namespace arv::app
