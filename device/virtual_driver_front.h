#pragma once
// Our driver front: the disc access driver's device controls served over
// drives this process reaches through transports (virtual writers). Commands
// run on the transports; overlapped ones on a thread each, into buffers of the
// front's own, copied to the caller only while the caller still waits.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "device/scsi_transport.h"
#include "platform/unique_fd.h"

namespace arv::device {

class TVirtualDriverFront final : public TDriverChannel {
  public:
    struct Drive {
        char letter = 0;
        std::unique_ptr<ScsiTransport> transport;
        uint32_t busType = 0;
    };
    // Counter units of the time stamps: 100 ns.
    static constexpr int64_t kFrequency = 10'000'000;
    // The most an overlapped command moves.
    static constexpr size_t kMaxAsyncData = 16 << 20;

    TVirtualDriverFront(uint32_t version, std::vector<Drive> drives);
    // Waits for the overlapped commands still running.
    ~TVirtualDriverFront() override;

    [[nodiscard]] bool Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               uint32_t& returned) override;
    [[nodiscard]] std::unique_ptr<TPendingControl> StartControl(uint32_t code,
                                                                std::span<uint8_t> record) override;

    // Tells the registered change event that the drives changed.
    void SignalChange();
    bool ChangeEventRegistered() const;
    uint32_t Version() const { return version_; }

  private:
    struct Pending;
    class PendingHandle;
    ScsiOutcome Run(size_t index, std::span<const uint8_t> cdb, DataDirection direction,
                    std::span<uint8_t> data, uint32_t timeoutMs);
    bool Command(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& returned);
    bool Blank(DrvBlankRecord& record);
    bool Lock(DrvLockRecord& record);
    void RunAsyncCommand(Pending& pending);
    void RunAsyncBlank(Pending& pending);
    bool ValidIndex(size_t index) const { return index < drives_.size(); }

    uint32_t version_;
    std::vector<Drive> drives_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    std::map<size_t, uint32_t> lockOwners_;
    platform::UniqueFd changeEvent_;
};

// The drives of ARV_VIRTUAL_DRIVES behind a driver front, when
// ARV_VIRTUAL_DRIVER_VERSION gives the driver's version; else nothing.
std::unique_ptr<TVirtualDriverFront> OpenConfiguredDriverFront();

}  // namespace arv::device
