// What every job of the engine shares: its parts (writer, buffer, image tree),
// a stop before or during the transfer and a transfer given up, the erase,
// claiming and releasing the drive, the engine going away meanwhile,
// statistics, and the one event 9 that ends every job.

#include <algorithm>
#include <filesystem>

#include "core/date_time.h"
#include "core/log_environment.h"
#include "core/various_utils.h"
#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"
#include "engine/engine_job_writer.h"
#include "engine/engine_jobs.h"
#include "engine/headless_engine.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/image_tree.h"
#include "engine/job_source.h"
#include "engine/parked_parts.h"
#include "engine/transfer_buffer.h"

namespace arv::engine {
namespace {

// Why a job found no medium to write, in a user's words.
std::string_view NoMediumReason(TMediaStatusCode status) {
    switch (status) {
        case -1:
            return "no writer is selected";
        case 2:
            return "the drive holds no medium, or its medium is not ready";
        case 3:
            return "the medium in the drive cannot be written (it is closed, or of a kind this "
                   "drive does not write)";
        case 4:
            return "the medium in the drive cannot hold a DVD-Video disc";
        default:
            return "the medium cannot be used";
    }
}

// Why a medium of status 3 cannot be written. A disc with a session on it is told
// apart from a closed one: discs are written in one session from their start.
std::string_view UnwritableReason(device::TAbstractDevice* drive) {
    if (drive) {
        device::TDiscInformation disc(*drive);
        if (disc.Read() && disc.DiscStatus() == 1)
            return disc.LastSessionState() == 1
                       ? "the medium in the drive holds an unfinished session, left by a write "
                         "that did not end; discs are written in one session from their start, "
                         "so it cannot be written"
                       : "the medium in the drive already holds a session; discs are written in "
                         "one session from their start, so it cannot be written";
    }
    return NoMediumReason(3);
}

}  // namespace

TLogMessageEvent THeadlessEngine::LinkedLog() {
    // The transfer threads log through the link: nothing reaches a freed engine.
    return [link = link_](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
        link->Reach([&](THeadlessEngine& e) { e.LogEngineMessage(severity, fmt, args); });
    };
}

std::shared_ptr<image::TImageTree> THeadlessEngine::MakeTree() {
    auto tree = std::make_shared<image::TImageTree>();
    tree->SetOnLog(LinkedLog());
    // Step 8 comes from the transfer's reader thread, the others from the job.
    tree->OnProgress = [link = link_](int value, int step) {
        link->Reach([&](THeadlessEngine& e) {
            if (step == 1)
                e.RaiseEvent(uint8_t(TEngineEventCode::HE_FSBUILD_START), 0);
            else if (step == 7)
                e.RaiseEvent(uint8_t(TEngineEventCode::HE_FSBUILD_PROGRESS), 0);
            else if (step == 8)
                e.RaiseEvent(uint8_t(TEngineEventCode::HE_FSBUILD_PROGRESS), uint16_t(value));
        });
    };
    // A file that grew since the scan is written with its scanned size; one
    // that shrank or went away fails the job.
    tree->OnQuery = [](int code, const std::string&) { return code == image::kQueryFileBigger; };
    return tree;
}

std::unique_ptr<TBuffer> THeadlessEngine::MakeBuffer() {
    auto buffer = std::make_unique<TBuffer>(2048, 16, 800);
    TBufferHooks hooks;
    hooks.OnStart = [this](uint32_t, uint32_t) {
        platform::SetTimer(window_, kJobTimerId, kJobTimerMs);
    };
    hooks.OnWriterStart = [link = link_](uint32_t, uint32_t) {
        link->Reach([](THeadlessEngine& e) {
            if (auto* drive = e.SelectedDrive())
                drive->SetCommandTimeout(180000);
        });
    };
    hooks.OnEnd = [this](bool aborted) {
        try {
            TransferEnded(aborted, buffer_->GetWritePosition());
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
    };
    hooks.OnReport = [this](std::string_view text) { BufferLog(text); };
    buffer->SetHooks(std::move(hooks));
    return buffer;
}

void THeadlessEngine::SetUpJobParts() {
    SetJobWriter(std::make_unique<TEngineJobWriter>());
    tree_ = MakeTree();
    // A client learns at once that corrected IFO copies would have nowhere to go,
    // not in the middle of a job; the copies' folder is made when one is needed.
    (void)image::TIfoCheckAndFix::TemporaryFolder();
    ifo_fixer_ = std::make_unique<image::TIfoCheckAndFix>();
    buffer_ = MakeBuffer();
    stats_file_ = DefaultLogFolder() / kMediaStatsFileName;
}

void THeadlessEngine::TearDownJobParts() {
    if (buffer_ && buffer_->Active())
        buffer_->Abort();
    buffer_.reset();
    sink_.reset();
    source_.reset();
    source_stream_.reset();
    poster_.Wait();
    ifo_fixer_.reset();
    tree_.reset();
    writer_.reset();
}

void THeadlessEngine::SetJobWriter(std::unique_ptr<TJobWriter> writer) {
    writer_ = std::move(writer);
    writer_->SetOnLog(LinkedLog());
    writer_->SetDrive(SelectedDrive());
    writer_->SetPreferDvdRSao(prefer_dvdr_sao_);
    writer_->SetSpeedRequest(requested_speed_);
    TLongOpHooks format;
    // The job raised the format's event 0 before it sent the format.
    format.started = [this] { Log(EVT_INFO, "Format start"); };
    format.progress = [this](uint16_t value) {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_FORMAT_PROGRESS), value);
    };
    format.finished = [this](bool) {
        Log(EVT_INFO, "Format completed");
        auto go_on = std::exchange(after_format_, nullptr);
        if (!go_on) {
            formatting_ = false;
            return;
        }
        // The job counts as formatting until the medium has settled, so that
        // a stop meanwhile is kept for the next step.
        ContinueAfter(writer_->SettleAfterFormat(), [this, go_on = std::move(go_on)] {
            formatting_ = false;
            go_on();
        });
    };
    writer_->SetFormatHooks(std::move(format));
}

void THeadlessEngine::AbortWrite() {
    if (TransferActive()) {
        if (!buffer_->Abort())
            GiveUpTransfer();
        return;
    }
    // A drive cannot be stopped in a format or erase: it runs to its end, and
    // the job then ends without writing. A close runs to its end as well, and
    // so does a job's end once it has begun.
    if (stop_requested_ || finalizing_ || ending_)
        return;
    if (pending_) {
        stop_requested_ = true;
        Log(EVT_WARNING, "Stop requested before the job started: it ends without writing");
    } else if (job_open_ && (formatting_ || erase_for_write_) && !transfer_started_) {
        stop_requested_ = true;
        Log(EVT_WARNING,
            "Stop requested while the drive %s the medium: the drive cannot be stopped, so "
            "the job ends without writing once it has finished",
            {std::string(formatting_ ? "formats" : "erases")});
    } else if (job_open_ && !transfer_started_) {
        // The job checks its source and the medium (from its first event on):
        // it ends before it sends the drive anything that changes the medium.
        stop_requested_ = true;
        Log(EVT_WARNING, "Stop requested while the job prepares: it ends without writing");
    }
}

bool THeadlessEngine::StoppedBeforeWriting() {
    if (!stop_requested_ && !client_gone_ && !freeing_)
        return false;
    Log(EVT_WARNING, "The job was stopped before writing: nothing was written to the medium");
    EndJob(JR_WRITE_FAILED, true);
    return true;
}

void THeadlessEngine::BeforeTheMediumChanges(TEngineEventCode phase, std::function<void()> change) {
    // A stop asked earlier ends the job here: no new phase is announced.
    if (StoppedBeforeWriting())
        return;
    FireEngineEvent(uint8_t(phase), 0);
    AfterTheClientsTurn([this, change = std::move(change)] {
        if (StoppedBeforeWriting())
            return;
        medium_touched_ = true;
        change();
    });
}

void THeadlessEngine::FormatThen(std::function<void()> next) {
    if (!writer_->FormatNeeded()) {
        next();
        return;
    }
    BeforeTheMediumChanges(TEngineEventCode::HE_FORMAT_PROGRESS, [this, next = std::move(next)] {
        after_format_ = next;
        formatting_ = true;
        // A refused format ends (its finished hook) before the start returns;
        // the job then goes on from there, after the medium's settling.
        if (!writer_->StartFormatIfNeeded() && after_format_) {
            formatting_ = false;
            if (auto go_on = std::exchange(after_format_, nullptr))
                go_on();
        }
    });
}

void THeadlessEngine::GiveUpTransfer() {
    const uint32_t position = buffer_->GetWritePosition();
    // Named by the thread that is held: the one in the drive command, or the
    // one reading the source (for a stream, inside the client's read function).
    if (!buffer_->WriterEnded())
        Log(EVT_WARNING,
            "The drive did not finish its command within a second of the stop; the write ends "
            "without waiting for it");
    if (!buffer_->ReaderEnded()) {
        const bool streamJob = image_job_ && pending_path_.empty();
        Log(EVT_WARNING,
            "%s did not return within a second of the stop; the write ends without "
            "waiting for it",
            {std::string(streamJob ? "The client's read function" : "Reading the source")});
    }
    buffer_->Abandon();
    // The threads keep everything they may still touch; the next job gets new
    // parts. The drive is let go once they have ended.
    stragglers_.push_back(
        TStraggler{{source_, sink_, source_stream_, tree_, stream_reader_, writer_->SinkOwner()},
                   std::move(buffer_)});
    buffer_ = MakeBuffer();
    tree_ = MakeTree();
    stream_reader_ = std::make_shared<TStreamReader>();
    writer_->ReplaceSink();
    UpdateTimer();
    platform::PostMessage(window_, WM_ENGINE_TRANSFER_GIVEN_UP, position);
}

bool THeadlessEngine::ReapStragglers() {
    std::erase_if(stragglers_, [](TStraggler& s) { return s.buffer->ReapThreads(); });
    if (release_when_reaped_ && !DriveHeldByStragglers()) {
        release_when_reaped_ = false;
        ReleaseDevice();
    }
    return stragglers_.empty();
}

bool THeadlessEngine::DriveHeldByStragglers() const {
    return std::any_of(stragglers_.begin(), stragglers_.end(),
                       [](const TStraggler& s) { return !s.buffer->WriterEnded(); });
}

void THeadlessEngine::ParkStragglers() {
    // A drive no straggler still sends a command to is let go now.
    if (claimed_ && !DriveHeldByStragglers())
        ReleaseDevice();
    device::TAbstractDevice* claimed = claimed_ ? SelectedDrive() : nullptr;
    // Nothing of this engine may be reached through the parked parts' windows.
    aspi_->Close();
    aspi_->ReleaseWindow();
    aspi_->OnDeviceChange = nullptr;
    auto parked = std::make_shared<std::vector<TStraggler>>(std::move(stragglers_));
    stragglers_.clear();
    for (TStraggler& s : *parked)
        s.buffer->ReleaseWindow();
    // The drives go after the threads that still talk to them; a drive the
    // job claimed is let go once its held command has come back.
    struct Parts {
        std::shared_ptr<device::TAspi> drives;
        std::shared_ptr<std::vector<TStraggler>> stragglers;
        device::TAbstractDevice* claimed = nullptr;
        ~Parts() {
            stragglers.reset();
            if (!claimed)
                return;
            (void)claimed->Unlock();
            (void)claimed->UnlockTray();
            (void)claimed->UnlockVolume();
        }
    };
    auto parts = std::make_shared<Parts>(
        Parts{std::shared_ptr<device::TAspi>(std::move(aspi_)), parked, claimed});
    FreeWhenEnded(
        [list = parked.get()] {
            return std::all_of(list->begin(), list->end(),
                               [](const TStraggler& s) { return s.buffer->ThreadsEnded(); });
        },
        parts);
    writers_.clear();
    claimed_ = false;
    release_when_reaped_ = false;
}

bool THeadlessEngine::TransferActive() const {
    return buffer_ && buffer_->Active();
}

void THeadlessEngine::DriveSelected() {
    writer_->SetDrive(SelectedDrive());
}

void THeadlessEngine::ApplyRequestedSpeed() {
    writer_->SetSpeedRequest(requested_speed_);
}

// ---- ending a job ----

void THeadlessEngine::EndJob(int32_t result, bool eject) {
    if (!job_open_ || ending_)
        return;
    finalizing_ = false;
    formatting_ = false;
    after_format_ = nullptr;
    stop_requested_ = false;
    job_result_ = result;
    // A drive that still holds a command of a given-up transfer is sent
    // nothing more; it is let go once that command has come back.
    if (claimed_ && DriveHeldByStragglers()) {
        release_when_reaped_ = true;
    } else if (claimed_) {
        ReleaseDevice();
        if (eject) {
            // The job stays open, and its result unseen, until its event 9.
            ending_ = true;
            ContinueAfter(std::chrono::milliseconds(500), [this, result] { LetMediumGo(result); });
            return;
        }
    }
    CloseJob(result);
}

void THeadlessEngine::CloseJob(int32_t result) {
    job_open_ = false;
    ending_ = false;
    FireEngineEvent(uint8_t(TEngineEventCode::HE_JOB_DONE), uint16_t(result));
    if (auto gone = std::exchange(after_close_, nullptr)) {
        platform::KillTimer(window_, kCloseWaitTimerId);
        gone();
    }
}

void THeadlessEngine::EndJobWithoutMedium(TMediaStatusCode status) {
    const std::string_view reason =
        status == 3 ? UnwritableReason(SelectedDrive()) : NoMediumReason(status);
    Log(EVT_ERROR, "Can't write: %s", {std::string(reason)});
    EndJob(JR_NO_MEDIA);
}

void THeadlessEngine::JobEnded() {
    sink_.reset();
    source_.reset();
    source_stream_.reset();
    transfer_started_ = false;
    erase_for_write_ = false;
}

void THeadlessEngine::FailJobOnException(const std::string& what) {
    Log(EVT_ERROR, "Job stopped by an exception [%s]", {what});
    if (ending_) {  // letting the medium go failed: the job ends all the same
        CloseJob(JR_WRITE_FAILED);
        return;
    }
    if (TransferActive()) {
        // The transfer's end arrives as a message and ends the job as failed.
        if (!buffer_->Abort())
            GiveUpTransfer();
        return;
    }
    EndJob(transfer_started_ ? JR_WRITE_FAILED : JR_START_FAILED, transfer_started_);
}

// ---- erasing ----

TLongOpHooks THeadlessEngine::EraseHooks() {
    TLongOpHooks hooks;
    // The job raised the erase's event 0 before it sent the erase.
    hooks.started = [this] { Log(EVT_INFO, "Erase start"); };
    hooks.progress = [this](uint16_t value) {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_ERASE_PROGRESS), value);
    };
    hooks.finished = [this](bool ok) {
        try {
            EraseFinished(ok);
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
    };
    return hooks;
}

void THeadlessEngine::EraseFinished(bool ok) {
    if (!erase_for_write_) {
        // A blank job ended with its event 9 when the erase started.
        Log(EVT_INFO, ok ? "Erase completed" : "Erase failed");
        return;
    }
    // The medium settles before it is asked whether it is ready.
    ContinueAfter(std::chrono::milliseconds(500), [this, ok] { EraseSettled(ok); });
}

void THeadlessEngine::EraseSettled(bool ok) {
    if (StoppedBeforeWriting())
        return;
    if (!ok || GetMediaStatus() != 0) {
        Log(EVT_INFO, "Erase completed but media is not ready to write. Nurning abandonned");
        EndJob(JR_ERASED_NOT_READY, true);
        return;
    }
    Log(EVT_INFO, "Erase completed and media is ready to write");
    // Only a folder job has a tree of its own to lay out.
    if (image_job_)
        PrepareAndStartWrite();
    else
        CheckAndFixIfos();
}

// ---- the drive ----

bool THeadlessEngine::ClaimDriveForJob() {
    // Claimed before the medium is read, erased or formatted: nothing of a job
    // may touch a medium that another program writes or erases. Without a
    // drive the job ends later, saying there is no writer.
    if (!SelectedDrive() || LockDevice())
        return true;
    Log(EVT_ERROR, "The drive is in use by %s", {DriveHolder()});
    EndJob(JR_NOT_READY);
    return false;
}

bool THeadlessEngine::LockDevice() {
    auto* drive = SelectedDrive();
    // The volume and tray are locked only by the process that holds the drive.
    if (!drive || !drive->TryLock())
        return false;
    // A medium another program has in use (mounted) is not written under it.
    if (!drive->LockVolume()) {
        (void)drive->Unlock();
        return false;
    }
    claimed_ = true;
    (void)drive->LockTray();
    return true;
}

// ---- the engine goes during a job ----

void THeadlessEngine::EndWaitingJobBeforeFree() {
    if (!job_open_ || finalizing_ || TransferActive() || !(formatting_ || erase_for_write_))
        return;
    Log(EVT_WARNING,
        "The engine was freed while the drive %s the medium: the job ends without writing, "
        "and the drive finishes on its own",
        {std::string(formatting_ ? "formatted" : "erased")});
    EndJob(JR_WRITE_FAILED);
}

void THeadlessEngine::EndWriteBeforeFree() {
    if (!job_open_ || !TransferActive())
        return;
    LogWriteStopped("freed");
    const uint32_t position = buffer_->GetWritePosition();
    if (!buffer_->Abort())
        GiveUpTransfer();
    else
        buffer_->Abandon();  // its threads have ended; the job ends here, not at their posted end
    stats_.BurnSize = int32_t(transfer_end_);
    stats_.WrittenSize = int32_t(position);
    stats_.Success = position != 0 ? kStatPartial : kStatNothingWritten;
    SaveStatistics();
    EndJob(JR_WRITE_FAILED);
}

void THeadlessEngine::LogWriteStopped(std::string_view how) {
    Log(EVT_WARNING,
        "The engine was %s while the disc was written: the write stops at sector %d of %d",
        {std::string(how), int64_t(buffer_->GetWritePosition()), int64_t(transfer_end_)});
}

void THeadlessEngine::FinishClosingBeforeFree() {
    if (!job_open_ || !finalizing_)
        return;
    Log(EVT_WARNING, "The engine is being freed while the disc is closed; it waits for the close");
    platform::WaitHandlingOwnMessages(close_wait_on_free_, [this] { return !job_open_; });
    if (job_open_)
        AbandonClose();
}

void THeadlessEngine::AbandonClose() {
    Log(EVT_ERROR,
        "The engine was freed before the disc was closed: the close was abandoned, and the "
        "disc may be left open");
    job_result_ = JR_NOT_FINALIZED;
    SaveStatistics();
    EndJob(JR_NOT_FINALIZED);
}

void THeadlessEngine::ReleaseDevice() {
    auto* drive = SelectedDrive();
    if (!drive || !claimed_)
        return;
    claimed_ = false;
    // The job ends whatever the drive answers: a failure here is logged, never thrown
    // into the message loop that ends the job.
    try {
        (void)drive->Unlock();
        (void)drive->UnlockTray();
        (void)drive->UnlockVolume();
    } catch (const std::exception& e) {
        Log(EVT_ERROR, "Releasing the drive failed [%s]", {std::string(e.what())});
    }
}

void THeadlessEngine::LetMediumGo(int32_t result) {
    // Only a DVD+RW this job formatted or wrote may run a background format.
    if (current_profile_ == 26 && medium_touched_) {
        bool stopped = false;
        try {
            stopped = writer_->StopBackgroundFormat();
        } catch (const std::exception& e) {
            Log(EVT_ERROR, "Stopping the background format failed [%s]", {std::string(e.what())});
        }
        if (stopped) {
            // The drive needs a moment after the stop before the medium leaves.
            ContinueAfter(std::chrono::milliseconds(500), [this, result] {
                EjectIfAllowed();
                CloseJob(result);
            });
            return;
        }
        // A drive that reports a failure of its own (gone from the bus) runs
        // no format to wait for; the job's end has said why already.
        if (const auto* drive = SelectedDrive();
            !drive || drive->SenseKey() != device::kSenseKeyHardwareError)
            Log(EVT_WARNING,
                "De-Icing DVD+RW has failed. Wait a few minutes before trying to eject this "
                "media, a background format is in progress");
    }
    EjectIfAllowed();
    CloseJob(result);
}

void THeadlessEngine::EjectIfAllowed() {
    if (dont_auto_eject_)
        return;
    try {
        if (auto* drive = SelectedDrive())
            (void)drive->OpenTray(true, 5);
    } catch (const std::exception& e) {
        Log(EVT_ERROR, "Ejecting the medium failed [%s]", {std::string(e.what())});
    }
}

void THeadlessEngine::SaveStatistics() {
    const TDateTime now = Now();
    stats_.CompletionTime = stats_.BurnDate != 0 ? now - stats_.BurnDate : 0;
    stats_.SoftId = "SDK";
    stats_.SoftVersion = ModuleVersionText(CurrentLibraryPath()).substr(0, 28);
    stats_.AttemptCount = NextAttemptCount();
    stats_.WritingMode = writer_->WriteModeName().substr(0, 12);
    const TStatsSettings settings = ReadStatsSettings();
    if (send_stats_ && !settings.address.empty() &&
        !poster_.Post(settings.address, StatsFormFields(stats_, settings.salt)))
        Log(EVT_WARNING, "Statistics address \"%s\" is not an http or https address",
            {settings.address});
    if (!AppendToFile(stats_, settings.digestKey, stats_file_, DefaultLogFolder()))
        Log(EVT_WARNING, "The statistics record could not be stored");
}

}  // namespace arv::engine
