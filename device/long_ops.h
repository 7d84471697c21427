#pragma once
// Drive operations that go on for seconds to minutes after the drive took
// the command (blank, format, close, cache flush): each is started with the
// immediate bit, then polled on a timer of the owner thread's message layer,
// which reports progress and remaining time. How long an operation took on a
// drive, medium and speed is learned in the registry, so the next estimate
// for a drive that reports no progress of its own is better.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "device/abstract_device.h"
#include "platform/window_messages.h"

namespace arv::device {

// Time for the long operations: the current time and the fixed pauses.
// Tests put in one whose pauses only move its own time.
class LongOpClock {
  public:
    virtual ~LongOpClock() = default;
    virtual int64_t NowMs() const;
    // Waits, handling the thread's messages when asked.
    virtual void Pause(std::chrono::milliseconds time, bool processMessages);
};
LongOpClock& SystemLongOpClock();

class TLongOp {
  public:
    // progress 0-65535 (65535: finished); times in milliseconds.
    using ProgressEvent =
        std::function<void(TLongOp& sender, int progress, int64_t remainingMs, int64_t elapsedMs)>;
    using Event = std::function<void(TLongOp& sender)>;

    TLongOp(TAbstractDevice& device, std::string id, uint32_t fullKB, uint32_t quickKB,
            uint32_t tickMs, LongOpClock& clock = SystemLongOpClock());
    virtual ~TLongOp();
    TLongOp(const TLongOp&) = delete;
    TLongOp& operator=(const TLongOp&) = delete;

    void SetDevice(TAbstractDevice& device) { device_ = &device; }
    void SetQuick(bool quick) { quick_ = quick; }
    bool Running() const { return running_; }
    // Why the last start was refused or the last run ended without the drive
    // finishing it (the drive's sense text, or what it did instead); empty
    // after a run the drive finished.
    const std::string& FailureText() const { return failure_; }
    // Whether that was the drive reporting a failure of its own (a hardware
    // error: gone from the bus, its medium lost), which no wait mends.
    bool DriveFailed() const { return driveFailed_; }
    int64_t GetElapsed() const;
    int64_t ExpectedMs() const { return expectedMs_; }
    // The registry value of this drive, medium, mode and speed as they are now.
    std::string GetDurationKey();
    // The value the current or last run is learned under: named when it
    // started, since a blank or format changes the medium's profile.
    const std::string& DurationKey() const { return durationKey_; }
    // The learned duration of the medium now in the drive, else the default
    // amount at the drive's speed. While running, the run's own value.
    void LoadExpectedDuration();
    // Learns the elapsed time; a stored duration is only ever raised.
    void StoreDuration();
    // The registry key of this operation's learned durations.
    std::string RegistryKey() const;

    // The timer's tick: polls the drive once.
    virtual void Tick() = 0;

    ProgressEvent OnProgress;
    Event OnEnd;
    Event OnStart;

  protected:
    struct DriveSense {
        std::array<uint8_t, 18> bytes{};
        uint8_t Key() const { return bytes[2] & 0x0F; }
        uint8_t Asc() const { return bytes[12]; }
        uint8_t Ascq() const { return bytes[13]; }
    };
    // Not ready, operation in progress, with one of these qualifiers.
    static bool InProgress(const DriveSense& sense, std::initializer_list<uint8_t> ascqs);
    // Names this drive's and medium's value while the drive is still idle.
    void PrepareDurationKey();
    // The expected duration from the value named at the start.
    void LoadLearnedDuration();
    // Times an operation the drive was already running when asked: its real
    // start is unknown, so its duration is not learned.
    void JoinRunning();
    // Waits (messages processed) while the drive still runs an earlier long
    // operation, up to the cut-off; true when the drive is no longer busy
    // (false too when this operation was destroyed meanwhile).
    bool WaitWhileBusy();
    // Reports progress from the drive's own counter, else from the estimate.
    void ReportProgress(const DriveSense& sense);
    void BeginTiming();
    // Times an accepted command and polls it: at once, or after the drive's
    // first settling time.
    void BeginPolling(std::chrono::milliseconds settle);
    // Starts the polling timer once the drive has had `settle` after the
    // command, on this operation's own timer: the owner thread's loop goes on
    // meanwhile. With pollAtOnce the drive is polled right at the settle's end.
    void PollAfter(std::chrono::milliseconds settle, bool pollAtOnce);
    // The disc information answers once the drive is no longer busy.
    bool ReadDiscInformation(DriveSense& sense);
    void StartTimer();
    void StopTimer();
    // The regular end: learned, reported as finished, timer off.
    void Finish();
    // An end that is not learned: the drive failed or gave up, for `reason`.
    void Abandon(std::string reason);
    // A poll the drive answered with a failure of its own ends the run at
    // once, with the drive's sense; false, doing nothing, for another answer.
    bool AbandonIfDriveFailed(const DriveSense& sense);
    // A command the drive refused: its sense is why, and tells whether the
    // drive failed.
    void Refused();
    void End(bool learn);
    void FireStart();
    void FireEnd();
    // Sends one command; timeoutMs 0 keeps the device's timeout.
    // Pauses on the clock; false when a message handled meanwhile destroyed
    // this operation, which the caller must then no longer touch.
    [[nodiscard]] bool PauseSurvived(std::chrono::milliseconds time, bool processMessages);
    bool SendCommand(std::span<const uint8_t> cdb, uint32_t timeoutMs,
                     std::span<const uint8_t> dataOut = {});

    TAbstractDevice* device_;
    LongOpClock& clock_;
    std::string id_;
    uint32_t fullKB_, quickKB_, tickMs_;
    bool quick_ = false;
    bool running_ = false;
    int64_t startMs_ = 0;
    int64_t elapsedMs_ = 0;
    int64_t expectedMs_ = 0;
    uint32_t speedKBps_ = 706;
    std::string durationKey_;
    std::string failure_;
    bool driveFailed_ = false;
    bool learn_ = false;

  private:
    void Settled();

    platform::HWND window_ = 0;
    bool pollWhenSettled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TBlankMedia final : public TLongOp {
  public:
    explicit TBlankMedia(TAbstractDevice& device, LongOpClock& clock = SystemLongOpClock());
    bool Start();
    void Tick() override;
    bool Succeeded() const { return success_; }
    const std::string& LastSenseText() const { return senseText_; }

  private:
    bool success_ = false;
    std::string senseText_;
};

class TFormatMedia final : public TLongOp {
  public:
    explicit TFormatMedia(TAbstractDevice& device, LongOpClock& clock = SystemLongOpClock());
    bool Start(int profile);
    void Tick() override;
    void SetBlocking(bool on) { blocking_ = on; }
    void SetCdRwOption(bool on) { cdRw_ = on; }

  private:
    bool blocking_ = false;
    bool cdRw_ = false;
};

class TSynchronizeCache final : public TLongOp {
  public:
    explicit TSynchronizeCache(TAbstractDevice& device, LongOpClock& clock = SystemLongOpClock());
    bool Start();
    void Tick() override;

  private:
    int ticks_ = 0;
};

class TCloseTrackSession final : public TLongOp {
  public:
    explicit TCloseTrackSession(TAbstractDevice& device, LongOpClock& clock = SystemLongOpClock());
    bool CloseSession(uint8_t value);
    bool CloseTrack(uint8_t track);
    bool FinalizeDisc();
    // Finalizes a double-layer DVD+R at its minimal radius.
    bool FinalizeMinimalRadius();
    // Ends a background format; nothing is timed. The drive needs about half
    // a second after it before the medium leaves: the caller waits for that.
    bool StopBackgroundFormat();
    void Tick() override;

  private:
    // Sends CLOSE TRACK/SESSION up to `sends` times; a refused value 255 is
    // sent once more as 0 without counting. timeoutMs 0 keeps the device's.
    bool SendClose(uint8_t function, uint8_t byte4, uint8_t track, int sends,
                   uint32_t timeoutMs = 120000);
};

}  // namespace arv::device
