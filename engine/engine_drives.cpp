// The engine's drives: the writers list, the selected drive, and what is asked
// of a drive and its medium (status, names, tray, modes and write speeds).

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/book_type_changer.h"
#include "device/drive_answers.h"
#include "device/drive_command.h"
#include "device/media_identifier.h"
#include "device/medium_capacity.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"
#include "device/virtual_drive.h"
#include "device/virtual_drive_folders.h"
#include "engine/headless_engine.h"

namespace arv::engine {
namespace {

// In a DVD video job only these profiles pass GetMediaStatus; other jobs also accept 65, 66 and
// 67.
bool IsRecordableForDvdVideo(int p) {
    return p == 9 || p == 10 || (p >= 17 && p <= 22) || p == 26 || p == 27 || p == 42 || p == 43;
}

// A drive joins the writers list only when its mode page 2A reads and states one of these four
// write kinds. An unreadable page leaves the drive out.
bool WritesSomething(device::TAbstractDevice& drive) {
    device::TModePage2A page(drive);
    return page.Read() &&
           (page.WritesCdR() || page.WritesCdRw() || page.WritesDvdR() || page.WritesDvdRam());
}

}  // namespace

// ---- drives ----

void THeadlessEngine::BuildWriterList(bool selectFirst) {
    // A drive object that a given-up transfer's thread still uses stays.
    if (!ReapStragglers()) {
        // The stale flag stays set, so a later call retries the rebuild.
        writers_stale_ = true;
        return;
    }
    // A rebuild that does not select the first writer also re-enumerates the devices. The
    // selecting one uses the current enumeration.
    if (!selectFirst)
        aspi_->EnumerateDevices();
    // The selected drive's letter is kept so that the same drive can be selected again after the
    // list is rebuilt.
    char letter = 0;
    if (auto* drive = SelectedDrive())
        letter = drive->DriveLetter();
    aspi_->SelectDevice(-1);
    writers_.clear();
    for (int i = 0; i < aspi_->GetDeviceCount(); ++i) {
        device::TAbstractDevice* drive = aspi_->GetDevice(i);
        if (drive && WritesSomething(*drive))
            writers_.push_back(drive);
    }
    if (writers_.empty()) {
        layer_status_ = 2;
    } else {
        // If no drive has that letter any more, nothing is selected. The first writer is taken
        // only when nothing was selected before and selectFirst asks for it.
        if (letter)
            (void)aspi_->SelectDeviceByLetter(letter);
        else if (selectFirst)
            aspi_->SelectDeviceObject(writers_.front());
        layer_status_ = 0;
    }
    // The same media-watch reset that SetWriter performs after a new selection.
    last_media_state_ = 2;
    insert_counter_ = 0;
    writers_stale_ = false;
}

void THeadlessEngine::LogUnusableVirtualDrives() {
    // A drive folder that cannot serve is left out of the list: say which and why.
    const auto root = device::VirtualDriveRoot();
    // With no virtual drive root there is nothing to report.
    if (!root)
        return;
    for (const auto& folder : device::ListVirtualDrives(*root))
        if (const auto why = device::VirtualDrive::WhyUnusable(folder))
            Log(EVT_WARNING, "Virtual drive \"%s\" is left out: %s", {folder.string(), *why});
}

void THeadlessEngine::DriveListChanged() {
    // The flag is set first, so a rebuild skipped because a job is running is still owed. Both
    // listeners are told either way; the callback gets the count of all devices, not only of
    // writers.
    writers_stale_ = true;
    if (!Busy())
        BuildWriterList(false);
    if (on_event_)
        on_event_(*this, uint8_t(TEngineEventCode::HE_DRIVES_CHANGED), 0);
    if (callback_)
        callback_(int32_t(TEngineEventCode::HE_DRIVES_CHANGED), aspi_->GetDeviceCount(),
                  user_data_.load());
}

int THeadlessEngine::ReadCurrentProfile() {
    // The profile is cached in current_profile_ for GetMediaType and the other callers. It is 0
    // when no drive is selected.
    current_profile_ = SelectedDrive() ? writer_->GetCurrentProfile() : 0;
    return current_profile_;
}

// Codes by path: -1 no drive; 2 not ready, or disc information unreadable; 4 profile unfit for a
// DVD video job; 3 profile not accepted, or a non-blank medium that is not erasable; 0 blank; 1
// erasable with content.
TMediaStatusCode THeadlessEngine::GetMediaStatus() {
    auto* drive = SelectedDrive();
    if (!drive)
        return -1;
    if (!device::AnswersReady(*drive, 0))
        return 2;
    const int profile = ReadCurrentProfile();
    if (dvd_video_job_) {
        if (!IsRecordableForDvdVideo(profile))
            return 4;
    } else if (!IsRecordableForDvdVideo(profile) && profile != 65 && profile != 66 &&
               profile != 67) {
        return 3;
    }
    device::TDiscInformation disc(*drive);
    if (!disc.Read())
        return 2;
    if (disc.Blank())
        return 0;
    return disc.Erasable() ? 1 : 3;
}

// Counts every enumerated device, not only the writers, whose mode page 2A reads one of the DVD
// kinds.
int32_t THeadlessEngine::GetDvdReadersCount() {
    int32_t count = 0;
    for (int i = 0; i < aspi_->GetDeviceCount(); ++i) {
        device::TAbstractDevice* drive = aspi_->GetDevice(i);
        if (!drive)
            continue;
        device::TModePage2A page(*drive);
        if (page.Read() && (page.ReadsDvdRom() || page.ReadsDvdR() || page.ReadsDvdRam()))
            ++count;
    }
    return count;
}

uint16_t THeadlessEngine::GetMediaType() {
    // A busy drive answers only later: the profile last read stands.
    if (auto* drive = SelectedDrive(); drive && DriveBusy(*drive) != TDriveBusy::kNo)
        return uint16_t(current_profile_);
    return uint16_t(ReadCurrentProfile());
}

void THeadlessEngine::GetDvdWriterName(int32_t index, std::string& name) {
    // An index outside the writers list gives an empty name.
    name = index >= 0 && size_t(index) < writers_.size() ? writers_[index]->GetDescription()
                                                         : std::string();
}

void THeadlessEngine::GetDvdWriterList(std::vector<std::string>& list) {
    list.clear();
    for (auto* drive : writers_)
        list.push_back(drive->GetDescription());
}

void THeadlessEngine::GetDriveList(std::vector<std::string>* list) {
    if (!list)
        return;
    list->clear();
    // Only letters D to Z are asked, and letters with no drive are skipped, so the list holds
    // names only.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        std::string name;
        GetDeviceName(letter, name);
        if (!name.empty())
            list->push_back(name);
    }
}

void THeadlessEngine::SetWriter(int32_t index) {
    // The call is ignored while a job runs; no log is written.
    if (Busy())
        return;
    device::TAbstractDevice* drive =
        index >= 0 && size_t(index) < writers_.size() ? writers_[index] : nullptr;
    if (!drive) {
        Log(EVT_WARNING, "Drive index (%d) out of bounds (%d)", {index, aspi_->GetDeviceCount()});
        return;
    }
    aspi_->SelectDeviceObject(drive);
    DriveSelected();
    last_media_state_ = 2;
    insert_counter_ = 0;
    Log(EVT_INFO, "New Drive selected : %s", {drive->GetDescription()});
    device::TDeviceSupportIdentifier support(*drive);
    Log(EVT_INFO, "Compatible media types : %s", {support.GetWritableMediaList()});
    // The statistic records whether the newly selected drive writes DVDs.
    stats_.BurnDVD = support.IsDvdWriter() ? 1 : 0;
}

// The lock held elsewhere is checked before any command is sent. A drive that is not ready counts
// as busy only when its sense reports a long operation; otherwise it counts as free.
THeadlessEngine::TDriveBusy THeadlessEngine::DriveBusy(device::TAbstractDevice& drive) {
    if (drive.HeldElsewhere())
        return TDriveBusy::kHeldElsewhere;
    std::array<uint8_t, 18> sense{};
    if (!device::AnswersReady(drive, 0, sense.data()) && device::SaysLongOperationInProgress(sense))
        return TDriveBusy::kLongOperation;
    return TDriveBusy::kNo;
}

std::string THeadlessEngine::DriveHolder() const {
    const auto* drive = SelectedDrive();
    // The drive's named mutex being held inside this process tells another engine here apart from
    // an outside program.
    return drive && platform::NamedMutex::HeldInThisProcess(drive->LockName())
               ? "another engine of this program"
               : "another program";
}

// While this engine has claimed the drive for a job, the change runs directly. Otherwise the drive
// lock is taken for the change alone and released afterwards; the unlock result is ignored and the
// change's own result is returned.
bool THeadlessEngine::ChangeMedium(std::string_view call,
                                   const std::function<bool(device::TAbstractDevice&)>& change) {
    auto* drive = SelectedDrive();
    if (!drive)
        return false;
    if (claimed_)
        return change(*drive);
    // Held for the call, so that no other program starts a job on the drive
    // while its medium moves.
    if (!drive->TryLock()) {
        Log(EVT_ERROR, "%s refused: the drive is in use by %s", {std::string(call), DriveHolder()});
        return false;
    }
    const bool done = change(*drive);
    (void)drive->Unlock();
    return done;
}

bool THeadlessEngine::OpenTray() {
    // The tray is unlocked first, so that a locked tray can still open.
    return ChangeMedium("Opening the tray", [](device::TAbstractDevice& drive) {
        (void)drive.UnlockTray();
        return drive.OpenTray(true, 5);
    });
}

bool THeadlessEngine::CloseTray() {
    return ChangeMedium("Closing the tray",
                        [](device::TAbstractDevice& drive) { return drive.CloseTray(true, 5); });
}

bool THeadlessEngine::LockTray() {
    return ChangeMedium("Locking the tray",
                        [](device::TAbstractDevice& drive) { return drive.LockTray(); });
}

bool THeadlessEngine::UnlockTray() {
    return ChangeMedium("Unlocking the tray",
                        [](device::TAbstractDevice& drive) { return drive.UnlockTray(); });
}

void THeadlessEngine::GetMediaVolumeName(std::string& text) {
    text.clear();
    auto* drive = SelectedDrive();
    // The text stays empty on any failure: no drive, not ready, a failed read, or no primary
    // volume descriptor.
    if (!drive || !device::AnswersReady(*drive, 0))
        return;
    // The primary volume descriptor's volume identifier (ECMA-119 8.4.6).
    std::array<uint8_t, 2048> sector{};
    // READ(10) of one block at address 16, where the volume descriptors start.
    const std::array<uint8_t, 10> read10{0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    if (!device::ReadDriveCommand(*drive, read10, sector) || sector[0] != 1 ||
        std::memcmp(&sector[1], "CD001", 5) != 0)
        return;
    text.assign(reinterpret_cast<const char*>(&sector[40]), 32);
    // Trailing spaces and NULs of the fixed 32-byte field are trimmed, so a padded "DATA" followed
    // by 28 spaces becomes "DATA".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
}

int64_t THeadlessEngine::EmptyMediaSize() {
    // A drive in a job, ours or another program's, or in a long operation is
    // not asked: the size last read (else the usual one of the kind) stands.
    auto* drive = SelectedDrive();
    if (drive && !Busy() && DriveBusy(*drive) == TDriveBusy::kNo)
        return ReadEmptyMediaSize();
    return empty_media_size_ > 0 ? empty_media_size_
                                 : device::ProfileNominalCapacity(current_profile_);
}

int64_t THeadlessEngine::ReadEmptyMediaSize() {
    // Reset first, so a drive that is not ready leaves 0 here. EmptyMediaSize then falls back to
    // the nominal capacity of the last profile.
    empty_media_size_ = 0;
    auto* drive = SelectedDrive();
    if (drive && device::AnswersReady(*drive, 0)) {
        const int profile = ReadCurrentProfile();
        empty_media_size_ = device::ReadEmptyMediumCapacity(*drive, profile)
                                .value_or(device::ProfileNominalCapacity(profile));
    }
    return empty_media_size_;
}

void THeadlessEngine::GetSuitableMediaList(uint32_t sectors, std::string& text) {
    // EmptyMediaSize may re-read the profile, so current_profile_ is read after it.
    const int64_t room = EmptyMediaSize();
    text = SuitableMediaList(sectors, current_profile_, room);
}

uint8_t THeadlessEngine::GetWriterMode(bool flag) {
    return aspi_->IsOpen() ? device::TBookTypeChanger(*aspi_).GetWriterMode(flag) : 0;
}

bool THeadlessEngine::SetWriterMode(bool a, bool b) {
    // The lambda ignores the drive it is given; the changer works through the access layer.
    return aspi_->IsOpen() && ChangeMedium("Changing the writer's book type", [&](auto&) {
               return device::TBookTypeChanger(*aspi_).SetWriterMode(a, b);
           });
}

bool THeadlessEngine::SetMediaToRom(bool flag) {
    if (!aspi_->IsOpen())
        return false;
    return ChangeMedium("Changing the medium's book type", [&](auto&) {
        const device::TBookTypeChanger changer(*aspi_);
        return flag ? changer.SetMediaToRom() : changer.RestoreMediaBookType();
    });
}

// Codes by path: 5 no drive; 4 held elsewhere, or ready but the lock cannot be taken; 1 long
// operation, or not ready for a reason not matched below; 0 ready and free; 2 medium changed or
// becoming ready; 3 tray open.
TDriveStatusCode THeadlessEngine::GetDriveStatus(char letter) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    if (!drive)
        return 5;
    // A drive another program writes or formats is not waited for.
    if (drive->HeldElsewhere())
        return 4;
    std::array<uint8_t, 18> sense{};
    bool ready = device::AnswersReady(*drive, 0, sense.data());
    if (!ready && device::SaysLongOperationInProgress(sense))
        return 1;
    // A drive that did not answer ready is asked once more, with 1 as the second argument, before
    // its sense is examined.
    if (!ready)
        ready = device::AnswersReady(*drive, 1, sense.data());
    if (ready) {
        if (!drive->TryLock())
            return 4;
        (void)drive->Unlock();
        return 0;
    }
    // Fixed-format sense data: sense key in the low nibble of byte 2, ASC in byte 12, ASCQ in byte
    // 13.
    const uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
    if ((key == 6 && asc == 0x28) || (key == 2 && asc == 0x04 && ascq == 0x01))
        return 2;
    bool present = false, trayOpen = false;
    // Open tray is reported only when the status query answered in time and says the tray is open;
    // otherwise the result is 1.
    if (device::AnsweredInTime([&] { return drive->GetMediaStatus(present, trayOpen); }) &&
        trayOpen)
        return 3;
    return 1;
}

void THeadlessEngine::GetDeviceName(char letter, std::string& text) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    text = drive ? drive->GetDescription() : std::string();
}

// Drive letters name the same drive in either case.
device::TAbstractDevice* THeadlessEngine::FindDriveByLetter(char letter) const {
    // Casting through unsigned char keeps std::toupper defined for chars with the high bit set.
    return aspi_->FindDeviceByLetter(char(std::toupper(static_cast<unsigned char>(letter))));
}

bool THeadlessEngine::SetWriterBydosDevice(char letter) {
    const char upper = char(std::toupper(static_cast<unsigned char>(letter)));
    for (size_t i = 0; i < writers_.size(); ++i) {
        // The writer's letter is compared in upper case, so "e" matches E. The result is true on a
        // match even when SetWriter ignores the call because a job runs.
        if (writers_[i]->DriveLetter() == upper) {
            SetWriter(int32_t(i));
            return true;
        }
    }
    return false;
}

char THeadlessEngine::GetWriterDosDevice(int32_t index) {
    return index >= 0 && size_t(index) < writers_.size() ? writers_[index]->DriveLetter() : 0;
}

int32_t THeadlessEngine::DmaEnabled(char letter) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    if (!drive)
        return -2;
    // The transfer-mode value the system states; row 1 means it states none.
    const auto answer = device::GetIdeTransferMode(*drive);
    // -2 no drive; -1 when no mode is stated; otherwise the timing value.
    return answer.row == 1 ? -1 : int32_t(answer.timing);
}

void THeadlessEngine::DmaName(char letter, std::string& text) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    if (!drive) {
        text = "Device not present";
        return;
    }
    // The row indexes the table of IDE transfer modes, whose entry gives the name.
    text = std::string(device::IdeTransferModes()[device::GetIdeTransferMode(*drive).row].name);
}

void THeadlessEngine::GetWriterSupportedMediaList(std::string& text) {
    auto* drive = SelectedDrive();
    text = drive ? device::TDeviceSupportIdentifier(*drive).GetWritableMediaList() : std::string();
}

bool THeadlessEngine::IsDvdWriter() {
    auto* drive = SelectedDrive();
    return drive && device::TDeviceSupportIdentifier(*drive).IsDvdWriter();
}

// False for an index outside the writers list. True when the drive writes any one of the three
// dual-layer kinds.
bool THeadlessEngine::GetDualLayerWriteCapability(int32_t index) {
    if (index < 0 || size_t(index) >= writers_.size())
        return false;
    device::TDeviceSupportIdentifier support(*writers_[index]);
    return support.Writes(device::MediaFlag::DlDvdR) ||
           support.Writes(device::MediaFlag::DlDvdPlusR) ||
           support.Writes(device::MediaFlag::DlDvdPlusRw);
}

bool THeadlessEngine::GetWriteSpeeds(std::span<int32_t> speeds) {
    if (speeds.empty())
        return false;
    // The buffer is zeroed first, so any false return leaves only zeros.
    std::fill(speeds.begin(), speeds.end(), 0);
    auto* drive = SelectedDrive();
    if (!drive || DriveBusy(*drive) != TDriveBusy::kNo || !device::AnswersReady(*drive, 0))
        return false;
    const int profile = ReadCurrentProfile();
    // Profile 0 (no profile reported) still goes on to the speed queries.
    if (profile != 0 && !((profile >= 17 && profile <= 22) || profile == 26 || profile == 27 ||
                          profile == 42 || profile == 43))
        return false;
    device::TWriteSpeedPerformance performance(*drive);
    performance.SetMaxDescriptors(50);
    if (performance.Read() && performance.SpeedCount() > 0) {
        // Performance descriptors come first, at most 50, copied up to the buffer size.
        const size_t n = std::min<size_t>(speeds.size(), performance.SpeedCount());
        for (size_t i = 0; i < n; ++i)
            speeds[i] = int32_t(performance.WriteSpeed(i));
        return true;
    }
    device::TModePage2A page(*drive);
    // An unreadable mode page returns true with every speed left at 0.
    if (!page.Read())
        return true;
    if (page.MaxWriteSpeed() == 0)
        return false;
    const unsigned count = page.WriteSpeedDescriptorCount();
    if (count == 0) {
        speeds[0] = page.MaxWriteSpeed();
        return true;
    }
    for (unsigned i = 0; i < count && i < speeds.size(); ++i)
        speeds[i] = page.WriteSpeed(i);
    // With more descriptors than fit, the buffer is filled and false is returned: 10 speeds for 8
    // slots fill all 8 and return false.
    return count <= speeds.size();
}

bool THeadlessEngine::SetWriteSpeed(int32_t speed) {
    // Negative, zero and values of 65535 or more all become 0xFFFF; 5540 is kept as is. The speed
    // is applied in every case, but a negative input returns false.
    const int32_t kept = std::max(speed, 0);
    requested_speed_ = kept == 0 || kept >= 0xFFFF ? 0xFFFF : uint16_t(kept);
    ApplyRequestedSpeed();
    return speed >= 0;
}

bool THeadlessEngine::GetMediaWriteSpeeds(std::span<float> speeds) {
    std::fill(speeds.begin(), speeds.end(), 0.0f);
    auto* drive = SelectedDrive();
    if (!drive || DriveBusy(*drive) != TDriveBusy::kNo)
        return false;
    device::TMediaIdentifier media(*drive);
    media.SetProfile(ReadCurrentProfile());
    // True only when the medium is identified, at least one factor comes back, and the first
    // factor is positive. An empty buffer always returns false.
    return media.Identified() && media.GetSpeedFactors(speeds) > 0 && !speeds.empty() &&
           speeds[0] > 0;
}

}  // namespace arv::engine
