#pragma once
// The abstract drive: the operations every back end offers, in their fixed
// order, the drive's identity from INQUIRY, its last sense, and the named
// lock that claims it across processes.
//
// Operations are blocking and answer true on success; a command succeeded
// when its record came back with status SS_COMP. Waits inside the device
// layer sleep in short steps pumping the calling thread's messages and stop
// early on WM_QUIT.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "device/aspi_command_block.h"
#include "platform/named_mutex.h"

namespace arv::device {

class TAspi;

// Storage bus numbers: 1 "Scsi", 2 "Ide", 3 "Ata", 4 "Firewire", 5 "Ssa",
// 6 "Fibre channel", 7 "Usb", 8 "Raid", 9 "iScsi", 10 "Sas", 11 "Serial Ata",
// 12 "Sd", 13 "Mmc", 14 "Max"; other numbers have no name.
std::string_view GetBusTypeName(int busType);

struct TINTERNAL_DRIVE_DESC {
    uint32_t modeBit;
    uint32_t timing;
    bool dma;
    std::string_view name;
};
// The 17 transfer modes, row 0 "Not Applicable to this bus type", row 1
// "Unspecified Mode" (what we answer when the system does not say).
std::span<const TINTERNAL_DRIVE_DESC> IdeTransferModes();

// What the system tells of a drive beyond INQUIRY: its bus and the alignment
// its adapter needs for data buffers.
struct StorageDescriptors {
    int busType = 0;
    uint32_t alignmentMask = 0;
    std::filesystem::path sysfsDevice;  // the drive's folder under /sys/devices
};

// (allocation length, CDB length) pairs INQUIRY is tried with: some drives
// answer only one size or only a padded command.
inline constexpr std::pair<uint8_t, uint8_t> kInquiryTries[] = {
    {56, 6}, {56, 12}, {36, 6}, {36, 12}, {96, 6}, {96, 12}, {58, 6}, {58, 12}};

// How a back end polls the media status while it waits for the tray.
struct TrayPolling {
    std::chrono::milliseconds settle{0};         // a pause before the first poll
    std::chrono::milliseconds nap;               // between polls
    std::chrono::milliseconds napWithoutStatus;  // between polls the drive did not answer
};

struct DeviceAddress {
    uint8_t host = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
};

class TAbstractDevice {
  public:
    virtual ~TAbstractDevice() = default;
    TAbstractDevice(const TAbstractDevice&) = delete;
    TAbstractDevice& operator=(const TAbstractDevice&) = delete;

    // Slots 0-6.
    // Back ends send INQUIRY and fill the identity, then call this shared part,
    // which names the drive's lock after its description.
    virtual bool Inquiry();
    virtual void DetectAtapi() = 0;
    virtual bool IsVolumeLocked() const = 0;
    virtual bool IsOpen() const = 0;
    virtual int64_t GetCounterFrequency() const = 0;
    virtual std::span<const uint8_t, 96> GetInquiryData() const = 0;
    virtual TAspi* GetAccessLayer() const { return nullptr; }
    // Slots 7-9, shared.
    virtual bool QueryStorageDescriptors();
    virtual void SetDriveLetter(char letter);
    virtual int GetBusType() const;
    // Slots 10-34.
    // True when the back end carried the command; the outcome is the status byte.
    [[nodiscard]] virtual bool ExecuteCommand(AspiCommandBlock& block) = 0;
    // Linux has no per-handle notification switch to turn off; the flag
    // keeps the engine's calls balanced.
    virtual bool DisableMediaChangeNotification() {
        notificationOff_ = true;
        return true;
    }
    virtual bool EnableMediaChangeNotification() {
        notificationOff_ = false;
        return true;
    }
    virtual bool LockVolume() = 0;
    virtual bool UnlockVolume() = 0;
    // TEST UNIT READY until ready or the seconds pass (0 or less: one try);
    // the 18 sense bytes of the last try go to sense when given.
    virtual bool WaitUntilReady(int seconds, uint8_t* sense18) = 0;
    virtual bool Rezero() = 0;
    virtual bool RequestSense(uint8_t& key, uint8_t& asc, uint8_t* sense18, uint8_t& ascq) = 0;
    virtual bool ResetDevice() = 0;
    virtual bool GetMediaStatus(bool& mediaPresent, bool& trayOpen) = 0;
    virtual bool OpenTray(bool wait, int seconds) = 0;
    virtual bool CloseTray(bool wait, int seconds) = 0;
    virtual bool SpinUp() = 0;
    virtual bool SpinDown() = 0;
    virtual bool LockTray() = 0;
    virtual bool UnlockTray() = 0;
    virtual bool SynchronizeCache() = 0;
    virtual bool ModeSelect(uint32_t blockLength, uint8_t density, const uint8_t* page) = 0;
    virtual bool ModeSense(uint8_t pageCode, uint32_t& blockLength, uint8_t* mediumType,
                           uint8_t pageControl, uint32_t wantedLength, uint8_t* buffer,
                           uint8_t& density) = 0;
    // Through ModeSelect and ModeSense.
    virtual bool SetBlockDescriptor(uint32_t blockLength, uint8_t density);
    virtual bool GetBlockDescriptor(uint32_t& blockLength, uint8_t& density);
    virtual bool Blank(bool minimal, bool immediate) = 0;
    // Completion time stamp in microseconds, -1 on failure.
    virtual int64_t Read10(uint32_t lba, uint8_t count);
    virtual int64_t Read12(uint32_t lba, uint8_t count);
    virtual void ReleaseDevice() = 0;

    // Shared operations.
    // Status SS_COMP clears the last sense; any other copies it from the block.
    bool ParseAspiSense(const AspiCommandBlock& block);
    // "Code %.2x %.2x %.2x [%s]" with the table's text.
    std::string GetSenseText() const;
    std::string GetShortDescription() const;
    std::string GetDescription() const;
    // The name of the drive's lock, shared by every process using the drive:
    // its description, and its vendor-specific inquiry text when it has one,
    // so that drives that describe themselves alike (one model twice, virtual
    // drives in two drive folders) are claimed apart.
    const std::string& LockName() const { return lockName_; }
    // Vendor, product and revision padded to 8, 24 and 28 characters.
    std::string GetInquiryString() const;
    // Takes the drive's lock unless another holder keeps it; a lock whose
    // holder died is free. Another process's look at the lock (HeldElsewhere)
    // holds it for an instant, so that is waited out.
    bool TryLock();
    bool Unlock();
    // True when another holder, in this process or another, has the drive's
    // lock; never while this object holds it. Takes nothing.
    [[nodiscard]] bool HeldElsewhere() const;

    // Identity and state.
    uint8_t SenseKey() const { return senseKey_; }
    uint8_t Asc() const { return asc_; }
    uint8_t Ascq() const { return ascq_; }
    uint32_t SenseInformation() const { return senseInformation_; }
    uint8_t SenseCommandSpecific() const { return senseCommandSpecific_; }
    uint8_t SenseFru() const { return senseFru_; }
    uint8_t SenseAdditionalLength() const { return senseAdditionalLength_; }
    uint32_t SenseKeySpecific() const { return senseKeySpecific_; }
    const DeviceAddress& Address() const { return address_; }
    uint32_t PackedAddress() const {
        return uint32_t(address_.host) << 16 | uint32_t(address_.target) << 8 | address_.lun;
    }
    const std::string& Vendor() const { return vendor_; }
    const std::string& Product() const { return product_; }
    const std::string& Revision() const { return revision_; }
    const std::string& VendorSpecific() const { return vendorSpecific_; }
    uint8_t PeripheralType() const { return peripheralType_; }
    char DriveLetter() const { return letter_; }
    uint32_t CommandTimeout() const { return commandTimeoutMs_; }
    void SetCommandTimeout(uint32_t ms) { commandTimeoutMs_ = ms; }
    bool Ready() const { return ready_; }
    bool TenByteMode() const { return tenByteMode_; }
    int64_t LastReadTime() const { return lastReadTime_; }
    int64_t ReadInterval() const { return readInterval_; }
    const std::optional<StorageDescriptors>& Descriptors() const { return descriptors_; }

  protected:
    TAbstractDevice() = default;
    // count 2048-byte sectors by the READ command given; the completion time
    // stamp in microseconds, -1 on failure.
    virtual int64_t ReadSectors(std::span<const uint8_t> cdb, uint8_t count) = 0;
    // BLANK through ExecuteCommand, with the long limit blanking needs.
    bool BlankByCommand(bool minimal, bool immediate);
    // Polls the media status until the tray is open (or closed, for open
    // false), looking once more after the last nap; the time starts after
    // the settle pause. beforePoll, when given, runs before each poll. False
    // when the time is up or a quit request ends a pause.
    bool WaitForTray(bool open, std::chrono::milliseconds limit, const TrayPolling& polling,
                     const std::function<void()>& beforePoll = {});
    // The outputs of REQUEST SENSE from its answer, which counts as zeros
    // when the command failed; answers ok.
    static bool TakeRequestedSense(bool ok, std::array<uint8_t, 18>& answer, uint8_t& key,
                                   uint8_t& asc, uint8_t* sense18, uint8_t& ascq);
    // The steady clock in microseconds: the time stamps of completed reads.
    static int64_t SteadyMicroseconds();
    // Texts and type from a 96-byte inquiry answer of `length` valid bytes.
    void TakeInquiry(std::span<const uint8_t> answer);
    void NoteReadCompleted(int64_t microseconds);

    uint8_t senseKey_ = 0, asc_ = 0, ascq_ = 0;
    DeviceAddress address_;
    std::string vendor_, product_, revision_, vendorSpecific_;
    uint8_t peripheralType_ = 32;
    char letter_ = 0;
    uint32_t commandTimeoutMs_ = 0;
    bool ready_ = false;
    bool tenByteMode_ = false;
    bool notificationOff_ = false;
    int64_t lastReadTime_ = 0;
    int64_t readInterval_ = 0;
    int storedBusType_ = 0;
    uint32_t senseInformation_ = 0;
    uint8_t senseCommandSpecific_ = 0, senseFru_ = 0, senseAdditionalLength_ = 0;
    uint32_t senseKeySpecific_ = 0;
    std::string lockName_;
    std::optional<platform::NamedMutex> lock_;
    std::optional<StorageDescriptors> descriptors_;
    std::filesystem::path sysfsRoot_ = "/sys";
};

// Reads the bus type and buffer alignment of /dev/srN from sysfs under root;
// nullopt when the node has no sysfs entry (a virtual drive, a missing drive).
std::optional<StorageDescriptors> ReadStorageDescriptors(const std::filesystem::path& sysfsRoot,
                                                         const std::filesystem::path& node);

struct IdeTransferModeAnswer {
    int row = 0;
    uint32_t timing = 0;
};
// Row 0 unless the drive is on an IDE bus; then the row of the mode the
// kernel reports (libata's xfer_mode), row 1 "Unspecified Mode" when it
// reports none. Never a mode the system did not state.
IdeTransferModeAnswer GetIdeTransferMode(const TAbstractDevice& device);

}  // namespace arv::device
