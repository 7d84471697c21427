#pragma once
// The conversion job of the main window, without widgets: the Convert/Cancel
// action, the preparation of a run from the project (disk space, output
// folder, one titleset per segment, the run's choices), the converter's events
// brought back to the window thread, the copy of original files, the report
// of the built folder, and the hand-over to burning or the finish action.
//
// The converter runs on its own thread. Its start and end events reach this
// object on the thread that created it; progress and status texts are posted
// to this object's hidden window and handled there, so everything the window
// is told happens on its own thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/browse_tree.h"
#include "app/jobs/burn_job.h"
#include "app/jobs/dvd_folder_stage.h"
#include "app/jobs/finish_action.h"
#include "app/settings/reelforge_settings.h"
#include "conversion/av_converter.h"
#include "core/text_storage.h"
#include "platform/window_messages.h"

namespace arv {
class TLog;
class TMenuStorage;
class TRemoteControl;
class TVideo_segments_collection;
}  // namespace arv

namespace arv::app {

// Messages of the conversion thread to the job's window.
inline constexpr platform::UINT WM_JOBSTATUSTEXT = platform::WM_USER + 157;
inline constexpr platform::UINT WM_JOBPROGRESS = platform::WM_USER + 158;
inline constexpr platform::UINT WM_JOBTITLESET = platform::WM_USER + 159;

inline constexpr std::string_view kApplicationTitle = "VidmorphToDVD";

// The job's text table ("TsJob") in English: what the job shows and logs, the
// window's job controls included.
[[nodiscard]] const std::vector<std::string>& JobTextsEnglish();
// The engine text table ("TsEngine") in English: the converter's status line
// and the update check's failure.
[[nodiscard]] const std::vector<std::string>& EngineTextsEnglish();

// "VidmorphToDVD - 50.0%" for a position of 0..scale.
std::string ProgressCaption(int position, int scale);
// The media class of a target size in MB: "CD", "DVD5", "DVD9" or "Blu Ray"
// (English; the job's table translates it).
std::string_view MediaClassText(int64_t target_megabytes);
// The report line of a built folder against the target (both in bytes; a
// target of 0 counts as one byte), in the job table's words; warning is set
// when the folder overflows.
std::string FolderSizeReport(const TTextStorage& texts, int64_t built, int64_t target,
                             int64_t target_megabytes, bool& warning);
// The priority index (0 idle .. 6 time critical) a run gets: the command
// line's 1 to 7 as 0 to 6, else the setting.
int RunPriority(int command_line_priority, int setting);
// The bytes of video a run of that budget makes over that many microseconds.
int64_t ExpectedVideoBytes(int64_t budget, int64_t duration_us);

// What the job needs of the window; every call comes on the window thread.
// Unset entries do nothing (a question unanswered counts as No).
struct TJobWindow {
    std::function<bool(const std::string& title, const std::string& text)> AskYesNo;
    std::function<bool(const std::string& text)> AskWarningYesNo;
    std::function<void(const std::string& text)> ShowError;
    std::function<void(const std::string& text)> ShowWarning;
    std::function<void(const std::string& text)> ShowInformation;
    // Converting or Copying changed: the job state display follows.
    std::function<void()> StateChanged;
    std::function<void(int position)> Progress;  // 0..65535
    std::function<void(const std::string& text)> StatusBar;
    std::function<void(const std::string& text)> StatusLabel;
    std::function<void(const std::string& caption)> Caption;
    std::function<void(const std::string& hint)> TrayHint;
    // The titleset being converted (1 and on, 0 the menus) for the tree.
    std::function<void(int index)> TitlesetChanged;
    // Before a run is prepared: end tree edits, stop previews and audio.
    std::function<void()> BeforePreparation;
    // Convert on an empty project: the add action, which runs Execute again
    // once files were added.
    std::function<void()> AddFilesThenConvert;
    std::function<void()> CloseWindow;
    // Powers the computer off; true when it goes down. Unset: the platform's
    // power-off.
    std::function<bool()> PowerOff;
    // The burn side of the job state.
    std::function<bool()> Burning;
    std::function<void()> AbortBurn;
    // The burn is closing the disc: nothing can stop it any more.
    std::function<bool()> BurnFinalizing;
    // The open cancel question goes away, answered No.
    std::function<void()> WithdrawQuestion;
    // Whether the engine polls drives (off while converting).
    std::function<void(bool)> EnablePolling;
    // The writer the settings name, by its drive letter.
    std::function<void(char letter)> SelectWriter;
    // Before a new job: the audio preview stops.
    std::function<void()> StopAudioPreview;
    // The conversion was paused or resumed.
    std::function<void(bool paused)> PauseChanged;
};

class TConversionJob {
  public:
    TConversionJob(TVideo_segments_collection& segments, TMenuStorage& menu,
                   TReelforgeSettings& settings, TLog& log, TBrowseTree& copier);
    // Aborts a running conversion and waits for its end.
    ~TConversionJob();
    TConversionJob(const TConversionJob&) = delete;
    TConversionJob& operator=(const TConversionJob&) = delete;

    TJobWindow Window;
    // A converted folder to burn (the window's StartBurn) with the settings
    // the job started with, when "Burn result to DVD" is set and this is
    // bound. A burn that started runs the finish action at its end; otherwise
    // the job ends here.
    std::function<EBurnStart(const std::filesystem::path& dvd_folder,
                             const TReelforgeSettings& job_settings)>
        OnConverted;
    // Status broadcasts and the registry values other programs read; none
    // while unset.
    void SetRemote(TRemoteControl* remote) { remote_ = remote; }

    // The command line's choices. RunWorkingFolder ("-out") stands in for
    // the working folder setting in this run only: it never reaches the
    // stored settings.
    bool OverwriteFolder = false;
    int CmdPriority = 0;
    // Nobody answers (auto mode that closes or powers off at the end): a job
    // that cannot start ends as failed and runs the finish action.
    bool Unattended = false;
    std::string RunWorkingFolder;
    // The folder DVD folders are made in: the run's own, else the setting.
    const std::string& WorkingFolder() const {
        return RunWorkingFolder.empty() ? settings_.Gen_Workingfolder : RunWorkingFolder;
    }
    // The actions "Shutdown when finished" and "Close on terminate": a
    // cancel clears both, but for an unattended run, which still closes.
    bool ShutdownWhenFinished = false;
    bool CloseOnTerminate = false;

    // The Convert/Cancel action.
    void Execute();
    // Asks whether the running job is to be cancelled and, on Yes, cancels
    // it: the stage that runs is stopped, and one that ended while the
    // question stood starts nothing more (a conversion that ended so puts
    // no disc in place and ends as cancelled). True on Yes, or at once when no
    // job runs. With closing, the job ends without its finish action.
    bool ConfirmAndCancel(bool closing = false);
    // Cancels as a Yes to the question does, without asking (the program is
    // asked to end): the job ends without its finish action. A burn that
    // closes the disc can't be stopped and is left to end. While the cancel
    // question stands, its box is to go next: whatever then closes it counts
    // as Yes, so the stage asked about takes no next step.
    void CancelForQuit();
    // The window closes while the disc is closed: the job ends without its
    // finish action.
    void BeginClose() { closing_ = true; }
    // The job's next step: run now, or held while the cancel question stands
    // and run once it is answered (a Yes has then cancelled the job, which
    // the step sees).
    void Proceed(std::function<void()> next);
    bool WaitingForAnswer() const { return asking_; }
    // The running stage can't be cancelled any more (the burn closes the
    // disc): an open cancel question goes away, answered No. True when one
    // was open.
    bool StageBeyondCancel();
    // The end of every job, the burn's too: power-off (then close), close, or
    // the box that tells how the job ended, as the two actions say.
    void FinishAction(EJobOutcome outcome);

    bool Converting() const { return converting_; }
    bool Copying() const { return copying_; }
    bool Paused() const { return converter_.Paused(); }
    // Only while converting, and only a change.
    void SetPaused(bool paused);
    // 0 idle .. 6 time critical.
    void SetPriority(int index);
    int Priority() const { return priority_; }
    // The parent of VIDEO_TS of the current or last job.
    const std::filesystem::path& DvdFolder() const { return dvd_folder_; }
    // The titleset being converted, for the tree (0 the menus, -1 none).
    int TitlesetIndex() const { return titleset_index_; }
    // The word before the remaining time: "Converting", "Copying original
    // files" or empty.
    std::string JobWord() const;
    // The settings the running or last job took when it started; Options
    // changes them for the next job only.
    const TReelforgeSettings& JobSettings() const { return job_settings_; }

    AvConverter& Converter() { return converter_; }
    // "TsJob": what the job shows and logs, for language packs.
    TTextStorage& Texts() { return texts_; }
    // "TsEngine", the window's: the run's status line comes from it. Until
    // one is given, the English lines.
    void UseEngineTexts(const TTextStorage& texts) { engine_texts_ = &texts; }
    // Pumps the thread's messages until the conversion (not a copy) has ended.
    void WaitForEnd();

  private:
    // The texts the conversion thread uses, taken on the window thread before
    // the run starts (a language switch never races the run).
    struct TRunTexts {
        std::string status_format{kEncodingStatusFormat};
        std::string menu;
        std::string title;
        std::string converting;
        std::string bitrate;
        static TRunTexts From(const TTextStorage& job, const TTextStorage& engine);
    };

    [[nodiscard]] bool Prepare();
    [[nodiscard]] bool PrepareOutputFolder();
    [[nodiscard]] bool AddTitlesets();
    void LogBurnSettings();
    void LogMenuSettings();
    void LogEncodingSettings();
    void LogProjectSize();
    void Abandon();
    void EndUnattendedRun();
    [[nodiscard]] bool CommitFolder();

    void ConverterStart();
    void ConverterEnd();
    void ConverterTitleset(int index);
    static void LogTitleset(AvConverter& converter, const TRunTexts& texts, int index);
    const TTextStorage& EngineTexts() const;
    platform::LRESULT HandleMessage(platform::Message& msg);
    void JobProgress(int position);

    [[nodiscard]] bool StartOriginalsCopy();
    void CopyStarted();
    void CopyProgress(int position, const std::string& file);
    void CopyFinished(TCopyResult result);
    void ReportFolderSize();
    void ConvertedFolderReady();
    // "Burn result to DVD" as the job started, with a burn to hand over to.
    [[nodiscard]] bool BurnWanted() const;
    // Some stage would follow the conversion.
    [[nodiscard]] bool StageFollows() const;
    void HandOverToBurn();
    [[nodiscard]] const char* CancelQuestion() const;
    void CancelRunningStage();
    // A burn that closes its disc can no longer be stopped.
    [[nodiscard]] bool BurnPastCancel() const;
    void RunHeld();

    void SetConverting(bool on);
    void SetCopying(bool on);
    std::string Elapsed() const;
    void ForgetInputs();

    TVideo_segments_collection& segments_;
    TMenuStorage& menu_;
    TReelforgeSettings& settings_;
    TReelforgeSettings job_settings_;
    TLog& log_;
    TBrowseTree& copier_;
    TRemoteControl* remote_ = nullptr;
    TTextStorage texts_{JobTextsEnglish()};
    const TTextStorage* engine_texts_ = nullptr;
    AvConverter converter_;
    platform::HWND window_ = 0;

    bool converting_ = false;
    bool copying_ = false;
    bool closing_ = false;
    // The cancel question stands; the job's next step waits in held_.
    bool asking_ = false;
    // The program was asked to end while the question stood.
    bool quit_while_asking_ = false;
    std::function<void()> held_;
    // The run's texts (its status format among them), translated as the job
    // starts; read by the run.
    TRunTexts run_texts_;
    // The user confirmed a cancel of this job.
    bool cancel_requested_ = false;
    int priority_ = 3;
    int titleset_index_ = -1;
    std::filesystem::path dvd_folder_;
    // The run's new folder beside dvd_folder_, and the lock on it, until the job ends.
    std::optional<TDvdFolderStage> stage_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace arv::app
