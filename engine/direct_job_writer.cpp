/*
 * Writes a job straight to one drive. SetDrive builds a recovering sink, a quick blank operation
 * and a close operation, all bound to that drive. The other calls read the medium's profile from
 * the drive to decide capacity, formatting and finalization. GetCurrentProfile keeps the profile
 * in profile_, which WriteModeName and StartFinalization read without asking the drive again, so a
 * profile read must come first for them to reflect the present medium. Long operations report
 * through the client's hooks, which BindHooks wraps into the operation's start, progress and end
 * callbacks.
 */
#include "engine/direct_job_writer.h"

#include "device/abstract_device.h"
#include "device/mmc_records.h"

namespace arv::engine {
namespace {

// Decides the finalization path and the mode name: profiles outside this set skip the disc close
// and report "Overwrite".
bool IsSequential(int profile) {
    return profile == 9 || profile == 17 || profile == 20 || profile == 21 || profile == 22 ||
           profile == 27 || profile == 43 || profile == 65;
}

// For these profiles GetCapacity skips the track query and goes straight to the nominal capacity.
bool IsOverwritable(int profile) {
    return profile == 18 || profile == 19 || profile == 26 || profile == 67;
}

}  // namespace

TDirectJobWriter::TDirectJobWriter() = default;
TDirectJobWriter::~TDirectJobWriter() = default;

// The text is passed as the argument of "%s", so a percent sign inside it is printed as is, not
// read as a format directive.
void TDirectJobWriter::Log(TSeverity severity, std::string_view text) const {
    if (!log_)
        return;
    const FormatArg arg(std::string{text});
    log_(this, severity, "%s", FormatArgs(&arg, 1));
}

// Selecting the same drive again keeps the existing helpers. A change drops the old helpers before
// building new ones on the new drive. A null drive leaves all three null, so Sink() must not be
// called until a drive is set.
void TDirectJobWriter::SetDrive(device::TAbstractDevice* drive) {
    if (drive == drive_)
        return;
    drive_ = drive;
    sink_.reset();
    blank_.reset();
    close_.reset();
    if (!drive)
        return;
    sink_ = std::make_unique<TRecoveringWriteSink>(*drive);
    sink_->SetLog([this](TSeverity severity, std::string_view text) { Log(severity, text); });
    blank_ = std::make_unique<device::TBlankMedia>(*drive);
    blank_->SetQuick(true);
    close_ = std::make_unique<device::TCloseTrackSession>(*drive);
}

int TDirectJobWriter::GetCurrentProfile() {
    if (!drive_)
        return 0;
    device::TProfileList profiles(*drive_);
    // Gives 0 when the profile list cannot be read, and that 0 replaces the cached profile.
    profile_ = profiles.Read() ? profiles.CurrentProfile() : 0;
    return profile_;
}

int64_t TDirectJobWriter::GetCapacity() {
    const int profile = GetCurrentProfile();
    if (!drive_)
        return 0;
    // The free blocks of the invisible track give the room left on the medium. When that track
    // cannot be read, or has no valid next writable address, the nominal capacity of the profile
    // is used instead.
    if (!IsOverwritable(profile)) {
        device::TTrackInformation track(*drive_);
        track.SetAddress(1, 0xFF);  // the invisible track
        if (track.Read() && track.NextWritableValid())
            return int64_t(track.FreeBlocks());
    }
    return device::ProfileNominalCapacity(profile);
}

bool TDirectJobWriter::FormatIfNeeded() {
    // A DVD+RW takes its quick format before every write; a sequential DVD-RW
    // becomes a restricted overwrite one.
    const int profile = GetCurrentProfile();
    // Returns true (nothing to do) when there is no drive or when the profile needs no format.
    if (!drive_ || (profile != 26 && profile != 20))
        return true;
    device::TFormatMedia format(*drive_);
    format.SetQuick(true);
    format.SetBlocking(true);
    if (!format.Start(profile)) {
        Log(EVT_ERROR, "Format of the medium failed");
        return false;
    }
    return drive_->WaitUntilReady(120, nullptr);
}

bool TDirectJobWriter::SetupForMedia(uint32_t sectors, uint32_t layerBreak) {
    // end_ is stored even when the check fails. GetCapacity re-reads the profile, so profile_ is
    // fresh afterwards.
    end_ = sectors;
    return drive_ && sectors > 0 && int64_t(sectors) <= GetCapacity();
}

std::string TDirectJobWriter::WriteModeName() const {
    return IsSequential(profile_) ? "Sequential" : "Overwrite";
}

TSectorSink& TDirectJobWriter::Sink() {
    return *sink_;
}

// Returns false, leaving the outputs untouched, when there is no sink or it recorded no failure.
bool TDirectJobWriter::LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const {
    const auto failure = sink_ ? sink_->Failure() : std::nullopt;
    if (!failure)
        return false;
    key = failure->key;
    asc = failure->asc;
    ascq = failure->ascq;
    return true;
}

// The hooks are captured by value into the operation's callbacks. Progress is clamped into 16
// bits: 70000 gives 65535 and -3 gives 0. The end hook reports success when no predicate was
// given.
void TDirectJobWriter::BindHooks(device::TLongOp& op, TLongOpHooks hooks,
                                 std::function<bool()> succeeded) {
    op.OnStart = [started = hooks.started](device::TLongOp&) {
        if (started)
            started();
    };
    op.OnProgress = [progress = hooks.progress](device::TLongOp&, int value, int64_t, int64_t) {
        if (progress)
            progress(uint16_t(std::clamp(value, 0, 65535)));
    };
    op.OnEnd = [finished = hooks.finished, succeeded](device::TLongOp&) {
        if (finished)
            finished(!succeeded || succeeded());
    };
}

bool TDirectJobWriter::StartFinalization(TLongOpHooks hooks) {
    if (!drive_)
        return false;
    (void)drive_->SynchronizeCache();
    if (!IsSequential(profile_)) {
        if (hooks.started)
            hooks.started();
        if (hooks.finished)
            hooks.finished(true);
        return true;
    }
    BindHooks(*close_, hooks, {});
    if (close_->FinalizeDisc())
        return true;
    // When the drive refuses the close, the callbacks are cleared so the hooks of a failed start
    // cannot fire on a later use of the same operation.
    close_->OnStart = nullptr;
    close_->OnProgress = nullptr;
    close_->OnEnd = nullptr;
    return false;
}

bool TDirectJobWriter::StartBlank(TLongOpHooks hooks) {
    if (!drive_)
        return false;
    BindHooks(*blank_, std::move(hooks), [blank = blank_.get()] { return blank->Succeeded(); });
    if (blank_->Start())
        return true;
    Log(EVT_ERROR, blank_->LastSenseText());
    blank_->OnStart = nullptr;
    blank_->OnProgress = nullptr;
    blank_->OnEnd = nullptr;
    return false;
}

// Returns true when no close operation exists, that is, before any drive was set.
bool TDirectJobWriter::StopBackgroundFormat() {
    return !close_ || close_->StopBackgroundFormat();
}

}  // namespace arv::engine
