#include "engine/engine_job_writer.h"

#include <algorithm>

#include "device/abstract_device.h"

namespace arv::engine {

TEngineJobWriter::TEngineJobWriter() = default;

TEngineJobWriter::~TEngineJobWriter() {
    finalizer_.OnStarted = nullptr;
    finalizer_.OnProgress = nullptr;
    finalizer_.OnFinished = nullptr;
}

void TEngineJobWriter::Log(TSeverity severity, std::string_view text) const {
    if (!log_)
        return;
    const FormatArg arg(std::string{text});
    log_(this, severity, "%s", FormatArgs(&arg, 1));
}

void TEngineJobWriter::SetDrive(device::TAbstractDevice* drive) {
    if (drive == drive_)
        return;
    drive_ = drive;
    engine_.reset();
    sink_.reset();
    blank_.reset();
    close_.reset();
    finalizer_.SetDrive(drive);
    if (!drive)
        return;
    const TWriteLog log = [this](TSeverity severity, std::string_view text) {
        Log(severity, text);
    };
    engine_ = std::make_unique<TWriteEngine>(*drive);
    engine_->SetLog(log);
    engine_->SetPreferDiscAtOnce(prefer_dao_);
    engine_->SetWriteSpeed(speed_);
    BindFormatHooks();
    sink_ = std::make_unique<TRecoveringWriteSink>(*drive);
    sink_->SetLog(log);
    blank_ = std::make_unique<device::TBlankMedia>(*drive);
    blank_->SetQuick(true);
    close_ = std::make_unique<device::TCloseTrackSession>(*drive);
}

void TEngineJobWriter::SetFormatHooks(TLongOpHooks hooks) {
    format_hooks_ = std::move(hooks);
    if (engine_)
        BindFormatHooks();
}

void TEngineJobWriter::BindFormatHooks() {
    device::TFormatMedia& format = engine_->Formatter();
    format.OnStart = [this](device::TLongOp&) {
        if (format_hooks_.started)
            format_hooks_.started();
    };
    format.OnProgress = [this](device::TLongOp&, int value, int64_t, int64_t) {
        if (format_hooks_.progress)
            format_hooks_.progress(uint16_t(std::clamp(value, 0, 65535)));
    };
    format.OnEnd = [this](device::TLongOp&) {
        if (format_hooks_.finished)
            format_hooks_.finished(true);
    };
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
    return engine_ ? engine_->GetCapacity(false) : 0;
}

bool TEngineJobWriter::FormatIfNeeded() {
    return !engine_ || engine_->FormatIfNeeded();
}

bool TEngineJobWriter::SetupForMedia(uint32_t sectors, uint32_t layerBreak) {
    if (!engine_)
        return false;
    engine_->SetTotalSectors(sectors);
    engine_->SetLayerBreak(layerBreak);
    if (!engine_->SetupForMedia())
        return false;
    sink_->SetWriteMode(engine_->WriteMode());
    return true;
}

uint32_t TEngineJobWriter::FirstSector() const {
    return engine_ ? engine_->FirstSector() : 0;
}
uint32_t TEngineJobWriter::EndSector() const {
    return engine_ ? engine_->EndSector() : 0;
}
uint32_t TEngineJobWriter::SectorSize() const {
    return engine_ ? engine_->SectorSize() : 2048;
}
uint16_t TEngineJobWriter::EffectiveSpeed() const {
    return engine_ ? engine_->EffectiveSpeed() : 0;
}

std::string TEngineJobWriter::WriteModeName() const {
    return engine_ ? std::string(engine_->WriteModeName()) : std::string();
}

TSectorSink& TEngineJobWriter::Sink() {
    return *sink_;
}

bool TEngineJobWriter::LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const {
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
    // A chain that cannot start may still say it finished; that end is not
    // passed on, so a refused start ends the job once, as not finalized.
    bool starting = true;
    bool finishedWhileStarting = false;
    finalizer_.SetProfile(engine_->CurrentProfile());
    finalizer_.OnStarted = [started = hooks.started](TMediaFinalizer&) {
        if (started)
            started();
    };
    finalizer_.OnProgress = [progress = hooks.progress](TMediaFinalizer&, int value, int64_t,
                                                        int64_t) {
        if (progress)
            progress(uint16_t(std::clamp(value, 0, 65535)));
    };
    finalizer_.OnFinished = [&starting, &finishedWhileStarting,
                             finished = hooks.finished](TMediaFinalizer&) {
        if (starting)
            finishedWhileStarting = true;
        else if (finished)
            finished(true);
    };
    const bool started = finalizer_.Start();
    starting = false;
    auto finished = hooks.finished;
    finalizer_.OnFinished = [finished](TMediaFinalizer&) {
        if (finished)
            finished(true);
    };
    if (!started)
        return false;
    if (finishedWhileStarting && finished)
        finished(true);
    return true;
}

bool TEngineJobWriter::StartBlank(TLongOpHooks hooks) {
    if (!blank_)
        return false;
    blank_->OnStart = [started = hooks.started](device::TLongOp&) {
        if (started)
            started();
    };
    blank_->OnProgress = [progress = hooks.progress](device::TLongOp&, int value, int64_t,
                                                     int64_t) {
        if (progress)
            progress(uint16_t(std::clamp(value, 0, 65535)));
    };
    blank_->OnEnd = [finished = hooks.finished, blank = blank_.get()](device::TLongOp&) {
        if (finished)
            finished(blank->Succeeded());
    };
    if (blank_->Start())
        return true;
    Log(EVT_ERROR, blank_->LastSenseText());
    blank_->OnStart = nullptr;
    blank_->OnProgress = nullptr;
    blank_->OnEnd = nullptr;
    return false;
}

bool TEngineJobWriter::StopBackgroundFormat() {
    return !close_ || close_->StopBackgroundFormat();
}

}  // namespace arv::engine
