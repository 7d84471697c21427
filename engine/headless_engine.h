#pragma once
// The engine instance behind the library's exports: owns the access layer,
// the writers list, the transfer buffer and the image tree, keeps at most one
// pending job and runs it from a 2000 ms timer on the owner thread (the one
// that made it), reports progress and media changes from that timer, and
// delivers every event to its client on the owner thread.
// Its members are defined by concern: headless_engine.cpp (the instance, its
// timer and job queue), engine_drives.cpp, engine_events.cpp and the job files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/abstract_headless_engine.h"
#include "core/format.h"
#include "core/log_consts.h"
#include "engine/job_writer.h"
#include "engine/media_kinds.h"
#include "engine/media_stats.h"
#include "engine/owner_link.h"
#include "engine/stats_report.h"
#include "engine/stream_reader.h"
#include "platform/named_mutex.h"
#include "platform/window_messages.h"

namespace arv::device {
class TAspi;
class TAutorunDisabler;
class TAbstractDevice;
}  // namespace arv::device

namespace arv::image {
class TImageTree;
class TIfoCheckAndFix;
}  // namespace arv::image

namespace arv {
class TStream;
}

namespace arv::engine {

class TVirtualLog;
class TBuffer;
class TJobSource;
class TTimedSink;

// Message of a log line raised off the owner thread: payload the text, lParam
// the user data current when it was posted.
inline constexpr platform::UINT WM_ENGINE_LOGLINE = 1402;
// An event raised off the owner thread: wParam the code, lParam the value.
inline constexpr platform::UINT WM_ENGINE_EVENT = 1403;
// A transfer given up while a drive command still ran: its end, posted so
// that it comes after the abort that gave it up returned.
inline constexpr platform::UINT WM_ENGINE_TRANSFER_GIVEN_UP = 1404;
// The client's turn before a step of the job: wParam the passes still to go,
// lParam the number of the turn.
inline constexpr platform::UINT WM_ENGINE_CLIENTS_TURN = 1405;
// The process ends while the engine's thread still runs: the owner thread
// lets the engine go (posted from the thread that runs the exit).
inline constexpr platform::UINT WM_ENGINE_LET_GO = 1406;

// (Code, Value, UserData): the client's callback as the exports bind it.
using TEngineCallback = std::function<void(int32_t code, intptr_t value, void* userData)>;

class THeadlessEngine final : public TAbstractHeadlessEngine {
  public:
    // Throws Exception when the hidden window cannot be made.
    THeadlessEngine();
    ~THeadlessEngine() override;
    THeadlessEngine(const THeadlessEngine&) = delete;
    THeadlessEngine& operator=(const THeadlessEngine&) = delete;

    // TAbstractHeadlessEngine, in its order.
    int32_t GetLayerBreak() override { return layer_break_; }
    void SetLayerBreak(int32_t sector) override { layer_break_ = sector; }
    TMediaStatusCode GetMediaStatus() override;
    int32_t GetDvdWritersCount() override { return int32_t(writers_.size()); }
    int32_t GetDvdReadersCount() override;
    // No result while a job runs: it is known only at its event 9.
    int32_t GetWriteStatus() override { return job_open_ ? 0 : job_result_; }
    TLayerStatusCode GetLayerStatus() override { return layer_status_; }
    uint16_t GetMediaType() override;
    void GetDvdWriterName(int32_t index, std::string& name) override;
    TEngineEvent GetOnEvent() override { return on_event_; }
    void SetOnEvent(TEngineEvent handler) override { on_event_ = std::move(handler); }
    bool GetEnablePolling() override { return polling_; }
    void SetEnablePolling(bool flag) override;
    bool GetSendWebStats() override { return send_stats_; }
    void SetSendWebStats(bool flag) override { send_stats_ = flag; }
    bool GetDontAutoEject() override { return dont_auto_eject_; }
    void SetDontAutoEject(bool flag) override { dont_auto_eject_ = flag; }
    bool GetPreferDVDRSao() override { return prefer_dvdr_sao_; }
    void SetPreferDVDRSao(bool flag) override;
    bool GetCheckAndFixIfo() override { return check_and_fix_ifo_; }
    void SetCheckAndFixIfo(bool flag) override { check_and_fix_ifo_ = flag; }
    void GetDvdWriterList(std::vector<std::string>& list) override;
    void GetDriveList(std::vector<std::string>* list) override;
    void StartWriting(const std::string& path, const std::string& label) override;
    void StartDataWriting(const std::string& path, const std::string& label) override;
    void StartIsoWriting(const std::string& fileName) override;
    void Blank(bool ejectOnSuccess, bool ejectOnFailure) override;
    void SetWriter(int32_t index) override;
    void AbortWrite() override;
    bool OpenTray() override;
    bool CloseTray() override;
    bool LockTray() override;
    bool UnlockTray() override;
    void GetMediaVolumeName(std::string& text) override;
    int64_t EmptyMediaSize() override;
    void GetSuitableMediaList(uint32_t sectors, std::string& text) override;
    uint8_t GetWriterMode(bool flag) override;
    bool SetWriterMode(bool a, bool b) override;
    bool SetMediaToRom(bool flag) override;
    TDriveStatusCode GetDriveStatus(char letter) override;
    void GetDeviceName(char letter, std::string& text) override;
    bool SetWriterBydosDevice(char letter) override;
    char GetWriterDosDevice(int32_t index) override;
    int32_t DmaEnabled(char letter) override;
    void DmaName(char letter, std::string& text) override;
    void GetWriterSupportedMediaList(std::string& text) override;
    bool IsDvdWriter() override;

    // The engine's own operations, reached through the exports.
    void RegisterCallback(TEngineCallback callback, void* userData);
    // The client let the engine go (it is being freed, perhaps from inside
    // one of its own callbacks): no event or log line reaches the client any
    // more, and a job that has not started writing ends at its next step.
    void DetachClient();
    // After DetachClient, while a job runs: the job ends on the engine's own
    // timers (a write is stopped, a job waiting for a format or an erase ends
    // at once, a close goes on; one that takes longer than the wait of a free
    // is abandoned, as a free abandons it), and `gone` runs once it has ended.
    // False when no job runs (or it ended at once).
    [[nodiscard]] bool FinishJobThen(std::function<void()> gone);
    // From any thread: asks the owner thread to run the let-go handler (the
    // process ends while that thread still runs).
    void AskOwnerToLetGo() const;
    // From any thread: a job is asked for, runs, or has not yet ended.
    [[nodiscard]] bool HoldsJob() const { return pending_ || busy_ || job_open_; }
    void SetOnLetGo(std::function<void()> handler) { on_let_go_ = std::move(handler); }
    // True on the thread that made the engine, the only one its exports serve.
    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_thread_; }
    // Says in the log (from any thread) that a call from another thread than
    // the engine's was refused.
    void RefuseCallFromAnotherThread(std::string_view call);
    // Says in the log that the process ends while the owner thread still runs.
    void LogProcessEnd();
    void SetLogFile(const std::filesystem::path& path);
    void SaveLogFile();
    [[nodiscard]] bool GetWriteSpeeds(std::span<int32_t> speeds);
    [[nodiscard]] bool SetWriteSpeed(int32_t speed);
    [[nodiscard]] bool GetMediaWriteSpeeds(std::span<float> speeds);
    [[nodiscard]] bool GetDualLayerWriteCapability(int32_t index);
    // Installs the client's stream record (nullptr clears it). Refused (false)
    // while a job pending or running reads through the installed one.
    bool SetStreamReader(TStreamReaderRecord* record);
    // Queues a stream job unless busy. A record that cannot be read from
    // still queues a job, which ends at once with its reason and event 9.
    void StartStreamWriting(TStreamReaderRecord* record);
    // A job is pending, preparing, erasing or transferring.
    bool Busy() const;
    // Transfers given up while a drive command still ran, not yet ended.
    size_t Stragglers() const { return stragglers_.size(); }

    // The timer's work; public for tests that drive the engine without waiting.
    void RunPendingJob();

    // The write side of the selected drive (tests put in their own).
    void SetJobWriter(std::unique_ptr<TJobWriter> writer);
    TJobWriter& JobWriter() const { return *writer_; }
    // How long freeing the engine waits for a disc being closed (a minute unless set).
    void SetCloseWaitOnFree(std::chrono::milliseconds wait) { close_wait_on_free_ = wait; }
    // Where the statistics record file goes (the engine's data folder unless set).
    void SetStatsFile(std::filesystem::path file) { stats_file_ = std::move(file); }
    const TMediaStatEntry& LastStatistics() const { return stats_; }
    TStatsPoster& StatsPoster() { return poster_; }

    device::TAspi* AccessLayer() const { return aspi_.get(); }
    device::TAbstractDevice* SelectedDrive() const;
    platform::HWND Window() const { return window_; }

  private:
    static constexpr platform::UINT_PTR kJobTimerId = 1;
    static constexpr platform::UINT kJobTimerMs = 2000;
    // The end of a job's pause (ContinueAfter).
    static constexpr platform::UINT_PTR kPauseTimerId = 2;
    // The longest wait for a close the client let the engine go in.
    static constexpr platform::UINT_PTR kCloseWaitTimerId = 3;

    // Why a drive is not asked now: another program holds it, or it runs a
    // long operation (a format, a blank, a close) and would answer only
    // after it. Queries then answer with what is known.
    enum class TDriveBusy : uint8_t { kNo, kHeldElsewhere, kLongOperation };
    TDriveBusy DriveBusy(device::TAbstractDevice& drive);
    // Runs a call that moves or changes the selected drive's medium under the
    // drive's lock (which this engine's job may hold already); refused, with
    // a log line naming the call, while another program holds the drive.
    [[nodiscard]] bool ChangeMedium(std::string_view call,
                                    const std::function<bool(device::TAbstractDevice&)>& change);
    // Who holds the selected drive that this engine could not take, for the
    // log: another engine of this program, or another program.
    std::string DriveHolder() const;

    platform::LRESULT HandleMessage(platform::Message& msg);
    void BuildWriterList(bool selectFirst);
    device::TAbstractDevice* FindDriveByLetter(char letter) const;
    void DriveListChanged();
    // A warning for each configured virtual drive folder that cannot serve.
    void LogUnusableVirtualDrives();
    void PollMedia();
    void UpdateTimer();
    // An event from any thread: raised at once on the owner thread, else posted
    // there (write-up progress only as its latest value).
    void RaiseEvent(uint8_t code, uint16_t value);
    void DeliverPostedEvent(uint8_t code, uint16_t value);
    // Queues a job unless one is pending or running.
    void QueueJob(const std::string& path, const std::string& label, bool dvdVideo, bool image);
    // Each phase of a job that changes the medium (an erase, a format, the
    // write) starts with its event at 0 (4, 5 or 7), and the client's loop
    // gets a turn before the drive is sent anything for it: a stop or a free
    // asked at that event, or at any earlier one, also from the loop or a
    // timer source just after it, ends the job before the phase changes the
    // medium.
    void BeforeTheMediumChanges(TEngineEventCode phase, std::function<void()> change);
    // Runs `next` once the client's loop has had a turn: two passes of the
    // engine's messages, so that what the client's sources do in between
    // (a zero-time timer it set from the callback, too) comes first.
    void AfterTheClientsTurn(std::function<void()> next);
    // A job's pause while the drive settles, on the engine's own timer: the
    // owner thread's loop goes on meanwhile, and `next` runs once it is over.
    // While the engine is being freed the pause is slept through at once.
    void ContinueAfter(std::chrono::milliseconds pause, std::function<void()> next);
    // Runs the step waiting for its pause now (its timer fired, or the engine goes).
    void RunPausedStep();
    // A step of the job; what it throws ends the job.
    void RunStep(const std::function<void()>& step);
    int ReadCurrentProfile();
    // What an empty medium of the inserted kind holds, as the drive says
    // (else the usual size of its kind); 0 without a ready medium. Kept as
    // the answer while the drive may not be asked.
    int64_t ReadEmptyMediaSize();

    // Jobs (engine_jobs.cpp, engine_write_job.cpp, engine_blank_job.cpp).
    TLogMessageEvent LinkedLog();
    std::shared_ptr<image::TImageTree> MakeTree();
    std::unique_ptr<TBuffer> MakeBuffer();
    void SetUpJobParts();
    void TearDownJobParts();
    bool TransferActive() const;
    void DriveSelected();
    void ApplyRequestedSpeed();
    void RunWriteJob();
    void RunBlankJob();
    bool OverwriteVolumeDescriptors();
    void StartImageJob();
    void StartFolderJob();
    TLongOpHooks EraseHooks();
    void EraseBeforeWrite();
    void CheckAndFixIfos();
    void PrepareAndStartWrite();
    // The job's part after the format the medium needed (if any): the set-up
    // of the drive, and the write announced; the drive is sent what changes
    // the medium only after the client's turn, in StartTransfer.
    void SetUpAndStartTransfer();
    void StartTransfer();
    // Starts the format the medium needs and goes on with `next` once it has
    // ended, or at once when none runs. The owner thread's loop runs meanwhile,
    // so the client can stop the job or free the engine.
    void FormatThen(std::function<void()> next);
    // A stop asked before the transfer started ends the job here (16, nothing
    // written, said in the log); true when it did.
    [[nodiscard]] bool StoppedBeforeWriting();
    void EraseAfterFormat();
    [[nodiscard]] bool SourcesStillThere();
    // A medium whose track an ended write reserved takes only a job that fits
    // that track: a larger one ends with 5, the track named as the reason.
    [[nodiscard]] bool RefusedForReservedTrack(uint64_t sectors);
    // False, with the reason logged and the job ended, for an image path that
    // names a folder, a device, a pipe or an empty file.
    [[nodiscard]] bool ImageFileUsable();
    void TransferEnded(bool aborted, uint32_t position);
    // Gives up a transfer whose threads did not stop: they end on their own,
    // the job ends now.
    void GiveUpTransfer();
    // Drops given-up transfers whose threads have ended; true when none is left.
    bool ReapStragglers();
    // The engine goes while given-up transfers still run: they keep what they
    // use, the drives included, and are joined elsewhere.
    void ParkStragglers();
    // The engine goes while the disc is being closed: waits a while for the
    // close, else ends the job saying the close was abandoned.
    void FinishClosingBeforeFree();
    // Ends a job whose close the engine's free no longer waits for: 15.
    void AbandonClose();
    // The engine goes while its job waits for a format or erase of the drive:
    // the job ends without writing and lets the drive go.
    void EndWaitingJobBeforeFree();
    // The engine goes while the disc is written: the write stops, the job
    // ends (16) and says so.
    void EndWriteBeforeFree();
    // Says that the engine, freed or let go (`how`), stops the write.
    void LogWriteStopped(std::string_view how);
    void FinalizationStarted();
    void FinalizationFinished(bool closed);
    void EraseFinished(bool ok);
    // The job after an erase for it, once the medium has settled.
    void EraseSettled(bool ok);
    void ReportWriteProgress();
    // Takes the drive for a starting job; false (the job ended with 11) while
    // another program holds it.
    [[nodiscard]] bool ClaimDriveForJob();
    [[nodiscard]] bool LockDevice();
    // Lets the claimed drive go (its lock, removal and volume).
    void ReleaseDevice();
    // After a job that leaves the medium: a DVD+RW's background format is
    // stopped and the tray opened (unless the client keeps it), each after a
    // pause for the drive; then the job's event 9.
    void LetMediumGo(int32_t result);
    void EjectIfAllowed();
    void SaveStatistics();
    // Ends the open job with result and event 9, once; releases a claimed drive
    // (and with eject lets the medium go first, which takes a moment).
    void EndJob(int32_t result, bool eject = false);
    // The job's last step: event 9.
    void CloseJob(int32_t result);
    // A given-up transfer whose writer thread may still be inside a drive command.
    bool DriveHeldByStragglers() const;
    // Ends the job with 6 and a log line that says why the medium cannot be used.
    void EndJobWithoutMedium(TMediaStatusCode status);
    void FailJobOnException(const std::string& what);
    void JobEnded();

    // Events and log lines (engine_events.cpp).
    void FireEngineEvent(uint8_t code, uint16_t value);
    void LogEngineMessage(TSeverity severity, std::string_view fmt, FormatArgs args);
    void Log(TSeverity severity, std::string_view fmt, std::initializer_list<FormatArg> args = {}) {
        LogEngineMessage(severity, fmt, FormatArgs(args.begin(), args.size()));
    }
    void DeliverLogLine(const std::string& text, void* userData);
    void BufferLog(std::string_view text);

    platform::HWND window_ = 0;
    std::thread::id owner_thread_;
    std::unique_ptr<device::TAutorunDisabler> autorun_;
    std::unique_ptr<device::TAspi> aspi_;
    std::vector<device::TAbstractDevice*> writers_;  // the access layer's, not owned
    std::optional<platform::NamedMutex> running_marker_;
    std::shared_ptr<TOwnerLink<THeadlessEngine>> link_;
    // The newest write-up progress not yet delivered, -1 when none waits.
    std::atomic<int> posted_progress_{-1};

    int current_profile_ = 0;
    int64_t empty_media_size_ = 0;  // last read, 0 when not known
    TEngineCallback callback_;
    std::atomic<void*> user_data_{nullptr};
    int32_t job_result_ = 0;
    TLayerStatusCode layer_status_ = 1;
    TMediaStatusCode last_media_state_ = 2;
    uint32_t insert_counter_ = 0;

    // Atomic: the process's end reads them from another thread.
    std::atomic<bool> pending_{false};
    std::atomic<bool> busy_{false};
    // A start refused for its arguments: the job ends with this result and reason.
    int32_t refused_result_ = 0;
    std::string refused_reason_;
    std::string pending_path_;
    std::string pending_label_;
    TEngineEvent on_event_;
    std::filesystem::path log_file_name_;
    std::unique_ptr<TVirtualLog> log_;
    std::mutex log_mutex_;  // log_ is replaced on the owner thread, read by any

    // Kob_Free took the engine back: nothing reaches the client any more.
    bool client_gone_ = false;
    // The destructor runs: pauses are slept through.
    bool freeing_ = false;
    // EndJob runs its steps; the job is open until its event 9.
    bool ending_ = false;
    std::function<void()> after_pause_;
    // The number of the newest pause or client's turn; a turn's message of
    // another number is stale.
    platform::LPARAM turn_ = 0;
    std::function<void()> on_let_go_;
    // Runs once the job a client let go of while closing has ended.
    std::function<void()> after_close_;
    bool dvd_video_job_ = false;
    bool in_tick_ = false;
    bool check_and_fix_ifo_ = true;
    bool image_job_ = false;
    bool polling_ = true;
    bool writers_stale_ = false;
    bool blank_job_ = false;
    bool eject_on_success_ = false;
    bool eject_on_failure_ = false;
    bool send_stats_ = true;
    bool dont_auto_eject_ = false;
    bool prefer_dvdr_sao_ = false;
    uint16_t requested_speed_ = 0xFFFF;

    // Shared: a given-up transfer's threads may still read through it.
    std::shared_ptr<TStreamReader> stream_reader_ = std::make_shared<TStreamReader>();
    int32_t layer_break_ = 0;

    // Job parts. What the transfer threads use is shared, so that a transfer
    // given up while a drive command runs keeps it until its threads end.
    std::unique_ptr<TJobWriter> writer_;
    std::unique_ptr<TBuffer> buffer_;
    std::shared_ptr<image::TImageTree> tree_;
    std::unique_ptr<image::TIfoCheckAndFix> ifo_fixer_;
    std::shared_ptr<TStream> source_stream_;
    std::shared_ptr<TJobSource> source_;
    std::shared_ptr<TTimedSink> sink_;
    struct TStraggler {
        std::vector<std::shared_ptr<void>> parts;
        std::unique_ptr<TBuffer> buffer;  // goes first: joins the threads
    };
    std::vector<TStraggler> stragglers_;
    bool release_when_reaped_ = false;   // the drive is let go once they ended
    std::atomic<bool> job_open_{false};  // from the start of a job's run until its event 9
    bool claimed_ = false;               // the job holds the drive's lock
    bool finalizing_ = false;
    std::chrono::milliseconds close_wait_on_free_{std::chrono::minutes(1)};
    bool transfer_started_ = false;
    bool erase_for_write_ = false;
    // The job went past a stop into a phase that changes the medium.
    bool medium_touched_ = false;
    // The job waits for a format (its continuation) or an erase of the drive.
    std::function<void()> after_format_;
    bool formatting_ = false;
    // Kob_AbortWrite came before the transfer started.
    bool stop_requested_ = false;
    int64_t next_writable_ = 0;
    uint32_t sectors_to_write_ = 0;
    // The run of the transfer: its first and end sector and the position reached.
    uint32_t transfer_first_ = 0, transfer_end_ = 0, transfer_reached_ = 0;
    std::chrono::steady_clock::time_point write_start_, finalize_start_;
    TMediaStatEntry stats_;
    TStatsPoster poster_;
    std::filesystem::path stats_file_;
};

}  // namespace arv::engine
