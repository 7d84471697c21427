// After the last block: the cache flushed, the track, session and disc closed.

#include "engine/media_finalizer.h"

#include "device/access_layer.h"
#include "device/mmc_records.h"
#include "platform/debug_output.h"

namespace arv::engine {

namespace {

// The session value that asks a DVD-RW to close its session for good.
constexpr uint8_t kCloseSessionFinal = 255;
// Disc information's disc status of a closed disc.
constexpr uint8_t kDiscComplete = 2;

}  // namespace

TMediaFinalizer::TMediaFinalizer(device::LongOpClock& clock) : clock_(clock) {}

TMediaFinalizer::~TMediaFinalizer() = default;

void TMediaFinalizer::SetDrive(device::TAbstractDevice* drive) {
    if (!running_)
        drive_ = drive;
}

void TMediaFinalizer::SetAccessLayer(device::TAspi* layer) {
    if (!running_)
        layer_ = layer;
}

void TMediaFinalizer::SetProfile(int profile) {
    if (!running_)
        profile_ = profile;
}

void TMediaFinalizer::SetCloseTrackFirst(bool on) {
    if (!running_)
        closeTrackFirst_ = on;
}

void TMediaFinalizer::SetMultisession(bool on) {
    if (!running_)
        multisession_ = on;
}

device::TLongOp* TMediaFinalizer::ActiveOperation() const {
    return running_ && next_ > 0 && next_ <= steps_.size() ? steps_[next_ - 1].op : nullptr;
}

device::TAbstractDevice* TMediaFinalizer::Drive() const {
    if (drive_)
        return drive_;
    return layer_ ? layer_->GetCurrentDevice() : nullptr;
}

void TMediaFinalizer::Bind(device::TLongOp& op) {
    op.OnProgress = [this](device::TLongOp&, int value, int64_t, int64_t) {
        if (value < 65535)
            ReportStep(value);
    };
    op.OnEnd = [this](device::TLongOp&) { StepEnded(); };
}

TMediaFinalizer::TStart TMediaFinalizer::CloseFirstTrackOfLastSession() {
    device::TDiscInformation disc(*Drive());
    uint8_t track = 1;
    if (disc.Read()) {
        sessions_ = disc.Sessions();
        if (disc.FirstTrackInLastSession() != 0)
            track = disc.FirstTrackInLastSession();
    }
    return Started(closeTrack_->CloseTrack(track));
}

TMediaFinalizer::TStart TMediaFinalizer::CloseLastTrackOfLastSession() {
    device::TDiscInformation disc(*Drive());
    if (!disc.Read())
        return TStart::Skipped;  // passed on to the finalization
    return Started(closeTrack_->CloseTrack(disc.LastTrackInLastSession()));
}

TMediaFinalizer::TStart TMediaFinalizer::CloseSessionLeftOpen() {
    // A drive closes a disc written at once itself when the cache is flushed;
    // one that did not leaves it appendable, and it is closed here.
    device::TDiscInformation disc(*Drive());
    if (disc.Read() && disc.DiscStatus() == kDiscComplete)
        return TStart::Skipped;
    return Started(closeSession_->CloseSession(0));
}

std::vector<TMediaFinalizer::Step> TMediaFinalizer::ChainOf(int profile) {
    constexpr const char* kFlushing = "Flushing the drive's cache";
    constexpr const char* kClosingTrack = "Closing the track";
    constexpr const char* kClosingSession = "Closing the session";
    constexpr const char* kFinalizing = "Finalizing the disc";
    const Step flush{sync_.get(), [this] { return Started(sync_->Start()); }, kFlushing};
    const Step closeTrack{closeTrack_.get(), [this] { return CloseFirstTrackOfLastSession(); },
                          kClosingTrack};
    const Step closeLastTrack{closeTrack_.get(), [this] { return CloseLastTrackOfLastSession(); },
                              kClosingTrack};
    const Step closeSessionZero{closeSession_.get(),
                                [this] { return Started(closeSession_->CloseSession(0)); },
                                kClosingSession};
    const Step closeSessionNumbered{
        closeSession_.get(), [this] { return Started(closeSession_->CloseSession(sessions_)); },
        kClosingSession};
    const Step closeSessionFinal{
        closeSession_.get(),
        [this] { return Started(closeSession_->CloseSession(kCloseSessionFinal)); },
        kClosingSession};
    const Step closeSessionLeftOpen{closeSession_.get(), [this] { return CloseSessionLeftOpen(); },
                                    kClosingSession};
    const Step finalize{finalize_.get(), [this] { return Started(finalize_->FinalizeDisc()); },
                        kFinalizing};
    const Step finalizeMinimal{finalize_.get(),
                               [this] { return Started(finalize_->FinalizeMinimalRadius()); },
                               kFinalizing};
    switch (profile) {
        case 0x09:  // CD-R, CD-RW and their double-density forms
        case 0x0A:
        case 0x81:
        case 0x82:
            return {flush, closeTrack, closeSessionZero, finalize};
        case 0x11:  // DVD-R: closed in steps when written in packets
            if (closeTrackFirst_)
                return {flush, closeTrack, closeSessionNumbered, finalize};
            return {flush, closeSessionLeftOpen};
        case 0x15:  // DVD-R DL, written at once
            return {flush, closeSessionLeftOpen};
        case 0x12:  // DVD-RAM, DVD+RW, BD-RE
        case 0x1A:
        case 0x43:
            return {flush};
        case 0x13:  // DVD-RW
        case 0x14:
            return {flush, closeTrack, closeSessionFinal};
        case 0x1B:  // DVD+R
            return {flush, closeLastTrack, finalize};
        case 0x2B:  // DVD+R DL
            return {flush, closeLastTrack, finalizeMinimal};
        case 0x41:  // BD-R
        case 0x42:
            return {flush, closeTrack, closeSessionNumbered, finalize};
        default:
            return {};
    }
}

bool TMediaFinalizer::Start() {
    device::TAbstractDevice* drive = Drive();
    if (running_ || !drive)
        return false;
    failure_.clear();
    driveFailed_ = false;
    sync_ = std::make_unique<device::TSynchronizeCache>(*drive, clock_);
    closeTrack_ = std::make_unique<device::TCloseTrackSession>(*drive, clock_);
    closeSession_ = std::make_unique<device::TCloseTrackSession>(*drive, clock_);
    finalize_ = std::make_unique<device::TCloseTrackSession>(*drive, clock_);
    steps_ = ChainOf(profile_);
    if (steps_.empty()) {
        failure_ = "no way to close a medium of profile " + std::to_string(profile_) + " is known";
        platform::OutputDebugString("finalization: " + failure_);
        return false;
    }
    for (const Step& step : steps_)
        Bind(*step.op);
    startMs_ = clock_.NowMs();
    base_ = 0;
    done_ = 0;
    sessions_ = 0;
    next_ = 1;
    running_ = true;
    if (OnStarted)
        OnStarted(*this);
    // Only the cache flush can end the chain early.
    if (steps_.front().start() != TStart::Started) {
        StepFailed(steps_.front(), steps_.front().op->FailureText());
        Finish();
        return false;
    }
    return true;
}

void TMediaFinalizer::StepFailed(const Step& step, const std::string& reason) {
    driveFailed_ = driveFailed_ || step.op->DriveFailed();
    const std::string text = std::string(step.name) + " failed: " + reason;
    if (failure_.empty())
        failure_ = text;
    if (log_)
        log_(EVT_ERROR, text);
}

void TMediaFinalizer::StepEnded() {
    // The step's operation: the one whose end this is.
    const Step& step = steps_[next_ - 1];
    if (!step.op->FailureText().empty())
        StepFailed(step, step.op->FailureText());
    PassStep();
    if (driveFailed_)
        Finish();  // a drive that failed closes nothing more
    else
        StartNextStep();
}

void TMediaFinalizer::PassStep() {
    ++done_;
    base_ = int(int64_t(done_) * 65535 / Steps());
}

void TMediaFinalizer::StartNextStep() {
    while (next_ < steps_.size()) {
        // A step's end may start the following ones from inside its start.
        const Step& step = steps_[next_++];
        const TStart started = step.start();
        if (started == TStart::Started)
            return;
        // A step that cannot start passes to the next; one the drive refused
        // leaves the disc as it was, which the chain's end reports.
        if (started == TStart::Refused)
            StepFailed(step, step.op->FailureText());
        PassStep();
        if (driveFailed_)
            break;
    }
    Finish();
}

void TMediaFinalizer::ReportStep(int value) {
    if (!OnProgress)
        return;
    const int total = value / Steps() + base_;
    const int64_t elapsed = clock_.NowMs() - startMs_;
    const int64_t remaining =
        total > 0 ? int64_t((65535.0 / total - 1.0) * double(elapsed)) : int64_t(0);
    OnProgress(*this, total, remaining, elapsed);
}

void TMediaFinalizer::Finish() {
    if (!running_)
        return;
    // A step failed, yet the drive may have closed the disc with a later one:
    // what counts is whether it is closed.
    if (!failure_.empty() && !driveFailed_ && Steps() > 1) {
        device::TDiscInformation disc(*Drive());
        if (disc.Read() && disc.DiscStatus() == kDiscComplete) {
            if (log_)
                log_(EVT_WARNING, "The disc is closed all the same");
            failure_.clear();
        }
    }
    if (OnProgress)
        OnProgress(*this, 65535, 0, clock_.NowMs() - startMs_);
    if (OnFinished)
        OnFinished(*this);
    running_ = false;
}

}  // namespace arv::engine
