#pragma once
// The ASPI back end: every command goes to the ASPI library as an execute
// request completed by an event. Short fixed commands that the library does
// not complete in time raise EAspiTimeout with their fixed text; a request
// given up is aborted, so the library never writes to it afterwards.

#include <array>
#include <chrono>
#include <vector>

#include "device/abstract_device.h"
#include "device/aspi_library.h"
#include "device/block_commands.h"
#include "platform/event_fd.h"
#include "platform/exception.h"

namespace arv::device {

class EAspiTimeout : public Exception {
  public:
    using Exception::Exception;
};

class TAspiDevice final : public TAbstractDevice {
  public:
    TAspiDevice(TAspi* layer, const TAspiLibrary& library, DeviceAddress address, char letter);
    ~TAspiDevice() override;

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
    bool Blank(bool minimal, bool immediate) override { return BlankByCommand(minimal, immediate); }
    void ReleaseDevice() override {}

    std::span<const uint8_t> LastReadData() const { return readData_; }

  private:
    // Sends the request and waits for it; false when it did not complete in
    // time (it is then aborted).
    bool Exec(ArvSrbExecScsi& request, std::chrono::milliseconds limit);
    // A command of this back end; throws EAspiTimeout with the text when the
    // wait gives up and a text is given.
    bool Command(std::span<const uint8_t> cdb, DataDirection direction, std::span<uint8_t> data,
                 std::chrono::milliseconds limit, const char* timeoutText,
                 uint8_t* sense18 = nullptr);
    TCommandSender Sender(const char* timeoutText);
    int64_t ReadSectors(std::span<const uint8_t> cdb, uint8_t count) override;

    TAspi* layer_;
    const TAspiLibrary& library_;
    platform::EventFd event_;
    std::array<uint8_t, 96> inquiry_{};
    bool open_ = false;
    bool volumeLocked_ = false;
    std::vector<uint8_t> readData_;
};

}  // namespace arv::device
