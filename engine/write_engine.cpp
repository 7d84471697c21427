// One drive and its medium prepared for a sequential write.

#include "engine/write_engine.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/engine_utils.h"
#include "core/format.h"
#include "device/drive_answers.h"
#include "device/drive_command.h"
#include "device/mmc_records.h"
#include "platform/window_messages.h"

namespace arv::engine {

using namespace std::chrono_literals;
using device::TDiscInformation;
using device::TReadFormatCapacities;
using device::TTrackInformation;

// Names for the write_mode_ values; any value outside 1 to 16, including the no-mode value, gives
// "UNKNOWN".
std::string_view GetWriteModeName(int mode) {
    switch (mode) {
        case 1:
            return "DVD-R SAO";
        case 2:
            return "DVD-R PACKET";
        case 3:
            return "DVD-RW";
        case 4:
            return "DVD-RW SEQ";
        case 5:
            return "DVD+R";
        case 6:
            return "DVD+RW";
        case 7:
            return "DL DVD+RW";
        case 8:
            return "DL DVD+R";
        case 9:
            return "DVD-RAM";
        case 10:
            return "CD TAO";
        case 11:
            return "CD SAO COOKED";
        case 12:
            return "CD SAO RAW";
        case 13:
            return "CD SAO AUDIO";
        case 14:
            return "CDDAO PQ";
        case 15:
            return "CDDAO PW";
        case 16:
            return "DL DVD-R";
        default:
            return "UNKNOWN";
    }
}

TWriteEngine::TWriteEngine(device::TAbstractDevice& drive, TWriteClock& clock,
                           device::LongOpClock& longOpClock)
    : drive_(&drive),
      clock_(clock),
      format_(std::make_unique<device::TFormatMedia>(drive, longOpClock)),
      finalizer_(std::make_unique<TMediaFinalizer>(longOpClock)) {
    // The finalizer gets its drive apart from its constructor; SetDevice below updates all three
    // holders, so they keep pointing to one drive.
    finalizer_->SetDrive(&drive);
}

TWriteEngine::~TWriteEngine() = default;

void TWriteEngine::SetDevice(device::TAbstractDevice& drive) {
    drive_ = &drive;
    format_->SetDevice(drive);
    finalizer_->SetDrive(&drive);
}

int TWriteEngine::GetCurrentProfile() {
    device::TProfileList profiles(*drive_);
    profiles.SetExtraTries(3);
    // The profile list is read with three extra tries, which the warning counts as four attempts.
    if (profiles.Read()) {
        profile_ = profiles.CurrentProfile();
        return profile_;
    }
    Log(EVT_WARNING, "Reading media profile have failed after 4 attemps");
    TDiscInformation disc(*drive_);
    if (disc.Read()) {
        // When the profile list cannot be read, the disc information decides: erasable gives 10,
        // blank gives 9, anything else 8; with neither readable, a drive that answers ready gives
        // 8 and one that does not gives 0.
        profile_ = disc.Erasable() ? 10 : disc.Blank() ? 9 : 8;
        return profile_;
    }
    Log(EVT_WARNING, "Reading Disc Information have failed");
    profile_ = Ready(0) ? 8 : 0;
    return profile_;
}

namespace {

// The largest block count of the format descriptors of a type (with 2048-byte
// blocks when asked), 0 when none.
uint32_t LargestFormat(const TReadFormatCapacities& caps, uint8_t type, bool only2048) {
    uint32_t largest = 0;
    for (size_t n = 0; n < caps.DescriptorCount(); ++n)
        if (caps.FormatType(n) == type && (!only2048 || caps.TypeParameter(n) == 2048))
            largest = std::max(largest, caps.Blocks(n));
    return largest;
}

}  // namespace

int64_t TWriteEngine::GetCapacity(bool withFormatCapacities) {
    // first_ is reset so a profile that finds no track start leaves the first writable sector at
    // 0.
    first_ = 0;
    const int profile = profile_;
    TReadFormatCapacities caps(*drive_);
    auto readCaps = [&] {
        if (caps.Read())
            return true;
        Log(EVT_WARNING,
            "Read format capacities has caused the drive to fail - Check the drive firmware for an "
            "update.");
        return false;
    };
    TDiscInformation disc(*drive_);
    TTrackInformation track(*drive_);
    auto readTrack = [&](uint32_t number) {
        track.SetAddress(1, number);
        return track.Read();
    };
    switch (profile) {
        case 0x09:
        case 0x0A:
        case 0x11:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x41:
        case 0x42: {
            if (!disc.Read())
                return 0;
            sessions_ = disc.Sessions();
            disc_status_ = disc.DiscStatus();
            last_session_state_ = disc.LastSessionState();
            // A disc status of 2 or more gives no capacity unless format capacities are asked for.
            if (disc_status_ >= 2 && !withFormatCapacities)
                return 0;
            int64_t capacity = disc.LastPossibleLeadOutSectors(device::ProfileClass(profile));
            const uint8_t lastTrack = disc.LastTrackInLastSession();
            // An incomplete disc with no lead-out capacity and a track before the last with free
            // blocks is taken as packet-formatted: writing continues in that earlier track, at its
            // next writable address when the drive marks it valid.
            if (disc_status_ == 1 && capacity == 0 && lastTrack > 1 && readTrack(lastTrack - 1) &&
                track.FreeBlocks() > 0) {
                packet_formatted_ = true;
                first_ =
                    track.NextWritableValid() ? track.NextWritableAddress() : track.TrackStart();
                capacity = track.FreeBlocks();
            } else if (readTrack(lastTrack)) {
                first_ = track.TrackStart();
                // A known lead-out capacity stays when the last track has no free blocks;
                // otherwise a disc that is not blank takes the free blocks, and a blank one takes
                // the largest of the three values.
                if (capacity > 0 && track.FreeBlocks() == 0) {
                    // the capacity stays
                } else if (disc_status_ != 0 && !withFormatCapacities) {
                    capacity = track.FreeBlocks();
                } else {
                    capacity = std::max<int64_t>(
                        {capacity, int64_t(track.FreeBlocks()), int64_t(track.TrackSize())});
                }
            }
            if (withFormatCapacities && readCaps())
                capacity = std::max<int64_t>(capacity, LargestFormat(caps, 0x00, true));
            return capacity;
        }
        case 0x12:
            if (!disc.Read() || !readTrack(disc.LastTrackInLastSession()))
                return 0;
            first_ = track.TrackStart();
            return track.TrackSize();
        case 0x1A:
        case 0x1B: {
            if (!disc.Read())
                return 0;
            sessions_ = disc.Sessions();
            int64_t capacity = 0;
            if (sessions_ < 2) {
                first_ = disc.LastSessionLeadInStart();
                capacity = disc.LastPossibleLeadOutStart();
            } else if (readTrack(disc.LastTrackInLastSession())) {
                first_ = track.TrackStart();
                capacity = track.FreeBlocks();
            }
            // Only the first descriptor of type 0x26 is used, and it replaces the capacity instead
            // of raising it.
            if (withFormatCapacities && profile == 0x1A && readCaps())
                for (size_t n = 0; n < caps.DescriptorCount(); ++n)
                    if (caps.FormatType(n) == 0x26) {
                        capacity = caps.Blocks(n);
                        break;
                    }
            return capacity;
        }
        case 0x2A:
        case 0x2B:
            if (!disc.Read() || !readTrack(disc.LastTrackInLastSession()))
                return 0;
            first_ = track.TrackStart();
            return track.FreeBlocks();
        case 0x43: {
            if (!disc.Read() || !readTrack(disc.LastTrackInLastSession()))
                return 0;
            first_ = track.TrackStart();
            int64_t capacity = track.TrackSize();
            if (withFormatCapacities && readCaps())
                capacity = std::max<int64_t>(capacity, LargestFormat(caps, 0x30, false));
            return capacity;
        }
        case 0x81:
        case 0x82: {
            if (!disc.Read() || disc.DiscStatus() >= 2)
                return 0;
            device::TATIPReader atip(*drive_);
            // Returns 0 when the disc status is 2 or more, or when the ATIP cannot be read.
            return atip.Read() ? int64_t(atip.LeadInStart()) * 2 : 0;
        }
        default:
            return 0;
    }
}

std::optional<int> TWriteEngine::FormatBeforeWriting() {
    switch (profile_) {
        case 0x13:
        case 0x14: {
            TDiscInformation disc(*drive_);
            (void)disc.Read();
            const uint8_t state = disc.LastSessionState();
            return state == 0 || state == 3 ? std::optional<int>(0x14) : std::nullopt;
        }
        case 0x1A:
            return 0x1A;
        case 0x43: {
            TDiscInformation disc(*drive_);
            // A failed read sets the state to 1, which rules out a format.
            const uint8_t state = disc.Read() ? disc.LastSessionState() : 1;
            return disc.Blank() && (state == 0 || state == 3) ? std::optional<int>(0x43)
                                                              : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

bool TWriteEngine::StartFormatIfNeeded() {
    // The owner thread goes on while the drive formats: the format's end hook
    // continues the job, so nothing here waits for it.
    const std::optional<int> profile = FormatBeforeWriting();
    if (!profile)
        return false;
    format_->SetQuick(true);
    format_->SetBlocking(false);
    // The format is quick and non-blocking: true only when it started and is still running, so
    // false covers both "no format needed" and "the start failed".
    return format_->Start(*profile) && format_->Running();
}

bool TWriteEngine::FormatIfNeeded() {
    if (!StartFormatIfNeeded())
        return false;
    (void)platform::WaitHandlingOwnMessages(std::chrono::hours(1),
                                            [this] { return !format_->Running(); });
    FormatEnded();
    return true;
}

std::chrono::milliseconds TWriteEngine::SettleAfterFormat() const {
    // A DVD+RW settles after its format before it takes a set-up.
    return profile_ == 0x1A ? 500ms : 0ms;
}

void TWriteEngine::FormatEnded() {
    const auto settle = SettleAfterFormat();
    if (settle == 0ms)
        return;
    // After the pause the drive gets up to five seconds to answer ready; its answer is not
    // checked.
    clock_.Sleep(settle);
    (void)Ready(5);
}

bool TWriteEngine::ReserveTrack() {
    std::array<uint8_t, 10> cdb{0x53};
    // The reservation is rounded up to a multiple of 16 sectors, e.g. 100 sectors reserve 112, and
    // is written big-endian into the CDB from byte 5.
    PutBigEndian32((total_ + 15) / 16 * 16, &cdb[5]);
    return device::SendDriveCommand(*drive_, cdb);
}

bool TWriteEngine::SynchronizeCache() {
    const std::array<uint8_t, 10> cdb{0x35};
    return device::SendDriveCommand(*drive_, cdb);
}

bool TWriteEngine::OverwriteLeadingSectors(uint32_t sectors,
                                           const std::function<void(uint16_t)>& progress) {
    constexpr uint32_t kBlock = 16;
    // One buffer of zeros serves each command: 16 sectors of the current sector size.
    const std::vector<uint8_t> zeros(size_t(kBlock) * sector_size_, 0);
    for (uint32_t at = 0; at < sectors; at += kBlock) {
        std::array<uint8_t, 10> cdb{0x2A};
        // A WRITE(10) CDB: the logical block address goes into bytes 2 to 5 and the block count
        // into bytes 7 and 8.
        PutBigEndian32(at, &cdb[2]);
        PutBigEndian16(uint16_t(kBlock), &cdb[7]);
        if (!device::SendDriveCommand(*drive_, cdb, zeros))
            return false;
        if (progress)
            progress(uint16_t(uint64_t(std::min(at + kBlock, sectors)) * 65535 / sectors));
    }
    // The cache is flushed only after every block was accepted; the first failed block returns
    // false without flushing.
    return SynchronizeCache();
}

bool TWriteEngine::StartFinalization() {
    // Packet and track-at-once writes leave an open track to close first.
    finalizer_->SetCloseTrackFirst(write_mode_ == kModeDvdRPacket || write_mode_ == kModeCdTao);
    finalizer_->SetProfile(profile_);
    finalizer_->SetMultisession(false);
    return finalizer_->Start();
}

bool TWriteEngine::PrepareForMedia() {
    // Clearing the mode and any pending change first means a failed set-up leaves no mode and no
    // change from an earlier set-up.
    write_mode_ = kModeNone;
    uncommitted_ = nullptr;
    switch (profile_) {
        case 0x09:
        case 0x0A:
            return SetupCdTao();
        case 0x11:
            // For this profile one set-up is tried, and when it fails the other: set-at-once first
            // when prefer_dao_ is set, packet first otherwise.
            if (prefer_dao_)
                return SetupDvdRSao("Init DVD-R SAO: ", "DVD-R SAO", kModeDvdRSao, false) ||
                       SetupDvdRPacket();
            return SetupDvdRPacket() ||
                   SetupDvdRSao("Init DVD-R SAO: ", "DVD-R SAO", kModeDvdRSao, false);
        case 0x12:
            return SetupDvdRam();
        case 0x13:
            return SetupDvdRwRestricted();
        case 0x14:
            return SetupDvdRwSequential();
        case 0x15:
            return SetupDvdRSao("Init DL DVD-R SAO: ", "DL DVD-R SAO", kModeDlDvdR, true);
        case 0x1A:
            return SetupDvdPlusRw();
        case 0x1B:
            return SetupDvdPlusR();
        case 0x2B:
            return SetupDvdPlusRDl();
        case 0x41:
        case 0x42:
            return SetupBd(false);
        case 0x43:
            return SetupBd(true);
        case 0x81:
        case 0x82:
            return SetupHdBurn();
        default:
            return false;
    }
}

bool TWriteEngine::Succeed(uint32_t end, int mode) {
    // Every successful set-up fixes 2048-byte sectors, along with the end and the mode.
    sector_size_ = 2048;
    end_ = end;
    write_mode_ = mode;
    return true;
}

bool TWriteEngine::SucceedOnceCommitted(uint32_t end, int mode, std::function<bool()> change) {
    // The change is held rather than run; CommitSetup runs it later, and a failed change takes the
    // mode back.
    uncommitted_ = std::move(change);
    return Succeed(end, mode);
}

bool TWriteEngine::CommitSetup() {
    // exchange clears the pending change before it runs, so it runs at most once, and a set-up
    // without one always commits.
    const auto change = std::exchange(uncommitted_, nullptr);
    if (!change || change())
        return true;
    write_mode_ = kModeNone;
    return false;
}

bool TWriteEngine::Ready(int seconds) {
    return device::AnswersReady(*drive_, seconds);
}

bool TWriteEngine::SessionCheck(std::string_view prefix, TSeverity severity) {
    TDiscInformation disc(*drive_);
    (void)disc.Read();
    sessions_ = disc.Sessions();
    disc_status_ = disc.DiscStatus();
    last_session_state_ = disc.LastSessionState();
    if (last_session_state_ == 0 || last_session_state_ == 3)
        return true;
    Log(severity, std::string(prefix) + "Can't write on that media - The Last session is closed.");
    return false;
}

std::optional<uint32_t> TWriteEngine::TrackStart(uint32_t number) {
    TTrackInformation track(*drive_);
    track.SetAddress(1, number);
    if (!track.Read())
        return std::nullopt;
    return track.TrackStart();
}

void TWriteEngine::Log(TSeverity severity, std::string_view text) const {
    // Without a log hook, messages are dropped.
    if (log_)
        log_(severity, text);
}

}  // namespace arv::engine
