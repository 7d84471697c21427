#pragma once
// The plain write side of a job over the drive operations we have: blocks go
// out through the recovering writer, a DVD+RW gets its quick format first, an
// erasable medium is blanked minimally, and a sequential medium's disc is
// closed at the end. It speaks to any drive that takes MMC writes in sequence.

#include <memory>

#include "device/long_ops.h"
#include "engine/job_writer.h"
#include "engine/recovering_sink.h"

namespace arv::engine {

class TDirectJobWriter final : public TJobWriter {
  public:
    TDirectJobWriter();
    ~TDirectJobWriter() override;

    void SetDrive(device::TAbstractDevice* drive) override;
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
    TSectorSink& Sink() override;
    bool LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const override;
    [[nodiscard]] bool StartFinalization(TLongOpHooks hooks) override;
    [[nodiscard]] bool StartBlank(TLongOpHooks hooks) override;
    [[nodiscard]] bool StopBackgroundFormat() override;

  private:
    void Log(TSeverity severity, std::string_view text) const;
    static void BindHooks(device::TLongOp& op, TLongOpHooks hooks, std::function<bool()> succeeded);

    device::TAbstractDevice* drive_ = nullptr;
    TLogMessageEvent log_;
    uint16_t speed_ = 0xFFFF;
    int profile_ = 0;
    uint32_t end_ = 0;
    std::unique_ptr<TRecoveringWriteSink> sink_;
    std::unique_ptr<device::TBlankMedia> blank_;
    std::unique_ptr<device::TCloseTrackSession> close_;
};

}  // namespace arv::engine
