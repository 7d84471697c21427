// The ASPI back end: every command an execute request to the ASPI library.

#include "device/aspi_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/engine_utils.h"
#include "device/sense_tables.h"
#include "platform/window_messages.h"

namespace arv::device {

using std::chrono::milliseconds;

namespace {

// The event wait is allowed kEventSlack beyond a command's limit. Polling after a missed event
// re-reads the status every kStatusPoll.
constexpr milliseconds kEventSlack{10};
constexpr milliseconds kStatusPoll{50};

// The status byte can change while the engine waits, so it is read through an atomic reference
// with acquire order.
uint8_t StatusOf(const ArvSrbHeader& header) {
    return std::atomic_ref<const uint8_t>(header.status).load(std::memory_order_acquire);
}

// A data buffer from the library when it offers them, else from the heap.
class AspiBuffer {
  public:
    // Size 0 allocates nothing. A library buffer is requested with zeroFill set, and data_ spans
    // the bytes only when the library granted them.
    AspiBuffer(const TAspiLibrary& library, size_t size) : library_(library) {
        if (size == 0)
            return;
        if (library.HasBuffers()) {
            buffer_ = {nullptr, uint32_t(size), 1};
            ok_ = library.GetBuffer(buffer_);
            data_ = {buffer_.data, ok_ ? size : 0};
        } else {
            heap_.assign(size, 0);
            data_ = heap_;
            ok_ = true;
        }
    }
    // Only a buffer the library actually handed out is returned to it.
    ~AspiBuffer() {
        if (buffer_.data)
            library_.FreeBuffer(buffer_);
    }
    AspiBuffer(const AspiBuffer&) = delete;
    AspiBuffer& operator=(const AspiBuffer&) = delete;
    bool ok() const { return ok_ || data_.empty(); }
    std::span<uint8_t> span() const { return data_; }

  private:
    const TAspiLibrary& library_;
    ArvAspiBuffer buffer_{};
    std::vector<uint8_t> heap_;
    std::span<uint8_t> data_;
    bool ok_ = false;
};

}  // namespace

// Assigning 120000 ms gives pass-through's two-minute limit until the engine sets its own. The
// constructor already runs Inquiry(), so a device is probed as soon as it is made, and
// TAspi::Keep() relies on that.
TAspiDevice::TAspiDevice(TAspi* layer, const TAspiLibrary& library, DeviceAddress address,
                         char letter)
    : layer_(layer), library_(library) {
    // Until the engine sets its own: what pass-through allows a command.
    commandTimeoutMs_ = 120'000;
    address_ = address;
    SetDriveLetter(letter);
    (void)Inquiry();
}

// Both unlocks are attempted and their results ignored. UnlockVolume() does nothing for a volume
// never locked.
TAspiDevice::~TAspiDevice() {
    (void)UnlockVolume();
    (void)Unlock();
}

// Only the direction bits survive from the caller's flags, and event notify is always added so the
// library signals event_. The event is reset before sending so a stale signal cannot end this
// wait.
bool TAspiDevice::Exec(ArvSrbExecScsi& r, milliseconds limit) {
    r.header.command = ARV_SC_EXEC_SCSI_CMD;
    r.header.host = address_.host;
    r.header.flags =
        uint8_t((r.header.flags & (ARV_SRB_DIR_IN | ARV_SRB_DIR_OUT)) | ARV_SRB_EVENT_NOTIFY);
    r.target = address_.target;
    r.lun = address_.lun;
    r.eventFd = event_.Descriptor();
    event_.Reset();
    (void)library_.SendCommand(&r);
    if (StatusOf(r.header) != ARV_SS_PENDING)
        return true;
    // If the event fires but the status still reads pending, it is marked as an error. If the
    // event times out, polling gets up to another limit: 500 ms allows about 510 ms on the event,
    // then up to 500 ms of 50 ms polls that keep handling messages.
    if (event_.Wait(limit + kEventSlack)) {
        if (StatusOf(r.header) == ARV_SS_PENDING)
            std::atomic_ref<uint8_t>(r.header.status).store(ARV_SS_ERR);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (StatusOf(r.header) == ARV_SS_PENDING && std::chrono::steady_clock::now() < deadline &&
           platform::WaitHandlingOwnMessages(kStatusPoll)) {
    }
    if (StatusOf(r.header) != ARV_SS_PENDING)
        return true;
    // Given up: the library must not finish into a request we no longer hold.
    ArvSrbAbort abort{{ARV_SC_ABORT_SRB, 0, address_.host, 0, 0}, &r};
    (void)library_.SendCommand(&abort);
    return false;
}

// The caller's data is never handed to the library; a separate buffer carries it. Out data is
// copied in before the command, and In data is copied back only on success. The CDB length is
// capped at 16.
bool TAspiDevice::Command(std::span<const uint8_t> cdb, DataDirection direction,
                          std::span<uint8_t> data, milliseconds limit, const char* timeoutText,
                          uint8_t* sense18) {
    AspiBuffer buffer(library_, data.size());
    if (!buffer.ok())
        return false;
    ArvSrbExecScsi r{};
    r.header.flags = direction == DataDirection::In    ? ARV_SRB_DIR_IN
                     : direction == DataDirection::Out ? ARV_SRB_DIR_OUT
                                                       : 0;
    if (direction == DataDirection::Out)
        std::copy(data.begin(), data.end(), buffer.span().begin());
    r.data = data.empty() ? nullptr : buffer.span().data();
    r.dataLength = uint32_t(data.size());
    r.senseLength = 32;
    r.cdbLength = uint8_t(std::min<size_t>(cdb.size(), sizeof r.cdb));
    std::copy_n(cdb.begin(), r.cdbLength, r.cdb);
    // With timeoutText, a timeout throws EAspiTimeout; without it, the call returns false.
    if (!Exec(r, limit)) {
        if (timeoutText)
            throw EAspiTimeout(timeoutText);
        return false;
    }
    const bool ok = StatusOf(r.header) == ARV_SS_COMP;
    if (ok && direction == DataDirection::In)
        std::copy(buffer.span().begin(), buffer.span().end(), data.begin());
    if (sense18)
        std::copy_n(r.sense, 18, sense18);
    AspiCommandBlock block;
    block.status = StatusOf(r.header);
    std::copy_n(r.sense, std::min(sizeof r.sense, block.sense.size()), block.sense.begin());
    (void)ParseAspiSense(block);
    return ok;
}

// The returned sender captures this, so it must not outlive the device.
TCommandSender TAspiDevice::Sender(const char* timeoutText) {
    return [this, timeoutText](std::span<const uint8_t> cdb, DataDirection direction,
                               std::span<uint8_t> data, milliseconds limit) {
        return Command(cdb, direction, data, limit, timeoutText);
    };
}

// Each pair in kInquiryTries is tried until one succeeds. The kept length is the allocation or the
// drive's additional length plus 5, whichever is smaller: answer[4] = 31 with allocation 96 keeps
// 36 bytes.
bool TAspiDevice::Inquiry() {
    open_ = false;
    inquiry_.fill(0);
    for (const auto& [allocation, cdbLength] : kInquiryTries) {
        std::array<uint8_t, 12> cdb{0x12, uint8_t(address_.lun << 5), 0, 0, allocation, 0};
        std::array<uint8_t, 96> answer{};
        if (!Command(std::span(cdb).first(cdbLength), DataDirection::In,
                     std::span(answer).first(allocation), milliseconds(500), nullptr))
            continue;
        std::copy_n(answer.begin(), allocation, inquiry_.begin());
        TakeInquiry(std::span(inquiry_).first(std::min<size_t>(allocation, size_t(answer[4]) + 5)));
        open_ = true;
        break;
    }
    // A drive that answers no try keeps open_ false, gets peripheral type 32 and loses its letter.
    if (!open_) {
        peripheralType_ = 32;
        letter_ = 0;
        return false;
    }
    try {
        DetectAtapi();
    } catch (const EAspiTimeout&) {
        tenByteMode_ = false;  // a drive too slow for MODE SENSE(10) gets the 6-byte forms
    }
    return TAbstractDevice::Inquiry();
}

// The 10-byte mode forms are used only when this 10-byte MODE SENSE of page 0x2A succeeds. A
// timeout throws, and Inquiry() catches it.
void TAspiDevice::DetectAtapi() {
    std::array<uint8_t, 10> cdb{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 240, 0};
    std::array<uint8_t, 240> answer{};
    tenByteMode_ = Command(cdb, DataDirection::In, answer, milliseconds(2000), "Atapi TimeOut");
}

// Returns false only on timeout, with status SS_ERR and cleared sense. A completed command returns
// true even with an error status, so callers must read block.status.
bool TAspiDevice::ExecuteCommand(AspiCommandBlock& block) {
    const size_t length = block.data ? block.dataLength : 0;
    ArvSrbExecScsi r{};
    r.header.flags = uint8_t(block.flags & (SRB_DIR_IN | SRB_DIR_OUT));
    r.data = length ? block.data : nullptr;
    r.dataLength = uint32_t(length);
    r.senseLength = block.senseLength;
    r.cdbLength = block.cdbLength;
    std::copy(block.cdb.begin(), block.cdb.end(), r.cdb);
    if (!Exec(r, milliseconds(commandTimeoutMs_))) {
        block.status = SS_ERR;
        std::fill(block.sense.begin(), block.sense.end(), 0);
        return false;
    }
    block.status = StatusOf(r.header);
    block.hostStatus = r.hostStatus;
    block.targetStatus = r.targetStatus;
    std::copy_n(r.sense, std::min(sizeof r.sense, block.sense.size()), block.sense.begin());
    return true;
}

// A lock is only attempted once per locked period, and only when the library offers volume
// locking.
bool TAspiDevice::LockVolume() {
    // No other program's windows are closed: a drive someone holds is busy.
    if (!volumeLocked_)
        volumeLocked_ = library_.HasLockVolume() &&
                        library_.LockVolume(true, address_.host, address_.target, address_.lun);
    return volumeLocked_;
}

// A volume never locked counts as unlocked. A refused unlock leaves volumeLocked_ set so a later
// call tries again.
bool TAspiDevice::UnlockVolume() {
    if (!volumeLocked_)
        return true;
    if (library_.LockVolume(false, address_.host, address_.target, address_.lun))
        volumeLocked_ = false;
    return !volumeLocked_;
}

// Negative seconds count as 0, which means a single try. Otherwise the test repeats, with 100 ms
// of message handling between tries, until the drive is ready or the deadline passes. A 200 ms
// timeout throws EAspiTimeout. When ready, the reported sense is all zero.
bool TAspiDevice::WaitUntilReady(int seconds, uint8_t* sense18) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
    const std::array<uint8_t, 6> cdb{0x00, 0, 0, 0, 0, 0};
    for (;;) {
        std::array<uint8_t, 18> sense{};
        ready_ = Command(cdb, DataDirection::None, {}, milliseconds(200), "Ready command timeout",
                         sense.data());
        if (sense18) {
            if (ready_)
                sense.fill(0);
            std::copy(sense.begin(), sense.end(), sense18);
        }
        if (ready_ || seconds <= 0 || std::chrono::steady_clock::now() >= deadline ||
            !platform::WaitHandlingOwnMessages(milliseconds(100)))
            return ready_;
    }
}

bool TAspiDevice::Rezero() {
    const std::array<uint8_t, 6> cdb{0x01, uint8_t(address_.lun << 5), 0, 0, 0, 0};
    return Command(cdb, DataDirection::None, {}, milliseconds(2000), "Rezero timed out");
}

bool TAspiDevice::RequestSense(uint8_t& key, uint8_t& asc, uint8_t* sense18, uint8_t& ascq) {
    const std::array<uint8_t, 6> cdb{0x03, uint8_t(address_.lun << 5), 0, 0, 18, 0};
    std::array<uint8_t, 18> answer{};
    const bool ok =
        Command(cdb, DataDirection::In, answer, milliseconds(200), "Request_sense timed out");
    return TakeRequestedSense(ok, answer, key, asc, sense18, ascq);
}

// The reset is sent without an event. Its status is read after a fixed 100 ms of message handling.
bool TAspiDevice::ResetDevice() {
    // Libraries before version 2 cannot reset a device: nothing is sent.
    if (!library_.HasVersion() || library_.DllVersion() < 2)
        return false;
    ArvSrbReset r{{ARV_SC_RESET_DEV, 0, address_.host, 0, 0}, address_.target, address_.lun};
    (void)library_.SendCommand(&r);
    (void)platform::WaitHandlingOwnMessages(milliseconds(100));
    return StatusOf(r.header) == ARV_SS_COMP;
}

bool TAspiDevice::GetMediaStatus(bool& mediaPresent, bool& trayOpen) {
    return SendMediaStatus(Sender("Get media status timed out"), 8, milliseconds(200), mediaPresent,
                           trayOpen);
}

// A tray already reported open returns at once. The limit is at least one second: seconds 0 gives
// 1000 ms, 5 gives 5000 ms, used both for the command and for the wait.
bool TAspiDevice::OpenTray(bool wait, int seconds) {
    bool present = false, open = false;
    if (GetMediaStatus(present, open) && open)
        return true;
    const std::array<uint8_t, 6> cdb{0x1B, uint8_t(address_.lun << 5), 0, 0, 0x02, 0};
    const auto limit = milliseconds(int64_t(std::max(seconds, 1)) * 1000);
    const bool sent = Command(cdb, DataDirection::None, {}, limit, "Open tray timeout");
    if (!wait)
        return sent;
    return WaitForTray(true, limit,
                       {.nap = milliseconds(50), .napWithoutStatus = milliseconds(50)});
}

// The same status shortcut as OpenTray(). WaitForTray() here adds a 900 ms settle.
bool TAspiDevice::CloseTray(bool wait, int seconds) {
    bool present = false, open = true;
    if (GetMediaStatus(present, open) && !open)
        return true;
    const std::array<uint8_t, 6> cdb{0x1B, uint8_t(address_.lun << 5), 0, 0, 0x03, 0};
    const auto limit = milliseconds(int64_t(std::max(seconds, 1)) * 1000);
    const bool sent = Command(cdb, DataDirection::None, {}, limit, "Close tray timeout");
    if (!wait)
        return sent;
    return WaitForTray(false, limit,
                       {.settle = milliseconds(900),
                        .nap = milliseconds(100),
                        .napWithoutStatus = milliseconds(50)});
}

bool TAspiDevice::SpinUp() {
    const std::array<uint8_t, 6> cdb{0x1B, uint8_t(address_.lun << 5), 0, 0, 0x01, 0};
    return Command(cdb, DataDirection::None, {}, milliseconds(5000), "Spinup timeout");
}

bool TAspiDevice::SpinDown() {
    const std::array<uint8_t, 6> cdb{0x1B, uint8_t(address_.lun << 5), 0, 0, 0x00, 0};
    return Command(cdb, DataDirection::None, {}, milliseconds(5000), "SpinDown timeout");
}

bool TAspiDevice::LockTray() {
    const std::array<uint8_t, 6> cdb{0x1E, uint8_t(address_.lun << 5), 0, 0, 0x01, 0};
    return Command(cdb, DataDirection::None, {}, milliseconds(2000), "Lock tray timeout");
}

bool TAspiDevice::UnlockTray() {
    const std::array<uint8_t, 6> cdb{0x1E, uint8_t(address_.lun << 5), 0, 0, 0x00, 0};
    return Command(cdb, DataDirection::None, {}, milliseconds(2000), "Lock tray timeout");
}

bool TAspiDevice::SynchronizeCache() {
    AspiCommandBlock block;
    block.cdbLength = tenByteMode_ ? 12 : 10;
    block.cdb[0] = 0x35;
    return ExecuteCommand(block) && ParseAspiSense(block);
}

bool TAspiDevice::ModeSelect(uint32_t blockLength, uint8_t density, const uint8_t* page) {
    return SendModeSelect(Sender("Mode_Select TimeOut"),
                          {.tenByte = tenByteMode_,
                           .byte1 = uint8_t(address_.lun << 5 | 0x10),
                           .timeout = milliseconds(2000)},
                          blockLength, density, page);
}

bool TAspiDevice::ModeSense(uint8_t pageCode, uint32_t& blockLength, uint8_t* mediumType,
                            uint8_t pageControl, uint32_t wantedLength, uint8_t* buffer,
                            uint8_t& density) {
    return SendModeSense(Sender("Mode_Sense TimeOut"),
                         {.tenByte = tenByteMode_,
                          .byte1 = uint8_t(address_.lun << 5),
                          .timeout = milliseconds(2000)},
                         pageCode, blockLength, mediumType, pageControl, wantedLength, buffer,
                         density);
}

// The buffer holds count 2048-byte sectors: 16 sectors gives 32768 bytes. On success the data is
// kept in readData_ and the steady-clock completion time in microseconds is returned; on failure
// the result is -1 and readData_ is unchanged.
int64_t TAspiDevice::ReadSectors(std::span<const uint8_t> cdb, uint8_t count) {
    std::vector<uint8_t> data(size_t(count) * 2048);
    if (!Command(cdb, DataDirection::In, data, milliseconds(10000), nullptr))
        return -1;
    readData_ = std::move(data);
    const int64_t now = SteadyMicroseconds();
    NoteReadCompleted(now);
    return now;
}

}  // namespace arv::device
