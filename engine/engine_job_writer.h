#pragma once
// The write side of the engine's jobs over the write engine: the profile,
// capacity, format and set-up of each medium, the recovering writer as the
// transfer's sink, the finalization chain of the medium, and a minimal blank.

#include <memory>

#include "device/long_ops.h"
#include "engine/job_writer.h"
#include "engine/recovering_sink.h"
#include "engine/write_engine.h"

namespace arv::engine {

class TEngineJobWriter final : public TJobWriter {
  public:
    TEngineJobWriter();
    ~TEngineJobWriter() override;

    void SetDrive(device::TAbstractDevice* drive) override;
    void SetOnLog(TLogMessageEvent log) override;
    void SetPreferDvdRSao(bool on) override;
    void SetFormatHooks(TLongOpHooks hooks) override;
    std::chrono::milliseconds SettleAfterFormat() const override;
    void SetSpeedRequest(uint16_t kbps) override;

    int GetCurrentProfile() override;
    int64_t GetCapacity() override;
    [[nodiscard]] bool FormatNeeded() override;
    [[nodiscard]] bool StartFormatIfNeeded() override;
    [[nodiscard]] bool SetupForMedia(uint32_t sectors, uint32_t layerBreak) override;
    [[nodiscard]] bool CommitSetup() override;
    uint32_t FirstSector() const override;
    uint32_t EndSector() const override;
    uint32_t SectorSize() const override;
    uint16_t EffectiveSpeed() const override;
    std::string WriteModeName() const override;
    TSectorSink& Sink() override;
    std::shared_ptr<void> SinkOwner() override { return sink_; }
    void ReplaceSink() override;
    bool LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const override;
    [[nodiscard]] bool StartFinalization(TLongOpHooks hooks) override;
    std::string FinalizationFailure() const override;
    bool DriveFailedInFinalization() const override;
    [[nodiscard]] bool StartBlank(TLongOpHooks hooks) override;
    [[nodiscard]] bool OverwriteLeadingSectors(uint32_t sectors,
                                               std::function<void(uint16_t)> progress) override;
    [[nodiscard]] bool StopBackgroundFormat() override;

    // The write engine of the drive (null without one), for its hooks.
    TWriteEngine* WriteEngine() const { return engine_.get(); }

  private:
    void Log(TSeverity severity, std::string_view text) const;
    void MakeSink();
    void BindFormatHooks();
    TWriteLog SinkLog() const;

    device::TAbstractDevice* drive_ = nullptr;
    TLogMessageEvent log_;
    TLongOpHooks format_hooks_;
    bool prefer_dao_ = false;
    uint16_t speed_ = kMaxSpeed;
    std::unique_ptr<TWriteEngine> engine_;
    std::shared_ptr<TRecoveringWriteSink> sink_;
    std::unique_ptr<device::TBlankMedia> blank_;
    std::unique_ptr<device::TCloseTrackSession> close_;
};

}  // namespace arv::engine
