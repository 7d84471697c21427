#pragma once
// The pass-through back end: every command goes to the drive as one request
// of a SCSI transport, SG_IO on /dev/srN for real drives, the virtual writer
// itself for virtual ones.

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "device/abstract_device.h"
#include "device/block_commands.h"
#include "device/scsi_transport.h"
#include "platform/lock_fd.h"

namespace arv::device {

class TSptiDevice final : public TAbstractDevice {
  public:
    // node is the drive's /dev path, empty for a virtual drive (which has no
    // mounts to check and no node to hold).
    TSptiDevice(TAspi* layer, char letter, DeviceAddress address,
                std::unique_ptr<ScsiTransport> transport, std::filesystem::path node = {},
                std::filesystem::path sysfsRoot = "/sys");
    ~TSptiDevice() override;

    bool Inquiry() override;
    void DetectAtapi() override;
    bool IsVolumeLocked() const override { return volumeLocked_; }
    bool IsOpen() const override { return open_; }
    int64_t GetCounterFrequency() const override { return 1'000'000; }
    std::span<const uint8_t, 96> GetInquiryData() const override { return inquiry_; }
    TAspi* GetAccessLayer() const override { return layer_; }
    [[nodiscard]] bool ExecuteCommand(AspiCommandBlock& block) override;
    bool LockVolume() override;
    bool UnlockVolume() override;
    bool WaitUntilReady(int seconds, uint8_t* sense18) override;
    bool Rezero() override { return false; }
    bool RequestSense(uint8_t& key, uint8_t& asc, uint8_t* sense18, uint8_t& ascq) override;
    bool ResetDevice() override { return false; }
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
    bool Blank(bool minimal, bool immediate) override { return BlankByCommand(minimal, immediate); }
    void ReleaseDevice() override {}

    // The data of the last Read10/Read12.
    std::span<const uint8_t> LastReadData() const { return readData_; }

  private:
    ScsiOutcome Send(std::span<const uint8_t> cdb, DataDirection direction, std::span<uint8_t> data,
                     std::chrono::milliseconds timeout);
    bool SendSimple(std::span<const uint8_t> cdb, std::chrono::milliseconds timeout);
    TCommandSender Sender();
    bool SendWithUnitRetry(std::array<uint8_t, 6> cdb, uint8_t retryByte1,
                           std::chrono::milliseconds timeout);
    int64_t ReadSectors(std::span<const uint8_t> cdb, uint8_t count) override;
    uint32_t AlignmentMask() const;

    TAspi* layer_;
    std::unique_ptr<ScsiTransport> transport_;
    std::filesystem::path node_;
    std::array<uint8_t, 96> inquiry_{};
    bool open_ = false;
    bool volumeLocked_ = false;
    platform::LockFd exclusive_;
    std::vector<uint8_t> readData_;
};

// True when the device node is mounted according to a mountinfo text (the
// format of /proc/self/mountinfo).
bool IsNodeMounted(std::string_view mountinfo, const std::filesystem::path& node);

}  // namespace arv::device
