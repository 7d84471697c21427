// The engine's blank job: a rewritable medium is blanked, or formatted and
// then emptied by overwriting its volume descriptors.

#include <string>

#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/mmc_records.h"
#include "engine/engine_jobs.h"
#include "engine/headless_engine.h"

namespace arv::engine {
namespace {

// Kinds a blank job formats where they need it instead of blanking them.
bool FormattedByBlankJob(int p) {
    return InSet(p, {18, 19, 20, 26, 67});
}
// Overwritable kinds a blank job empties by overwriting their volume descriptors.
bool OverwrittenByBlankJob(int p) {
    return InSet(p, {18, 19, 26, 67});
}
// The sectors an overwritten medium's file systems start in: the ISO 9660 and
// UDF descriptors, the UDF anchor at 256 and the folders after them.
constexpr uint32_t kVolumeDescriptorArea = 512;

}  // namespace

void THeadlessEngine::RunBlankJob() {
    busy_ = true;
    job_open_ = true;
    job_result_ = JR_OK;
    blank_job_ = false;
    erase_for_write_ = false;
    medium_touched_ = false;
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
    BeforeTheMediumChanges(TEngineEventCode::HE_ERASE_PROGRESS, [this] {
        const bool accepted = writer_->StartBlank(EraseHooks());
        if (!accepted)
            Log(EVT_ERROR, "Can't erase: the drive refused to blank the medium");
        EndJob(accepted ? JR_ERASE_STARTED : JR_BLANK_FAILED);
        if (accepted ? eject_on_success_ : eject_on_failure_)
            (void)OpenTray();
    });
}

void THeadlessEngine::EraseAfterFormat() {
    BeforeTheMediumChanges(TEngineEventCode::HE_ERASE_PROGRESS, [this] {
        // A format keeps what the medium held (or may): the medium reads as
        // blank once its volume descriptors are overwritten. A sequential
        // DVD-RW that the format did not turn is blanked instead.
        const bool accepted = OverwrittenByBlankJob(ReadCurrentProfile())
                                  ? OverwriteVolumeDescriptors()
                                  : writer_->StartBlank(EraseHooks());
        EndJob(accepted ? JR_ERASE_STARTED : JR_NOTHING_TO_ERASE);
        if (accepted ? eject_on_success_ : eject_on_failure_)
            (void)OpenTray();
    });
}

bool THeadlessEngine::OverwriteVolumeDescriptors() {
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
