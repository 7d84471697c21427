#pragma once
// Burning a DVD folder from the main window: the burn dialog confirms the
// writer, speed and volume name, the engine writes, and its events become
// the window's status, progress, title and tray texts, the remote broadcasts
// and the completion status. The window supplies what it shows through
// TBurnJobView; this class holds the job's logic and state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine_binding/burning_engine.h"
#include "app/jobs/finish_action.h"
#include "core/text_storage.h"

namespace arv {
class TLog;
class TReelforgeSettings;
class TRemoteControl;
}  // namespace arv

namespace arv::app {

inline constexpr int kVolumeNameLength = 32;

// The volume name proposed for a DVD folder: the menu title when asked for
// and set, else the folder's name (the parent's when the folder is
// VIDEO_TS), cut to 32 characters.
[[nodiscard]] std::string ProposedVolumeName(const std::filesystem::path& folder,
                                             std::string_view menuTitle, bool useMenuTitle);

// The burn job's text table ("TsBurnJob") in English: the status and tray
// texts of a burn, its results and its log lines.
[[nodiscard]] const std::vector<std::string>& BurnJobTextsEnglish();

// The size of the files below folder in 2048-byte sectors (rounded down).
[[nodiscard]] int64_t FolderSectors(const std::filesystem::path& folder);

// How a finished write ends the job: 17 is done; the failed write's code after
// the user's abort is a cancel; anything else failed.
[[nodiscard]] EJobOutcome BurnOutcome(int status, bool abortRequested);

// What the burn dialog is given, and what the user confirmed in it.
struct TBurnDialogRequest {
    char writer = 0;  // drive letter of the configured writer; 0 for none
    int64_t sectors = 0;
    std::string speed;  // the speed setting's text ("Max", "8x")
    std::string volumeName;
    bool deleteFolder = false;
    bool dontEject = false;
};

// What the window shows and does for the job; any may be left empty.
struct TBurnJobView {
    std::function<bool(TBurningEngine&, TBurnDialogRequest&)> confirm;  // the burn dialog
    std::function<void(std::string_view)> status;                       // status bar
    std::function<void(std::string_view)> trayHint;
    std::function<void(std::string_view)> title;  // application title and caption
    std::function<void(uint16_t)> progress;       // 0..65535
    std::function<void(bool)> burningChanged;     // the job state display
    std::function<void(bool)> estimator;          // started or stopped
    std::function<bool()> leaveTray;              // true when the window left the tray
    std::function<void()> returnToTray;
    std::function<void(EJobOutcome)> finish;  // the finish action of every job
    // The burn starts closing the disc: from now on it can't be stopped.
    std::function<void()> finalizationBegan;
};

// What came of handing a converted folder to the burn.
enum class EBurnStart : uint8_t {
    Started,   // the burn's end finishes the job
    NoWriter,  // nothing to burn with: the job ends as it is
    Declined,  // the user cancelled the burn dialog
};

class TBurnJob {
  public:
    TBurnJob(TBurningEngine& engine, const TReelforgeSettings& settings, TLog& log,
             TRemoteControl* remote, TBurnJobView view);

    const std::filesystem::path& DvdFolder() const { return dvdFolder_; }
    void SetDvdFolder(std::filesystem::path folder) { dvdFolder_ = std::move(folder); }
    bool Burning() const { return burning_; }
    // A burn was handed to the engine and has not ended: queued (the engine
    // starts it at its next tick) or running.
    bool Busy() const { return pending_ || burning_; }
    // Pumps the thread's messages until the burn has ended.
    void WaitForEnd();
    bool DeleteFolderAfterBurn() const { return deleteAfterBurn_; }

    // "Burn existing DVD": the chosen folder becomes the job's folder (and the
    // remote "Dvd_Folder") and is burnt without the offer to delete it. The
    // job's status is "waiting" from the dialog on, and "failed" when the
    // dialog is not confirmed.
    bool BurnExistingFolder(const std::filesystem::path& folder);
    // A conversion's folder: burnt under the menu title (else the folder's
    // name) with the settings its job started with. Unless it started, the
    // caller ends the job with its finish action.
    EBurnStart BurnConvertedFolder(const std::filesystem::path& folder, std::string_view menuTitle,
                                   const TReelforgeSettings& jobSettings);
    // Burns DvdFolder; false when the dialog was not confirmed. The job's
    // status is "waiting" until the engine starts the burn.
    bool StartBurn(bool existingFolder, std::string volumeName);
    bool StartBurn(bool existingFolder, std::string volumeName, const TReelforgeSettings& settings);
    // Cancel while burning; the burn then ends as cancelled, unless it got
    // past the point where a write can be stopped.
    void Abort();
    // The disc is being closed: an abort no longer stops the burn.
    bool Finalizing() const { return finalizing_; }
    // Someone wanted the burn stopped (a cancel, a close) while it closes the
    // disc: the status line says that the window waits for that, until the
    // burn ends.
    void ShowWaitingForFinalization();

    // The engine's events while no dialog has taken them over.
    void EngineEvent(uint8_t code, intptr_t value);
    void ShowWriteStatus(int status);
    // Puts EngineEvent in as the engine's handler.
    void InstallEventHandler();
    // The window's "TsBurnJob" table, which outlives the job; until one is
    // given, the English lines.
    void UseTexts(const TTextStorage& texts) { texts_ = &texts; }

  private:
    void SetBurning(bool burning);
    // Shows the text of the table for an English text.
    void Show(std::string_view english, bool tray);
    void Progress(intptr_t value);

    TBurningEngine& engine_;
    const TReelforgeSettings& settings_;
    TLog& log_;
    TRemoteControl* remote_;
    TBurnJobView view_;
    const TTextStorage& Texts() const;

    const TTextStorage* texts_ = nullptr;
    std::filesystem::path dvdFolder_;
    bool burning_ = false;
    bool pending_ = false;
    bool finalizing_ = false;
    bool waitShown_ = false;
    bool abortRequested_ = false;
    bool deleteAfterBurn_ = false;
};

}  // namespace arv::app
