// The pass-through back end: every command one request of a SCSI transport.

#include "device/spti_device.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/engine_utils.h"
#include "device/block_commands.h"
#include "device/sense_tables.h"
#include "platform/window_messages.h"

namespace arv::device {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Default limits of the pass-through requests, raised by a longer command
// timeout the caller set on the device.
constexpr milliseconds kAlignedTimeout = seconds(120);
// Aligned requests get 120 s and bounce-buffered ones 5 s. Send lifts either to commandTimeoutMs_
// when that is longer.
constexpr milliseconds kBounceTimeout = seconds(5);

// A buffer whose start satisfies the adapter's alignment mask.
class AlignedBuffer {
  public:
    // Allocates mask extra bytes so the start can be rounded up to a multiple of mask + 1 and
    // still leave length bytes. For example, mask 15 at address 0x1003 rounds to 0x1010, an offset
    // of 13. The rounding treats mask as a run of low one bits; with mask 0 the start is the
    // storage itself.
    AlignedBuffer(size_t length, uint32_t mask) : storage_(length + mask) {
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        start_ = storage_.data() + ((address + mask) & ~uintptr_t(mask)) - address;
        length_ = length;
    }
    std::span<uint8_t> span() { return {start_, length_}; }

  private:
    std::vector<uint8_t> storage_;
    uint8_t* start_ = nullptr;
    size_t length_ = 0;
};

// Pumps this thread's messages for up to ms; false when a quit is pending.
bool Pause(milliseconds ms) {
    return platform::WaitHandlingOwnMessages(ms);
}

}  // namespace

// Each mountinfo line holds the file system type and then the mount source after the " - "
// separator. For "… - iso9660 /dev/sr0 ro", source is /dev/sr0. Lines without the separator are
// skipped, and the source must equal the node's path as a string.
bool IsNodeMounted(std::string_view mountinfo, const fs::path& node) {
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        if (source == node.string())
            return true;
    }
    return false;
}

// Whether the drive opens is decided here by Inquiry. On failure open_ stays false and
// peripheralType_ is 32.
TSptiDevice::TSptiDevice(TAspi* layer, char letter, DeviceAddress address,
                         std::unique_ptr<ScsiTransport> transport, fs::path node,
                         fs::path sysfsRoot)
    : layer_(layer), transport_(std::move(transport)), node_(std::move(node)) {
    sysfsRoot_ = std::move(sysfsRoot);
    address_ = address;
    SetDriveLetter(letter);
    (void)Inquiry();  // a drive that does not answer stays closed
}

// Drops the exclusive hold or the virtual drive's claim before calling Unlock.
TSptiDevice::~TSptiDevice() {
    (void)UnlockVolume();
    (void)Unlock();
}

// With no transport the default outcome comes back, whose transportOk is false, so nothing
// succeeds. For example, a 5 s request with commandTimeoutMs_ 60000 runs with 60 s. An empty
// buffer always goes as no transfer.
ScsiOutcome TSptiDevice::Send(std::span<const uint8_t> cdb, DataDirection direction,
                              std::span<uint8_t> data, milliseconds timeout) {
    if (!transport_)
        return {};
    timeout = std::max(timeout, milliseconds(commandTimeoutMs_));
    return transport_->Execute({.cdb = cdb,
                                .direction = data.empty() ? DataDirection::None : direction,
                                .data = data,
                                .timeout = timeout});
}

bool TSptiDevice::SendSimple(std::span<const uint8_t> cdb, milliseconds timeout) {
    return Send(cdb, DataDirection::None, {}, timeout).Succeeded();
}

// Sends a 6-byte command, and once more with byte 1 changed when it fails.
bool TSptiDevice::SendWithUnitRetry(std::array<uint8_t, 6> cdb, uint8_t retryByte1,
                                    milliseconds timeout) {
    // Callers pass the LUN in bits 5–7 as retryByte1. The second try therefore differs from the
    // first only in byte 1.
    if (SendSimple(cdb, timeout))
        return true;
    cdb[1] = retryByte1;
    return SendSimple(cdb, timeout);
}

// A mask of 15 or less, or no descriptors at all, counts as 0, so every buffer passes as aligned
// and no bounce buffer is made.
uint32_t TSptiDevice::AlignmentMask() const {
    return descriptors_ && descriptors_->alignmentMask > 15 ? descriptors_->alignmentMask : 0;
}

// Tries each (allocation, CDB length) pair of kInquiryTries in turn until one succeeds. Bytes kept
// are allocation minus residual, capped at inquiry_'s size: allocation 96 with residual 60 keeps
// 36. Only a successful answer leads on to DetectAtapi and the base Inquiry.
bool TSptiDevice::Inquiry() {
    open_ = false;
    inquiry_.fill(0);
    for (const auto& [allocation, cdbLength] : kInquiryTries) {
        std::array<uint8_t, 12> cdb{0x12, uint8_t(address_.lun << 5), 0, 0, allocation, 0};
        std::array<uint8_t, 96> answer{};
        const auto outcome = Send(std::span(cdb).first(cdbLength), DataDirection::In,
                                  std::span(answer).first(allocation), seconds(5));
        if (!outcome.Succeeded())
            continue;
        const size_t got = std::min<size_t>(
            allocation - std::min<size_t>(outcome.residual, allocation), inquiry_.size());
        std::copy_n(answer.begin(), got, inquiry_.begin());
        TakeInquiry(std::span(inquiry_).first(got));
        open_ = true;
        break;
    }
    if (!open_) {
        peripheralType_ = 32;
        return false;
    }
    DetectAtapi();
    return TAbstractDevice::Inquiry();
}

// With descriptors, bus type 2 decides. Otherwise MODE SENSE(10) asks for page 0x2A with 240
// bytes. The page starts after the 8-byte header plus the block descriptor length in bytes 6–7, so
// a length of 8 puts it at 16. A page code of 0x2A there means ten-byte mode commands are used.
void TSptiDevice::DetectAtapi() {
    if (descriptors_) {
        tenByteMode_ = descriptors_->busType == 2;
        return;
    }
    std::array<uint8_t, 12> cdb{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 240, 0, 0, 0};
    std::array<uint8_t, 240> answer{};
    const auto outcome = Send(cdb, DataDirection::In, answer, seconds(2));
    const size_t at = size_t(GetBigEndian16(&answer[6])) + 8;
    tenByteMode_ = outcome.Succeeded() && at < answer.size() && (answer[at] & 0x3F) == 0x2A;
}

// The return value is transportOk, not SCSI success; the SCSI result is in block.status. A null
// data pointer means no transfer, and a mask of 0 makes every pointer aligned.
bool TSptiDevice::ExecuteCommand(AspiCommandBlock& block) {
    const DataDirection direction = block.dataLength == 0        ? DataDirection::None
                                    : (block.flags & SRB_DIR_IN) ? DataDirection::In
                                                                 : DataDirection::Out;
    std::span<uint8_t> data(block.data, block.data ? block.dataLength : 0);
    const uint32_t mask = AlignmentMask();
    const bool aligned = (reinterpret_cast<uintptr_t>(block.data) & mask) == 0;
    const std::span<const uint8_t> cdb(block.cdb.data(),
                                       std::min<size_t>(block.cdbLength, block.cdb.size()));
    ScsiOutcome outcome;
    if (aligned) {
        outcome = Send(cdb, direction, data, kAlignedTimeout);
    } else {
        AlignedBuffer bounce(data.size(), mask);
        if (direction == DataDirection::Out)
            std::copy(data.begin(), data.end(), bounce.span().begin());
        outcome = Send(cdb, direction, bounce.span(), kBounceTimeout);
        // A failed read leaves the caller's buffer untouched, since the bounce buffer may hold
        // partial data.
        if (outcome.Succeeded() && direction == DataDirection::In)
            std::copy(bounce.span().begin(), bounce.span().end(), data.begin());
    }
    block.status = outcome.Succeeded() ? SS_COMP : SS_ERR;
    block.residual = uint32_t(std::min(outcome.residual, data.size()));
    block.hostStatus = uint8_t(outcome.hostStatus);
    block.targetStatus = outcome.scsiStatus;
    const size_t senseBytes = std::min<size_t>(block.senseLength, block.sense.size());
    // After a transport failure the sense is zeroed. After a SCSI error up to senseLength bytes
    // are copied. After success block.sense keeps what it held.
    if (!outcome.transportOk)
        std::fill_n(block.sense.begin(), senseBytes, 0);
    else if (block.status == SS_ERR)
        std::copy_n(outcome.sense.begin(), std::min(senseBytes, outcome.sense.size()),
                    block.sense.begin());
    return outcome.transportOk;
}

// Repeat calls return true once locked. A virtual drive with no transport counts as locked. For a
// device node, a mounted file system refuses the lock; otherwise an O_EXCL open of the block
// device holds it, and that open fails while another program holds it exclusively or has it
// mounted.
bool TSptiDevice::LockVolume() {
    if (volumeLocked_)
        return true;
    if (node_.empty()) {  // a virtual drive: its transport claims it
        volumeLocked_ = !transport_ || transport_->ClaimVolume();
        return volumeLocked_;
    }
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream mountinfo;
    mountinfo << in.rdbuf();
    if (IsNodeMounted(mountinfo.str(), node_))
        return false;  // busy: the user's files are open there
    exclusive_ = platform::LockFd::Open(node_, O_RDONLY | O_NONBLOCK | O_EXCL);
    volumeLocked_ = exclusive_.valid();
    return volumeLocked_;
}

// Always returns true. The transport's claim is released only when this device holds it.
bool TSptiDevice::UnlockVolume() {
    exclusive_.reset();
    if (volumeLocked_ && node_.empty() && transport_)
        transport_->ReleaseVolume();
    volumeLocked_ = false;
    return true;
}

// Sends TEST UNIT READY every 100 ms until the drive is ready or the deadline passes;
// secondsToWait of 0 or less means one try. sense18 receives the first 18 sense bytes of the last
// try, zeros when none came. A pending quit ends the wait with false.
bool TSptiDevice::WaitUntilReady(int secondsToWait, uint8_t* sense18) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(std::max(secondsToWait, 0));
    const std::array<uint8_t, 6> cdb{0x00, 0, 0, 0, 0, 0};
    for (;;) {
        const auto outcome = Send(cdb, DataDirection::None, {}, seconds(5));
        ready_ = outcome.Succeeded();
        if (sense18)
            std::copy_n(outcome.sense.begin(), 18, sense18);
        if (ready_ || secondsToWait <= 0 || std::chrono::steady_clock::now() >= deadline)
            return ready_;
        if (!Pause(milliseconds(100)))
            return false;
    }
}

// Asks for 18 bytes of fixed-format sense; TakeRequestedSense gets the result even when the
// command failed, so it can tell that case apart.
bool TSptiDevice::RequestSense(uint8_t& key, uint8_t& asc, uint8_t* sense18, uint8_t& ascq) {
    const std::array<uint8_t, 6> cdb{0x03, 0, 0, 0, 18, 0};
    std::array<uint8_t, 18> answer{};
    const bool ok = Send(cdb, DataDirection::In, answer, seconds(5)).Succeeded();
    return TakeRequestedSense(ok, answer, key, asc, sense18, ascq);
}

bool TSptiDevice::GetMediaStatus(bool& mediaPresent, bool& trayOpen) {
    return SendMediaStatus(Sender(), 240, seconds(5), mediaPresent, trayOpen);
}

// A tray already reported open returns true without a command. START STOP UNIT byte 4 value 0x02
// (LoEj set, Start clear) ejects, with a limit of at least 1 s that also bounds the wait.
bool TSptiDevice::OpenTray(bool wait, int secondsToWait) {
    bool present = false, open = false;
    if (GetMediaStatus(present, open) && open)
        return true;
    const auto limit = seconds(std::max(secondsToWait, 1));
    const bool sent =
        SendWithUnitRetry({0x1B, 0, 0, 0, 0x02, 0}, uint8_t(address_.lun << 5), limit);
    if (!wait)
        return sent;
    return WaitForTray(true, limit,
                       {.nap = milliseconds(50), .napWithoutStatus = milliseconds(50)});
}

// Byte 4 value 0x03 loads the tray and starts the unit. The wait first settles 900 ms, and
// secondsToWait 0 is allowed here.
bool TSptiDevice::CloseTray(bool wait, int secondsToWait) {
    bool present = false, open = true;
    if (GetMediaStatus(present, open) && !open)
        return true;
    const bool sent =
        SendWithUnitRetry({0x1B, 0, 0, 0, 0x03, 0}, uint8_t(address_.lun << 5), seconds(2));
    if (!wait)
        return sent;
    return WaitForTray(false, seconds(std::max(secondsToWait, 0)),
                       {.settle = milliseconds(900),
                        .nap = milliseconds(100),
                        .napWithoutStatus = milliseconds(100)});
}

// START STOP UNIT with only the Start bit spins the medium up; SpinDown clears it to stop.
bool TSptiDevice::SpinUp() {
    const std::array<uint8_t, 6> cdb{0x1B, 0, 0, 0, 0x01, 0};
    return SendSimple(cdb, seconds(6));
}

bool TSptiDevice::SpinDown() {
    const std::array<uint8_t, 6> cdb{0x1B, 0, 0, 0, 0x00, 0};
    return SendSimple(cdb, seconds(6));
}

// PREVENT ALLOW MEDIUM REMOVAL: byte 4 value 1 prevents removal, 0 in UnlockTray allows it.
bool TSptiDevice::LockTray() {
    const std::array<uint8_t, 6> cdb{0x1E, uint8_t(address_.lun << 5), 0, 0, 0x01, 0};
    return SendSimple(cdb, seconds(6));
}

bool TSptiDevice::UnlockTray() {
    const std::array<uint8_t, 6> cdb{0x1E, uint8_t(address_.lun << 5), 0, 0, 0x00, 0};
    return SendSimple(cdb, seconds(6));
}

// SYNCHRONIZE CACHE(10) with LBA 0 and count 0 flushes the whole cache.
bool TSptiDevice::SynchronizeCache() {
    const std::array<uint8_t, 10> cdb{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return SendSimple(cdb, seconds(6));
}

// The lambda captures this, so it must not outlive the device. It reduces each outcome to a bool,
// so helpers using it never see sense data.
TCommandSender TSptiDevice::Sender() {
    return [this](std::span<const uint8_t> cdb, DataDirection direction, std::span<uint8_t> data,
                  milliseconds timeout) { return Send(cdb, direction, data, timeout).Succeeded(); };
}

// Byte 1 carries the page format bit 0x10 together with address_.lun.
bool TSptiDevice::ModeSelect(uint32_t blockLength, uint8_t density, const uint8_t* page) {
    // Page format set: MMC drives refuse vendor-format parameter lists.
    return SendModeSelect(
        Sender(),
        {.tenByte = tenByteMode_, .byte1 = uint8_t(0x10 | address_.lun), .timeout = seconds(8)},
        blockLength, density, page);
}

// The ten-byte form is sent as a 12-byte CDB.
bool TSptiDevice::ModeSense(uint8_t pageCode, uint32_t& blockLength, uint8_t* mediumType,
                            uint8_t pageControl, uint32_t wantedLength, uint8_t* buffer,
                            uint8_t& density) {
    return SendModeSense(Sender(),
                         {.tenByte = tenByteMode_,
                          .byte1 = address_.lun,
                          .tenByteCdbLength = 12,
                          .timeout = seconds(2)},
                         pageCode, blockLength, mediumType, pageControl, wantedLength, buffer,
                         density);
}

// Reads count × 2048 bytes, so 16 sectors need 32768. On failure the first 18 sense bytes go into
// a temporary block for ParseAspiSense and the result is -1. On success the data goes into
// readData_, and the steady-clock microsecond time is both noted and returned.
int64_t TSptiDevice::ReadSectors(std::span<const uint8_t> cdb, uint8_t count) {
    AlignedBuffer buffer(size_t(count) * 2048, AlignmentMask());
    const auto outcome = Send(cdb, DataDirection::In, buffer.span(), seconds(2));
    if (!outcome.Succeeded()) {
        AspiCommandBlock block;
        block.status = SS_ERR;
        std::copy_n(outcome.sense.begin(), 18, block.sense.begin());
        ParseAspiSense(block);
        return -1;
    }
    readData_.assign(buffer.span().begin(), buffer.span().end());
    const int64_t now = SteadyMicroseconds();
    NoteReadCompleted(now);
    return now;
}

}  // namespace arv::device
