// Drive operations that go on for minutes, polled on the owner thread's timer.

#include "device/long_ops.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/engine_utils.h"
#include "device/drive_answers.h"
#include "device/drive_command.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"
#include "platform/debug_output.h"
#include "platform/registry.h"

namespace arv::device {

namespace {

// Learned durations are stored as a double counting days; this converts them to and from
// milliseconds.
constexpr double kMsPerDay = 86'400'000.0;
constexpr int64_t kMinuteMs = 60'000;
// After each cut-off, a close is abandoned and a sync is abandoned if the drive has stopped
// answering, both without learning; a format ends when the drive gives an unexpected answer.
constexpr int64_t kCloseCutOffMs = 180'000;
constexpr int64_t kFormatIdleCutOffMs = 180'000;
constexpr int64_t kSyncCutOffMs = 180'000;
// How long a close waits for an earlier operation the drive still runs.
constexpr int64_t kBusyCutOffMs = 600'000;
// The drive's progress counter is projected from about 1 % on.
constexpr int kCounterToProject = 655;
// The periodic poll timer. The window's handler tells it apart from the one-shot settle timer by
// this id.
constexpr platform::UINT_PTR kTimerId = 1;
// The one-shot timer of the drive's settling time after a command.
constexpr platform::UINT_PTR kSettleTimerId = 2;

// The sense key is the low nibble of byte 2, with ASC at byte 12 and ASCQ at byte 13. snprintf
// cuts off text that does not fit in 96 characters.
std::string SenseText(const std::array<uint8_t, 18>& sense) {
    const uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
    char text[96];
    std::snprintf(text, sizeof text, "Code %.2x %.2x %.2x [%s]", key, asc, ascq,
                  std::string(FindSenseText(key, asc, ascq)).c_str());
    return text;
}

}  // namespace

// A steady clock, so elapsed times do not jump when the wall clock is changed.
int64_t LongOpClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When messages are handled, the thread's timer ticks keep arriving during the pause.
void LongOpClock::Pause(std::chrono::milliseconds time, bool processMessages) {
    if (processMessages)
        (void)platform::WaitHandlingOwnMessages(time);
    else
        std::this_thread::sleep_for(time);
}

// One instance per process, created on first use.
LongOpClock& SystemLongOpClock() {
    static LongOpClock clock;
    return clock;
}

// ---- the shared part ---------------------------------------------------------

TLongOp::TLongOp(TAbstractDevice& device, std::string id, uint32_t fullKB, uint32_t quickKB,
                 uint32_t tickMs, LongOpClock& clock)
    : device_(&device),
      clock_(clock),
      id_(std::move(id)),
      fullKB_(fullKB),
      quickKB_(quickKB),
      tickMs_(tickMs) {
    // A tick runs Tick only while a run is active. Settled makes its own running_ check, so a
    // settle timer that fires after End starts nothing.
    window_ = platform::CreateHiddenWindow([this](platform::Message& msg) -> platform::LRESULT {
        if (msg.message == platform::WM_TIMER && msg.wParam == kTimerId && running_)
            Tick();
        else if (msg.message == platform::WM_TIMER && msg.wParam == kSettleTimerId)
            Settled();
        return 0;
    });
}

TLongOp::~TLongOp() {
    *alive_ = false;  // a caller still waiting inside Start returns
    if (window_)
        (void)platform::DestroyWindow(window_);
}

// During a run the time is live; after End it stays frozen at the value End recorded.
int64_t TLongOp::GetElapsed() const {
    return running_ ? clock_.NowMs() - startMs_ : elapsedMs_;
}

// An operation without an id shares the LongOps key.
std::string TLongOp::RegistryKey() const {
    return "Software\\Arv\\" + (id_.empty() ? std::string("LongOps") : id_);
}

// Besides naming the key, this sets speedKBps_, which LoadLearnedDuration falls back on. The key
// joins vendor, product and revision with spaces changed to '_', adds the current profile's name,
// "_Q" in quick mode and the write speed. The speed defaults to 706 when the capabilities page
// can't be read or reports zero for both speeds.
std::string TLongOp::GetDurationKey() {
    std::string key = device_->Vendor() + device_->Product() + device_->Revision();
    std::replace(key.begin(), key.end(), ' ', '_');
    // Named while the drive may be busy: a record must not wait for readiness.
    TProfileList profiles(*device_);
    profiles.SetReadyWait(0);
    if (profiles.Read())
        key += "_" + std::string(ProfileToName(profiles.CurrentProfile()));
    if (quick_)
        key += "_Q";
    TModePage2A caps(*device_);
    speedKBps_ = 706;
    if (caps.Read()) {
        if (caps.CurrentWriteSpeedSelected())
            speedKBps_ = caps.CurrentWriteSpeedSelected();
        else if (caps.CurrentWriteSpeed())
            speedKBps_ = caps.CurrentWriteSpeed();
    }
    return key + "_" + std::to_string(speedKBps_);
}

void TLongOp::PrepareDurationKey() {
    durationKey_ = GetDurationKey();
}

void TLongOp::LoadExpectedDuration() {
    // A run keeps the value named at its start: the drive is busy now and
    // the medium's profile may already have changed.
    if (!running_)
        PrepareDurationKey();
    LoadLearnedDuration();
}

// A value stored with the wrong size or a missing value leaves days at 0, and so does a registry
// error, which is only logged. Then the estimate is the size divided by the speed: a full blank of
// 813,120 KB at 706 KB/s gives about 1,151,728 ms, roughly 19 minutes.
void TLongOp::LoadLearnedDuration() {
    double days = 0;
    try {
        platform::TRegistry registry;
        if (!durationKey_.empty() && registry.OpenKeyReadOnly(RegistryKey()) &&
            registry.ValueExists(durationKey_)) {
            const auto bytes = registry.ReadBinaryData(durationKey_);
            if (bytes.size() == sizeof days)
                std::memcpy(&days, bytes.data(), sizeof days);
        }
    } catch (const platform::ERegistryException& e) {
        platform::OutputDebugString(std::string("long operation: no learned duration: ") +
                                    e.what());
    }
    if (days > 0) {
        expectedMs_ = int64_t(days * kMsPerDay);
    } else {
        const uint32_t amount = quick_ ? quickKB_ : fullKB_;
        expectedMs_ = int64_t(double(amount) / speedKBps_ * 1000.0);
    }
}

// Only a longer run replaces the stored value, so the learned duration is the longest one seen for
// its key. Without a key only the elapsed time is kept.
void TLongOp::StoreDuration() {
    elapsedMs_ = clock_.NowMs() - startMs_;
    if (durationKey_.empty())
        return;
    const double days = double(elapsedMs_) / kMsPerDay;
    try {
        platform::TRegistry registry;
        if (!registry.OpenKey(RegistryKey(), true))
            return;
        double stored = 0;
        if (registry.ValueExists(durationKey_)) {
            const auto bytes = registry.ReadBinaryData(durationKey_);
            if (bytes.size() == sizeof stored)
                std::memcpy(&stored, bytes.data(), sizeof stored);
        }
        if (registry.ValueExists(durationKey_) && stored >= days)
            return;
        std::array<uint8_t, sizeof(double)> bytes{};
        std::memcpy(bytes.data(), &days, sizeof days);
        registry.WriteBinaryData(durationKey_, bytes);
    } catch (const platform::ERegistryException& e) {
        platform::OutputDebugString(std::string("long operation: duration not stored: ") +
                                    e.what());
    }
}

// True only for sense key 2 with ASC 4 and one of the given ASCQ values.
bool TLongOp::InProgress(const DriveSense& sense, std::initializer_list<uint8_t> ascqs) {
    return sense.Key() == 0x02 && sense.Asc() == 0x04 &&
           std::find(ascqs.begin(), ascqs.end(), sense.Ascq()) != ascqs.end();
}

// Progress runs from 0 to 65535, with 65535 kept for End. An estimate that has already run out
// grows by whole minutes: after 130,000 ms against 100,000 expected, it becomes 160,000 with
// 30,000 remaining. A valid drive counter (bytes 16..17) replaces the estimated progress. From 655
// on it also gives the remaining time: 60,000 ms at counter 6553 projects 600,045 ms in all, so
// 540,045 remain.
void TLongOp::ReportProgress(const DriveSense& sense) {
    const int64_t elapsed = GetElapsed();
    const bool counterValid = sense.bytes[15] & 0x80;
    const int counter = sense.bytes[16] << 8 | sense.bytes[17];
    // A counter of 0 says nothing about the rest, and a counter of a few
    // steps says too little: projecting it multiplies its rounding into
    // estimates of days. Below about 1 % the learned estimate gives the time.
    while (elapsed > expectedMs_)
        expectedMs_ += kMinuteMs;
    int64_t remaining = expectedMs_ - elapsed;
    int progress =
        expectedMs_ > 0 ? int(std::min<int64_t>(elapsed * 65535 / expectedMs_, 65534)) : 0;
    if (counterValid) {
        progress = std::min(counter, 65534);
        if (counter >= kCounterToProject)
            remaining = int64_t(double(elapsed) * (65535.0 / counter)) - elapsed;
    }
    if (OnProgress)
        OnProgress(*this, progress, remaining, elapsed);
}

// Every start counts as learnable here; JoinRunning clears learn_ afterwards, because the real
// start time is not known.
void TLongOp::BeginTiming() {
    startMs_ = clock_.NowMs();
    running_ = true;
    learn_ = true;
}

// The settle time here only delays the start of polling. Once it has passed, or at once for zero,
// the first Tick runs immediately.
void TLongOp::BeginPolling(std::chrono::milliseconds settle) {
    BeginTiming();
    LoadLearnedDuration();
    FireStart();
    PollAfter(settle, true);
}

// With a settle time a one-shot timer is started, and pollWhenSettled_ carries the choice of
// polling at once over to Settled. Without a window there is no timer, so only the immediate Tick
// can run.
void TLongOp::PollAfter(std::chrono::milliseconds settle, bool pollAtOnce) {
    if (settle.count() > 0 && window_) {
        pollWhenSettled_ = pollAtOnce;
        (void)platform::SetTimer(window_, kSettleTimerId, platform::UINT(settle.count()));
        return;
    }
    StartTimer();
    if (pollAtOnce)
        Tick();
}

// The settle timer is killed first, so it fires only once.
void TLongOp::Settled() {
    (void)platform::KillTimer(window_, kSettleTimerId);
    if (!running_)
        return;
    StartTimer();
    if (pollWhenSettled_)
        Tick();
}

// Success means the drive answered, which the callers take as no longer busy; on failure the sense
// bytes are left for them.
bool TLongOp::ReadDiscInformation(DriveSense& sense) {
    TDiscInformation disc(*device_);
    disc.SetReadyWait(0);  // a busy drive is polled again on the next tick
    return disc.Read(sense.bytes.data());
}

// The drive is already running the operation, so timing starts now and the result is not learned.
void TLongOp::JoinRunning() {
    PrepareDurationKey();
    BeginTiming();
    LoadLearnedDuration();
    learn_ = false;
    FireStart();
    StartTimer();
}

// Polls once a second for up to 600 s. It returns false on that timeout or when the operation is
// destroyed during a pause.
bool TLongOp::WaitWhileBusy() {
    const int64_t start = clock_.NowMs();
    for (;;) {
        // Only a drive that says it is busy is waited for; one that leaves
        // the check unanswered gets the command, which reports its state.
        DriveSense sense;
        if (AskReadiness(*device_, 0, sense.bytes.data()) != TReadiness::kNotReady ||
            !InProgress(sense, {0x04, 0x07, 0x08}))
            return true;  // ready, or a condition the command itself reports
        if (clock_.NowMs() - start >= kBusyCutOffMs) {
            platform::OutputDebugString("long operation: drive still busy, command not sent");
            return false;
        }
        if (!PauseSurvived(std::chrono::milliseconds(1000), true))
            return false;
    }
}

void TLongOp::StartTimer() {
    if (window_)
        (void)platform::SetTimer(window_, kTimerId, tickMs_);
}

// Both timers are killed, so a pending settle cannot restart polling.
void TLongOp::StopTimer() {
    if (!window_)
        return;
    (void)platform::KillTimer(window_, kTimerId);
    (void)platform::KillTimer(window_, kSettleTimerId);
}

// A finished run clears any earlier failure and learns its time only if learn_ is still set.
void TLongOp::Finish() {
    failure_.clear();
    driveFailed_ = false;
    End(learn_);
}

// An abandoned run never updates the learned duration.
void TLongOp::Abandon(std::string reason) {
    failure_ = std::move(reason);
    End(false);
}

// Only sense key kSenseKeyHardwareError abandons the run; any other sense returns false and leaves
// the run alone.
bool TLongOp::AbandonIfDriveFailed(const DriveSense& sense) {
    if (sense.Key() != kSenseKeyHardwareError)
        return false;
    driveFailed_ = true;
    Abandon(device_->GetSenseText());
    return true;
}

// Records why the command was refused without calling End, since no run had begun.
void TLongOp::Refused() {
    failure_ = device_->GetSenseText();
    driveFailed_ = device_->SenseKey() == kSenseKeyHardwareError;
}

// The order matters: the final 65535 report comes before the timers stop, and running_ is cleared
// before OnEnd, so an OnEnd handler sees the frozen elapsed time and can start a new run.
void TLongOp::End(bool learn) {
    if (learn)
        StoreDuration();
    else
        elapsedMs_ = clock_.NowMs() - startMs_;
    if (OnProgress)
        OnProgress(*this, 65535, 0, elapsedMs_);
    StopTimer();
    running_ = false;
    FireEnd();
}

void TLongOp::FireStart() {
    if (OnStart)
        OnStart(*this);
}

void TLongOp::FireEnd() {
    if (OnEnd)
        OnEnd(*this);
}

// The flag and the clock are copied to locals, because the operation may be destroyed while
// messages are handled. Only these copies, kept alive by the shared pointer, are touched after the
// pause.
bool TLongOp::PauseSurvived(std::chrono::milliseconds time, bool processMessages) {
    const std::shared_ptr<const bool> alive = alive_;
    LongOpClock& clock = clock_;
    clock.Pause(time, processMessages);
    return *alive;
}

bool TLongOp::SendCommand(std::span<const uint8_t> cdb, uint32_t timeoutMs,
                          std::span<const uint8_t> dataOut) {
    return SendDriveCommand(*device_, cdb, dataOut, timeoutMs);
}

// ---- blank -------------------------------------------------------------------

TBlankMedia::TBlankMedia(TAbstractDevice& device, LongOpClock& clock)
    : TLongOp(device, "BLNK", 813120, 31680, 1000, clock) {}

bool TBlankMedia::Start() {
    if (running_)
        return true;
    success_ = false;
    DriveSense sense;
    // A drive that is not ready and reports ASCQ 7 or 8 is joined instead of being sent a second
    // blank.
    if (!AnswersReady(*device_, 0, sense.bytes.data())) {
        if (InProgress(sense, {0x07, 0x08})) {  // a blank is already running
            JoinRunning();
            return true;
        }
        senseText_ = SenseText(sense.bytes);
        return false;
    }
    PrepareDurationKey();
    const std::array<uint8_t, 12> cdb{0xA1, uint8_t(0x10 | (quick_ ? 1 : 0))};
    if (!SendCommand(cdb, 240000)) {
        senseText_ = device_->GetSenseText();
        return false;
    }
    BeginTiming();
    LoadLearnedDuration();
    FireStart();
    // The command has a 240 s limit. After 1.5 s of settling, polling starts on the timer without
    // an immediate Tick.
    PollAfter(std::chrono::milliseconds(1500), false);
    return true;
}

// Readiness ends the run as a success. Any other answer than no answer or work in progress ends it
// with the drive's sense text.
void TBlankMedia::Tick() {
    // A check left unanswered is asked again on the next tick.
    DriveSense sense;
    const TReadiness readiness = AskReadiness(*device_, 0, sense.bytes.data());
    if (readiness == TReadiness::kReady) {
        success_ = true;
        Finish();
    } else if (readiness == TReadiness::kNoAnswer || InProgress(sense, {0x04, 0x07, 0x08})) {
        ReportProgress(sense);
    } else {
        success_ = false;
        senseText_ = SenseText(sense.bytes);
        Abandon(senseText_);
    }
}

// ---- format --------------------------------------------------------------------

TFormatMedia::TFormatMedia(TAbstractDevice& device, LongOpClock& clock)
    : TLongOp(device, "FMT", 813120, 31680, 2500, clock) {}

bool TFormatMedia::Start(int profile) {
    if (running_)
        return true;
    uint8_t key = 0, asc = 0, ascq = 0;
    // Only ASCQ 4 counts as a running format to be joined.
    if (AnsweredInTime([&] { return device_->RequestSense(key, asc, nullptr, ascq); }) &&
        key == 0x02 && asc == 0x04 && ascq == 0x04) {  // a format is already running: join it
        JoinRunning();
        return true;
    }
    uint32_t blocks = 0, parameter = 0;
    uint8_t type = 0, subType = 0;
    switch (profile) {
        case 0x09:
        case 0x0A:
            // Profiles 0x09 and 0x0A are skipped with success unless cdRw_ is set; any profile not
            // listed returns false without sending anything.
            if (!cdRw_)
                return true;
            type = quick_ ? 0x15 : 0x10;
            break;
        case 0x13:
        case 0x14:
            type = quick_ ? 0x15 : 0x00;
            parameter = quick_ ? 16 : 2048;
            break;
        case 0x1A:
            if (quick_) {
                TReadFormatCapacities caps(*device_);
                // Quick mode takes the block count of the first 0x26 descriptor; if there is none,
                // or the read fails, it stays 0xFFFFFFFF.
                blocks = 0xFFFFFFFF;
                if (caps.Read())
                    for (size_t n = 0; n < caps.DescriptorCount(); ++n)
                        if (caps.FormatType(n) == 0x26) {
                            blocks = caps.Blocks(n);
                            break;
                        }
                type = 0x26;
            } else {
                type = 0x24;
                blocks = 0xFFFFFFFF;
            }
            break;
        case 0x43: {
            // Takes the largest block count among type 0x00 descriptors, with that descriptor's
            // parameter; if none is found, both stay 0.
            TReadFormatCapacities caps(*device_);
            if (caps.Read())
                for (size_t n = 0; n < caps.DescriptorCount(); ++n)
                    if (caps.FormatType(n) == 0x00 && caps.Blocks(n) > blocks) {
                        blocks = caps.Blocks(n);
                        parameter = caps.TypeParameter(n);
                    }
            subType = quick_ ? 0 : 2;
            break;
        }
        default:
            return false;
    }
    PrepareDurationKey();
    // OnStart fires before the command is sent, so a refusal is paired with the FireEnd below.
    FireStart();
    // The list is a 4-byte header whose byte 3 gives a descriptor length of 8, then the
    // descriptor: the block count in bytes 4..7 (left zero when cdRw_ is set), type << 2 | subType
    // in byte 8, and the 24-bit parameter in bytes 9..11.
    std::array<uint8_t, 12> list{};
    list[1] = cdRw_ ? 0x02 : 0x82;
    list[3] = 8;
    if (!cdRw_)
        PutBigEndian32(blocks, &list[4]);
    list[8] = uint8_t(type << 2 | subType);
    PutBigEndian24(parameter, &list[9]);
    const std::array<uint8_t, 6> cdb{0x04, 0x11, uint8_t(cdRw_ ? 0x80 : 0x00)};
    const bool accepted = SendCommand(cdb, 30000, list);
    if (!accepted) {
        FireEnd();
        // After a refusal the drive is asked twice, 50 ms apart; the answers are not used.
        for (int i = 0; i < 2; ++i) {
            clock_.Pause(std::chrono::milliseconds(50), false);
            (void)AnswersReady(*device_, 0);
        }
        return false;
    }
    LoadLearnedDuration();
    BeginTiming();
    // A non-blocking format returns at once and starts polling after 4 s of settling.
    if (!blocking_) {
        PollAfter(std::chrono::milliseconds(4000), false);
        return true;
    }
    // Blocking: the caller waits here, so the settling time is waited out as
    // well; the timer's ticks arrive while the wait handles messages, and
    // destroying the operation releases the wait.
    if (!PauseSurvived(std::chrono::milliseconds(4000), true))
        return true;
    StartTimer();
    while (running_)
        if (!PauseSurvived(std::chrono::milliseconds(100), true))
            break;
    return true;
}

// Readiness finishes the run; ASCQ 2 also counts as work in progress here. Any other answer is
// ignored for the first 180 s and after that ends the run as finished, learning its time if learn_
// is set.
void TFormatMedia::Tick() {
    // A check left unanswered is asked again on the next tick.
    DriveSense sense;
    const TReadiness readiness = AskReadiness(*device_, 0, sense.bytes.data());
    if (readiness == TReadiness::kReady)
        Finish();
    else if (readiness == TReadiness::kNoAnswer || InProgress(sense, {0x02, 0x04, 0x07, 0x08}))
        ReportProgress(sense);
    else if (GetElapsed() > kFormatIdleCutOffMs)
        Finish();
}

// ---- cache flush -----------------------------------------------------------------

TSynchronizeCache::TSynchronizeCache(TAbstractDevice& device, LongOpClock& clock)
    : TLongOp(device, "SYNC", 5280, 31680, 1000, clock) {}

bool TSynchronizeCache::Start() {
    if (running_)
        return true;
    failure_.clear();
    driveFailed_ = false;
    PrepareDurationKey();
    // The flush is sent as a 10-byte command with the timeout given as 0, and polling starts with
    // no settle time.
    const std::array<uint8_t, 10> cdb{0x35, 0x02};
    if (!SendCommand(cdb, 0)) {
        Refused();
        return false;
    }
    ticks_ = 0;
    BeginPolling(std::chrono::milliseconds(0));
    return true;
}

// A successful read finishes the run after 15 s, or at the fourth successful read (ticks_ 3) if
// that comes sooner. Each successful read before then counts one more tick.
void TSynchronizeCache::Tick() {
    DriveSense sense;
    if (ReadDiscInformation(sense)) {
        if (GetElapsed() > 15000 || ticks_ > 2)
            Finish();
        ++ticks_;
    } else if (InProgress(sense, {0x07, 0x08})) {
        ReportProgress(sense);
    } else if (AbandonIfDriveFailed(sense)) {
        // gone from the bus, or its medium lost: no flush will end
    } else if (GetElapsed() >= kSyncCutOffMs) {
        // A drive that no longer answers (gone, medium removed) must not
        // keep the caller polling for ever; nothing is learned.
        Abandon("no answer from the drive 180 s after the flush, " + SenseText(sense.bytes));
    }
}

// ---- close track / session ---------------------------------------------------------

TCloseTrackSession::TCloseTrackSession(TAbstractDevice& device, LongOpClock& clock)
    : TLongOp(device, "CTSE", 42240, 31680, 1000, clock) {}

// A first value of 255 in byte4 gets one extra, uncounted try with 0. With sends 1 and byte4 255,
// a failed first try is followed by a 0 try, then Refused. Between counted tries there is a 100 ms
// pause and a readiness check with 5 as its wait.
bool TCloseTrackSession::SendClose(uint8_t function, uint8_t byte4, uint8_t track, int sends,
                                   uint32_t timeoutMs) {
    failure_.clear();
    driveFailed_ = false;
    if (!WaitWhileBusy()) {
        failure_ = "the drive stayed busy with an earlier operation";
        return false;
    }
    PrepareDurationKey();
    for (int sent = 0; sent < sends; ++sent) {
        if (sent > 0) {
            clock_.Pause(std::chrono::milliseconds(100), false);
            (void)AnswersReady(*device_, 5);
        }
        std::array<uint8_t, 10> cdb{0x5B, 0x01, function, 0, byte4, track};
        if (SendCommand(cdb, timeoutMs))
            return true;
        if (device_->SenseKey() == kSenseKeyHardwareError)
            break;  // a drive that failed takes no second try
        if (byte4 == 255) {
            byte4 = 0;
            --sent;  // the 0 form is tried at once, not counted
        }
    }
    Refused();
    return false;
}

// The value goes into byte 4. Up to three sends are made, then polling starts after 3 s of
// settling.
bool TCloseTrackSession::CloseSession(uint8_t value) {
    if (running_)
        return true;
    if (!SendClose(0x02, value, 0, 3))
        return false;
    BeginPolling(std::chrono::milliseconds(3000));
    return true;
}

bool TCloseTrackSession::FinalizeDisc() {
    if (running_)
        return true;
    if (!SendClose(0x06, 0, 0, 3))
        return false;
    BeginPolling(std::chrono::milliseconds(0));
    return true;
}

// A track close gets a single send and polls at once.
bool TCloseTrackSession::CloseTrack(uint8_t track) {
    if (running_)
        return true;
    if (!SendClose(0x01, 0, track, 1))
        return false;
    BeginPolling(std::chrono::milliseconds(0));
    return true;
}

bool TCloseTrackSession::FinalizeMinimalRadius() {
    if (running_)
        return true;
    // The one call that passes an explicit timeout of 0; polling starts after 1.5 s.
    if (!SendClose(0x05, 0, 0, 1, 0))
        return false;
    BeginPolling(std::chrono::milliseconds(1500));
    return true;
}

// Only the command's result is returned: no polling, no timing, and failure_ is not set.
bool TCloseTrackSession::StopBackgroundFormat() {
    if (running_)
        return true;
    const std::array<uint8_t, 10> cdb{0x5B, 0x00, 0x00};
    return SendCommand(cdb, 0);
}

// The cut-off is checked before the in-progress case, so a drive still busy at 180 s is abandoned.
// A not-ready answer other than medium absent (ASC 0x3A) that is not in progress is polled again
// without a report.
void TCloseTrackSession::Tick() {
    DriveSense sense;
    if (ReadDiscInformation(sense)) {
        Finish();
    } else if (AbandonIfDriveFailed(sense)) {
        // gone from the bus, or its medium lost: no close will end
    } else if (GetElapsed() >= kCloseCutOffMs) {
        // The drive is still busy: stop polling, but do not learn a time
        // that is not the real duration; later steps wait for readiness.
        Abandon("the drive was still busy 180 s after the command, " + SenseText(sense.bytes));
    } else if (InProgress(sense, {0x04, 0x07, 0x08})) {
        ReportProgress(sense);
    } else if (sense.Key() != 0x02 || sense.Asc() == 0x3A) {
        Abandon(SenseText(sense.bytes));
    }
}

}  // namespace arv::device
