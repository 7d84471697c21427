#pragma once
// The disc access driver's interface as the driver back end uses it: its
// device-control codes, the records they carry, and a channel that sends
// them. Controls run synchronously, or overlapped: started, waited for on an
// event (an eventfd) within a limit, and either finished or abandoned. Once
// abandoned, the driver no longer touches the caller's record or data.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace arv::device {

// Device-control codes.
inline constexpr uint32_t IOCTL_DRV_DRIVE_COUNT = 0x222000;
inline constexpr uint32_t IOCTL_DRV_LOCK_9X = 0x222004;
inline constexpr uint32_t IOCTL_DRV_COMMAND = 0x222008;
inline constexpr uint32_t IOCTL_DRV_ADDRESS = 0x22200C;
inline constexpr uint32_t IOCTL_DRV_RESET = 0x222010;
inline constexpr uint32_t IOCTL_DRV_INQUIRY = 0x222018;
inline constexpr uint32_t IOCTL_DRV_BLANK = 0x22201C;
inline constexpr uint32_t IOCTL_DRV_USABLE = 0x222028;
inline constexpr uint32_t IOCTL_DRV_CHANGE_EVENT = 0x22202C;
inline constexpr uint32_t IOCTL_DRV_FREQUENCY = 0x222030;
inline constexpr uint32_t IOCTL_DRV_LOCK_EXCHANGE = 0x222034;
inline constexpr uint32_t IOCTL_DRV_COMMAND_ASYNC = 0x222038;
inline constexpr uint32_t IOCTL_DRV_LOCK = 0x22203C;
inline constexpr uint32_t IOCTL_DRV_BLANK_ASYNC = 0x222046;
inline constexpr uint32_t IOCTL_DRV_VERSION = 0x2223F8;
inline constexpr uint32_t IOCTL_DRV_RELEASE = 0x2223FC;

inline constexpr uint8_t kDrvFlagIn = 0x08;
inline constexpr uint8_t kDrvFlagOut = 0x10;
// The data area of the synchronous record, and so the most one command moves.
inline constexpr size_t kDrvMaxData = 65536;

// Synchronous command: this header, then dataLength bytes of data.
struct DrvSyncHeader {
    uint8_t index;
    uint8_t status;  // out: 1 done
    uint8_t flags;
    uint8_t cdbLength;
    uint32_t dataLength;
    uint8_t cdb[16];
    uint8_t sense[32];  // out
    uint32_t timeoutMs;
    uint32_t error;  // out: 0 = the driver carried the command
};
static_assert(sizeof(DrvSyncHeader) == 64);

// Asynchronous command. The data address and the lock owner are
// pointer-sized, so the record is the same on 32 and 64 bits.
struct DrvAsyncRecord {
    uint8_t index;
    uint8_t reserved1;
    uint8_t status;  // out
    uint8_t cdbLength;
    uint8_t failed;      // FFh before sending; cleared by the driver when the command ran
    uint8_t timing;      // FFh: time the command
    uint8_t senseValid;  // out
    uint8_t reserved7;
    uint8_t flags;
    uint8_t reserved9[3];
    uint32_t timeoutMs;
    uint32_t dataLength;
    uint32_t reserved20;
    uint64_t dataAddress;
    uint8_t cdb[16];
    uint8_t sense[24];   // out
    uint64_t timeStamp;  // out, driver counter units
    uint64_t owner;      // the holder of the volume lock, else 0
};
static_assert(sizeof(DrvAsyncRecord) == 88);
static_assert(offsetof(DrvAsyncRecord, dataAddress) == 24);
static_assert(offsetof(DrvAsyncRecord, timeStamp) == 72);

struct DrvBlankRecord {
    uint32_t size;  // 12
    uint8_t index;
    uint8_t minimal;
    uint8_t immediate;
    uint8_t reserved7;
    uint8_t result;  // out: not 0 = done
    uint8_t key, asc, ascq;
};
static_assert(sizeof(DrvBlankRecord) == 12);

struct DrvAddressRecord {
    uint32_t index;
    uint8_t host;
    uint8_t letter;  // 0: none
    uint8_t target;
    uint8_t unit;
    uint32_t busType;
    uint8_t reserved[8];
};
static_assert(sizeof(DrvAddressRecord) == 20);

struct DrvLockRecord {
    uint8_t index;
    uint8_t request;  // FFh lock, 0 unlock; out: not 0 = done
    uint8_t reserved[2];
    uint32_t owner;
};
static_assert(sizeof(DrvLockRecord) == 8);

// The registration of the drive-change event.
struct DrvChangeRecord {
    int32_t eventFd;
    uint8_t watching;  // FFh while on, 0 to stop
    uint8_t reserved[3];
};
static_assert(sizeof(DrvChangeRecord) == 8);

// One overlapped control in flight.
class TPendingControl {
  public:
    virtual ~TPendingControl() = default;
    // Waits for completion up to the limit; false when it did not complete.
    [[nodiscard]] virtual bool Wait(std::chrono::milliseconds limit) = 0;
    // After completion: whether the control succeeded, and the bytes returned.
    [[nodiscard]] virtual bool Result(uint32_t& returned) = 0;
    // Gives the control up; when this returns the driver has stopped using the
    // caller's memory for good.
    virtual void Abandon() = 0;
};

class TDriverChannel {
  public:
    virtual ~TDriverChannel() = default;
    [[nodiscard]] virtual bool Control(uint32_t code, std::span<const uint8_t> in,
                                       std::span<uint8_t> out, uint32_t& returned) = 0;
    // Starts an overlapped control on a record the caller keeps until the
    // control is finished or abandoned; nullptr when it cannot start.
    [[nodiscard]] virtual std::unique_ptr<TPendingControl> StartControl(
        uint32_t code, std::span<uint8_t> record) = 0;
};

template <typename Record>
std::span<const uint8_t> BytesOf(const Record& record) {
    return {reinterpret_cast<const uint8_t*>(&record), sizeof(Record)};
}
template <typename Record>
std::span<uint8_t> BytesOf(Record& record) {
    return {reinterpret_cast<uint8_t*>(&record), sizeof(Record)};
}

}  // namespace arv::device
