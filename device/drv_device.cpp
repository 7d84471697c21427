// The driver back end: every command a device control of the disc access driver.

#include "device/drv_device.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "device/access_layer.h"
#include "device/sense_tables.h"
#include "platform/debug_output.h"
#include "platform/window_messages.h"

namespace arv::device {

using std::chrono::milliseconds;

namespace {

constexpr uint8_t kLockRequest = 0xFF;
constexpr uint8_t kUnlockRequest = 0x00;
constexpr uint8_t kIdeBus = 2;
// 2,100,000 ms is 35 minutes; an overlapped blank that has not completed within this plus
// waitMargin_ is abandoned.
constexpr uint32_t kBlankTimeoutMs = 2'100'000;
// After a failed command the drive is polled for readiness up to this long before the failure is
// returned.
constexpr int kReadyAfterFailureSeconds = 15;
// The sense bytes moved between driver records and command blocks, the size of
// DrvAsyncRecord::sense.
constexpr size_t kBlockSense = 24;

// The sense a command gets when the driver did not finish it: logical unit
// timeout.
void MakeUpSense(DrvAsyncRecord& r) {
    // Cleared first so bytes left by the driver never mix with the made-up ones; senseValid is set
    // so ExecuteAsynchronous and ReadSectors copy this sense into the block.
    std::memset(r.sense, 0, sizeof r.sense);
    r.senseValid = 0xFF;
    r.sense[0] = 0xF1;
    r.sense[2] = 0x04;
    r.sense[7] = 10;
    r.sense[12] = 0x3E;
    r.sense[13] = 0x02;
}

}  // namespace

// Splitting keeps counter * 1'000'000 from overflowing for large counters: counter 2'500'000 at
// frequency 1'000'000 gives 2 * 1'000'000 + 500'000 * 1'000'000 / 1'000'000 = 2'500'000 µs.
// frequency must not be 0; ReadSectors calls this only when driverFrequency_ is above 0.
int64_t CounterToMicroseconds(uint64_t counter, uint64_t frequency) {
    // Whole seconds and the rest apart.
    return int64_t(counter / frequency * 1'000'000 + counter % frequency * 1'000'000 / frequency);
}

// The process id, cut to 32 bits, is the one owner value sent with lock, unlock and asynchronous
// command records.
uint32_t DriverLockOwner() {
    return uint32_t(getpid());
}

// record_ holds a synchronous header plus the largest data area; asynchronous reads also use that
// data area as their target.
TDrvDevice::TDrvDevice(TAspi* layer, TDriverChannel& channel, uint32_t index, bool synchronous)
    : layer_(layer),
      channel_(channel),
      index_(index),
      synchronous_(synchronous),
      record_(sizeof(DrvSyncHeader) + kDrvMaxData) {
    commandTimeoutMs_ = kDefaultTimeoutMs;
    (void)Inquiry();  // a drive the driver cannot describe stays closed
    // When the frequency query fails driverFrequency_ is not set here, and ReadSectors then stamps
    // reads with the steady clock.
    uint64_t frequency = 0;
    if (Control(IOCTL_DRV_FREQUENCY, {}, BytesOf(frequency)))
        driverFrequency_ = int64_t(frequency);
}

// Each release step runs even when an earlier one fails, since every result is discarded.
TDrvDevice::~TDrvDevice() {
    (void)EnableMediaChangeNotification();
    (void)UnlockVolume();
    (void)Unlock();
}

// returned is optional; the channel is always given a counter to write into.
bool TDrvDevice::Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                         uint32_t* returned) {
    uint32_t moved = 0;
    const bool ok = channel_.Control(code, in, out, moved);
    if (returned)
        *returned = moved;
    return ok;
}

// usable_ is cleared first, so any early return leaves the device unusable; a failed inquiry
// control sets peripheralType_ to 32.
bool TDrvDevice::Inquiry() {
    usable_ = false;
    inquiry_.fill(0);
    inquiry_[0] = uint8_t(index_);
    const std::array<uint8_t, 4> which{uint8_t(index_), 0, 0, 0};
    if (!Control(IOCTL_DRV_INQUIRY, which, inquiry_)) {
        peripheralType_ = 32;
        return false;
    }
    // The length is byte 4 plus 5, clamped to 36..56: byte 4 = 31 gives 36, byte 4 = 91 gives 56,
    // byte 4 = 0 gives 36.
    TakeInquiry(std::span(inquiry_).first(std::clamp<size_t>(size_t(inquiry_[4]) + 5, 36, 56)));
    DrvAddressRecord a{};
    a.index = index_;
    if (Control(IOCTL_DRV_ADDRESS, BytesOf(a), BytesOf(a))) {
        address_ = {a.host, a.target, a.unit};
        storedBusType_ = int(a.busType);
        // A letter of 0 from the driver is stored as '-'.
        SetDriveLetter(a.letter ? char(a.letter) : '-');
    }
    // Two drives the driver gives one address must still have distinct locks.
    for (bool clash = layer_ != nullptr; clash;) {
        clash = false;
        for (int i = 0; i < layer_->GetDeviceCount(); ++i)
            if (layer_->GetDevice(i) != this &&
                layer_->GetDevice(i)->PackedAddress() == PackedAddress()) {
                ++address_.target;
                clash = true;
            }
    }
    // The probe is sent while usable_ is still false, so when it fails the WaitUntilReady inside
    // ExecuteSynchronous or ExecuteAsynchronous returns at once instead of polling for 15 s.
    DetectAtapi();
    uint32_t usable = 0;
    // Usable needs both a carried control and a nonzero answer; only then does the base Inquiry
    // run.
    usable_ = Control(IOCTL_DRV_USABLE, which, BytesOf(usable)) && usable != 0;
    return usable_ && TAbstractDevice::Inquiry();
}

void TDrvDevice::DetectAtapi() {
    // Whether this ten-byte request succeeds alone decides tenByteMode_; the answer itself is
    // discarded.
    std::array<uint8_t, 10> cdb{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 240, 0};
    std::array<uint8_t, 240> answer{};
    tenByteMode_ = Send(cdb, DataDirection::In, answer, commandTimeoutMs_);
}

bool TDrvDevice::ExecuteCommand(AspiCommandBlock& block) {
    return synchronous_ ? ExecuteSynchronous(block) : ExecuteAsynchronous(block);
}

bool TDrvDevice::ExecuteSynchronous(AspiCommandBlock& block) {
    const bool in = block.flags & SRB_DIR_IN;
    const bool out = block.flags & SRB_DIR_OUT;
    // Without a data pointer the length counts as 0, whatever dataLength says.
    const size_t length = block.data ? block.dataLength : 0;
    if (length > kDrvMaxData) {
        // The driver's record has no room for it: refused, not cut short.
        block.status = SS_ERR;
        std::fill(block.sense.begin(), block.sense.end(), 0);
        return false;
    }
    DrvSyncHeader h{};
    h.index = uint8_t(index_);
    h.flags = uint8_t(block.flags & (SRB_DIR_IN | SRB_DIR_OUT));
    // On bus type kIdeBus the CDB length is always sent as 12; all 16 CDB bytes are copied either
    // way.
    h.cdbLength = GetBusType() == kIdeBus ? 12 : block.cdbLength;
    h.dataLength = uint32_t(length);
    std::copy(block.cdb.begin(), block.cdb.end(), h.cdb);
    h.timeoutMs = commandTimeoutMs_;
    // Header and data share record_, so one control sends both and the driver writes status, error
    // and sense back into the same bytes, read back right after.
    std::memcpy(record_.data(), &h, sizeof h);
    uint8_t* data = record_.data() + sizeof h;
    if (out && length)
        std::memcpy(data, block.data, length);
    // Only header plus data length is passed, so the rest of record_ is neither sent nor
    // overwritten.
    const auto used = std::span(record_).first(sizeof h + length);
    const bool ok = Control(IOCTL_DRV_COMMAND, used, used);
    std::memcpy(&h, record_.data(), sizeof h);
    if (!ok || h.error != 0) {
        // A failed control that still reports SS_COMP or SS_PENDING is turned into SS_ERR, so a
        // failure never carries a success status.
        block.status = h.status == SS_COMP || h.status == SS_PENDING ? SS_ERR : h.status;
        std::fill(block.sense.begin(), block.sense.end(), 0);
        (void)WaitUntilReady(kReadyAfterFailureSeconds, nullptr);
        return false;
    }
    block.status = h.status;
    // True here means only that the driver carried the command; an error status comes back with
    // its sense for ParseAspiSense to judge, and data is copied back only on SS_COMP with data in.
    if (h.status != SS_COMP)
        std::copy_n(h.sense, kBlockSense, block.sense.begin());
    else if (in && length)
        std::memcpy(block.data, data, length);
    return true;
}

// The record is a local copy the driver writes into, so the control must be finished or abandoned
// before this frame ends; that is why the wait is bounded and followed by Abandon.
TDrvDevice::AsyncResult TDrvDevice::RunAsync(DrvAsyncRecord r) {
    // Set before sending so a record the driver never ran still reads as failed.
    r.failed = 0xFF;
    // Owner is nonzero only while this object holds the volume lock.
    r.owner = volumeLocked_ ? DriverLockOwner() : 0;
    AsyncResult result;
    bool failure = true;
    if (auto pending = channel_.StartControl(IOCTL_DRV_COMMAND_ASYNC, BytesOf(r))) {
        // Never longer than the command may take: a driver that does not
        // answer is given up, and stops using our record before we go on.
        if (!pending->Wait(milliseconds(r.timeoutMs) + waitMargin_)) {
            pending->Abandon();
            platform::OutputDebugString("Driver back end: a command did not complete in time");
        } else if (uint32_t returned = 0; pending->Result(returned)) {
            // Success needs both bytes returned and failed cleared; zero bytes returned becomes
            // SS_NO_TRANSFER, which the failure branch keeps instead of SS_ERR.
            failure = returned == 0 || r.failed != 0;
            if (returned == 0)
                r.status = SS_NO_TRANSFER;
        }
    }
    if (failure) {
        if (r.status != SS_NO_TRANSFER)
            r.status = SS_ERR;
        if (!r.senseValid)
            MakeUpSense(r);
    } else if (r.status == SS_PENDING || r.status == 0x12) {
        r.status = SS_COMP;
    }
    result.ok = !failure;
    result.record = r;
    return result;
}

bool TDrvDevice::ExecuteAsynchronous(AspiCommandBlock& block) {
    DrvAsyncRecord r{};
    r.index = uint8_t(index_);
    r.timeoutMs = commandTimeoutMs_;
    r.flags = uint8_t(block.flags & (SRB_DIR_IN | SRB_DIR_OUT));
    // The driver writes straight into block.data, so the buffer must stay alive until RunAsync
    // returns; no address is sent without both a direction and a buffer.
    if (r.flags && block.data) {
        r.dataLength = block.dataLength;
        r.dataAddress = uint64_t(reinterpret_cast<uintptr_t>(block.data));
    }
    r.cdbLength = block.cdbLength;
    std::copy(block.cdb.begin(), block.cdb.end(), r.cdb);
    const AsyncResult result = RunAsync(r);
    block.status = result.record.status;
    // The ready wait follows failures only, and not a run that returned no bytes.
    if (!result.ok && block.status != SS_NO_TRANSFER)
        (void)WaitUntilReady(kReadyAfterFailureSeconds, nullptr);
    // Sense is copied only when marked valid, which includes the made-up sense from a failed run.
    if (result.record.senseValid)
        std::copy_n(result.record.sense, kBlockSense, block.sense.begin());
    return result.ok;
}

// ExecuteCommand reads commandTimeoutMs_, so the timeout is swapped in for this command and
// restored after. sense gets the first 18 block sense bytes whether or not the command succeeded.
bool TDrvDevice::Send(std::span<const uint8_t> cdb, DataDirection direction,
                      std::span<uint8_t> data, uint32_t timeoutMs, uint8_t* sense) {
    AspiCommandBlock block;
    block.flags = direction == DataDirection::In    ? SRB_DIR_IN
                  : direction == DataDirection::Out ? SRB_DIR_OUT
                                                    : 0;
    block.data = data.empty() ? nullptr : data.data();
    block.dataLength = uint32_t(data.size());
    block.cdbLength = uint8_t(std::min<size_t>(cdb.size(), block.cdb.size()));
    std::copy_n(cdb.begin(), block.cdbLength, block.cdb.begin());
    const uint32_t saved = commandTimeoutMs_;
    commandTimeoutMs_ = timeoutMs;
    const bool carried = ExecuteCommand(block);
    commandTimeoutMs_ = saved;
    if (sense)
        std::copy_n(block.sense.begin(), 18, sense);
    return ParseAspiSense(block) && carried;
}

// The timeout passed by the mode and media status helpers is ignored; each command uses
// commandTimeoutMs_ as it stands when sent. The lambda holds this, so it must not outlive the
// device.
TCommandSender TDrvDevice::Sender() {
    return [this](std::span<const uint8_t> cdb, DataDirection direction, std::span<uint8_t> data,
                  milliseconds) { return Send(cdb, direction, data, commandTimeoutMs_); };
}

// At most two commands: the CDB as given, then on failure the same CDB with byte 1 replaced.
bool TDrvDevice::SendWithRetry(std::array<uint8_t, 6> cdb, uint8_t retryByte1) {
    if (Send(cdb, DataDirection::None, {}, commandTimeoutMs_))
        return true;
    cdb[1] = retryByte1;
    return Send(cdb, DataDirection::None, {}, commandTimeoutMs_);
}

bool TDrvDevice::LockVolume() {
    // No other program's windows are closed: a drive someone else holds is busy.
    if (!volumeLocked_) {
        // Success needs the whole record returned and request nonzero; a held lock is not
        // requested again, so repeated calls return the kept state.
        DrvLockRecord r{uint8_t(index_), kLockRequest, {}, DriverLockOwner()};
        uint32_t returned = 0;
        volumeLocked_ = Control(IOCTL_DRV_LOCK, BytesOf(r), BytesOf(r), &returned) &&
                        returned == sizeof r && r.request != 0;
        if (volumeLocked_) {
            uint64_t exchange = 8;
            (void)Control(IOCTL_DRV_LOCK_EXCHANGE, BytesOf(exchange), BytesOf(exchange));
        }
    }
    return volumeLocked_;
}

bool TDrvDevice::UnlockVolume() {
    if (!volumeLocked_)
        return true;
    // The exchange made when locking is paired here before the unlock request; when unlock fails
    // volumeLocked_ stays true, so a later call tries again.
    uint64_t exchange = uint64_t(1) << 32 | 8;
    (void)Control(IOCTL_DRV_LOCK_EXCHANGE, BytesOf(exchange), BytesOf(exchange));
    DrvLockRecord r{uint8_t(index_), kUnlockRequest, {}, DriverLockOwner()};
    if (Control(IOCTL_DRV_LOCK, BytesOf(r), BytesOf(r)) && r.request != 0)
        volumeLocked_ = false;
    return !volumeLocked_;
}

// ready_ is cleared first, so a refused call leaves it false. A failed Send calls WaitUntilReady
// from ExecuteCommand; waitingForReady_ makes that inner call return false at once instead of
// nesting.
bool TDrvDevice::WaitUntilReady(int seconds, uint8_t* sense18) {
    ready_ = false;
    if (!usable_ || waitingForReady_)
        return false;
    // A failed TEST UNIT READY must not wait for readiness again inside itself.
    waitingForReady_ = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
    const std::array<uint8_t, 6> cdb{0x00, 0, 0, 0, 0, 0};
    for (;;) {
        std::array<uint8_t, 18> sense{};
        ready_ = Send(cdb, DataDirection::None, {}, commandTimeoutMs_, sense.data());
        // In synchronous mode sense18 is left untouched; after a ready answer it gets zeros.
        if (sense18 && !synchronous_) {
            if (ready_)
                sense.fill(0);
            std::copy(sense.begin(), sense.end(), sense18);
        }
        // Retries every 100 ms until ready, the deadline passes, the message wait returns false,
        // or at once when seconds is 0 or less.
        if (ready_ || seconds <= 0 || std::chrono::steady_clock::now() >= deadline ||
            !platform::WaitHandlingOwnMessages(milliseconds(100)))
            break;
    }
    waitingForReady_ = false;
    return ready_;
}

bool TDrvDevice::Rezero() {
    const std::array<uint8_t, 6> cdb{0x01, 0, 0, 0, 0, 0};
    return Send(cdb, DataDirection::None, {}, commandTimeoutMs_);
}

bool TDrvDevice::RequestSense(uint8_t& key, uint8_t& asc, uint8_t* sense18, uint8_t& ascq) {
    const std::array<uint8_t, 6> cdb{0x03, 0, 0, 0, 18, 0};
    std::array<uint8_t, 18> answer{};
    // Answers whether the drive gave its sense, not only whether a buffer existed.
    const bool ok = Send(cdb, DataDirection::In, answer, commandTimeoutMs_);
    return TakeRequestedSense(ok, answer, key, asc, sense18, ascq);
}

// The index goes as 4 bytes; the reset returns no data.
bool TDrvDevice::ResetDevice() {
    const uint32_t index = index_;
    return Control(IOCTL_DRV_RESET, BytesOf(index), {});
}

bool TDrvDevice::GetMediaStatus(bool& mediaPresent, bool& trayOpen) {
    // True only with outputs the drive actually gave.
    return SendMediaStatus(Sender(), synchronous_ ? 240 : 8, milliseconds(commandTimeoutMs_),
                           mediaPresent, trayOpen);
}

// present and open start false, so a failed status query counts as not open. A false from the 300
// ms wait gives false even when the eject was sent; otherwise, unless already open or not waiting,
// WaitForTray polls with WaitUntilReady(0) at each nap.
bool TDrvDevice::OpenTray(bool wait, int seconds) {
    bool present = false, open = false;
    const bool wasOpen = GetMediaStatus(present, open) && open;
    const bool sent = SendWithRetry({0x1B, 0x01, 0, 0, 0x02, 0}, 0xE1);
    if (!platform::WaitHandlingOwnMessages(milliseconds(300)))
        return false;
    if (wasOpen || !wait)
        return sent || wasOpen;
    return WaitForTray(true, std::chrono::seconds(std::max(seconds, 0)),
                       {.nap = milliseconds(250), .napWithoutStatus = milliseconds(250)},
                       [this] { (void)WaitUntilReady(0, nullptr); });
}

bool TDrvDevice::CloseTray(bool wait, int seconds) {
    bool present = false, open = true;
    // open starts true, so a failed status query counts as not closed; unlike OpenTray there is no
    // pause after sending.
    const bool wasClosed = GetMediaStatus(present, open) && !open;
    const bool sent = SendWithRetry({0x1B, 0x01, 0, 0, 0x03, 0}, 0xE1);
    if (wasClosed || !wait)
        return sent || wasClosed;
    return WaitForTray(false, std::chrono::seconds(std::max(seconds, 0)),
                       {.settle = milliseconds(900),
                        .nap = milliseconds(100),
                        .napWithoutStatus = milliseconds(100)});
}

bool TDrvDevice::SpinUp() {
    return SendWithRetry({0x1B, 0x01, 0, 0, 0x01, 0}, 0xE1);
}

bool TDrvDevice::SpinDown() {
    return SendWithRetry({0x1B, 0x01, 0, 0, 0x00, 0}, 0xE1);
}

// Same retry scheme as the tray and spin commands, with a different byte 1 for the retry.
bool TDrvDevice::LockTray() {
    return SendWithRetry({0x1E, 0, 0, 0, 0x01, 0}, 0xE0);
}

bool TDrvDevice::UnlockTray() {
    return SendWithRetry({0x1E, 0, 0, 0, 0x00, 0}, 0xE0);
}

bool TDrvDevice::SynchronizeCache() {
    const std::array<uint8_t, 10> cdb{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return Send(cdb, DataDirection::None, {}, commandTimeoutMs_);
}

ModeCommandForm TDrvDevice::ModeForm(milliseconds timeout) const {
    // tenByte comes from DetectAtapi; byte 1 puts 0x10 together with the lun.
    return {.tenByte = tenByteMode_, .byte1 = uint8_t(0x10 | address_.lun), .timeout = timeout};
}

// A form built from the current timeout; MATSHITA is matched with trailing spaces dropped, and
// only in asynchronous mode.
bool TDrvDevice::ModeSelect(uint32_t blockLength, uint8_t density, const uint8_t* page) {
    ModeCommandForm form = ModeForm(milliseconds(commandTimeoutMs_));
    // One drive family takes parameter lists only in the 6-byte form.
    if (!synchronous_ && vendor_.substr(0, vendor_.find_last_not_of(' ') + 1) == "MATSHITA")
        form.tenByte = false;
    return SendModeSelect(Sender(), form, blockLength, density, page);
}

bool TDrvDevice::ModeSense(uint8_t pageCode, uint32_t& blockLength, uint8_t* mediumType,
                           uint8_t pageControl, uint32_t wantedLength, uint8_t* buffer,
                           uint8_t& density) {
    ModeCommandForm form = ModeForm(milliseconds(commandTimeoutMs_));
    // Unlike ModeSelect, byte 1 is the lun alone and the ten-byte form is sent as 12 bytes.
    form.byte1 = address_.lun;
    form.tenByteCdbLength = 12;
    return SendModeSense(Sender(), form, pageCode, blockLength, mediumType, pageControl,
                         wantedLength, buffer, density);
}

// Synchronous mode blocks in the control; otherwise the blank waits up to kBlankTimeoutMs plus
// waitMargin_ and is abandoned after. Success needs a carried control and nonzero result and
// clears the kept sense; otherwise the sense is taken from the record, zeros if the driver never
// wrote it.
bool TDrvDevice::Blank(bool minimal, bool immediate) {
    DrvBlankRecord r{12, uint8_t(index_), uint8_t(minimal), uint8_t(immediate), 0, 0, 0, 0, 0};
    bool carried = false;
    if (synchronous_) {
        carried = Control(IOCTL_DRV_BLANK, BytesOf(r), BytesOf(r));
    } else if (auto pending = channel_.StartControl(IOCTL_DRV_BLANK_ASYNC, BytesOf(r))) {
        uint32_t returned = 0;
        if (pending->Wait(milliseconds(kBlankTimeoutMs) + waitMargin_))
            carried = pending->Result(returned) && returned != 0;
        else
            pending->Abandon();
    }
    if (carried && r.result != 0) {
        senseKey_ = asc_ = ascq_ = 0;
        return true;
    }
    senseKey_ = r.key;
    asc_ = r.asc;
    ascq_ = r.ascq;
    return false;
}

// 2048 bytes a sector: 32 sectors are 65536 bytes and fit, 33 are 67584 and give -1 without a
// command.
int64_t TDrvDevice::ReadSectors(std::span<const uint8_t> cdb, uint8_t count) {
    const size_t length = size_t(count) * 2048;
    if (count == 0 || length > kDrvMaxData)
        return -1;  // more than the driver's data area holds
    int64_t stamp = -1;
    AspiCommandBlock block;
    block.status = SS_ERR;
    // Reads into a fresh vector that replaces readData_ only on success, so a failed read keeps
    // the previous data.
    if (synchronous_) {
        std::vector<uint8_t> data(length);
        if (Send(cdb, DataDirection::In, data, commandTimeoutMs_)) {
            readData_ = std::move(data);
            stamp = SteadyMicroseconds();
        }
    } else {
        // The driver writes into record_'s data area; its bytes are copied into readData_ only on
        // success.
        uint8_t* area = record_.data() + sizeof(DrvSyncHeader);
        DrvAsyncRecord r{};
        r.index = uint8_t(index_);
        r.timeoutMs = commandTimeoutMs_;
        r.flags = SRB_DIR_IN;
        r.timing = 0xFF;
        r.dataLength = uint32_t(length);
        r.dataAddress = uint64_t(reinterpret_cast<uintptr_t>(area));
        r.cdbLength = uint8_t(cdb.size());
        std::copy(cdb.begin(), cdb.end(), r.cdb);
        const AsyncResult result = RunAsync(r);
        block.status = result.record.status;
        std::copy_n(result.record.sense, kBlockSense, block.sense.begin());
        if (result.ok && block.status == SS_COMP) {
            readData_.assign(area, area + length);
            // With a known frequency the stamp is the driver's own counter in microseconds, else
            // the steady clock at completion.
            stamp = driverFrequency_ > 0
                        ? CounterToMicroseconds(result.record.timeStamp, uint64_t(driverFrequency_))
                        : SteadyMicroseconds();
        }
        (void)ParseAspiSense(block);
    }
    // NoteReadCompleted runs only for a successful read; a failure returns -1.
    if (stamp >= 0)
        NoteReadCompleted(stamp);
    return stamp;
}

void TDrvDevice::ReleaseDevice() {
    // The index goes as 4 bytes and the result is ignored.
    const uint32_t index = index_;
    (void)Control(IOCTL_DRV_RELEASE, BytesOf(index), {});
}

}  // namespace arv::device
