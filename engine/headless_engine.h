#pragma once
// The engine instance behind the library's exports: owns the access layer,
// the writers list, the transfer buffer and the image tree, keeps at most one
// pending job and runs it from a 2000 ms timer on the owner thread (the one
// that made it), reports progress and media changes from that timer, and
// delivers every event to its client on the owner thread.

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
#include "engine/media_stats.h"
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

// (Code, Value, UserData): the client's callback as the exports bind it.
using TEngineCallback = std::function<void(int32_t code, intptr_t value, void* userData)>;

// Medium kind names of the "Media type" log line; empty for other profiles.
std::string_view MediaKindName(int profile);
// The media kinds that hold `sectors`, largest first ("double Layer DVD+R, ...").
std::string SuitableMediaList(uint32_t sectors);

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
    int32_t GetWriteStatus() override { return job_result_; }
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
    void SetPreferDVDRSao(bool flag) override { prefer_dvdr_sao_ = flag; }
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
    void GetSuitableMediaList(uint32_t sectors, std::string& text) override {
        text = SuitableMediaList(sectors);
    }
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
    void SetLogFile(const std::filesystem::path& path);
    void SaveLogFile();
    [[nodiscard]] bool GetWriteSpeeds(std::span<int32_t> speeds);
    [[nodiscard]] bool SetWriteSpeed(int32_t speed);
    [[nodiscard]] bool GetMediaWriteSpeeds(std::span<float> speeds);
    [[nodiscard]] bool GetDualLayerWriteCapability(int32_t index);
    // Installs the client's stream record (nullptr clears it). Refused (false)
    // while a job pending or running reads through the installed one.
    bool SetStreamReader(TStreamReaderRecord* record);
    // A job is pending, preparing, erasing or transferring.
    bool Busy() const;

    // The timer's work; public for tests that drive the engine without waiting.
    void RunPendingJob();

    // The write side of the selected drive (tests put in their own).
    void SetJobWriter(std::unique_ptr<TJobWriter> writer);
    TJobWriter& JobWriter() const { return *writer_; }
    // Where the statistics record file goes (the engine's data folder unless set).
    void SetStatsFile(std::filesystem::path file) { stats_file_ = std::move(file); }
    const TMediaStatEntry& LastStatistics() const { return stats_; }
    TStatsPoster& StatsPoster() { return poster_; }

    device::TAspi* AccessLayer() const { return aspi_.get(); }
    device::TAbstractDevice* SelectedDrive() const;
    platform::HWND Window() const { return window_; }

  private:
    platform::LRESULT HandleMessage(platform::Message& msg);
    void BuildWriterList(bool selectFirst);
    void DriveListChanged();
    void PollMedia();
    void UpdateTimer();
    // Queues a job unless one is pending or running.
    void QueueJob(const std::string& path, const std::string& label, bool dvdVideo, bool image);
    int ReadCurrentProfile();

    // Jobs (engine_jobs.cpp).
    void SetUpJobParts();
    void TearDownJobParts();
    bool TransferActive() const;
    void DriveSelected();
    void ApplyRequestedSpeed();
    void RunWriteJob();
    void RunBlankJob();
    void StartImageJob();
    void StartFolderJob();
    TLongOpHooks EraseHooks();
    void EraseBeforeWrite();
    void CheckAndFixIfos();
    void PrepareAndStartWrite();
    [[nodiscard]] bool SourcesStillThere();
    void TransferEnded(bool aborted);
    void FinalizationStarted();
    void FinalizationFinished();
    void EraseFinished(bool ok);
    void ReportWriteProgress();
    [[nodiscard]] bool LockDevice();
    void ReleaseDevice(bool eject);
    void EjectIfAllowed();
    void SaveStatistics();
    // Ends the open job with result and event 9, once; releases a claimed drive.
    void EndJob(int32_t result, bool eject = false);
    void FailJobOnException(const std::string& what);
    void JobEnded();

    // Events and log lines.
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

    int current_profile_ = 0;
    TEngineCallback callback_;
    std::atomic<void*> user_data_{nullptr};
    int32_t job_result_ = 0;
    TLayerStatusCode layer_status_ = 1;
    TMediaStatusCode last_media_state_ = 2;
    uint32_t insert_counter_ = 0;

    bool pending_ = false;
    bool busy_ = false;
    std::string pending_path_;
    std::string pending_label_;
    TEngineEvent on_event_;
    std::filesystem::path log_file_name_;
    std::unique_ptr<TVirtualLog> log_;
    std::mutex log_mutex_;  // log_ is replaced on the owner thread, read by any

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

    TStreamReader stream_reader_;
    int32_t layer_break_ = 0;

    // Job parts.
    std::unique_ptr<TJobWriter> writer_;
    std::unique_ptr<TBuffer> buffer_;
    std::unique_ptr<image::TImageTree> tree_;
    std::unique_ptr<image::TIfoCheckAndFix> ifo_fixer_;
    std::unique_ptr<TStream> source_stream_;
    std::unique_ptr<TJobSource> source_;
    std::unique_ptr<TTimedSink> sink_;
    bool job_open_ = false;  // from the start of a job's run until its event 9
    bool claimed_ = false;   // the job holds the drive's lock
    bool transfer_started_ = false;
    bool erase_for_write_ = false;
    int64_t next_writable_ = 0;
    uint32_t sectors_to_write_ = 0;
    std::chrono::steady_clock::time_point write_start_, finalize_start_;
    TMediaStatEntry stats_;
    TStatsPoster poster_;
    std::filesystem::path stats_file_;
};

}  // namespace arv::engine
