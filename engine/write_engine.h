#pragma once
// Prepares one drive and its medium for a sequential write of a number of
// 2048-byte sectors: reads the profile, the capacity and the first writable
// sector, writes the write parameters page and the speed, reserves the track or
// sets the layer change where the medium needs it (the last step, which changes
// the medium). The blocks themselves go through TRecoveringWriteSink, which
// takes the set-up's write mode.
//
// Everything here runs on the owner thread before the transfer starts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/abstract_device.h"
#include "device/long_ops.h"
#include "engine/media_finalizer.h"
#include "engine/write_clock.h"
#include "engine/write_log.h"

namespace arv::device {
class TModePage5;
}

namespace arv::engine {

// Write mode codes, kept in the statistics record.
enum TWriteMode : int {
    kModeNone = 0,
    kModeDvdRSao = 1,
    kModeDvdRPacket = 2,
    kModeDvdRw = 3,
    kModeDvdRwSeq = 4,
    kModeDvdPlusR = 5,
    kModeDvdPlusRw = 6,
    kModeDlDvdPlusRw = 7,
    kModeDlDvdPlusR = 8,
    kModeDvdRam = 9,
    kModeCdTao = 10,
    kModeDlDvdR = 16,
    kModeBdR = 17,
    kModeBdRe = 18,
};
// "DVD-R SAO", "DVD-R PACKET"...; "UNKNOWN" for the BD modes and any other.
std::string_view GetWriteModeName(int mode);

// Speeds in KB/s; this value asks for the drive's maximum.
inline constexpr uint16_t kMaxSpeed = 0xFFFF;

class TWriteEngine {
  public:
    explicit TWriteEngine(device::TAbstractDevice& drive, TWriteClock& clock = SystemWriteClock(),
                          device::LongOpClock& longOpClock = device::SystemLongOpClock());
    ~TWriteEngine();
    TWriteEngine(const TWriteEngine&) = delete;
    TWriteEngine& operator=(const TWriteEngine&) = delete;

    // Binds the engine, its format operation and its finalizer to another drive.
    void SetDevice(device::TAbstractDevice& drive);
    device::TAbstractDevice& Device() const { return *drive_; }
    void SetLog(TWriteLog log) {
        log_ = std::move(log);
        finalizer_->SetLog(log_);
    }

    // Set before the set-up.
    void SetWriteSpeed(uint16_t kbps) { cd_speed_ = dvd_speed_ = kbps; }
    void SetTotalSectors(uint32_t sectors) { total_ = sectors; }
    // The layer 0 size of a dual-layer DVD+R; 0 for half the run.
    void SetLayerBreak(uint32_t sector) { layer_break_ = sector; }
    void SetPreferDiscAtOnce(bool on) { prefer_dao_ = on; }

    // The medium's MMC profile, also kept; 0 when the drive answers nothing.
    int GetCurrentProfile();
    // Sectors the medium takes; sets the first sector of the write as well.
    int64_t GetCapacity(bool withFormatCapacities);
    // The kind a medium is quickly formatted as before a write; nothing when
    // it needs no format.
    [[nodiscard]] std::optional<int> FormatBeforeWriting();
    // Starts the format a medium needs before a write, without waiting: true
    // when one runs (the format operation's end hook comes once, at its end);
    // false when none was needed or the drive refused it.
    [[nodiscard]] bool StartFormatIfNeeded();
    // How long the medium needs after a format's end before a set-up.
    std::chrono::milliseconds SettleAfterFormat() const;
    // After a format's end, before the set-up: waits for the medium to settle.
    void FormatEnded();
    // The same for a tool without a loop of its own: waits for the format's end
    // (handling only this thread's own messages); true when one ran.
    bool FormatIfNeeded();
    // The set-up of the current profile; true when the drive is ready for the blocks.
    [[nodiscard]] bool SetupForMedia() { return PrepareForMedia() && CommitSetup(); }
    // The set-up but for its steps that change the medium (a time stamp,
    // a track reservation, a layer 0 size, on any kind): those wait for
    // CommitSetup, so that a job stopped in between leaves the medium as it
    // was. The first and end sector and the write mode are known once it
    // answers true.
    [[nodiscard]] bool PrepareForMedia();
    // Sends what PrepareForMedia kept back; false (and no write mode) when the
    // drive refused it.
    [[nodiscard]] bool CommitSetup();
    // RESERVE TRACK of the total rounded up to whole 16-sector blocks.
    bool ReserveTrack();
    bool SynchronizeCache();
    // Zeros over the first `sectors` sectors (whole blocks of 16) of an
    // overwritable medium, then a cache flush; progress 0..65535 after each block.
    bool OverwriteLeadingSectors(uint32_t sectors, const std::function<void(uint16_t)>& progress);
    // Flushes and closes what the set-up wrote, by profile and write mode; the
    // finalizer's hooks (Finalizer()) report it. False when it did not start.
    [[nodiscard]] bool StartFinalization();

    int CurrentProfile() const { return profile_; }
    uint32_t TotalSectors() const { return total_; }
    uint32_t FirstSector() const { return first_; }
    uint32_t EndSector() const { return end_; }
    uint32_t SectorSize() const { return sector_size_; }
    int WriteMode() const { return write_mode_; }
    std::string_view WriteModeName() const { return GetWriteModeName(write_mode_); }
    bool BufferUnderrunFree() const { return bufe_; }
    bool PacketFormatted() const { return packet_formatted_; }
    uint32_t LayerBreak() const { return layer_break_; }
    uint16_t EffectiveSpeed() const { return effective_speed_; }
    // The format operation, for its start, progress and end hooks.
    device::TFormatMedia& Formatter() { return *format_; }
    TMediaFinalizer& Finalizer() { return *finalizer_; }

  private:
    // Set-ups by profile.
    bool SetupCdTao();
    bool SetupDvdRSao(std::string_view prefix, std::string_view name, int mode, bool dualLayer);
    bool SetupDvdRPacket();
    bool SendLayerChange(std::string& where);
    void SetDvdRLayerZero(const std::string& prefix);
    bool SetupDvdRam();
    bool SetupDvdRwRestricted();
    bool SetupDvdRwSequential();
    bool SetupDvdPlusRw();
    bool SetupDvdPlusR();
    bool SetupDvdPlusRDl();
    bool SetupBd(bool rewritable);
    bool SetupHdBurn();
    bool Succeed(uint32_t end, int mode);
    // The set-up succeeds with that end and mode, once `change` (the steps
    // that change the medium) has succeeded at CommitSetup.
    bool SucceedOnceCommitted(uint32_t end, int mode, std::function<bool()> change);

    // Shared steps.
    bool Ready(int seconds);
    // Reads disc information: sessions, status and last-session state. False and
    // a logged error when the last session is closed.
    bool SessionCheck(std::string_view prefix, TSeverity severity = EVT_WARNING);
    // Logs prefix + message with the drive's sense text for its "%s"; false.
    bool Refuse(TSeverity severity, std::string_view prefix, std::string_view message);
    uint8_t FirstTrackOfLastSession();
    uint8_t MultiSessionField() const { return sessions_ < 2 ? 0 : 1; }
    // Writes the page (retrying with underrun protection flipped); keeps its bit.
    bool WritePage(device::TModePage5& page);
    // The start of a track, or nullopt when its information cannot be read.
    std::optional<uint32_t> TrackStart(uint32_t track);
    bool SendTimeStamp();
    void ReadDvdStructure();

    // Speeds.
    bool SetDvdSpeed(int64_t endAddress);
    bool SetCdSpeed();
    bool SendSetSpeed(uint16_t write, uint16_t read);

    void Log(TSeverity severity, std::string_view text) const;
    std::string SenseText() const { return drive_->GetSenseText(); }

    device::TAbstractDevice* drive_;
    TWriteClock& clock_;
    std::unique_ptr<device::TFormatMedia> format_;
    std::unique_ptr<TMediaFinalizer> finalizer_;
    TWriteLog log_;
    uint16_t cd_speed_ = kMaxSpeed;
    uint16_t dvd_speed_ = kMaxSpeed;
    uint32_t total_ = 0;
    uint32_t first_ = 0;
    uint32_t end_ = 0;
    uint32_t sector_size_ = 2048;
    uint32_t layer_break_ = 0;
    int write_mode_ = kModeNone;
    int profile_ = 0;
    int sessions_ = 0;
    uint8_t disc_status_ = 0;
    uint8_t last_session_state_ = 0;
    bool bufe_ = false;
    bool packet_formatted_ = false;
    bool prefer_dao_ = false;
    uint16_t effective_speed_ = 0;
    std::function<bool()> uncommitted_;
};

}  // namespace arv::engine
