#pragma once
// After the last block is written: flushes the drive's cache and, by the
// kind of medium, closes the track and session and finalizes the disc. The
// long operations run one after the other, each started from the end of the
// one before, and one progress value covers the whole chain.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/long_ops.h"
#include "engine/write_log.h"

namespace arv::device {
class TAspi;
}

namespace arv::engine {

class TMediaFinalizer {
  public:
    using Event = std::function<void(TMediaFinalizer& sender)>;
    // value 0..65535 over the whole chain; times in milliseconds.
    using ProgressEvent = std::function<void(TMediaFinalizer& sender, int value,
                                             int64_t remainingMs, int64_t elapsedMs)>;

    explicit TMediaFinalizer(device::LongOpClock& clock = device::SystemLongOpClock());
    ~TMediaFinalizer();
    TMediaFinalizer(const TMediaFinalizer&) = delete;
    TMediaFinalizer& operator=(const TMediaFinalizer&) = delete;

    // Where a step that fails is reported (with the drive's sense).
    void SetLog(TWriteLog log) { log_ = std::move(log); }
    // Ignored while running.
    void SetDrive(device::TAbstractDevice* drive);
    void SetAccessLayer(device::TAspi* layer);
    void SetProfile(int profile);
    void SetCloseTrackFirst(bool on);
    void SetMultisession(bool on);

    // False when running, without a drive, for a profile without a chain,
    // or when the cache flush does not start (then finished at once).
    [[nodiscard]] bool Start();
    bool Running() const { return running_; }
    // Whether the last chain closed what it was to close: every step that
    // had to run was started and finished by the drive.
    bool Succeeded() const { return failure_.empty(); }
    // The first step that failed and the drive's reason; empty when none did.
    const std::string& Failure() const { return failure_; }
    // Whether the chain ended because the drive reported a failure of its own
    // (gone from the bus, its medium lost): the steps after it were not tried.
    bool DriveFailed() const { return driveFailed_; }
    bool Multisession() const { return multisession_; }
    int Steps() const { return int(steps_.size()); }
    // The operation of the step now running (null when idle), for a caller
    // that polls it itself.
    device::TLongOp* ActiveOperation() const;

    Event OnStarted;
    ProgressEvent OnProgress;
    Event OnFinished;

  private:
    enum class TStart { Started, Skipped, Refused };
    struct Step {
        device::TLongOp* op;
        std::function<TStart()> start;
        const char* name;  // what the step does, for a failure's log line
    };

    device::TAbstractDevice* Drive() const;
    // The steps of the profile's chain; empty for an unknown profile.
    std::vector<Step> ChainOf(int profile);
    void Bind(device::TLongOp& op);
    void StepEnded();
    // Starts the next step that will start; the chain's end finishes.
    void StartNextStep();
    void PassStep();
    void Finish();
    void ReportStep(int value);

    // The close-track steps read the disc information first.
    TStart CloseFirstTrackOfLastSession();
    TStart CloseLastTrackOfLastSession();
    // After a disc-at-once write: closes the session unless the drive did.
    TStart CloseSessionLeftOpen();
    void StepFailed(const Step& step, const std::string& reason);
    static TStart Started(bool accepted) { return accepted ? TStart::Started : TStart::Refused; }

    device::LongOpClock& clock_;
    TWriteLog log_;
    std::string failure_;
    device::TAbstractDevice* drive_ = nullptr;
    device::TAspi* layer_ = nullptr;
    int profile_ = 0;
    bool closeTrackFirst_ = false;
    bool multisession_ = false;
    bool running_ = false;
    bool driveFailed_ = false;

    std::unique_ptr<device::TSynchronizeCache> sync_;
    std::unique_ptr<device::TCloseTrackSession> closeTrack_, closeSession_, finalize_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int done_ = 0;
    int base_ = 0;
    uint8_t sessions_ = 0;
    int64_t startMs_ = 0;
};

}  // namespace arv::engine
