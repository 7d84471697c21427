// The abstract drive: its operations, identity, last sense and named lock.

#include "device/abstract_device.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/engine_utils.h"
#include "core/format.h"
#include "device/sense_tables.h"
#include "platform/debug_output.h"
#include "platform/window_messages.h"

namespace arv::device {

namespace fs = std::filesystem;

namespace {

// How long a claim waits out another process's look at the drive's lock.
constexpr auto kLookAtLockGrace = std::chrono::milliseconds(100);

// Indexed by bus number; entry 0 is empty, so bus 0 and numbers outside the 15 entries have no
// name.
constexpr std::string_view kBusNames[] = {"",    "Scsi",          "Ide", "Ata",  "Firewire",
                                          "Ssa", "Fibre channel", "Usb", "Raid", "iScsi",
                                          "Sas", "Serial Ata",    "Sd",  "Mmc",  "Max"};

// Row numbers returned by RowOfXferMode and GetIdeTransferMode index this table, so its order must
// stay fixed.
constexpr TINTERNAL_DRIVE_DESC kTransferModes[] = {
    {0xFFFFFFFF, 0, false, "Not Applicable to this bus type"},
    {0x0, 0x0, false, "Unspecified Mode"},
    {0x10, 0x18, false, "PIO Mode"},
    {0x1F, 0x20, false, "DMA Mode"},
    {0x20, 0x28, true, "DMA Mode 0"},
    {0x40, 0x50, true, "DMA Mode 1"},
    {0x80, 0xB0, true, "DMA Mode 2"},
    {0x100, 0x110, true, "Multiword DMA Mode 0"},
    {0x200, 0x210, true, "Multiword DMA Mode 1"},
    {0x400, 0x410, true, "Multiword DMA Mode 2"},
    {0x800, 0x810, true, "Ultra DMA mode 0"},
    {0x1000, 0x1010, true, "Ultra DMA mode 1"},
    {0x2000, 0x2010, true, "Ultra DMA mode 2 (ATA33)"},
    {0x4000, 0x4010, true, "Ultra DMA mode 3 (ATA50)"},
    {0x8000, 0x8010, true, "Ultra DMA mode 4 (ATA66)"},
    {0x10000, 0x10010, true, "Ultra DMA mode 5 (ATA100)"},
    {0x100000, 0x100010, true, "Ultra DMA mode 6 (ATA133)"},
};

// Inquiry text: the bytes of code 32 or above, in order.
std::string InquiryText(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t b : bytes)
        if (b >= 32)
            text += char(b);
    return text;
}

// Strips spaces only, not other blanks; an empty or all-space text gives "". Example: "  DVD  "
// gives "DVD".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Pads with spaces to width and never shortens, so a 10-character text stays 10 characters for
// width 8.
std::string Padded(std::string text, size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

// A missing or unreadable file gives "", which callers treat as no value.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The bus a drive hangs on, from the adapter folders on its sysfs path.
int BusTypeOfSysfsPath(const fs::path& device) {
    const std::string path = device.string();
    // Checks run in order and the first match wins: USB, then FireWire, then an "ataN" component,
    // then a SCSI host folder. A path with both "/usb1" and "/host6" gives 7, not 1.
    if (path.find("/usb") != std::string::npos)
        return 7;
    if (path.find("/fw") != std::string::npos || path.find("firewire") != std::string::npos)
        return 4;
    // Whole path components are compared, so "ata3" gives 2 ("Ide") but "data3" does not.
    for (const auto& part : device)
        if (part.string().starts_with("ata") && part.string().size() > 3 &&
            std::isdigit(static_cast<unsigned char>(part.string()[3])))
            return 2;  // ATAPI through libata
    return path.find("/host") != std::string::npos ? 1 : 0;
}

// libata's name of a transfer mode to our row.
int RowOfXferMode(std::string_view mode) {
    // Each libata UDMA name maps to its table row; "UDMA/100" gives row 15, "Ultra DMA mode 5
    // (ATA100)".
    constexpr std::pair<std::string_view, int> kUltra[] = {
        {"UDMA/16", 10}, {"UDMA/25", 11},  {"UDMA/33", 12}, {"UDMA/44", 13},
        {"UDMA/66", 14}, {"UDMA/100", 15}, {"UDMA/133", 16}};
    for (const auto& [name, row] : kUltra)
        if (mode == name)
            return row;
    // "MWDMA0" to "MWDMA2" give rows 7 to 9; "MWDMA1" gives 7 + 1 = 8.
    if (mode.starts_with("MWDMA") && mode.size() == 6 && mode[5] >= '0' && mode[5] <= '2')
        return 7 + (mode[5] - '0');
    if (mode.starts_with("PIO"))
        return 2;
    // Any other text, "" included, gives row 1, "Unspecified Mode".
    return 1;
}

}  // namespace

// Bounds-checked, so 0, negative and too-large numbers all give "".
std::string_view GetBusTypeName(int busType) {
    return busType > 0 && busType < int(std::size(kBusNames)) ? kBusNames[busType] : "";
}

std::span<const TINTERNAL_DRIVE_DESC> IdeTransferModes() {
    return kTransferModes;
}

std::optional<StorageDescriptors> ReadStorageDescriptors(const fs::path& sysfsRoot,
                                                         const fs::path& node) {
    // The node's file name picks the block entry: "/dev/sr0" reads under /sys/block/sr0.
    const fs::path block = sysfsRoot / "block" / node.filename();
    std::error_code ec;
    // The device link is resolved to the real folder under /sys/devices, whose components reveal
    // the bus; a node without an entry returns nullopt.
    const fs::path device = fs::canonical(block / "device", ec);
    if (ec)
        return std::nullopt;
    StorageDescriptors d;
    d.sysfsDevice = device;
    d.busType = BusTypeOfSysfsPath(device);
    const std::string alignment = FirstLine(block / "queue" / "dma_alignment");
    // Only an all-digit first line is parsed, so stoul sees only digits; otherwise alignmentMask
    // stays 0.
    if (!alignment.empty() && std::all_of(alignment.begin(), alignment.end(), ::isdigit))
        d.alignmentMask = uint32_t(std::stoul(alignment));
    return d;
}

IdeTransferModeAnswer GetIdeTransferMode(const TAbstractDevice& device) {
    // Only bus 2 counts as IDE here; every other bus answers row 0.
    if (device.GetBusType() != 2)
        return {0, kTransferModes[0].timing};
    IdeTransferModeAnswer answer{1, kTransferModes[1].timing};
    if (!device.Descriptors())
        return answer;
    // .../ataN/hostM/...: the port's devices report their mode under ataN/link*/dev*.
    fs::path port;
    // Walks upward to the nearest "ataN" folder; the parent check stops at the root, whose parent
    // is itself.
    for (fs::path p = device.Descriptors()->sysfsDevice; p.has_relative_path();
         p = p.parent_path()) {
        const std::string name = p.filename().string();
        if (name.starts_with("ata") && name.size() > 3 &&
            std::isdigit(static_cast<unsigned char>(name[3]))) {
            port = p;
            break;
        }
        if (p == p.parent_path())
            break;
    }
    std::error_code ec;
    if (port.empty())
        return answer;
    // The error_code overloads end the scan quietly on any error; the first xfer_mode file found
    // decides the row.
    for (fs::recursive_directory_iterator it(port, ec), end; !ec && it != end; it.increment(ec)) {
        // Recursion below depth 4 is cut off to bound the scan.
        if (it.depth() > 4)
            it.disable_recursion_pending();
        if (it->path().filename() == "xfer_mode") {
            answer.row = RowOfXferMode(FirstLine(it->path()));
            answer.timing = kTransferModes[answer.row].timing;
            break;
        }
    }
    return answer;
}

bool TAbstractDevice::Inquiry() {
    // Any lock held under the old name is released before the name changes, so a held lock always
    // matches the current name.
    Unlock();
    lockName_ = GetDescription();
    if (const std::string unit = Trimmed(vendorSpecific_); !unit.empty())
        lockName_ += " " + unit;
    return true;
}

// Descriptors are dropped first, so every failure leaves none and GetBusType falls back to
// storedBusType_.
bool TAbstractDevice::QueryStorageDescriptors() {
    descriptors_.reset();
    if (letter_ == 0)
        return false;
    // Drive letters D..Z stand for /dev/sr0../dev/sr22.
    if (letter_ < 'D' || letter_ > 'Z')
        return false;
    // Letter 'D' gives /dev/sr0, 'F' gives /dev/sr2, 'Z' gives /dev/sr22.
    const fs::path node = "/dev/sr" + std::to_string(letter_ - 'D');
    descriptors_ = ReadStorageDescriptors(sysfsRoot_, node);
    return descriptors_.has_value();
}

void TAbstractDevice::SetDriveLetter(char letter) {
    if (letter == letter_)
        return;
    letter_ = letter;
    (void)QueryStorageDescriptors();  // a drive the system does not describe keeps its bus 0
}

// Descriptors read from the system take precedence over the stored bus number.
int TAbstractDevice::GetBusType() const {
    return descriptors_ ? descriptors_->busType : storedBusType_;
}

bool TAbstractDevice::ParseAspiSense(const AspiCommandBlock& block) {
    // Only key, ASC and ASCQ are cleared on success; the other sense fields keep the last
    // failure's values.
    if (block.status == SS_COMP) {
        senseKey_ = asc_ = ascq_ = 0;
        return true;
    }
    const auto& s = block.sense;
    // Fixed-format sense: key in the low nibble of byte 2, ASC and ASCQ in bytes 12 and 13,
    // information in bytes 3-6 big-endian.
    senseKey_ = s[2] & 0x0F;
    asc_ = s[12];
    ascq_ = s[13];
    senseInformation_ = GetBigEndian32(&s[3]);
    senseCommandSpecific_ = s[11];
    senseFru_ = s[14];
    senseAdditionalLength_ = s[7];
    senseKeySpecific_ = GetBigEndian24(&s[15]);
    return false;
}

std::string TAbstractDevice::GetSenseText() const {
    // Each byte prints as two hex digits; key 5, ASC 0x24, ASCQ 0 gives "Code 05 24 00 [...]".
    return SafeFormat("Code %.2x %.2x %.2x [%s]",
                      {senseKey_, asc_, ascq_, FindSenseText(senseKey_, asc_, ascq_)});
}

namespace {

std::string BusSuffix(int busType) {
    const auto name = GetBusTypeName(busType);
    // An empty bus name adds nothing, so bus 0 descriptions end with the revision.
    return name.empty() ? std::string() : " (" + std::string(name) + ")";
}

}  // namespace

std::string TAbstractDevice::GetShortDescription() const {
    // Vendor and product are trimmed, revision is not; letter 'E', vendor "VEND    ", product "DVD
    // ", revision "1.00", bus 2 gives "[E] VEND DVD 1.00 (Ide)".
    const std::string text =
        letter_ ? SafeFormat("[%s] %s %s %s", {std::string(1, letter_), Trimmed(vendor_),
                                               Trimmed(product_), revision_})
                : SafeFormat("[-] %s %s %s", {Trimmed(vendor_), Trimmed(product_), revision_});
    return text + BusSuffix(GetBusType());
}

std::string TAbstractDevice::GetDescription() const {
    const std::string text =
        letter_ ? SafeFormat("%.1d:%.1d:%.1d - %s %s %s [%s]",
                             {address_.host, address_.target, address_.lun, Trimmed(vendor_),
                              Trimmed(product_), revision_, std::string(1, letter_)})
                : SafeFormat("%.1d:%.1d:%.1d - %s %s %s",
                             {address_.host, address_.target, address_.lun, Trimmed(vendor_),
                              Trimmed(product_), revision_});
    return text + BusSuffix(GetBusType());
}

std::string TAbstractDevice::GetInquiryString() const {
    // Fields are padded, never cut: an 8-character vendor gives product at offset 8, but a longer
    // vendor pushes product and revision right.
    return Padded(Padded(Padded(vendor_, 8) + product_, 24) + revision_, 28);
}

bool TAbstractDevice::TryLock() {
    if (lock_)
        return false;  // already held by this object: a second claim fails
    // A drive with no name yet, before Inquiry, cannot be claimed.
    if (lockName_.empty())
        return false;
    // lock_ stays empty when the mutex is not obtained within the grace period.
    lock_ = platform::NamedMutex::Acquire(lockName_, kLookAtLockGrace);
    return lock_.has_value();
}

bool TAbstractDevice::HeldElsewhere() const {
    if (lock_ || lockName_.empty())
        return false;
    // A failing check is logged and counted as not held.
    try {
        return platform::NamedMutex::IsHeld(lockName_);
    } catch (const Exception& e) {
        // Without the runtime folder no program can hold the drive either.
        platform::OutputDebugString(std::string("Drive lock: ") + e.what());
        return false;
    }
}

bool TAbstractDevice::Unlock() {
    if (!lock_)
        return false;
    // Destroying the mutex object releases the lock.
    lock_.reset();
    return true;
}

void TAbstractDevice::TakeInquiry(std::span<const uint8_t> answer) {
    // Reads a byte range clipped to the answer; a 20-byte answer gives vendor from bytes 8-15,
    // product from 16-19 and revision "".
    auto field = [&](size_t from, size_t to) {
        return answer.size() > from
                   ? InquiryText(answer.subspan(from, std::min(to, answer.size()) - from))
                   : std::string();
    };
    vendor_ = field(8, 16);
    product_ = field(16, 32);
    revision_ = field(32, 36);
    vendorSpecific_.clear();
    // Byte 4 plus 5 is the answer's full length; vendor-specific text exists only past byte 36 and
    // is capped at 44. Byte 4 = 51 reads bytes 36-43; byte 4 = 31 reads none.
    if (answer.size() > 4 && size_t(answer[4]) + 5 > 36)
        vendorSpecific_ = field(36, std::min<size_t>(size_t(answer[4]) + 5, 44));
    // The low five bits of byte 0; an empty answer gives 32, outside that 0-31 range.
    peripheralType_ = answer.empty() ? 32 : answer[0] & 0x1F;
}

void TAbstractDevice::NoteReadCompleted(int64_t microseconds) {
    // The first read (time 0) gives interval 0; a read at 1,000,500 after one at 1,000,000 gives
    // 500.
    readInterval_ = lastReadTime_ ? microseconds - lastReadTime_ : 0;
    lastReadTime_ = microseconds;
}

bool TAbstractDevice::SetBlockDescriptor(uint32_t blockLength, uint8_t density) {
    // Passing no page leaves the mode page choice to the back end's ModeSelect.
    return ModeSelect(blockLength, density, nullptr);
}

bool TAbstractDevice::GetBlockDescriptor(uint32_t& blockLength, uint8_t& density) {
    // Page code 0 with no buffer reads only the block descriptor's length and density.
    return ModeSense(0, blockLength, nullptr, 0, 0, nullptr, density);
}

int64_t TAbstractDevice::Read10(uint32_t lba, uint8_t count) {
    // READ(10): LBA big-endian in bytes 2-5 and count in byte 8, so at most 255 sectors a call;
    // LBA 0x12345 gives bytes 00 01 23 45.
    std::array<uint8_t, 10> cdb{0x28, 0, 0, 0, 0, 0, 0, 0, count, 0};
    PutBigEndian32(lba, &cdb[2]);
    return ReadSectors(cdb, count);
}

int64_t TAbstractDevice::Read12(uint32_t lba, uint8_t count) {
    // READ(12): count lands in byte 9, the low byte of the four-byte transfer length.
    std::array<uint8_t, 12> cdb{0xA8, 0x08, 0, 0, 0, 0, 0, 0, 0, count, 0, 0};
    PutBigEndian32(lba, &cdb[2]);
    return ReadSectors(cdb, count);
}

bool TAbstractDevice::BlankByCommand(bool minimal, bool immediate) {
    AspiCommandBlock block;
    block.cdbLength = 12;
    block.cdb[0] = 0xA1;
    // Bit 0x10 asks for an immediate return, bit 1 for minimal blanking.
    block.cdb[1] = uint8_t((immediate ? 0x10 : 0) | (minimal ? 1 : 0));
    const uint32_t saved = commandTimeoutMs_;
    // The limit is raised to 2,100,000 ms, 35 minutes, for this command only, then restored.
    commandTimeoutMs_ = 2'100'000;
    const bool carried = ExecuteCommand(block);
    commandTimeoutMs_ = saved;
    // Sense is parsed even when the back end did not carry the command; true needs both.
    return ParseAspiSense(block) && carried;
}

bool TAbstractDevice::WaitForTray(bool open, std::chrono::milliseconds limit,
                                  const TrayPolling& polling,
                                  const std::function<void()>& beforePoll) {
    // A settle pause cut short by a quit request ends the wait at once.
    if (polling.settle.count() > 0 && !platform::WaitHandlingOwnMessages(polling.settle))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (beforePoll)
            beforePoll();
        // isOpen starts as the opposite of the wanted state, and a failed poll is never trusted,
        // so only a real answer ends the wait.
        bool present = false, isOpen = !open;
        const bool known = GetMediaStatus(present, isOpen);
        if (known && isOpen == open)
            return true;
        // The deadline is checked after a poll, so one last poll follows the final nap; the nap
        // depends on whether the drive answered.
        if (std::chrono::steady_clock::now() >= deadline ||
            !platform::WaitHandlingOwnMessages(known ? polling.nap : polling.napWithoutStatus))
            return false;
    }
}

bool TAbstractDevice::TakeRequestedSense(bool ok, std::array<uint8_t, 18>& answer, uint8_t& key,
                                         uint8_t& asc, uint8_t* sense18, uint8_t& ascq) {
    // A failed command's answer is zeroed, so every output reads as no sense.
    if (!ok)
        answer.fill(0);
    key = answer[2] & 0x0F;
    asc = answer[12];
    ascq = answer[13];
    if (sense18)
        std::copy(answer.begin(), answer.end(), sense18);
    return ok;
}

int64_t TAbstractDevice::SteadyMicroseconds() {
    // Steady time has an arbitrary epoch: only differences between stamps mean anything.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace arv::device
