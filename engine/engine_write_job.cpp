// The engine's write job: checks of the source and the medium, the image
// built from a folder (with the IFO check-and-fix) or read from an image file
// or stream, an erase or format the medium needs first, then the transfer and
// the finalization.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/date_time.h"
#include "core/file_cluster.h"
#include "core/file_cluster_stream.h"
#include "core/various_utils.h"
#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/media_identifier.h"
#include "device/medium_capacity.h"
#include "device/mmc_records.h"
#include "engine/dvd_structure_commands.h"
#include "engine/engine_jobs.h"
#include "engine/headless_engine.h"
#include "engine/image/data_job.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/dvd_video_job.h"
#include "engine/image/image_stream.h"
#include "engine/image/image_tree.h"
#include "engine/image/layer_break_in_isofile.h"
#include "engine/job_source.h"
#include "engine/transfer_buffer.h"
#include "engine/virtual_log.h"

namespace arv::engine {
namespace {

// Kinds a job writes over without an erase first.
bool Overwritable(int p) {
    // Tested against current_profile_ in StartImageJob and StartFolderJob; a kind in this set goes
    // straight to the write even when the media status is 1, where any other kind is erased first.
    return InSet(p, {18, 19, 20, 26, 67});
}
// Dual-layer kinds whose layer 0 size the engine sets before writing.
bool HasLayerBreakChoice(int p) {
    // Only these kinds get a layer break from SetUpAndStartTransfer; for every other kind the
    // break passed to SetupForMedia stays 0.
    return InSet(p, {21, 42, 43});
}

// Rounds up to a multiple of 16, capped at the largest multiple of 16 that fits in 32 bits: 100
// gives 112, 112 stays 112, and any count past the cap gives 0xFFFFFFF0.
uint32_t RoundUp16(uint64_t sectors) {
    return uint32_t(std::min<uint64_t>((sectors + 15) / 16 * 16, UINT32_MAX & ~15u));
}

// A run is padded to whole blocks of 16 sectors where the medium has room
// for them; a run that fills the medium to its last sector is not.
uint32_t PaddedWhereRoom(uint64_t sectors, int64_t room) {
    const uint32_t padded = RoundUp16(sectors);
    // The padded count is used only if it still fits the room; otherwise the plain count is used,
    // capped to 32 bits. For 100 sectors, a room of 112 gives 112, while a room of 105 gives 100.
    return int64_t{padded} <= room ? padded : uint32_t(std::min<uint64_t>(sectors, UINT32_MAX));
}

// Truncates to whole seconds and prints hours:minutes:seconds, each at least two digits. 3725 s
// prints 01:02:05, and hours do not wrap, so 100 hours prints 100:00:00.
std::string ClockText(std::chrono::steady_clock::duration d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace

// Resets the per-job flags and statistics, then runs the early refusals in order: a stop, a
// refusal stored before the job, and a drive that cannot be claimed. It then hands off to the
// image or the folder path, and both of those end in PrepareAndStartWrite.
void THeadlessEngine::RunWriteJob() {
    busy_ = true;
    job_open_ = true;
    job_result_ = JR_OK;
    transfer_started_ = false;
    erase_for_write_ = false;
    medium_touched_ = false;
    // BurnDVD survives the reset of stats_, so the value set before the job is kept while every
    // other statistic starts empty.
    const uint8_t burnDvd = stats_.BurnDVD;
    stats_ = TMediaStatEntry{};
    stats_.BurnDVD = burnDvd;
    Log(EVT_INFO, "Write started");
    if (StoppedBeforeWriting())
        return;
    // A refusal recorded before the job started ends it here with its own stored result and
    // reason.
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
    // An empty pending_path_ marks a stream job, so the file checks are skipped; when
    // ImageFileUsable refuses, it has already ended the job.
    if (!pending_path_.empty() && !ImageFileUsable())
        return;
    const TMediaStatusCode s = GetMediaStatus();
    // A status of 2 or above ends the job without a medium, and a negative status cast to unsigned
    // lands here too. Below that, status 0 or an overwritable kind writes at once, and status 1 is
    // erased first. Image jobs skip CheckAndFixIfos because their stream is opened in
    // PrepareAndStartWrite.
    if (uint32_t(s) >= 2) {
        EndJobWithoutMedium(s);
        return;
    }
    if (s == 0 || Overwritable(current_profile_))
        PrepareAndStartWrite();
    else
        EraseBeforeWrite();
}

void THeadlessEngine::StartFolderJob() {
    std::string path = pending_path_;
    // Drops one trailing separator before the path is scanned and logged; a lone "/" is kept
    // because the size must exceed 1.
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    (void)ReadCurrentProfile();
    // The tree is emptied before OwnFiles is filled, so nothing from an earlier job remains.
    tree_->Reset();
    {  // a log kept in the folder changes while the disc is written
        std::lock_guard lock(log_mutex_);
        // log_ is read under log_mutex_; with no log the list of own files is empty.
        tree_->OwnFiles = log_ ? log_->OwnFiles() : std::vector<std::filesystem::path>{};
    }
    std::error_code ec;
    // When the path is not a folder, or the test fails and sets ec, no scan runs. The checks below
    // then meet an empty tree and end with JR_NO_FILES, unless FirstLeftOut reports first.
    if (std::filesystem::is_directory(path, ec)) {
        if (dvd_video_job_) {
            try {
                image::ScanDvdVideoFolder(*tree_, path);
            } catch (const image::ENoDvdVideoFolder& e) {
                // Written as it is, it would become a data disc: refused as every
                // folder that cannot make a right DVD-Video disc is.
                Log(EVT_ERROR, "Can't write: %s", {std::string(e.what())});
                EndJob(JR_IFO_BOGUS);
                return;
            }
        } else {
            image::SetUpDataJob(*tree_, path);
            tree_->ScanSource();
        }
    }
    // A file the tree would leave out is named before the count check, so it is never reported as
    // "no files".
    if (const auto missing = image::FirstLeftOut(*tree_)) {
        Log(EVT_ERROR, "Can't write: %s would be missing from the disc", {*missing});
        EndJob(JR_NO_FILES);
        return;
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
    // The files alone must fit the inserted medium (the layout, checked before
    // the write, adds its own sectors). Without a medium the status below says so.
    if (const int64_t room = ReadEmptyMediaSize(); room > 0 && total > uint64_t(room) * 2048) {
        // Bytes are rounded up to whole sectors, so 2049 bytes gives 2.
        const uint64_t sectors = (total + 2047) / 2048;
        // A reserved track that is too small ends the job with its own message, in place of the
        // size messages below.
        if (RefusedForReservedTrack(sectors))
            return;
        // The two messages differ by whether SuitableMediaList returns nothing for this size; in
        // both cases the job ends with JR_TOO_BIG.
        if (SuitableMediaList(uint32_t(std::min<uint64_t>(sectors, UINT32_MAX)), current_profile_,
                              room)
                .empty())
            Log(EVT_ERROR, "Can't write: Size of scanned files is too big");
        else
            Log(EVT_ERROR, "Can't write: Size of scanned files is too big for that kind of media");
        EndJob(JR_TOO_BIG);
        return;
    }
    // Runs after the total-size check, so a single file past the ISO 9660 limit is refused even
    // when the whole set fits.
    for (const image::TFileEntry* file : tree_->FilesInOrder()) {
        if (file->Size() > image::kIso9660FileLimit) {
            Log(EVT_ERROR, "Can't write: %s", {image::TooLargeForIso9660(file->Source())});
            EndJob(JR_TOO_BIG);
            return;
        }
    }
    tree_->SetVolumeLabel(pending_label_);
    // The status is read after the scan and takes the same three branches as in StartImageJob,
    // with CheckAndFixIfos in place of the direct write.
    const TMediaStatusCode s = GetMediaStatus();
    if (uint32_t(s) >= 2)
        EndJobWithoutMedium(s);
    else if (s == 0 || Overwritable(current_profile_))
        CheckAndFixIfos();
    else
        EraseBeforeWrite();
}

void THeadlessEngine::EraseBeforeWrite() {
    // erase_for_write_ marks the erase as part of a write before StartBlank runs. A blank that
    // cannot start records and ends with JR_BLANK_FAILED, then ejects where that is allowed.
    BeforeTheMediumChanges(TEngineEventCode::HE_ERASE_PROGRESS, [this] {
        erase_for_write_ = true;
        if (!writer_->StartBlank(EraseHooks())) {
            job_result_ = JR_BLANK_FAILED;
            EndJob(JR_BLANK_FAILED);
            EjectIfAllowed();
        }
    });
}

void THeadlessEngine::CheckAndFixIfos() {
    // next_writable_ keeps the capacity as read, while the tree gets it clamped to 0..UINT32_MAX,
    // so a negative capacity becomes 0.
    next_writable_ = writer_->GetCapacity();
    tree_->Capacity = uint32_t(std::clamp<int64_t>(next_writable_, 0, UINT32_MAX));
    tree_->Profile = writer_->GetCurrentProfile();
    // Repaired IFOs may change sizes, so they come before the layout.
    if (dvd_video_job_ && check_and_fix_ifo_ && ifo_fixer_->Run(*tree_) != 0) {
        EndJob(JR_IFO_BOGUS);
        return;
    }
    // The layout is built after any IFO repair and wrapped as the stream the transfer reads. The
    // write starts only if job_result_ is still JR_OK at this point.
    source_stream_ = std::make_unique<image::TImageStream>(*tree_, tree_->BuildLayout());
    if (job_result_ == JR_OK)
        PrepareAndStartWrite();
}

void THeadlessEngine::PrepareAndStartWrite() {
    auto* drive = SelectedDrive();
    // A drive already claimed for this job is not locked a second time.
    if (!claimed_ && !LockDevice()) {
        Log(EVT_ERROR, "The drive is in use by %s", {DriveHolder()});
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
    // Copies exactly as many fingerprint bytes as MediaHash holds, so the fingerprint must be at
    // least that long.
    std::copy_n(media.Fingerprint().begin(), stats_.MediaHash.size(), stats_.MediaHash.begin());
    Log(EVT_INFO, "Media type: %s", {std::string(MediaKindName(media.Profile()))});
    if (media.Identified() && !media.Identification().empty()) {
        Log(EVT_INFO, "Media ID: %s", {media.Identification()});
        // At most 16 characters of the ID are kept; "NULL" marks a medium whose ID could not be
        // read.
        stats_.MediaString = media.Identification().substr(0, 16);
    } else {
        stats_.MediaString = "NULL";
        Log(EVT_INFO, "Media ID can't be read from this media");
    }
    Log(EVT_INFO, "Available write speed: %s", {media.GetSpeedListText()});

    // A stream job is an image job without a path; the same test is repeated in
    // SetUpAndStartTransfer.
    const bool streamJob = image_job_ && pending_path_.empty();
    uint64_t sectors = 0;  // the source's own
    if (streamJob) {
        if (!stream_reader_->Installed()) {
            Log(EVT_ERROR, "No stream to write");
            EndJob(JR_START_FAILED);
            return;
        }
        // A negative TotalSectors is taken as zero sectors.
        sectors = uint64_t(std::max<int64_t>(stream_reader_->TotalSectors(), 0));
    } else if (image_job_) {
        auto cluster = std::make_unique<TFileCluster>();
        cluster->LoadNumberedParts(pending_path_);
        try {
            // Only exceptions from building the stream are caught here, and they end the job as a
            // start failure.
            source_stream_ = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster));
        } catch (const std::exception& e) {
            Log(EVT_ERROR, "Can't open the image file: %s", {std::string(e.what())});
            EndJob(JR_START_FAILED);
            return;
        }
        // An image's byte size is rounded up to whole sectors, so 4097 bytes gives 3.
        sectors = (uint64_t(source_stream_->Size()) + 2047) / 2048;
    } else {
        sectors = uint64_t(source_stream_->Size()) / 2048;
    }

    const int64_t room = ReadEmptyMediaSize();
    // A negative room refuses every source, even an empty one; a room equal to the sector count
    // passes.
    if (room < 0 || uint64_t(room) < sectors) {
        if (RefusedForReservedTrack(sectors))
            return;
        Log(EVT_ERROR, "Can't write on this Media. Requires a media with at least %s",
            {FormatByteSize(int64_t(std::min<uint64_t>(sectors, INT64_MAX / 2048)) * 2048)});
        Log(EVT_ERROR, "suitable media(s): %s",
            {SuitableMediaList(uint32_t(std::min<uint64_t>(sectors, UINT32_MAX)), current_profile_,
                               room)});
        EndJob(JR_TOO_BIG);
        return;
    }
    // This is the count given to SetupForMedia: padded to a multiple of 16 only where the room
    // allows it.
    sectors_to_write_ = PaddedWhereRoom(sectors, room);
    // Each step runs as the callback of the one before: a format if the medium needs one, then the
    // medium-change step, then the set-up.
    FormatThen([this] {
        BeforeTheMediumChanges(TEngineEventCode::HE_WRITE_PROGRESS,
                               [this] { SetUpAndStartTransfer(); });
    });
}

void THeadlessEngine::SetUpAndStartTransfer() {
    const bool streamJob = image_job_ && pending_path_.empty();
    const uint32_t sectors = sectors_to_write_;
    uint32_t layerBreak = 0;
    // For t sectors, a user break u in [t/2, t) is rounded up to 16: with t 1000, u 600 gives 608.
    // A break of 400 is outside and draws a warning, while 0 is ignored without one. An image file
    // is then scanned, a stream or an unfound break gets AutomaticLayerBreak, and a folder job
    // takes the tree's own break.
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
                    layerBreak = AutomaticLayerBreak(*SelectedDrive(), t);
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
    // A stop asked while the drive was set up (at one of its log lines).
    if (StoppedBeforeWriting())
        return;
    // The buffer takes its sector size and range from the writer after SetupForMedia has
    // succeeded.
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
    // A stream source is given the writer's first sector and the stream's total. Any other job
    // reads source_stream_, which TransferEnded releases only after source_.
    if (streamJob)
        source_ = std::make_shared<TJobSource>(*stream_reader_, writer_->FirstSector(),
                                               stream_reader_->TotalSectors());
    else
        source_ = std::make_shared<TJobSource>(*source_stream_);
    sink_ = std::make_shared<TTimedSink>(writer_->Sink(), *stream_reader_, writer_->FirstSector());
    // A client that stops the job at this line (its loop, or a timer it sets
    // here) still finds the medium as it was: the set-up's reservation and the
    // first block go out after its turn.
    Log(EVT_INFO, "Write started %d sectors to write", {int64_t(writer_->EndSector())});
    // StartTransfer runs after the client's turn, so the stop test it begins with catches a stop
    // asked during that turn.
    AfterTheClientsTurn([this] { StartTransfer(); });
}

void THeadlessEngine::StartTransfer() {
    if (StoppedBeforeWriting())
        return;
    // CommitSetup runs only after that stop test; a failure here ends the job as a set-up failure.
    if (!writer_->CommitSetup()) {
        EndJob(JR_SETUP_FAILED);
        return;
    }
    // transfer_reached_ starts at the first sector, so a report read before TransferEnded counts
    // nothing written.
    transfer_first_ = writer_->FirstSector();
    transfer_end_ = writer_->EndSector();
    transfer_reached_ = transfer_first_;
    // The flag is set before Start and cleared again if Start fails, so it is true only for a
    // transfer that really began.
    transfer_started_ = true;
    if (!buffer_->Start(*source_, *sink_, true)) {
        transfer_started_ = false;
        Log(EVT_ERROR, "Write %d sectors failed to start", {int64_t(writer_->EndSector())});
        EndJob(JR_START_FAILED);
        return;
    }
    job_result_ = JR_OK;
    write_start_ = std::chrono::steady_clock::now();
    // The engine stops being busy once the buffer runs, while job_open_ stays set until EndJob.
    busy_ = false;
}

// Returns true only after it has logged and ended the job. A missing drive, no reserved track, or
// a source that fits the track all return false: with a track of 1000 sectors, 1000 passes and
// 1001 is refused.
bool THeadlessEngine::RefusedForReservedTrack(uint64_t sectors) {
    auto* drive = SelectedDrive();
    const std::optional<uint32_t> reserved =
        drive ? device::ReadReservedTrack(*drive, current_profile_) : std::nullopt;
    if (!reserved || sectors <= *reserved)
        return false;
    Log(EVT_ERROR,
        "Can't write: the medium holds a track of %d sectors reserved by a write that did not "
        "end, and a job on it must fit that track (%s); this one needs %d sectors (%s)",
        {int64_t(*reserved), FormatByteSize(int64_t(*reserved) * 2048),
         int64_t(std::min<uint64_t>(sectors, INT64_MAX / 2048)),
         FormatByteSize(int64_t(std::min<uint64_t>(sectors, INT64_MAX / 2048)) * 2048)});
    EndJob(JR_TOO_BIG);
    return true;
}

bool THeadlessEngine::ImageFileUsable() {
    // Only a file holds an image: a folder, a device or a pipe is refused by name,
    // as is a file with nothing in it.
    struct stat st {};
    // Any stat failure counts as usable and is left to the stream opened in PrepareAndStartWrite.
    if (::stat(pending_path_.c_str(), &st) != 0)
        return true;  // a missing file is reported where the image is opened
    if (S_ISDIR(st.st_mode)) {
        Log(EVT_ERROR, "Can't write: \"%s\" is a folder, not an image file", {pending_path_});
        EndJob(JR_START_FAILED);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Log(EVT_ERROR, "Can't write: \"%s\" is not a regular file (a device or a pipe)",
            {pending_path_});
        EndJob(JR_START_FAILED);
        return false;
    }
    if (st.st_size == 0) {
        Log(EVT_ERROR, "Can't write: the image file \"%s\" is empty", {pending_path_});
        // An empty file ends with JR_SETUP_FAILED, unlike the folder and non-regular cases, which
        // end with JR_START_FAILED.
        EndJob(JR_SETUP_FAILED);
        return false;
    }
    return true;
}

bool THeadlessEngine::SourcesStillThere() {
    std::error_code ec;
    // A stream job has no file to check; an image job checks only that its path is still a regular
    // file.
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
        if (file->Content())
            continue;  // read whole at the scan
        const auto size = std::filesystem::file_size(file->Source(), ec);
        // Only presence and length are checked. A file that grew since the scan passes, one that
        // shrank fails, and files whose content the tree already holds are skipped.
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
    // Maps the position in [first, end] onto 0..65535: with first 0, end 1000 and position 250,
    // lround(0.25 × 65535) gives 16384. An empty range reports 0, and a position below first
    // clamps to 0.
    if (end != first) {
        const float share = float(int64_t(pos) - first) / float(int64_t(end) - first);
        progress = uint16_t(std::clamp<long>(std::lround(share * 65535.0f), 0, 65535));
    }
    FireEngineEvent(uint8_t(TEngineEventCode::HE_WRITE_PROGRESS), progress);
}

void THeadlessEngine::TransferEnded(bool aborted, uint32_t position) {
    // Stops the job timer, then releases source_ before source_stream_, which it was built on.
    platform::KillTimer(window_, kJobTimerId);
    source_.reset();
    source_stream_.reset();
    const uint32_t end = transfer_end_;
    const uint32_t pos = position;
    transfer_reached_ = position;
    stats_.BurnSize = int32_t(end);
    stats_.WrittenSize = int32_t(pos);
    uint8_t key = 0, asc = 0, ascq = 0;
    // Sense data is stored only when the writer reports a last error.
    if (writer_->LastError(key, asc, ascq))
        stats_.SetErrorCode(key, asc, ascq);
    job_result_ = aborted ? JR_WRITE_FAILED : JR_DONE;
    // The last ticks may have missed the end of a quick transfer.
    if (!aborted && pos >= end)
        FireEngineEvent(uint8_t(TEngineEventCode::HE_WRITE_PROGRESS), 65535);
    // A run stopped before its first sector has nothing to close: a short
    // one too ends as a stop does.
    if (int64_t(pos) < int64_t(end) - 512 || (aborted && pos == transfer_first_)) {
        stats_.Success = pos != 0 ? kStatPartial : kStatNothingWritten;
        job_result_ = JR_WRITE_FAILED;
        // A drive still holding a given-up command is sent nothing more.
        if (auto* drive = SelectedDrive(); drive && !DriveHeldByStragglers())
            (void)drive->SynchronizeCache();
        // Statistics are saved and the job ended 200 ms later, through ContinueAfter.
        ContinueAfter(std::chrono::milliseconds(200), [this] {
            SaveStatistics();
            EndJob(JR_WRITE_FAILED, true);
        });
        return;
    }
    // An aborted run that got within 512 sectors of the end is still closed: it counts as partial,
    // and job_result_ stays JR_WRITE_FAILED.
    stats_.Success = aborted ? kStatPartial : kStatComplete;
    TLongOpHooks hooks;
    hooks.started = [this] { FinalizationStarted(); };
    hooks.progress = [this](uint16_t value) {
        FireEngineEvent(uint8_t(TEngineEventCode::HE_FINALIZE_PROGRESS), value);
    };
    // An exception from FinalizationFinished fails the job through FailJobOnException instead of
    // leaving the hook.
    hooks.finished = [this](bool closed) {
        try {
            FinalizationFinished(closed);
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
    };
    // finalizing_ is set before the start and cleared only if the start fails.
    finalizing_ = true;
    if (writer_->StartFinalization(std::move(hooks)))
        return;
    finalizing_ = false;
    // When closing cannot start, an aborted run keeps JR_WRITE_FAILED, while a completed one
    // becomes JR_NOT_FINALIZED with the writer's reason.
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
    // The rate uses the sectors written since the first one and the write time in ms. Because ms
    // is at least 1, a write that takes no time cannot divide by zero.
    const double rate = (double(pos) - transfer_first_) / 0.615234375 / ms;
    Log(EVT_INFO, "Write finished in %s - Finalization start here. Avg. burn rate %1.2f",
        {ClockText(finalize_start_ - write_start_), rate});
}

void THeadlessEngine::FinalizationFinished(bool closed) {
    // A drive failure outranks a plain failure to close. A failure to close leaves JR_WRITE_FAILED
    // from an aborted run as it is, and any other result turns into JR_NOT_FINALIZED.
    if (!closed && writer_->DriveFailedInFinalization()) {
        // As during the write: the drive is gone from the bus or lost its
        // medium, so nothing it was given can be counted as written.
        job_result_ = JR_WRITE_FAILED;
        stats_.Success = kStatPartial;
        Log(EVT_ERROR, "The drive failed while the disc was being closed: %s",
            {writer_->FinalizationFailure()});
    } else if (!closed && job_result_ != JR_WRITE_FAILED) {
        job_result_ = JR_NOT_FINALIZED;
        Log(EVT_ERROR, "All data is written, but the disc could not be closed: %s",
            {writer_->FinalizationFailure()});
    }
    // Only the two failure results are kept, and every other value ends as JR_DONE.
    const int32_t result =
        job_result_ == JR_WRITE_FAILED || job_result_ == JR_NOT_FINALIZED ? job_result_ : JR_DONE;
    job_result_ = result;
    SaveStatistics();
    const auto now = std::chrono::steady_clock::now();
    // The total time is measured from write_start_, so it covers both the transfer and the
    // finalization.
    Log(EVT_INFO, "Finalization Time %s - Total completion time %s",
        {ClockText(now - finalize_start_), ClockText(now - write_start_)});
    EndJob(result, true);
}

}  // namespace arv::engine
