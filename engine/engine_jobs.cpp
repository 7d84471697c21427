// The engine's writing and blanking jobs: checks, image build with the IFO
// check-and-fix, claim of the drive, set-up, transfer, finalization, release,
// statistics and the one event 9 that ends every job.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/date_time.h"
#include "core/file_cluster.h"
#include "core/file_cluster_stream.h"
#include "core/log_environment.h"
#include "core/various_utils.h"
#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/media_identifier.h"
#include "device/mmc_records.h"
#include "engine/engine_job_writer.h"
#include "engine/headless_engine.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/dvd_video_job.h"
#include "engine/image/image_stream.h"
#include "engine/image/image_tree.h"
#include "engine/image/layer_break_in_isofile.h"
#include "engine/job_source.h"
#include "engine/parked_parts.h"
#include "engine/transfer_buffer.h"

namespace arv::engine {
namespace {

constexpr uint64_t kSingleLayerBytes = 4'700'364'800ull;
constexpr uint64_t kDualLayerBytes = 9'399'959'552ull;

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

bool InSet(int profile, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), profile) != set.end();
}
bool ImageOverwritable(int p) {
    return InSet(p, {18, 19, 20, 26, 67});
}
bool FolderOverwritable(int p) {
    return InSet(p, {18, 19, 20, 26});
}
bool HoldsDualLayer(int p) {
    return InSet(p, {21, 22, 43});
}
// Dual-layer kinds whose layer 0 size the engine sets before writing.
bool HasLayerBreakChoice(int p) {
    return InSet(p, {21, 42, 43});
}
bool FormattedByBlankJob(int p) {
    return InSet(p, {18, 19, 20, 26});
}
// Overwritable kinds a blank job empties by overwriting their volume descriptors.
bool OverwrittenByBlankJob(int p) {
    return InSet(p, {18, 19, 26});
}
// The sectors an overwritten medium's file systems start in: the ISO 9660 and
// UDF descriptors, the UDF anchor at 256 and the folders after them.
constexpr uint32_t kVolumeDescriptorArea = 512;

uint32_t RoundUp16(uint64_t sectors) {
    return uint32_t(std::min<uint64_t>((sectors + 15) / 16 * 16, UINT32_MAX & ~15u));
}

std::string ClockText(std::chrono::steady_clock::duration d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

void Pause(std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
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
    format.started = [this] {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_FORMAT_PROGRESS), 0);
        Log(EVT_INFO, "Format start");
    };
    format.progress = [this](uint16_t value) {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_FORMAT_PROGRESS), value);
    };
    format.finished = [this](bool) {
        Log(EVT_INFO, "Format completed");
        formatting_ = false;
        auto go_on = std::exchange(after_format_, nullptr);
        if (!go_on)
            return;
        try {
            go_on();
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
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
    // the job then ends without writing. A close runs to its end as well.
    if (stop_requested_ || finalizing_)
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
    }
}

bool THeadlessEngine::StoppedBeforeWriting() {
    if (!stop_requested_)
        return false;
    Log(EVT_WARNING, "The job was stopped before writing: nothing was written to the medium");
    EndJob(JR_WRITE_FAILED, true);
    return true;
}

void THeadlessEngine::FormatThen(std::function<void()> next) {
    after_format_ = std::move(next);
    formatting_ = true;
    // A refused format ends (its finished hook) before the start returns.
    if (!writer_->StartFormatIfNeeded() || !formatting_) {
        formatting_ = false;
        if (auto go_on = std::exchange(after_format_, nullptr))
            go_on();
    }
}

void THeadlessEngine::GiveUpTransfer() {
    const uint32_t position = buffer_->GetWritePosition();
    buffer_->Abandon();
    Log(EVT_WARNING,
        "The drive did not finish its command within a second of the stop; the write ends "
        "without waiting for it");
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
    if (!stragglers_.empty())
        return false;
    if (release_when_reaped_) {
        release_when_reaped_ = false;
        ReleaseDevice(false);
    }
    return true;
}

void THeadlessEngine::ParkStragglers() {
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
    if (!job_open_)
        return;
    job_open_ = false;
    finalizing_ = false;
    formatting_ = false;
    after_format_ = nullptr;
    stop_requested_ = false;
    job_result_ = result;
    // A drive that still holds a command of a given-up transfer is sent
    // nothing more; it is let go once that command has come back.
    if (claimed_ && !stragglers_.empty())
        release_when_reaped_ = true;
    else if (claimed_)
        ReleaseDevice(eject);
    FireEngineEvent(uint8_t(TEngineEventCode::HE_JOB_DONE), uint16_t(result));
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
    if (TransferActive()) {
        // The transfer's end arrives as a message and ends the job as failed.
        if (!buffer_->Abort())
            GiveUpTransfer();
        return;
    }
    EndJob(transfer_started_ ? JR_WRITE_FAILED : JR_START_FAILED, transfer_started_);
}

// ---- write job ----

void THeadlessEngine::RunWriteJob() {
    busy_ = true;
    job_open_ = true;
    job_result_ = JR_OK;
    transfer_started_ = false;
    erase_for_write_ = false;
    const uint8_t burnDvd = stats_.BurnDVD;
    stats_ = TMediaStatEntry{};
    stats_.BurnDVD = burnDvd;
    Log(EVT_INFO, "Write started");
    if (StoppedBeforeWriting())
        return;
    if (refused_result_ != JR_OK) {
        Log(EVT_ERROR, "Can't write: %s", {refused_reason_});
        EndJob(refused_result_);
        return;
    }
    if (!ClaimDriveForJob())
        return;
    if (image_job_)
        StartImageJob();
    else
        StartFolderJob();
}

void THeadlessEngine::StartImageJob() {
    const TMediaStatusCode s = GetMediaStatus();
    if (uint32_t(s) >= 2) {
        EndJobWithoutMedium(s);
        return;
    }
    if (s == 0 || ImageOverwritable(current_profile_))
        PrepareAndStartWrite();
    else
        EraseBeforeWrite();
}

void THeadlessEngine::StartFolderJob() {
    std::string path = pending_path_;
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    (void)ReadCurrentProfile();
    tree_->Reset();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        if (dvd_video_job_) {
            try {
                image::ScanDvdVideoFolder(*tree_, path);
            } catch (const image::ENoDvdVideoFolder& e) {
                // Written as it is, it would become a data disc.
                Log(EVT_ERROR, "Can't write: %s", {std::string(e.what())});
                EndJob(JR_NO_FILES);
                return;
            }
        } else {
            tree_->SetSourceFolder(path);
            tree_->SetTargetFolder("");
            tree_->SetIncludeHidden(true);
            tree_->SetIncludeSystem(true);
            tree_->BuildIso = true;
            tree_->BuildJoliet = true;
            tree_->BuildUdf = false;
            tree_->SystemUseBytes = false;
            tree_->VersionSuffix = false;
            tree_->ScanSource();
        }
    }
    if (tree_->GetFileCount() == 0) {
        Log(EVT_ERROR, "Can't write: No files in the submitted path \"%s\".", {path});
        EndJob(JR_NO_FILES);
        return;
    }
    const uint64_t total = tree_->TotalFileBytes;
    Log(EVT_INFO, "Inserted media type : %s",
        {std::string(device::ProfileToName(current_profile_))});
    Log(EVT_INFO, "Scanned files #%d, folder #%d - total size %d b. (%s)",
        {int64_t(tree_->GetFileCount()), int64_t(tree_->GetFolderCount()), int64_t(total),
         FormatByteSize(int64_t(total))});
    if (total > kSingleLayerBytes) {
        if (!HoldsDualLayer(current_profile_)) {
            Log(EVT_ERROR, "Can't write: Size of scanned files is too big for that kind of media");
            EndJob(JR_TOO_BIG);
            return;
        }
        if (total > kDualLayerBytes) {
            Log(EVT_ERROR, "Can't write: Size of scanned files is too big");
            EndJob(JR_TOO_BIG);
            return;
        }
    }
    for (const image::TFileEntry* file : tree_->FilesInOrder()) {
        if (file->Size() > image::kIso9660FileLimit) {
            Log(EVT_ERROR, "Can't write: %s", {image::TooLargeForIso9660(file->Source())});
            EndJob(JR_TOO_BIG);
            return;
        }
    }
    tree_->SetVolumeLabel(pending_label_);
    const TMediaStatusCode s = GetMediaStatus();
    if (uint32_t(s) >= 2)
        EndJobWithoutMedium(s);
    else if (s == 0 || FolderOverwritable(current_profile_))
        CheckAndFixIfos();
    else
        EraseBeforeWrite();
}

TLongOpHooks THeadlessEngine::EraseHooks() {
    TLongOpHooks hooks;
    hooks.started = [this] {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_ERASE_PROGRESS), 0);
        Log(EVT_INFO, "Erase start");
    };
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

void THeadlessEngine::EraseBeforeWrite() {
    erase_for_write_ = true;
    if (!writer_->StartBlank(EraseHooks())) {
        job_result_ = JR_BLANK_FAILED;
        EndJob(JR_BLANK_FAILED);
        EjectIfAllowed();
    }
}

void THeadlessEngine::EraseFinished(bool ok) {
    Pause(std::chrono::milliseconds(500));
    if (!erase_for_write_) {
        // A blank job ended with its event 9 when the erase started.
        Log(EVT_INFO, ok ? "Erase completed" : "Erase failed");
        return;
    }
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

void THeadlessEngine::CheckAndFixIfos() {
    next_writable_ = writer_->GetCapacity();
    tree_->Capacity = uint32_t(std::clamp<int64_t>(next_writable_, 0, UINT32_MAX));
    tree_->Profile = writer_->GetCurrentProfile();
    // Repaired IFOs may change sizes, so they come before the layout.
    if (dvd_video_job_ && check_and_fix_ifo_ && ifo_fixer_->Run(*tree_) != 0) {
        EndJob(JR_IFO_BOGUS);
        return;
    }
    source_stream_ = std::make_unique<image::TImageStream>(*tree_, tree_->BuildLayout());
    if (job_result_ == JR_OK)
        PrepareAndStartWrite();
}

bool THeadlessEngine::ClaimDriveForJob() {
    // Claimed before the medium is read, erased or formatted: nothing of a job
    // may touch a medium that another program writes or erases. Without a
    // drive the job ends later, saying there is no writer.
    if (!SelectedDrive() || LockDevice())
        return true;
    Log(EVT_ERROR, "The drive is in use by another program");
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

void THeadlessEngine::PrepareAndStartWrite() {
    auto* drive = SelectedDrive();
    if (!claimed_ && !LockDevice()) {
        Log(EVT_ERROR, "The drive is in use by another program");
        EndJob(JR_NOT_READY);
        return;
    }
    if (drive->GetBusType() == 2) {
        const auto row = device::GetIdeTransferMode(*drive).row;
        Log(EVT_INFO, "%s", {std::string(device::IdeTransferModes()[row].name)});
    }
    stats_.BusType = std::string(device::GetBusTypeName(drive->GetBusType()));
    stats_.UnitString = drive->GetInquiryString();
    stats_.MediaProfile = uint16_t(current_profile_);
    device::TMediaIdentifier media(*drive);
    media.SetProfile(current_profile_);
    std::copy_n(media.Fingerprint().begin(), stats_.MediaHash.size(), stats_.MediaHash.begin());
    Log(EVT_INFO, "Media type: %s", {std::string(MediaKindName(media.Profile()))});
    if (media.Identified() && !media.Identification().empty()) {
        Log(EVT_INFO, "Media ID: %s", {media.Identification()});
        stats_.MediaString = media.Identification().substr(0, 16);
    } else {
        stats_.MediaString = "NULL";
        Log(EVT_INFO, "Media ID can't be read from this media");
    }
    Log(EVT_INFO, "Available write speed: %s", {media.GetSpeedListText()});

    const bool streamJob = image_job_ && pending_path_.empty();
    uint32_t sectors = 0;
    if (streamJob) {
        if (!stream_reader_->Installed()) {
            Log(EVT_ERROR, "No stream to write");
            EndJob(JR_START_FAILED);
            return;
        }
        sectors = RoundUp16(stream_reader_->TotalSectors());
    } else if (image_job_) {
        auto cluster = std::make_unique<TFileCluster>();
        cluster->LoadNumberedParts(pending_path_);
        try {
            source_stream_ = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster));
        } catch (const std::exception& e) {
            Log(EVT_ERROR, "Can't open the image file: %s", {std::string(e.what())});
            EndJob(JR_START_FAILED);
            return;
        }
        sectors = RoundUp16((uint64_t(source_stream_->Size()) + 2047) / 2048);
    } else {
        sectors = uint32_t(source_stream_->Size() / 2048);
    }
    sectors_to_write_ = sectors;

    if (uint64_t(EmptyMediaSize()) < sectors) {
        Log(EVT_ERROR, "Can't write on this Media. Requires a media with at least %s",
            {FormatByteSize(int64_t(sectors) * 2048)});
        Log(EVT_ERROR, "suitable media(s): %s", {SuitableMediaList(sectors)});
        EndJob(JR_TOO_BIG);
        return;
    }
    FormatThen([this] { SetUpAndStartTransfer(); });
}

void THeadlessEngine::SetUpAndStartTransfer() {
    if (StoppedBeforeWriting())
        return;
    const bool streamJob = image_job_ && pending_path_.empty();
    const uint32_t sectors = sectors_to_write_;
    uint32_t layerBreak = 0;
    if (HasLayerBreakChoice(current_profile_)) {
        const uint32_t t = sectors;
        const uint32_t u = uint32_t(layer_break_);
        if (u < t / 2 || u >= t) {
            if (u != 0)
                Log(EVT_WARNING,
                    "User provided Layer break value at sector %d is outside the bound. Ignored.",
                    {int64_t(u)});
            if (image_job_) {
                bool found = false;
                if (!streamJob) {
                    image::TLayerBreakInIsofile scan(
                        pending_path_,
                        uint32_t(std::clamp<int64_t>(writer_->GetCapacity(), 0, UINT32_MAX)));
                    if (scan.Found()) {
                        layerBreak = scan.LayerBreak();
                        found = true;
                        Log(EVT_INFO, "layer break found in ISO image at %d",
                            {int64_t(layerBreak)});
                    }
                }
                if (!found) {
                    layerBreak = (t + 256) / 2;
                    Log(EVT_INFO, "Can't find a proper layer break in ISO image. Setting to %d",
                        {int64_t(layerBreak)});
                }
            } else {
                layerBreak = tree_->LayerBreak;
                Log(EVT_INFO, "layer break set by filesystem builder at %d", {int64_t(layerBreak)});
            }
        } else {
            layerBreak = RoundUp16(u);
            Log(EVT_INFO, "Layer break set by user at sector %d", {int64_t(layerBreak)});
        }
    }

    if (!writer_->SetupForMedia(sectors, layerBreak)) {
        EndJob(JR_SETUP_FAILED);
        return;
    }
    buffer_->SetSectorSize(writer_->SectorSize());
    buffer_->SetFirstSector(writer_->FirstSector());
    buffer_->SetEndSector(writer_->EndSector());
    stats_.BurnDate = Now();
    stats_.WriteSpeed = writer_->EffectiveSpeed();

    // Sources that went away since the scan stop the job before a sector is written.
    if (!SourcesStillThere()) {
        EndJob(JR_START_FAILED);
        return;
    }
    if (streamJob)
        source_ = std::make_shared<TJobSource>(*stream_reader_, writer_->FirstSector(),
                                               stream_reader_->TotalSectors());
    else
        source_ = std::make_shared<TJobSource>(*source_stream_);
    sink_ = std::make_shared<TTimedSink>(writer_->Sink(), *stream_reader_, writer_->FirstSector());
    transfer_first_ = writer_->FirstSector();
    transfer_end_ = writer_->EndSector();
    transfer_reached_ = transfer_first_;
    transfer_started_ = true;
    if (!buffer_->Start(*source_, *sink_, true)) {
        transfer_started_ = false;
        Log(EVT_ERROR, "Write %d sectors failed to start", {int64_t(writer_->EndSector())});
        EndJob(JR_START_FAILED);
        return;
    }
    job_result_ = JR_OK;
    Log(EVT_INFO, "Write started %d sectors to write", {int64_t(writer_->EndSector())});
    write_start_ = std::chrono::steady_clock::now();
    busy_ = false;
}

bool THeadlessEngine::SourcesStillThere() {
    std::error_code ec;
    if (image_job_) {
        if (pending_path_.empty())
            return true;
        if (!std::filesystem::is_regular_file(pending_path_, ec)) {
            Log(EVT_ERROR, "Can't write: the image file \"%s\" is gone", {pending_path_});
            return false;
        }
        return true;
    }
    for (const image::TFileEntry* file : tree_->FilesInOrder()) {
        const auto size = std::filesystem::file_size(file->Source(), ec);
        if (ec || size < file->Size()) {
            Log(EVT_ERROR, "Can't write: \"%s\" is missing or shorter than when it was scanned",
                {file->Source().string()});
            return false;
        }
    }
    return true;
}

void THeadlessEngine::ReportWriteProgress() {
    const uint32_t first = buffer_->FirstSector(), end = buffer_->EndSector();
    const uint32_t pos = buffer_->GetWritePosition();
    uint16_t progress = 0;
    if (end != first) {
        const float share = float(int64_t(pos) - first) / float(int64_t(end) - first);
        progress = uint16_t(std::clamp<long>(std::lround(share * 65535.0f), 0, 65535));
    }
    FireEngineEvent(uint8_t(TEngineEventCode::HE_WRITE_PROGRESS), progress);
}

void THeadlessEngine::TransferEnded(bool aborted, uint32_t position) {
    platform::KillTimer(window_, kJobTimerId);
    source_.reset();
    source_stream_.reset();
    const uint32_t end = transfer_end_;
    const uint32_t pos = position;
    transfer_reached_ = position;
    stats_.BurnSize = int32_t(end);
    stats_.WrittenSize = int32_t(pos);
    uint8_t key = 0, asc = 0, ascq = 0;
    if (writer_->LastError(key, asc, ascq))
        stats_.SetErrorCode(key, asc, ascq);
    job_result_ = aborted ? JR_WRITE_FAILED : JR_DONE;
    // The last ticks may have missed the end of a quick transfer.
    if (!aborted && pos >= end)
        FireEngineEvent(uint8_t(TEngineEventCode::HE_WRITE_PROGRESS), 65535);
    if (int64_t(pos) < int64_t(end) - 512) {
        stats_.Success = pos != 0 ? kStatPartial : kStatNothingWritten;
        job_result_ = JR_WRITE_FAILED;
        // A drive still holding a given-up command is sent nothing more.
        if (auto* drive = SelectedDrive(); drive && stragglers_.empty())
            (void)drive->SynchronizeCache();
        Pause(std::chrono::milliseconds(200));
        SaveStatistics();
        EndJob(JR_WRITE_FAILED, true);
        return;
    }
    stats_.Success = aborted ? kStatPartial : kStatComplete;
    TLongOpHooks hooks;
    hooks.started = [this] { FinalizationStarted(); };
    hooks.progress = [this](uint16_t value) {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_FINALIZE_PROGRESS), value);
    };
    hooks.finished = [this](bool closed) {
        try {
            FinalizationFinished(closed);
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
    };
    finalizing_ = true;
    if (writer_->StartFinalization(std::move(hooks)))
        return;
    finalizing_ = false;
    if (!aborted) {
        job_result_ = JR_NOT_FINALIZED;
        Log(EVT_ERROR, "All data is written, but closing the disc could not start: %s",
            {writer_->FinalizationFailure()});
    }
    SaveStatistics();
    EndJob(job_result_, true);
}

void THeadlessEngine::FinalizationStarted() {
    FireEngineEvent(uint8_t(TEngineEventCode::HE_FINALIZE_PROGRESS), 0);
    finalize_start_ = std::chrono::steady_clock::now();
    const uint32_t end = transfer_end_, pos = transfer_reached_;
    if (pos < end)
        Log(EVT_WARNING,
            "Not all the data has been written on the media. %d sectors expected - %d copied",
            {int64_t(end), int64_t(pos)});
    const double ms = std::max<double>(
        1.0,
        double(std::chrono::duration_cast<std::chrono::milliseconds>(finalize_start_ - write_start_)
                   .count()));
    const double rate = (double(pos) - transfer_first_) / 0.615234375 / ms;
    Log(EVT_INFO, "Write finished in %s - Finalization start here. Avg. burn rate %1.2f",
        {ClockText(finalize_start_ - write_start_), rate});
}

void THeadlessEngine::FinalizationFinished(bool closed) {
    if (!closed && job_result_ != JR_WRITE_FAILED) {
        job_result_ = JR_NOT_FINALIZED;
        Log(EVT_ERROR, "All data is written, but the disc could not be closed: %s",
            {writer_->FinalizationFailure()});
    }
    const int32_t result =
        job_result_ == JR_WRITE_FAILED || job_result_ == JR_NOT_FINALIZED ? job_result_ : JR_DONE;
    job_result_ = result;
    SaveStatistics();
    const auto now = std::chrono::steady_clock::now();
    Log(EVT_INFO, "Finalization Time %s - Total completion time %s",
        {ClockText(now - finalize_start_), ClockText(now - write_start_)});
    EndJob(result, true);
}

void THeadlessEngine::EndWaitingJobBeforeFree() {
    if (!job_open_ || finalizing_ || TransferActive() || !(formatting_ || erase_for_write_))
        return;
    Log(EVT_WARNING,
        "The engine was freed while the drive %s the medium: the job ends without writing, "
        "and the drive finishes on its own",
        {std::string(formatting_ ? "formatted" : "erased")});
    EndJob(JR_WRITE_FAILED);
}

void THeadlessEngine::FinishClosingBeforeFree() {
    if (!job_open_ || !finalizing_)
        return;
    Log(EVT_WARNING, "The engine is being freed while the disc is closed; it waits for the close");
    platform::WaitHandlingOwnMessages(close_wait_on_free_, [this] { return !job_open_; });
    if (!job_open_)
        return;
    Log(EVT_ERROR,
        "The engine was freed before the disc was closed: the close was abandoned, and the "
        "disc may be left open");
    job_result_ = JR_NOT_FINALIZED;
    SaveStatistics();
    EndJob(JR_NOT_FINALIZED);
}

void THeadlessEngine::ReleaseDevice(bool eject) {
    auto* drive = SelectedDrive();
    if (!drive || !claimed_)
        return;
    claimed_ = false;
    (void)drive->Unlock();
    (void)drive->UnlockTray();
    (void)drive->UnlockVolume();
    if (!eject)
        return;
    Pause(std::chrono::milliseconds(500));
    if (current_profile_ == 26 && !writer_->StopBackgroundFormat())
        Log(EVT_WARNING,
            "De-Icing DVD+RW has failed. Wait a few minutes before trying to eject this media, a "
            "background format is in progress");
    EjectIfAllowed();
}

void THeadlessEngine::EjectIfAllowed() {
    if (dont_auto_eject_)
        return;
    if (auto* drive = SelectedDrive())
        (void)drive->OpenTray(true, 5);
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

// ---- blank job ----

void THeadlessEngine::RunBlankJob() {
    busy_ = true;
    job_open_ = true;
    job_result_ = JR_OK;
    blank_job_ = false;
    erase_for_write_ = false;
    Log(EVT_INFO, "Blank started");
    if (StoppedBeforeWriting() || !ClaimDriveForJob())
        return;
    Log(EVT_INFO, "Inserted media type : %s",
        {std::string(device::ProfileToName(ReadCurrentProfile()))});
    const TMediaStatusCode s = GetMediaStatus();
    auto refuse = [&](int32_t result, std::string_view why) {
        Log(EVT_ERROR, "Can't erase: %s", {std::string(why)});
        EndJob(result);
        if (eject_on_failure_)
            (void)OpenTray();
    };
    if (s == 3) {  // a closed write-once medium, or one the drive cannot write
        refuse(JR_NOTHING_TO_ERASE, SafeFormat("the %s in the drive cannot be erased",
                                               {std::string(MediaKindName(current_profile_))}));
        return;
    }
    if (uint32_t(s) >= 2) {
        EndJobWithoutMedium(s);
        return;
    }
    if (s == 0) {
        refuse(JR_NOTHING_TO_ERASE, "the medium is blank already");
        return;
    }
    if (FormattedByBlankJob(current_profile_)) {
        FormatThen([this] { EraseAfterFormat(); });
        return;
    }
    const bool accepted = writer_->StartBlank(EraseHooks());
    if (!accepted)
        Log(EVT_ERROR, "Can't erase: the drive refused to blank the medium");
    EndJob(accepted ? JR_ERASE_STARTED : JR_BLANK_FAILED);
    if (accepted ? eject_on_success_ : eject_on_failure_)
        (void)OpenTray();
}

void THeadlessEngine::EraseAfterFormat() {
    if (StoppedBeforeWriting())
        return;
    // A format keeps what the medium held (or may): the medium reads as
    // blank once its volume descriptors are overwritten. A sequential
    // DVD-RW that the format did not turn is blanked instead.
    const bool accepted = OverwrittenByBlankJob(ReadCurrentProfile())
                              ? OverwriteVolumeDescriptors()
                              : writer_->StartBlank(EraseHooks());
    EndJob(accepted ? JR_ERASE_STARTED : JR_NOTHING_TO_ERASE);
    if (accepted ? eject_on_success_ : eject_on_failure_)
        (void)OpenTray();
}

bool THeadlessEngine::OverwriteVolumeDescriptors() {
    FireEngineEvent(uint8_t(TEngineEventCode::HE_ERASE_PROGRESS), 0);
    Log(EVT_INFO, "Erase start");
    const bool done = writer_->OverwriteLeadingSectors(kVolumeDescriptorArea, [this](uint16_t v) {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_ERASE_PROGRESS), v);
    });
    if (done)
        Log(EVT_INFO,
            "Erase completed: the volume descriptors are overwritten, the medium reads "
            "as blank");
    else
        Log(EVT_ERROR, "Can't erase: overwriting the volume descriptors failed: %s",
            {SelectedDrive() ? SelectedDrive()->GetSenseText() : std::string()});
    return done;
}

}  // namespace arv::engine
