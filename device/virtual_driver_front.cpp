// Our driver front: the disc access driver's controls served over transports.

#include "device/virtual_driver_front.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "device/access_layer.h"
#include "device/virtual_drive.h"
#include "platform/debug_output.h"
#include "platform/event_fd.h"

namespace arv::device {

namespace {

// The status byte written into the command header and the overlapped record: done only when the
// outcome succeeded, error otherwise, including when the transport never carried the command.
constexpr uint8_t kStatusDone = 0x01;   // SS_COMP
constexpr uint8_t kStatusError = 0x04;  // SS_ERR
// Values a caller puts in a lock record's request. On return, request is overwritten with 1 for
// granted or 0 for refused. Any other value leaves the record as it was, and Lock still returns
// true.
constexpr uint8_t kLockRequest = 0xFF;
constexpr uint8_t kUnlockRequest = 0x00;

// Copies a fixed-size record from the front of the input. Shorter input is refused and extra bytes
// are ignored. Copying the bytes out makes no assumption about how the caller's buffer is aligned.
template <typename Record>
bool Take(std::span<const uint8_t> in, Record& record) {
    if (in.size() < sizeof(Record))
        return false;
    std::memcpy(&record, in.data(), sizeof(Record));
    return true;
}

// Sets returned only when the record fits. On refusal it keeps the 0 that Control already set.
template <typename Record>
bool Give(const Record& record, std::span<uint8_t> out, uint32_t& returned) {
    if (out.size() < sizeof(Record))
        return false;
    std::memcpy(out.data(), &record, sizeof(Record));
    returned = sizeof(Record);
    return true;
}

bool GiveU32(uint32_t value, std::span<uint8_t> out, uint32_t& returned) {
    return Give(value, out, returned);
}

// An input too short for an index yields UINT32_MAX, which ValidIndex rejects for any real drive
// count.
uint32_t IndexIn(std::span<const uint8_t> in) {
    uint32_t index = 0;
    return Take(in, index) ? index : UINT32_MAX;
}

// Steady-clock nanoseconds divided by 100 give ticks at kFrequency (10,000,000 per second). For
// example, 1,500,000,000 ns becomes 15,000,000 ticks, which is 1.5 s.
uint64_t CounterNow() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count() /
                    100);
}

// Zero length means no transfer, whatever the flags say. When both flags are set, In wins.
DataDirection DirectionOf(uint8_t flags, size_t length) {
    if (length == 0)
        return DataDirection::None;
    return (flags & kDrvFlagIn)    ? DataDirection::In
           : (flags & kDrvFlagOut) ? DataDirection::Out
                                   : DataDirection::None;
}

}  // namespace

// Shared between the caller's handle and the worker thread. The mutex guards abandoned, ok,
// returned and the copy back into the caller's buffers. The worker reads and writes only the
// front's own copies until that final copy.
struct TVirtualDriverFront::Pending {
    std::mutex mutex;
    platform::EventFd completed;
    bool abandoned = false;
    bool ok = false;
    uint32_t returned = 0;
    uint32_t code = 0;
    std::span<uint8_t> callerRecord;
    std::vector<uint8_t> record;  // the front's copy of the caller's record
    std::vector<uint8_t> data;    // the front's copy of the caller's data
    uint8_t* callerData = nullptr;
    bool dataIn = false;
};

// Destroying the handle abandons the control, so the worker never writes into caller buffers the
// caller may already have freed. Wait only waits for the completion event.
class TVirtualDriverFront::PendingHandle final : public TPendingControl {
  public:
    explicit PendingHandle(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    ~PendingHandle() override { Abandon(); }
    bool Wait(std::chrono::milliseconds limit) override { return pending_->completed.Wait(limit); }
    // Before the worker finishes, this reports false with 0 returned.
    bool Result(uint32_t& returned) override {
        std::lock_guard lock(pending_->mutex);
        returned = pending_->returned;
        return pending_->ok;
    }
    void Abandon() override {
        std::lock_guard lock(pending_->mutex);
        pending_->abandoned = true;
    }

  private:
    std::shared_ptr<Pending> pending_;
};

TVirtualDriverFront::TVirtualDriverFront(uint32_t version, std::vector<Drive> drives)
    : version_(version), drives_(std::move(drives)) {}

// Detached workers use this object through Run and mutex_, so destruction blocks until each has
// counted itself out.
TVirtualDriverFront::~TVirtualDriverFront() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

// A bad index, a drive without a transport, an empty CDB or an exception from the transport all
// yield a default-constructed outcome.
ScsiOutcome TVirtualDriverFront::Run(size_t index, std::span<const uint8_t> cdb,
                                     DataDirection direction, std::span<uint8_t> data,
                                     uint32_t timeoutMs) {
    if (!ValidIndex(index) || !drives_[index].transport || cdb.empty())
        return {};
    try {
        return drives_[index].transport->Execute({.cdb = cdb,
                                                  .direction = direction,
                                                  .data = data,
                                                  .timeout = std::chrono::milliseconds(timeoutMs)});
    } catch (const std::exception& e) {
        // A drive that vanished under the command: the driver could not carry it.
        platform::OutputDebugString(std::string("Driver front: a command failed: ") + e.what());
        return {};
    }
}

bool TVirtualDriverFront::Control(uint32_t code, std::span<const uint8_t> in,
                                  std::span<uint8_t> out, uint32_t& returned) {
    // Cleared first so that every refused control reports no bytes written.
    returned = 0;
    switch (code) {
        case IOCTL_DRV_DRIVE_COUNT:
            return GiveU32(uint32_t(drives_.size()), out, returned);
        case IOCTL_DRV_VERSION:
            return GiveU32(version_, out, returned);
        case IOCTL_DRV_FREQUENCY:
            return Give(uint64_t(kFrequency), out, returned);
        case IOCTL_DRV_USABLE:
            // Succeeds with 0 for an unknown index. It fails only when the output cannot hold 4
            // bytes.
            return GiveU32(ValidIndex(IndexIn(in)) ? 1 : 0, out, returned);
        case IOCTL_DRV_RESET:
        // Nothing to do beyond checking the index.
        case IOCTL_DRV_RELEASE:
            return ValidIndex(IndexIn(in));
        case IOCTL_DRV_ADDRESS: {
            DrvAddressRecord a{};
            if (!Take(in, a) || !ValidIndex(a.index))
                return false;
            // Every drive sits on host 0, unit 0, with its target equal to its index cut to 8
            // bits.
            a.host = 0;
            a.target = uint8_t(a.index);
            a.unit = 0;
            a.letter = uint8_t(drives_[a.index].letter);
            a.busType = drives_[a.index].busType;
            return Give(a, out, returned);
        }
        case IOCTL_DRV_INQUIRY: {
            // Only the first input byte is read as the index, so drives 0 to 255 are reachable.
            // The standard INQUIRY asks for 96 bytes in CDB byte 4. The output is zeroed first, so
            // a shorter answer leaves zeros, and returned is 96 either way.
            if (in.empty() || out.size() < 96)
                return false;
            const std::array<uint8_t, 6> cdb{0x12, 0, 0, 0, 96, 0};
            std::fill_n(out.begin(), 96, 0);
            if (!Run(in[0], cdb, DataDirection::In, out.first(96), 5000).Succeeded())
                return false;
            returned = 96;
            return true;
        }
        case IOCTL_DRV_COMMAND:
            return Command(in, out, returned);
        case IOCTL_DRV_BLANK: {
            DrvBlankRecord r{};
            // The record is both input and output. It is given back only when the transport
            // carried the blank.
            return Take(in, r) && Blank(r) && Give(r, out, returned);
        }
        case IOCTL_DRV_LOCK: {
            DrvLockRecord r{};
            return Take(in, r) && Lock(r) && Give(r, out, returned);
        }
        case IOCTL_DRV_LOCK_EXCHANGE: {
            uint64_t exchange = 0;
            // Echoes the caller's 64-bit value unchanged.
            return Take(in, exchange) && Give(exchange, out, returned);
        }
        case IOCTL_DRV_CHANGE_EVENT: {
            DrvChangeRecord r{};
            if (!Take(in, r))
                return false;
            std::lock_guard lock(mutex_);
            // Duplicates the caller's descriptor with close-on-exec so the front owns its own
            // copy. Reset closes any earlier one, and watching 0 unregisters. The control fails
            // only when duplication fails.
            changeEvent_.reset(r.watching ? fcntl(r.eventFd, F_DUPFD_CLOEXEC, 0) : -1);
            return !r.watching || changeEvent_.valid();
        }
        default:
            // The Windows 9x lock and anything unknown.
            return false;
    }
}

bool TVirtualDriverFront::Command(std::span<const uint8_t> in, std::span<uint8_t> out,
                                  uint32_t& returned) {
    DrvSyncHeader h{};
    // The input is the header followed by dataLength bytes, and the output must hold the same
    // amount. For example, dataLength 2048 needs both spans to be at least sizeof h + 2048.
    if (!Take(in, h) || h.dataLength > kDrvMaxData || in.size() < sizeof h + h.dataLength ||
        out.size() < sizeof h + h.dataLength)
        return false;
    // The transport works on this copy. For an In command the drive's data lands here and is
    // copied out afterwards.
    std::vector<uint8_t> data(in.begin() + sizeof h,
                              in.begin() + ptrdiff_t(sizeof h + h.dataLength));
    const auto outcome = Run(h.index, std::span(h.cdb).first(std::min<size_t>(h.cdbLength, 16)),
                             DirectionOf(h.flags, data.size()), data, h.timeoutMs);
    // Error reports only whether the transport carried the command; status reports the drive's
    // answer. Sense is cut to the header's field.
    h.error = outcome.transportOk ? 0 : 1;
    h.status = outcome.Succeeded() ? kStatusDone : kStatusError;
    std::memset(h.sense, 0, sizeof h.sense);
    std::memcpy(h.sense, outcome.sense.data(),
                std::min<size_t>(outcome.senseLength, sizeof h.sense));
    std::memcpy(out.data(), &h, sizeof h);
    // The whole buffer is copied back even for Out or None commands, so returned is always the
    // header plus dataLength.
    std::copy(data.begin(), data.end(), out.begin() + sizeof h);
    returned = uint32_t(sizeof h + data.size());
    return true;
}

bool TVirtualDriverFront::Blank(DrvBlankRecord& r) {
    // BLANK (A1h): 0x10 sets the Immed bit. Blanking type 1 is a minimal blank and type 0 blanks
    // the whole disc. The 2,100,000 ms limit is 35 minutes. The return value tells whether the
    // transport carried the command; result and sense tell what the drive answered.
    const std::array<uint8_t, 12> cdb{0xA1,
                                      uint8_t((r.immediate ? 0x10 : 0) | (r.minimal ? 1 : 0))};
    const auto outcome = Run(r.index, cdb, DataDirection::None, {}, 2'100'000);
    r.result = outcome.Succeeded() ? 1 : 0;
    r.key = outcome.SenseKey();
    r.asc = outcome.Asc();
    r.ascq = outcome.Ascq();
    return outcome.transportOk;
}

// Each drive has at most one owner. A first lock claims the volume from the transport. A repeated
// lock by the same owner succeeds while the volume is not in use and claims nothing more. Only the
// owner's unlock releases the claim. Any valid index returns true, so request carries the answer.
bool TVirtualDriverFront::Lock(DrvLockRecord& r) {
    if (!ValidIndex(r.index))
        return false;
    std::lock_guard lock(mutex_);
    const auto held = lockOwners_.find(r.index);
    auto& transport = *drives_[r.index].transport;
    if (r.request == kLockRequest) {
        // Another owner's lock stands, or another program uses or claimed the medium: busy.
        const bool free = held == lockOwners_.end()
                              ? transport.ClaimVolume()
                              : held->second == r.owner && !transport.VolumeInUse();
        if (free)
            lockOwners_[r.index] = r.owner;
        r.request = free ? 1 : 0;
    } else if (r.request == kUnlockRequest) {
        const bool ours = held != lockOwners_.end() && held->second == r.owner;
        if (ours) {
            lockOwners_.erase(held);
            transport.ReleaseVolume();
        }
        r.request = ours ? 1 : 0;
    }
    return true;
}

std::unique_ptr<TPendingControl> TVirtualDriverFront::StartControl(uint32_t code,
                                                                   std::span<uint8_t> record) {
    // The worker reads the front's copy of the record, never the caller's buffer.
    auto pending = std::make_shared<Pending>();
    pending->code = code;
    pending->callerRecord = record;
    pending->record.assign(record.begin(), record.end());
    if (code == IOCTL_DRV_COMMAND_ASYNC) {
        DrvAsyncRecord r{};
        if (!Take(record, r) || r.dataLength > kMaxAsyncData || (r.dataLength && !r.dataAddress))
            return nullptr;
        // dataAddress is the caller's buffer address as a number. Out data is read from it now; In
        // data is written to it only at completion.
        auto* callerData = reinterpret_cast<uint8_t*>(uintptr_t(r.dataAddress));
        pending->callerData = callerData;
        pending->dataIn = (r.flags & kDrvFlagIn) != 0;
        if (r.flags & kDrvFlagOut)
            pending->data.assign(callerData, callerData + r.dataLength);
        else
            pending->data.assign(r.dataLength, 0);
    } else if (code == IOCTL_DRV_BLANK_ASYNC) {
        DrvBlankRecord r{};
        if (!Take(record, r))
            return nullptr;
    } else {
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread starts so the destructor cannot miss a worker that has not run
        // yet.
        ++running_;
    }
    // Capturing the shared pointer keeps Pending alive even after the caller drops its handle.
    std::thread([this, pending] {
        if (pending->code == IOCTL_DRV_COMMAND_ASYNC)
            RunAsyncCommand(*pending);
        else
            RunAsyncBlank(*pending);
        {
            std::lock_guard lock(pending->mutex);
            // Abandon takes this same mutex. Once Abandon returns, no copy into the caller's
            // buffers can begin.
            if (!pending->abandoned) {
                std::copy(pending->record.begin(), pending->record.end(),
                          pending->callerRecord.begin());
                if (pending->dataIn && pending->callerData)
                    std::copy(pending->data.begin(), pending->data.end(), pending->callerData);
            }
        }
        // Signalled after the copy, so a caller that wakes from Wait finds its record already
        // filled.
        pending->completed.Signal();
        std::lock_guard lock(mutex_);
        --running_;
        idle_.notify_all();
    }).detach();
    return std::make_unique<PendingHandle>(std::move(pending));
}

void TVirtualDriverFront::RunAsyncCommand(Pending& p) {
    DrvAsyncRecord r{};
    std::memcpy(&r, p.record.data(), sizeof r);
    const auto outcome = Run(r.index, std::span(r.cdb).first(std::min<size_t>(r.cdbLength, 16)),
                             DirectionOf(r.flags, p.data.size()), p.data, r.timeoutMs);
    // A command the drive never answered (a host time-out) did not run.
    r.failed = outcome.transportOk && outcome.hostStatus == 0 ? 0 : 0xFF;
    r.status = outcome.Succeeded() ? kStatusDone : kStatusError;
    r.senseValid = outcome.senseLength > 0 ? 0xFF : 0;
    std::memset(r.sense, 0, sizeof r.sense);
    std::memcpy(r.sense, outcome.sense.data(),
                std::min<size_t>(outcome.senseLength, sizeof r.sense));
    // The time stamp is written only when the caller asked for timing.
    if (r.timing)
        r.timeStamp = CounterNow();
    std::memcpy(p.record.data(), &r, sizeof r);
    std::lock_guard lock(p.mutex);
    // The control itself always succeeds. Returned is 0 when the transport failed.
    p.ok = true;
    p.returned = outcome.transportOk ? uint32_t(sizeof r) : 0;
}

void TVirtualDriverFront::RunAsyncBlank(Pending& p) {
    DrvBlankRecord r{};
    std::memcpy(&r, p.record.data(), sizeof r);
    const bool carried = Blank(r);
    std::memcpy(p.record.data(), &r, sizeof r);
    std::lock_guard lock(p.mutex);
    // Unlike a command, an overlapped blank fails as a whole when the transport did not carry it.
    p.ok = carried;
    p.returned = carried ? uint32_t(sizeof r) : 0;
}

void TVirtualDriverFront::SignalChange() {
    std::lock_guard lock(mutex_);
    // Does nothing while no change event is registered.
    if (changeEvent_.valid())
        platform::EventFd::SignalDescriptor(changeEvent_.get());
}

bool TVirtualDriverFront::ChangeEventRegistered() const {
    std::lock_guard lock(mutex_);
    return changeEvent_.valid();
}

std::unique_ptr<TVirtualDriverFront> OpenConfiguredDriverFront() {
    const char* version = std::getenv("ARV_VIRTUAL_DRIVER_VERSION");
    if (version == nullptr || *version == '\0')
        return nullptr;
    char* end = nullptr;
    const unsigned long number = std::strtoul(version, &end, 10);
    // Decimal only: text with anything after the digits, such as "12x", disables the front. The
    // number is cut to 32 bits.
    if (*end != '\0') {
        platform::OutputDebugString(std::string("Driver front: ARV_VIRTUAL_DRIVER_VERSION \"") +
                                    version + "\" is not a number");
        return nullptr;
    }
    std::vector<TVirtualDriverFront::Drive> drives;
    for (const auto& [letter, folder] : VirtualDriveLetters()) {
        // A drive whose folder fails to open is logged and left out, so the front may hold fewer
        // drives than there are letters, or none. Bus type is always 0.
        try {
            drives.push_back({letter, std::make_unique<VirtualDrive>(folder), 0});
        } catch (const std::exception& e) {
            platform::OutputDebugString("Driver front: virtual drive " + folder.string() +
                                        " left out: " + e.what());
        }
    }
    return std::make_unique<TVirtualDriverFront>(uint32_t(number), std::move(drives));
}

}  // namespace arv::device
