#pragma once
// The driver back end: every command goes to the disc access driver as a
// device control, synchronously (the data inside the driver's record) or
// asynchronously (an overlapped control pointing at the caller's data, waited
// for no longer than the command's own limit).

#include <array>
#include <vector>

#include "device/abstract_device.h"
#include "device/block_commands.h"
#include "device/driver_channel.h"

namespace arv::device {

class TDrvDevice final : public TAbstractDevice {
  public:
    // Reads the drive's identity and the driver's counter frequency; the
    // channel must outlive the device.
    TDrvDevice(TAspi* layer, TDriverChannel& channel, uint32_t index, bool synchronous);
    ~TDrvDevice() override;

    // Beyond the command's own limit, what an overlapped wait allows the
    // driver to answer late.
    static constexpr std::chrono::milliseconds kWaitMargin{10000};
    void SetWaitMargin(std::chrono::milliseconds margin) { waitMargin_ = margin; }
    static constexpr uint32_t kDefaultTimeoutMs = 300'000;

    bool Inquiry() override;
    void DetectAtapi() override;
    bool IsVolumeLocked() const override { return volumeLocked_; }
    bool IsOpen() const override { return usable_; }
    int64_t GetCounterFrequency() const override { return 1'000'000; }
    std::span<const uint8_t, 96> GetInquiryData() const override { return inquiry_; }
    TAspi* GetAccessLayer() const override { return layer_; }
    [[nodiscard]] bool ExecuteCommand(AspiCommandBlock& block) override;
    bool LockVolume() override;
    bool UnlockVolume() override;
    bool WaitUntilReady(int seconds, uint8_t* sense18) override;
    bool Rezero() override;
    bool RequestSense(uint8_t& key, uint8_t& asc, uint8_t* sense18, uint8_t& ascq) override;
    bool ResetDevice() override;
    bool GetMediaStatus(bool& mediaPresent, bool& trayOpen) override;
    bool OpenTray(bool wait, int seconds) override;
    bool CloseTray(bool wait, int seconds) override;
    bool SpinUp() override;
    bool SpinDown() override;
    bool LockTray() override;
    bool UnlockTray() override;
    bool SynchronizeCache() override;
    bool ModeSelect(uint32_t blockLength, uint8_t density, const uint8_t* page) override;
    bool ModeSense(uint8_t pageCode, uint32_t& blockLength, uint8_t* mediumType,
                   uint8_t pageControl, uint32_t wantedLength, uint8_t* buffer,
                   uint8_t& density) override;
    bool Blank(bool minimal, bool immediate) override;
    void ReleaseDevice() override;

    uint32_t Index() const { return index_; }
    bool Synchronous() const { return synchronous_; }
    int64_t DriverFrequency() const { return driverFrequency_; }
    // The data of the last Read10/Read12.
    std::span<const uint8_t> LastReadData() const { return readData_; }

  private:
    struct AsyncResult {
        bool ok = false;
        DrvAsyncRecord record{};
    };
    bool ExecuteSynchronous(AspiCommandBlock& block);
    bool ExecuteAsynchronous(AspiCommandBlock& block);
    AsyncResult RunAsync(DrvAsyncRecord record);
    bool Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                 uint32_t* returned = nullptr);
    bool Send(std::span<const uint8_t> cdb, DataDirection direction, std::span<uint8_t> data,
              uint32_t timeoutMs, uint8_t* sense = nullptr);
    TCommandSender Sender();
    bool SendWithRetry(std::array<uint8_t, 6> cdb, uint8_t retryByte1);
    // At most 32 sectors (the driver's 65,536-byte area); more are refused.
    int64_t ReadSectors(std::span<const uint8_t> cdb, uint8_t count) override;
    ModeCommandForm ModeForm(std::chrono::milliseconds timeout) const;

    TAspi* layer_;
    TDriverChannel& channel_;
    uint32_t index_;
    bool synchronous_;
    std::array<uint8_t, 96> inquiry_{};
    std::vector<uint8_t> record_;  // the synchronous record: header and 65,536 data bytes
    bool volumeLocked_ = false;
    bool usable_ = false;
    bool waitingForReady_ = false;
    std::chrono::milliseconds waitMargin_ = kWaitMargin;
    int64_t driverFrequency_ = 0;
    std::vector<uint8_t> readData_;
};

// A driver time stamp in microseconds, exact for any counter value (the
// product counter x 1,000,000 would overflow after hours at GHz rates).
int64_t CounterToMicroseconds(uint64_t counter, uint64_t frequency);

// The lock owner this process gives the driver.
uint32_t DriverLockOwner();

}  // namespace arv::device
