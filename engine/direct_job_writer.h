#pragma once
// The plain write side of a job: each block goes to the drive as one
// WRITE(10); a DVD+RW is formatted first, a sequential medium's track and
// session are closed at the end, an erasable medium is blanked minimally.
// It speaks to any drive that takes plain MMC writes in sequence.

#include <atomic>
#include <mutex>

#include "engine/job_writer.h"

namespace arv::engine {

class TDirectJobWriter final : public TJobWriter, private TSectorSink {
  public:
    void SetDrive(device::TAbstractDevice* drive) override { drive_ = drive; }
    void SetOnLog(TLogMessageEvent log) override { log_ = std::move(log); }
    void SetPreferDvdRSao(bool on) override {}
    void SetSpeedRequest(uint16_t kbps) override { speed_ = kbps; }

    int GetCurrentProfile() override;
    int64_t GetCapacity() override;
    [[nodiscard]] bool FormatIfNeeded() override;
    [[nodiscard]] bool SetupForMedia(uint32_t sectors, uint32_t layerBreak) override;
    uint32_t FirstSector() const override { return 0; }
    uint32_t EndSector() const override { return end_; }
    uint32_t SectorSize() const override { return 2048; }
    uint16_t EffectiveSpeed() const override { return speed_; }
    std::string WriteModeName() const override;
    TSectorSink& Sink() override { return *this; }
    bool LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const override;
    [[nodiscard]] bool StartFinalization(TLongOpHooks hooks) override;
    [[nodiscard]] bool StartBlank(TLongOpHooks hooks) override;
    [[nodiscard]] bool StopBackgroundFormat() override { return true; }

  private:
    [[nodiscard]] bool WriteSectors(uint32_t position, std::span<const uint8_t> sectors) override;
    [[nodiscard]] bool Send(std::span<const uint8_t> cdb, uint8_t direction,
                            std::span<uint8_t> data);
    void Log(TSeverity severity, std::string_view text) const;

    device::TAbstractDevice* drive_ = nullptr;
    TLogMessageEvent log_;
    uint16_t speed_ = 0xFFFF;
    int profile_ = 0;
    uint32_t end_ = 0;
    mutable std::mutex error_mutex_;
    bool has_error_ = false;
    uint8_t key_ = 0, asc_ = 0, ascq_ = 0;
};

}  // namespace arv::engine
