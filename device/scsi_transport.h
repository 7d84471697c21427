#pragma once
// The seam under every drive back end: a command descriptor block goes down,
// status, sense and the count of bytes moved come back. SG_IO on a real drive
// and the virtual writer are both transports, so the command logic above them
// is written and tested once.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace arv::device {

enum class DataDirection : uint8_t { None, In, Out };

inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr uint8_t kScsiStatusBusy = 0x08;

struct ScsiRequest {
    std::span<const uint8_t> cdb;
    DataDirection direction = DataDirection::None;
    // Filled for data in, read for data out; its size is the transfer length.
    std::span<uint8_t> data;
    std::chrono::milliseconds timeout{30000};
};

struct ScsiOutcome {
    // The command reached the device and came back (false: the transport
    // itself failed, e.g. the ioctl was refused or the device vanished).
    bool transportOk = false;
    uint8_t scsiStatus = kScsiStatusGood;
    // Adapter and driver state as SG_IO reports them; the driver's "sense
    // present" flag is not an error.
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    std::array<uint8_t, 32> sense{};
    uint8_t senseLength = 0;
    // Bytes of the data buffer that were not moved.
    size_t residual = 0;

    static constexpr uint16_t kDriverSense = 0x08;

    // The only success: a working transport, a clean adapter and driver, GOOD.
    bool Succeeded() const {
        return transportOk && hostStatus == 0 && (driverStatus & ~kDriverSense) == 0 &&
               scsiStatus == kScsiStatusGood;
    }
    uint8_t SenseKey() const { return senseLength > 2 ? sense[2] & 0x0F : 0; }
    uint8_t Asc() const { return senseLength > 12 ? sense[12] : 0; }
    uint8_t Ascq() const { return senseLength > 13 ? sense[13] : 0; }
};

class ScsiTransport {
  public:
    virtual ~ScsiTransport() = default;
    [[nodiscard]] virtual ScsiOutcome Execute(const ScsiRequest& request) = 0;
    // Whether another program has the medium's file system in use (mounted),
    // where the transport itself knows it; a device node's mounts are looked
    // up by the device.
    virtual bool VolumeInUse() { return false; }
    // Takes the medium for this program alone, as an exclusive open of a
    // device node does: false while another program has it in use or claimed.
    // Held until ReleaseVolume or the transport goes.
    [[nodiscard]] virtual bool ClaimVolume() { return !VolumeInUse(); }
    virtual void ReleaseVolume() {}
};

}  // namespace arv::device
