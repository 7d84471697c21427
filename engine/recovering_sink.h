#pragma once
// The writer's end of a transfer: each block goes to the drive as one WRITE(10),
// and a refused block is sent again while the drive's sense says it may still go
// through (a write error being recovered, a drive becoming ready), up to a limit
// per kind of sense. A block that cannot be written stops the transfer and
// leaves its position and sense behind.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "device/abstract_device.h"
#include "engine/sector_transfer.h"
#include "engine/write_clock.h"
#include "engine/write_log.h"

namespace arv::engine {

struct TWriteFailure {
    uint32_t position = 0;
    uint8_t key = 0, asc = 0, ascq = 0;
};

// Retry limits, as the number of refusals of a block that are still sent again;
// one more refusal fails the block.
inline constexpr int kWriteErrorRetries = 16;       // 03/0C/xx, medium write error
inline constexpr int kBecomingReadyRetries = 3601;  // 00 or 02 with 04/00-08
inline constexpr int kNoSenseRetriesLow = 16;       // no sense, below sector 4096
inline constexpr int kNoSenseRetries = 301;         // no sense, from sector 4096 on
inline constexpr int kOtherNoSenseKeyRetries = 6;   // key 0 with a code
inline constexpr uint32_t kNoSenseLowArea = 4096;

class TRecoveringWriteSink final : public TSectorSink {
  public:
    // Called after each WRITE(10) with the block's position and the counter (µs)
    // at which the command was sent.
    using TimingHook = std::function<void(uint32_t position, int64_t sentUs)>;

    explicit TRecoveringWriteSink(device::TAbstractDevice& device,
                                  TWriteClock& clock = SystemWriteClock(),
                                  uint32_t sectorSize = 2048);

    // The write mode code of the set-up: it decides how long the drive gets after
    // the block at sector 0 (a disc-at-once DVD-R burns its lead-in then).
    void SetWriteMode(int mode) { write_mode_ = mode; }
    void SetLog(TWriteLog log) { log_ = std::move(log); }
    void SetTimingHook(TimingHook hook) { timing_ = std::move(hook); }

    // On the writer thread: the block with recovery. False stops the transfer.
    [[nodiscard]] bool WriteSectors(uint32_t position, std::span<const uint8_t> sectors) override;
    // A stopped sink sends no more commands and waits no more: the block in
    // hand is given up without a word (the transfer's abort is the reason).
    void SetStopRequested(bool requested) override { stop_ = requested; }

    // The block that stopped the run, once the transfer has ended.
    std::optional<TWriteFailure> Failure() const;

  private:
    enum class TNext { Again, Written, Failed };

    [[nodiscard]] bool WriteBlockWithRecovery(uint32_t position, std::span<const uint8_t> sectors);
    [[nodiscard]] bool SendWrite(uint32_t position, uint32_t count,
                                 std::span<const uint8_t> sectors);
    TNext AfterRefusal(int attempt, uint32_t position, uint32_t count, bool& recovering,
                       int64_t tookUs);
    TNext Fail(std::string text, uint32_t position);
    void WaitAfterFirstBlock(int64_t sentUs);
    // Readiness within `seconds` (0: one try), given up when stopped.
    bool Ready(int seconds);
    // Sleeps in short steps; false when stopped meanwhile.
    bool Nap(std::chrono::milliseconds time);
    void Log(TSeverity severity, std::string_view text) const;

    device::TAbstractDevice& device_;
    TWriteClock& clock_;
    uint32_t sector_size_;
    int write_mode_ = 0;
    std::atomic<bool> stop_{false};
    TWriteLog log_;
    TimingHook timing_;
    mutable std::mutex failure_mutex_;
    std::optional<TWriteFailure> failure_;
};

}  // namespace arv::engine
