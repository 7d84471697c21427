#pragma once
// What a writing job needs of the drive's write side: the medium's profile and
// room, a format where the medium wants one, the set-up for a run of sectors,
// the sink the transfer writes into, and the long operations that end a job
// (finalization) or start one (blank). The engine owns one for the selected
// drive; tests put in their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log_consts.h"
#include "engine/sector_transfer.h"

namespace arv::device {
class TAbstractDevice;
}

namespace arv::engine {

// Started, progress (0..65535) and finished of a long drive operation; all
// run on the owner thread. Finished runs exactly once per accepted start.
struct TLongOpHooks {
    std::function<void()> started;
    std::function<void(uint16_t)> progress;
    std::function<void(bool ok)> finished;
};

class TJobWriter {
  public:
    virtual ~TJobWriter() = default;

    virtual void SetDrive(device::TAbstractDevice* drive) = 0;
    virtual void SetOnLog(TLogMessageEvent log) = 0;
    virtual void SetPreferDvdRSao(bool on) = 0;
    // Where a format started by StartFormatIfNeeded reports; its finished hook
    // comes at the format's end.
    virtual void SetFormatHooks(TLongOpHooks hooks) = 0;
    // How long the medium needs after a format's end before it takes a set-up.
    virtual std::chrono::milliseconds SettleAfterFormat() const { return {}; }
    // 0xFFFF asks for the drive's maximum.
    virtual void SetSpeedRequest(uint16_t kbps) = 0;

    virtual int GetCurrentProfile() = 0;
    // Sectors the medium can take from its next writable address on.
    virtual int64_t GetCapacity() = 0;
    // True when the medium needs a format before writing (StartFormatIfNeeded
    // then starts one).
    [[nodiscard]] virtual bool FormatNeeded() = 0;
    // Starts the format a medium needs before writing, without waiting for it:
    // true when one runs (the format hooks' finished comes at its end); false
    // when none was needed or the drive refused it.
    [[nodiscard]] virtual bool StartFormatIfNeeded() = 0;
    // Prepares the drive for `sectors` sectors (layer break 0: none); false when
    // the medium cannot take the run. What the set-up changes on the medium (a
    // track reservation) waits for CommitSetup.
    [[nodiscard]] virtual bool SetupForMedia(uint32_t sectors, uint32_t layerBreak) = 0;
    // Sends the set-up's steps that change the medium; false when the drive
    // refused them (the set-up then failed).
    [[nodiscard]] virtual bool CommitSetup() { return true; }
    virtual uint32_t FirstSector() const = 0;
    virtual uint32_t EndSector() const = 0;
    virtual uint32_t SectorSize() const = 0;
    virtual uint16_t EffectiveSpeed() const = 0;
    virtual std::string WriteModeName() const = 0;
    // The writer thread's end of the transfer.
    virtual TSectorSink& Sink() = 0;
    // What keeps the sink alive for a transfer thread that outlives the job;
    // empty when the writer owns nothing such a thread could still use.
    virtual std::shared_ptr<void> SinkOwner() { return {}; }
    // The next transfer gets a new sink: the old one stays with a transfer
    // thread still inside it.
    virtual void ReplaceSink() {}
    // First error the drive reported in this job: sense key, ASC, ASCQ.
    virtual bool LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const = 0;

    // Close the written run; false when it could not start (no hook runs then).
    // Its finished hook tells whether the disc was closed.
    [[nodiscard]] virtual bool StartFinalization(TLongOpHooks hooks) = 0;
    // Why the last finalization could not start or did not close the disc.
    virtual std::string FinalizationFailure() const { return "the drive did not say why"; }
    // Whether that was the drive failing (gone from the bus, its medium lost).
    virtual bool DriveFailedInFinalization() const { return false; }
    // Minimal blank of an erasable medium; false when it could not start.
    [[nodiscard]] virtual bool StartBlank(TLongOpHooks hooks) = 0;
    // Writes zeros over the first `sectors` sectors of an overwritable medium
    // and flushes them, reporting progress 0..65535; false when the drive
    // refused (its sense stays on the drive).
    [[nodiscard]] virtual bool OverwriteLeadingSectors(uint32_t sectors,
                                                       std::function<void(uint16_t)> progress) = 0;
    // Stops a DVD+RW background format before the medium leaves; false on failure.
    [[nodiscard]] virtual bool StopBackgroundFormat() = 0;
};

}  // namespace arv::engine
