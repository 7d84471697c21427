// The engine instance: its making and freeing, the owner thread's messages,
// the timer that runs the pending job and polls the medium, and the queueing
// of jobs.

#include "engine/headless_engine.h"

#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/autorun_disabler.h"
#include "engine/engine_jobs.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/image_tree.h"
#include "engine/job_source.h"
#include "engine/transfer_buffer.h"
#include "engine/virtual_log.h"
#include "platform/debug_output.h"
#include "platform/exception.h"

namespace arv::engine {
namespace {

// A queued job runs on the next tick; it need not wait a whole interval for it.
constexpr platform::UINT kJobStartDelayMs = 10;
constexpr const char* kRunningMarker = "ZAVIDADUDA_RUNNING";

}  // namespace

THeadlessEngine::THeadlessEngine() {
    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    if (!window_)
        throw Exception("Cannot create a hidden window for Headless engine");
    owner_thread_ = std::this_thread::get_id();
    link_ = std::make_shared<TOwnerLink<THeadlessEngine>>(*this);

    aspi_ = std::make_unique<device::TAspi>(true, false);
    aspi_->OnDeviceChange = [this](device::TAbstractAspi&) { DriveListChanged(); };
    if (aspi_->OpenBestAccessLayer())
        BuildWriterList(true);
    else
        layer_status_ = 1;

    // Held shared by every live engine, so other programs can tell one runs.
    try {
        running_marker_ = platform::NamedMutex::Acquire(kRunningMarker, std::chrono::seconds(1),
                                                        platform::LockMode::kShared);
    } catch (const Exception& e) {
        platform::OutputDebugString(std::string("Engine running marker: ") + e.what());
    }
    autorun_ = std::make_unique<device::TAutorunDisabler>();
    autorun_->DisableAll();
    SetUpJobParts();
    SetEnablePolling(true);
}

THeadlessEngine::~THeadlessEngine() {
    freeing_ = true;
    try {
        // A step waiting for its pause goes on now: it ends the job or lets it
        // run into the ends below.
        platform::KillTimer(window_, kPauseTimerId);
        RunPausedStep();
        FinishClosingBeforeFree();
        EndWaitingJobBeforeFree();
        EndWriteBeforeFree();
    } catch (const std::exception& e) {
        Log(EVT_ERROR, "Exception while freeing the engine [%s]", {e.what()});
    }
    platform::KillTimer(window_, kJobTimerId);
    // Whatever a transfer thread still reports goes nowhere from now on.
    link_->Cut();
    try {
        if (TransferActive() && !buffer_->Abort())
            GiveUpTransfer();
        if (!ReapStragglers())
            ParkStragglers();
        TearDownJobParts();
        // A drive that still holds a command of ours is sent nothing more.
        // Nor is a drive that another program writes to.
        if (auto* drive = SelectedDrive(); drive && !drive->HeldElsewhere()) {
            (void)drive->SynchronizeCache();
            if (claimed_) {
                (void)drive->UnlockVolume();
                (void)drive->Unlock();
                (void)drive->UnlockTray();
            }
        }
    } catch (const std::exception& e) {
        Log(EVT_ERROR, "Exception while freeing the engine [%s]", {e.what()});
    }
    autorun_.reset();  // gives the drives' notification back
    writers_.clear();
    aspi_.reset();
    {
        // The log saves itself as it goes, with its closing line; a save
        // before that would put the session into an incremental file twice.
        std::lock_guard lock(log_mutex_);
        log_.reset();
    }
    platform::DestroyWindow(window_);
}

device::TAbstractDevice* THeadlessEngine::SelectedDrive() const {
    return aspi_ ? aspi_->GetCurrentDevice() : nullptr;
}

// A job counts until its event 9, finalization included.
bool THeadlessEngine::Busy() const {
    return pending_ || busy_ || job_open_ || TransferActive();
}

platform::LRESULT THeadlessEngine::HandleMessage(platform::Message& msg) {
    if (msg.message == WM_ENGINE_LOGLINE) {
        if (auto* text = msg.PayloadAs<std::string>())
            DeliverLogLine(*text, reinterpret_cast<void*>(msg.lParam));
        return 0;
    }
    if (msg.message == WM_ENGINE_EVENT) {
        DeliverPostedEvent(uint8_t(msg.wParam), uint16_t(msg.lParam));
        return 0;
    }
    if (msg.message == WM_ENGINE_TRANSFER_GIVEN_UP) {
        try {
            TransferEnded(true, uint32_t(msg.wParam));
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
        return 0;
    }
    if (msg.message == WM_ENGINE_CLIENTS_TURN) {
        if (msg.lParam == turn_) {
            if (msg.wParam > 1)
                platform::PostMessage(window_, WM_ENGINE_CLIENTS_TURN, msg.wParam - 1, msg.lParam);
            else
                RunPausedStep();
        }
        return 0;
    }
    if (msg.message == WM_ENGINE_LET_GO) {
        if (on_let_go_)
            on_let_go_();
        return 0;
    }
    if (msg.message == platform::WM_TIMER && msg.wParam == kJobTimerId) {
        RunPendingJob();
        return 0;
    }
    if (msg.message == platform::WM_TIMER && msg.wParam == kCloseWaitTimerId) {
        platform::KillTimer(window_, kCloseWaitTimerId);
        if (job_open_ && finalizing_) {
            AbandonClose();
        } else if (job_open_ && !ending_) {
            Log(EVT_ERROR, "The engine was let go and its job did not end in time: it ends now");
            EndJob(JR_WRITE_FAILED);
        }
        return 0;
    }
    if (msg.message == platform::WM_TIMER && msg.wParam == kPauseTimerId) {
        platform::KillTimer(window_, kPauseTimerId);
        RunPausedStep();
        return 0;
    }
    return 0;
}

void THeadlessEngine::DetachClient() {
    client_gone_ = true;
}

void THeadlessEngine::RefuseCallFromAnotherThread(std::string_view call) {
    Log(EVT_ERROR,
        "%s was called on another thread than the one of Kob_Init; the call is refused (the "
        "engine is used on the thread that made it)",
        {std::string(call)});
}

void THeadlessEngine::LogProcessEnd() {
    Log(EVT_WARNING,
        "The process ends while the engine's thread still runs: the engine ends its job on that "
        "thread, and goes");
}

bool THeadlessEngine::FinishJobThen(std::function<void()> gone) {
    if (!job_open_)
        return false;
    if (finalizing_) {
        Log(EVT_WARNING,
            "The engine was let go while the disc is closed; it goes once the close has ended");
    } else if (TransferActive()) {
        // Its end comes as a message, and ends the job as a stop does.
        LogWriteStopped("let go");
        if (!buffer_->Abort())
            GiveUpTransfer();
    } else {
        // A job waiting for the drive ends now; one between two steps ends at
        // its next, which finds the client gone.
        EndWaitingJobBeforeFree();
        if (!job_open_)
            return false;
    }
    after_close_ = std::move(gone);
    platform::SetTimer(window_, kCloseWaitTimerId, platform::UINT(close_wait_on_free_.count()));
    return true;
}

void THeadlessEngine::AskOwnerToLetGo() const {
    platform::PostMessage(window_, WM_ENGINE_LET_GO);
}

// ---- pauses of a job ----

void THeadlessEngine::ContinueAfter(std::chrono::milliseconds pause, std::function<void()> next) {
    if (freeing_ || pause <= std::chrono::milliseconds::zero()) {
        if (freeing_)
            Pause(pause);
        RunStep(next);
        return;
    }
    after_pause_ = std::move(next);
    ++turn_;
    platform::SetTimer(window_, kPauseTimerId, platform::UINT(pause.count()));
}

void THeadlessEngine::AfterTheClientsTurn(std::function<void()> next) {
    if (freeing_) {
        RunStep(next);
        return;
    }
    after_pause_ = std::move(next);
    platform::KillTimer(window_, kPauseTimerId);
    // A pass of messages handles only what was posted before it began: the
    // second pass comes in a later iteration of the client's loop than the
    // one that dispatches what the client set up in the callback.
    platform::PostMessage(window_, WM_ENGINE_CLIENTS_TURN, 2, ++turn_);
}

void THeadlessEngine::RunPausedStep() {
    if (auto next = std::exchange(after_pause_, nullptr))
        RunStep(next);
}

void THeadlessEngine::RunStep(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        FailJobOnException(e.what());
    } catch (...) {
        FailJobOnException("unknown exception");
    }
}

// ---- timer ----

void THeadlessEngine::UpdateTimer() {
    // The timer also reaps transfers given up while a drive command ran.
    if (Busy() || polling_ || !stragglers_.empty())
        platform::SetTimer(window_, kJobTimerId, kJobTimerMs);
    else
        platform::KillTimer(window_, kJobTimerId);
}

void THeadlessEngine::SetPreferDVDRSao(bool flag) {
    prefer_dvdr_sao_ = flag;
    writer_->SetPreferDvdRSao(flag);
}

void THeadlessEngine::SetEnablePolling(bool flag) {
    polling_ = flag;
    UpdateTimer();
}

void THeadlessEngine::RunPendingJob() {
    if (in_tick_)
        return;
    in_tick_ = true;
    try {
        if (!stragglers_.empty() && ReapStragglers())
            UpdateTimer();
        if (pending_) {
            pending_ = false;
            platform::KillTimer(window_, kJobTimerId);
            if (blank_job_)
                RunBlankJob();
            else
                RunWriteJob();
            platform::SetTimer(window_, kJobTimerId, kJobTimerMs);
        } else if (TransferActive()) {
            ReportWriteProgress();
        } else if (!busy_) {
            PollMedia();
        }
    } catch (const std::exception& e) {
        FailJobOnException(e.what());
    } catch (...) {
        FailJobOnException("unknown exception");
    }
    in_tick_ = false;
}

void THeadlessEngine::PollMedia() {
    const TMediaStatusCode s = GetMediaStatus();
    if (uint32_t(s) > 1) {
        if (last_media_state_ < 2) {
            FireEngineEvent(uint8_t(TEngineEventCode::HE_MEDIA_REMOVED), uint16_t(insert_counter_));
            last_media_state_ = s;
            Log(EVT_INFO, "Media removed. Burning layer not ready to write");
        }
    } else if (uint32_t(last_media_state_) > 1) {
        ++insert_counter_;
        FireEngineEvent(uint8_t(TEngineEventCode::HE_MEDIA_INSERTED), uint16_t(insert_counter_));
        last_media_state_ = s;
        Log(EVT_INFO, "New media inserted. Burning layer is ready to write");
    }
}

void THeadlessEngine::QueueJob(const std::string& path, const std::string& label, bool dvdVideo,
                               bool image) {
    if (Busy())
        return;
    blank_job_ = false;
    image_job_ = image;
    dvd_video_job_ = dvdVideo;
    pending_path_ = path;
    pending_label_ = label;
    refused_result_ = 0;
    refused_reason_.clear();
    pending_ = true;
    platform::SetTimer(window_, kJobTimerId, kJobStartDelayMs);
}

void THeadlessEngine::StartWriting(const std::string& path, const std::string& label) {
    QueueJob(path, label, true, false);
}

void THeadlessEngine::StartDataWriting(const std::string& path, const std::string& label) {
    QueueJob(path, label, false, false);
}

void THeadlessEngine::StartIsoWriting(const std::string& fileName) {
    QueueJob(fileName, std::string(), false, true);
}

void THeadlessEngine::Blank(bool ejectOnSuccess, bool ejectOnFailure) {
    if (Busy())
        return;
    eject_on_success_ = ejectOnSuccess;
    eject_on_failure_ = ejectOnFailure;
    blank_job_ = true;
    refused_result_ = 0;
    refused_reason_.clear();
    pending_ = true;
    platform::SetTimer(window_, kJobTimerId, kJobStartDelayMs);
}

bool THeadlessEngine::SetStreamReader(TStreamReaderRecord* record) {
    // The record of a job that is pending or running stays in place.
    if (Busy())
        return false;
    return stream_reader_->Install(record);
}

void THeadlessEngine::StartStreamWriting(TStreamReaderRecord* record) {
    if (Busy())
        return;
    std::string refusal = TStreamReader::Refusal(record);
    int32_t result = JR_START_FAILED;
    if (refusal.empty() && record->total_sectors == 0) {
        refusal = "The stream holds no sector to write";
        result = JR_NO_FILES;
    }
    (void)stream_reader_->Install(refusal.empty() ? record : nullptr);
    QueueJob(std::string(), std::string(), false, true);
    if (!refusal.empty()) {
        refused_result_ = result;
        refused_reason_ = std::move(refusal);
    }
}

}  // namespace arv::engine
