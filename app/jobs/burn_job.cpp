// Burning a DVD folder from the main window through the engine.
#include "app/jobs/burn_job.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "app/jobs/burned_folder.h"
#include "app/jobs/conversion_job.h"
#include "app/settings/reelforge_settings.h"
#include "app/startup/remote_control.h"
#include "core/format.h"
#include "core/logger.h"
#include "platform/utf8.h"
#include "platform/window_messages.h"

namespace arv::app {

namespace fs = std::filesystem;

namespace {

// Proposed volume names skip a path part with exactly this name.
constexpr std::string_view kVideoTs = "VIDEO_TS";
constexpr int64_t kProgressMax = 65535;
constexpr int kWriteDone = JR_DONE;
// The engine's job timer ticks every 2 s.
constexpr std::chrono::seconds kStartLimit{30};

// A percentage of the 0..65535 scale with one decimal.
double Percent(int64_t value) {
    // Example: 32767 gives 49.9992, shown with "%2.1f" as "50.0".
    return static_cast<double>(value) * 100.0 / static_cast<double>(kProgressMax);
}

}  // namespace

const std::vector<std::string>& BurnJobTextsEnglish() {
    // Built once: the fixed lines, then WriteStatusText for each status from 0 to JR_DONE, then
    // the one for -1, then three more; each line is also the English key that Lookup and Format
    // search for.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = {
            "Burn sequence started...",
            "Aborting burn sequence...",
            "No DVD writer available: the folder is not burnt",
            "Burned folder: \"%s\"",
            "Media name: \"%s\"",
            "Browsing files...",
            "Caching files...",
            "Erasing...",
            "Formatting...",
            "Writing...",
            "Burning, %2.1f%% completed",
            "Finalizing...",
            "Burn completed...",
            "Number of CD/DVD devices changed. Now %d",
            "Folder %s has been removed",
            "Folder %s was kept: %s",
            "no folder",
            "the folder is the root, the home folder or a mount point",
            "the folder holds no DVD structure",
        };
        // The results of a write, as the engine numbers them, and the unknown one.
        for (int status = 0; status <= JR_DONE; ++status)
            l.emplace_back(WriteStatusText(status));
        l.emplace_back(WriteStatusText(-1));
        l.insert(l.end(), {"The burn was cancelled: the folder is not burnt",
                           "The engine did not start the burn",
                           "Waiting for the end of the finalization..."});
        return l;
    }();
    return lines;
}

// After an abort, only JR_WRITE_FAILED counts as cancelled; any other status that is not done is a
// failure.
EJobOutcome BurnOutcome(int status, bool abortRequested) {
    if (status == kWriteDone)
        return EJobOutcome::Done;
    // A write stopped by the user ends with the failed write's code.
    return abortRequested && status == JR_WRITE_FAILED ? EJobOutcome::Cancelled
                                                       : EJobOutcome::Failed;
}

// Example: "/home/u/Movie/VIDEO_TS" gives "Movie", cut with Utf8Left to kVolumeNameLength; a path
// with no other part, or only the root, gives an empty name.
std::string ProposedVolumeName(const fs::path& folder, std::string_view menuTitle,
                               bool useMenuTitle) {
    if (useMenuTitle && !menuTitle.empty())
        return std::string(menuTitle);
    std::vector<std::string> parts;
    for (const fs::path& part : folder.relative_path())
        if (!part.empty() && part != "." && part.string() != "/")
            parts.push_back(part.string());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (*it != kVideoTs)
            return std::string(platform::Utf8Left(*it, kVolumeNameLength));
    return {};
}

// Adds up only regular files, skipping unreadable folders, and stops on the first iteration error
// with the sum so far; the division rounds down, so 5000 bytes give 2 sectors.
int64_t FolderSectors(const fs::path& folder) {
    int64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const auto size = it->file_size(size_ec);
            if (!size_ec)
                bytes += static_cast<int64_t>(size);
        }
    }
    return bytes / 2048;
}

TBurnJob::TBurnJob(TBurningEngine& engine, const TReelforgeSettings& settings, TLog& log,
                   TRemoteControl* remote, TBurnJobView view)
    : engine_(engine), settings_(settings), log_(log), remote_(remote), view_(std::move(view)) {}

const TTextStorage& TBurnJob::Texts() const {
    // Used until a translated table is set, and built on first use.
    static const TTextStorage english{BurnJobTextsEnglish()};
    return texts_ != nullptr ? *texts_ : english;
}

void TBurnJob::InstallEventHandler() {
    // The lambda captures this, so the job must outlive the engine's use of the handler.
    engine_.SetOnEvent([this](TAbstractHeadlessEngine&, uint8_t code, intptr_t value) {
        EngineEvent(code, value);
    });
}

bool TBurnJob::BurnExistingFolder(const fs::path& folder) {
    dvdFolder_ = folder;
    // Other programs hear of the job before the dialog opens; a declined or failed start is
    // reported to them as ended.
    if (remote_) {
        remote_->JobBegun();
        remote_->SetDvdFolder(folder.string());
    }
    if (StartBurn(true, ProposedVolumeName(folder, {}, false)))
        return true;
    if (remote_)
        remote_->JobEnded(false);
    return false;
}

EBurnStart TBurnJob::BurnConvertedFolder(const fs::path& folder, std::string_view menuTitle,
                                         const TReelforgeSettings& jobSettings) {
    dvdFolder_ = folder;
    // A dialog that lists no writer could only be cancelled; an unattended
    // run would wait on it for ever.
    if (engine_.GetDvdWritersCount() <= 0) {
        log_.AddInfo(Texts().Lookup("No DVD writer available: the folder is not burnt"));
        return EBurnStart::NoWriter;
    }
    // The menu title takes precedence over the folder's name, and the job's own settings are used
    // instead of the window's.
    if (StartBurn(false, ProposedVolumeName(folder, menuTitle, true), jobSettings))
        return EBurnStart::Started;
    log_.AddInfo(Texts().Lookup("The burn was cancelled: the folder is not burnt"));
    return EBurnStart::Declined;
}

bool TBurnJob::StartBurn(bool existingFolder, std::string volumeName) {
    return StartBurn(existingFolder, std::move(volumeName), settings_);
}

bool TBurnJob::StartBurn(bool existingFolder, std::string volumeName,
                         const TReelforgeSettings& settings) {
    TBurnDialogRequest request;
    // A folder the user picked is never deleted after the burn.
    request.deleteFolder = existingFolder ? false : settings.Burn_delete_files;
    request.dontEject = settings.Burn_Dont_Eject_At_Completion;
    request.volumeName = std::move(volumeName);
    if (view_.status)
        view_.status({});

    // leaveTray runs before the dialog; returnToTray runs only when it returned true, on both the
    // declined and the started path.
    const bool leftTray = view_.leaveTray && view_.leaveTray();
    // dvdFolder_ must already be set by the caller, since its size is the medium's minimum.
    request.sectors = FolderSectors(dvdFolder_);
    request.writer = static_cast<char>(settings.Burn_Writer);
    request.speed = settings.Burn_Speed;
    // Other programs read that the job waits for the dialog (a medium, its
    // countdown), and then for the engine, until the burn starts; a folder
    // the user chose is read with this job's status, never the last one's.
    if (remote_)
        remote_->WaitingToBurn();
    // Without a confirm handler the burn counts as declined.
    const bool confirmed = view_.confirm && view_.confirm(engine_, request);
    if (!confirmed) {
        if (leftTray && view_.returnToTray)
            view_.returnToTray();
        return false;
    }
    // The deletion choice is read from the request only once the dialog has returned.
    deleteAfterBurn_ = request.deleteFolder;
    abortRequested_ = false;
    finalizing_ = false;
    if (view_.status)
        view_.status(Texts().Lookup("Burn sequence started..."));

    // The handler is installed before StartWriting so that the first engine event reaches this
    // job.
    InstallEventHandler();
    engine_.SetSendWebStats(settings.Burn_Send_Stats);
    engine_.SetDontAutoEject(request.dontEject);
    engine_.SetPreferDVDRSao(settings.Burn_Prefer_SAO_Mode);
    log_.AddInfo(Texts().Format("Burned folder: \"%s\"", {dvdFolder_.string()}));
    log_.AddInfo(Texts().Format("Media name: \"%s\"", {request.volumeName}));
    engine_.StartWriting(dvdFolder_.string(), request.volumeName);
    // pending_ lasts until the first SetBurning, i.e. until the engine's first file-system or
    // job-done event.
    pending_ = true;
    if (leftTray && view_.returnToTray)
        view_.returnToTray();
    return true;
}

void TBurnJob::Abort() {
    if (!Busy())
        return;
    // Only a running transfer can be stopped; an abort asked for before it
    // runs is carried out when it starts.
    abortRequested_ = true;
    if (view_.status)
        view_.status(Texts().Lookup("Aborting burn sequence..."));
    // Asks the engine even when the transfer has not started; HE_WRITE_PROGRESS asks again while
    // abortRequested_ stays set.
    engine_.AbortWrite();
}

void TBurnJob::WaitForEnd() {
    // The engine takes a queued job at its next tick; one it never takes
    // raises no event, so that wait is bounded.
    if (pending_ && !platform::WaitPumpingMessages(kStartLimit, [this] { return !pending_; })) {
        // On timeout the warning is logged and pending_ cleared, and the method returns without
        // waiting on burning_.
        log_.AddWarning(Texts().Lookup("The engine did not start the burn"));
        pending_ = false;
        return;
    }
    // Repeats one-second waits until ShowWriteStatus clears burning_; this wait has no limit.
    while (burning_)
        (void)platform::WaitPumpingMessages(std::chrono::seconds(1), [this] { return !burning_; });
}

void TBurnJob::ShowWaitingForFinalization() {
    // waitShown_ makes each later finalization event put this line back after "Finalizing...".
    waitShown_ = true;
    if (view_.status)
        view_.status(Texts().Lookup("Waiting for the end of the finalization..."));
}

void TBurnJob::SetBurning(bool burning) {
    pending_ = false;
    burning_ = burning;
    // Leaving the burn clears both finalization flags, so the next burn's first finalization event
    // counts as its beginning again.
    if (!burning)
        finalizing_ = waitShown_ = false;
    if (view_.burningChanged)
        view_.burningChanged(burning);
}

void TBurnJob::Show(std::string_view english, bool tray) {
    const std::string text = Texts().Lookup(english);
    if (view_.status)
        view_.status(text);
    if (tray && view_.trayHint)
        view_.trayHint(text);
}

void TBurnJob::Progress(intptr_t value) {
    if (view_.progress)
        view_.progress(static_cast<uint16_t>(std::clamp<int64_t>(value, 0, kProgressMax)));
}

void TBurnJob::EngineEvent(uint8_t code, intptr_t value) {
    const int64_t position = std::clamp<int64_t>(value, 0, kProgressMax);
    switch (static_cast<TEngineEventCode>(code)) {
        case TEngineEventCode::HE_FSBUILD_START:
            SetBurning(true);
            if (view_.estimator)
                view_.estimator(false);
            Show("Browsing files...", true);
            if (remote_)
                remote_->BurnStarted();
            break;
        case TEngineEventCode::HE_FSBUILD_PROGRESS:
            Show("Caching files...", true);
            break;
        case TEngineEventCode::HE_ERASE_PROGRESS:
            Show("Erasing...", true);
            break;
        case TEngineEventCode::HE_FORMAT_PROGRESS:
            Show("Formatting...", true);
            Progress(value);
            break;
        case TEngineEventCode::HE_WRITE_PROGRESS:
            // Sent on every write event while the request stands, not only once.
            if (abortRequested_)
                engine_.AbortWrite();  // asked for before the transfer ran
            if (view_.estimator)
                view_.estimator(true);
            Show("Writing...", false);
            Progress(value);
            if (view_.title)
                view_.title(ProgressCaption(static_cast<int>(position), kProgressMax));
            if (view_.trayHint)
                view_.trayHint(Texts().Format("Burning, %2.1f%% completed", {Percent(position)}));
            if (remote_)
                remote_->BurnProgress(position, kProgressMax);
            break;
        case TEngineEventCode::HE_FINALIZE_PROGRESS: {
            // began is true only for the first finalization event of a burn, so finalizationBegan
            // runs once per burn.
            const bool began = !finalizing_;
            finalizing_ = true;
            if (view_.title)
                view_.title(kApplicationTitle);
            Show("Finalizing...", true);
            if (waitShown_)
                ShowWaitingForFinalization();
            Progress(value);
            if (view_.estimator)
                view_.estimator(false);
            if (began && view_.finalizationBegan)
                view_.finalizationBegan();
            break;
        }
        case TEngineEventCode::HE_JOB_DONE:
            if (view_.estimator)
                view_.estimator(false);
            Show("Burn completed...", true);
            // For this event the value carries the write's result code.
            ShowWriteStatus(static_cast<int>(value));
            break;
        case TEngineEventCode::HE_DRIVES_CHANGED:
            log_.AddInfo(Texts().Format("Number of CD/DVD devices changed. Now %d",
                                        {static_cast<int64_t>(value)}));
            break;
        default:
            break;
    }
}

void TBurnJob::ShowWriteStatus(int status) {
    // Clearing burning_ first releases the loop in WaitForEnd.
    SetBurning(false);
    const std::string text = Texts().Lookup(WriteStatusText(status));
    if (view_.status)
        view_.status(text);
    // Every result but "started" ends the job: other programs hear of the
    // end, failures included, and the finish action runs.
    if (status == JR_OK)
        return;
    // Failures and cancellations are reported to other programs as well; the returned value is
    // ignored.
    if (remote_)
        (void)remote_->BurnEnded(status);
    if (view_.trayHint)
        view_.trayHint(text);
    // Deletion happens only after a completed write and when the dialog's request asked for it,
    // which it never does for an existing folder.
    if (status == kWriteDone && deleteAfterBurn_) {
        const TFolderRemoval removal = RemoveBurnedFolder(dvdFolder_);
        if (removal.removed)
            log_.AddInfo(Texts().Format("Folder %s has been removed", {dvdFolder_.string()}));
        else
            log_.AddWarning(Texts().Format("Folder %s was kept: %s",
                                           {dvdFolder_.string(), Texts().Lookup(removal.reason)}));
    }
    // The finish action receives Done, Cancelled or Failed, worked out from the status and whether
    // Abort was asked for.
    if (view_.finish)
        view_.finish(BurnOutcome(status, abortRequested_));
}

}  // namespace arv::app
