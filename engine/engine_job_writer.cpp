// The write side of the engine's jobs over the write engine.

#include "engine/engine_job_writer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/format.h"

namespace arv::engine {

namespace {

// A long operation's events as the job's hooks; `succeeded` decides the end's flag.
void BindHooks(device::TLongOp& op, const TLongOpHooks& hooks, std::function<bool()> succeeded) {
    // The hook is copied into the lambda, so a later change to the job's hooks object does not
    // reach this operation.
    op.OnStart = [started = hooks.started](device::TLongOp&) {
        if (started)
            started();
    };
    // The percentage is clamped before it is narrowed: 70000 reports 65535 and -5 reports 0. The
    // two int64 counts are dropped.
    op.OnProgress = [progress = hooks.progress](device::TLongOp&, int value, int64_t, int64_t) {
        if (progress)
            progress(uint16_t(std::clamp(value, 0, 65535)));
    };
    // With no `succeeded` function the end reports true. The format hooks pass none, so a format's
    // end always reports success; a blank asks its own operation.
    op.OnEnd = [finished = hooks.finished, succeeded](device::TLongOp&) {
        if (finished)
            finished(!succeeded || succeeded());
    };
}

// Used after a refused start, so a later event of that operation calls none of the job's hooks.
void UnbindHooks(device::TLongOp& op) {
    op.OnStart = nullptr;
    op.OnProgress = nullptr;
    op.OnEnd = nullptr;
}

}  // namespace

TEngineJobWriter::TEngineJobWriter() = default;
TEngineJobWriter::~TEngineJobWriter() = default;

// The text goes in as the single argument of "%s", so a '%' inside it is never read as a format.
void TEngineJobWriter::Log(TSeverity severity, std::string_view text) const {
    if (!log_)
        return;
    const FormatArg arg(std::string{text});
    log_(this, severity, "%s", FormatArgs(&arg, 1));
}

// Setting the same drive keeps every part. Any other drive drops all four parts first; with a null
// drive they stay null, and the getters below return their defaults.
void TEngineJobWriter::SetDrive(device::TAbstractDevice* drive) {
    if (drive == drive_)
        return;
    drive_ = drive;
    engine_.reset();
    sink_.reset();
    blank_.reset();
    close_.reset();
    if (!drive)
        return;
    // The engine is owned by this writer through a unique_ptr, so capturing `this` lasts as long
    // as the engine does.
    auto log = [this](TSeverity severity, std::string_view text) { Log(severity, text); };
    engine_ = std::make_unique<TWriteEngine>(*drive);
    engine_->SetLog(log);
    // The settings kept in `prefer_dao_` and `speed_` are applied to each new engine, so values
    // set before any drive are not lost.
    engine_->SetPreferDiscAtOnce(prefer_dao_);
    engine_->SetWriteSpeed(speed_);
    BindFormatHooks();
    MakeSink();
    blank_ = std::make_unique<device::TBlankMedia>(*drive);
    blank_->SetQuick(true);
    close_ = std::make_unique<device::TCloseTrackSession>(*drive);
}

// Needs a non-null `drive_`; both callers check for it. Whoever still holds the old sink through
// `SinkOwner` keeps it alive after this replacement.
void TEngineJobWriter::MakeSink() {
    sink_ = std::make_shared<TRecoveringWriteSink>(*drive_);
    sink_->SetLog(SinkLog());
    if (engine_)
        sink_->SetWriteMode(engine_->WriteMode());
}

// A copy of the hook: the sink may outlive this writer.
TWriteLog TEngineJobWriter::SinkLog() const {
    // Copies `log_` and sends a null sender, so the sink never reaches back into this writer.
    return [log = log_](TSeverity severity, std::string_view text) {
        if (!log)
            return;
        const FormatArg arg(std::string{text});
        log(nullptr, severity, "%s", FormatArgs(&arg, 1));
    };
}

// The sink holds a copy of the old hook, so it is handed a new copy.
void TEngineJobWriter::SetOnLog(TLogMessageEvent log) {
    log_ = std::move(log);
    if (sink_)
        sink_->SetLog(SinkLog());
}

void TEngineJobWriter::ReplaceSink() {
    if (drive_)
        MakeSink();
}

void TEngineJobWriter::SetFormatHooks(TLongOpHooks hooks) {
    format_hooks_ = std::move(hooks);
    if (engine_)
        BindFormatHooks();
}

void TEngineJobWriter::BindFormatHooks() {
    BindHooks(engine_->Formatter(), format_hooks_, {});
}

std::chrono::milliseconds TEngineJobWriter::SettleAfterFormat() const {
    return engine_ ? engine_->SettleAfterFormat() : std::chrono::milliseconds(0);
}

void TEngineJobWriter::SetPreferDvdRSao(bool on) {
    prefer_dao_ = on;
    if (engine_)
        engine_->SetPreferDiscAtOnce(on);
}

void TEngineJobWriter::SetSpeedRequest(uint16_t kbps) {
    speed_ = kbps;
    if (engine_)
        engine_->SetWriteSpeed(kbps);
}

int TEngineJobWriter::GetCurrentProfile() {
    return engine_ ? engine_->GetCurrentProfile() : 0;
}

int64_t TEngineJobWriter::GetCapacity() {
    if (!engine_)
        return 0;
    // The profile is queried before the capacity, and its answer is discarded.
    engine_->GetCurrentProfile();
    return engine_->GetCapacity(false);
}

bool TEngineJobWriter::FormatNeeded() {
    return engine_ && engine_->FormatBeforeWriting().has_value();
}

bool TEngineJobWriter::StartFormatIfNeeded() {
    return engine_ && engine_->StartFormatIfNeeded();
}

bool TEngineJobWriter::SetupForMedia(uint32_t sectors, uint32_t layerBreak) {
    // Zero sectors is refused before any setting of the engine changes.
    if (!engine_ || sectors == 0)
        return false;
    // The profile is queried only when none is known yet (0).
    if (engine_->CurrentProfile() == 0)
        engine_->GetCurrentProfile();
    engine_->SetTotalSectors(sectors);
    engine_->SetLayerBreak(layerBreak);
    if (!engine_->PrepareForMedia())
        return false;
    // The sink takes the write mode the engine holds after `PrepareForMedia`.
    sink_->SetWriteMode(engine_->WriteMode());
    return true;
}

bool TEngineJobWriter::CommitSetup() {
    return engine_ && engine_->CommitSetup();
}

uint32_t TEngineJobWriter::FirstSector() const {
    return engine_ ? engine_->FirstSector() : 0;
}

uint32_t TEngineJobWriter::EndSector() const {
    return engine_ ? engine_->EndSector() : 0;
}

uint32_t TEngineJobWriter::SectorSize() const {
    // With no engine, 2048 bytes is returned.
    return engine_ ? engine_->SectorSize() : 2048;
}

uint16_t TEngineJobWriter::EffectiveSpeed() const {
    return engine_ ? engine_->EffectiveSpeed() : 0;
}

std::string TEngineJobWriter::WriteModeName() const {
    return std::string(engine_ ? engine_->WriteModeName() : GetWriteModeName(kModeNone));
}

// Needs a drive to have been set: without one `sink_` is null.
TSectorSink& TEngineJobWriter::Sink() {
    return *sink_;
}

bool TEngineJobWriter::LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const {
    // With no sink or no recorded failure, this returns false and leaves the three outputs
    // untouched.
    const auto failure = sink_ ? sink_->Failure() : std::nullopt;
    if (!failure)
        return false;
    key = failure->key;
    asc = failure->asc;
    ascq = failure->ascq;
    return true;
}

bool TEngineJobWriter::StartFinalization(TLongOpHooks hooks) {
    if (!engine_)
        return false;
    // The chain may start, report and finish inside Start (a flush that ends at
    // once, or one that does not start). The job hears of it only once Start
    // answered true: events until then are held and replayed.
    struct Gate {
        // Shared by the three finalizer lambdas. While closed, events are stored in the order they
        // arrive.
        bool open = false;
        std::vector<std::function<void()>> held;
        void Pass(std::function<void()> event) {
            if (open)
                event();
            else
                held.push_back(std::move(event));
        }
    };
    auto gate = std::make_shared<Gate>();
    auto& finalizer = engine_->Finalizer();
    finalizer.OnStarted = [gate, started = hooks.started](TMediaFinalizer&) {
        if (started)
            gate->Pass(started);
    };
    finalizer.OnProgress = [gate, progress = hooks.progress](TMediaFinalizer&, int value, int64_t,
                                                             int64_t) {
        if (progress)
            gate->Pass([progress, v = uint16_t(std::clamp(value, 0, 65535))] { progress(v); });
    };
    finalizer.OnFinished = [gate, finished = hooks.finished](TMediaFinalizer& sender) {
        // `Succeeded` is read when the finalizer finishes, not when the event is replayed.
        if (finished)
            gate->Pass([finished, closed = sender.Succeeded()] { finished(closed); });
    };
    // On refusal the hooks are cleared and the held events are dropped with the gate, never
    // delivered.
    if (!engine_->StartFinalization()) {
        finalizer.OnStarted = nullptr;
        finalizer.OnProgress = nullptr;
        finalizer.OnFinished = nullptr;
        return false;
    }
    // Opened before the replay, so later events go straight through; held ones run in their
    // original order.
    gate->open = true;
    for (auto& event : gate->held)
        event();
    gate->held.clear();
    return true;
}

std::string TEngineJobWriter::FinalizationFailure() const {
    // The finalizer's own failure text wins; when it is empty, the base class's text is used.
    if (!engine_ || engine_->Finalizer().Failure().empty())
        return TJobWriter::FinalizationFailure();
    return engine_->Finalizer().Failure();
}

bool TEngineJobWriter::DriveFailedInFinalization() const {
    return engine_ && engine_->Finalizer().DriveFailed();
}

bool TEngineJobWriter::StartBlank(TLongOpHooks hooks) {
    if (!blank_)
        return false;
    BindHooks(*blank_, hooks, [blank = blank_.get()] { return blank->Succeeded(); });
    if (blank_->Start())
        return true;
    // A refused blank logs the drive's sense text as an error and removes its hooks.
    Log(EVT_ERROR, blank_->LastSenseText());
    UnbindHooks(*blank_);
    return false;
}

bool TEngineJobWriter::OverwriteLeadingSectors(uint32_t sectors,
                                               std::function<void(uint16_t)> progress) {
    return engine_ && engine_->OverwriteLeadingSectors(sectors, std::move(progress));
}

bool TEngineJobWriter::StopBackgroundFormat() {
    // With no close object (no drive), this reports true.
    return !close_ || close_->StopBackgroundFormat();
}

}  // namespace arv::engine
