#include "engine/headless_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "device/aspi_device.h"
#include "device/autorun_disabler.h"
#include "device/book_type_changer.h"
#include "device/drive_command.h"
#include "device/media_identifier.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/image_tree.h"
#include "engine/job_source.h"
#include "engine/transfer_buffer.h"
#include "engine/virtual_log.h"
#include "platform/debug_output.h"
#include "platform/exception.h"

namespace arv::engine {
namespace {

// A queued job runs on the next tick; it need not wait a whole interval for it.
constexpr platform::UINT kJobStartDelayMs = 10;
constexpr const char* kRunningMarker = "ZAVIDADUDA_RUNNING";

// Whether the drive reports ready. The ASPI back end raises when its short
// readiness command times out; to the engine's status questions that drive is
// simply not ready.
bool DriveReady(device::TAbstractDevice& drive, int seconds, uint8_t* sense18 = nullptr) {
    try {
        return drive.WaitUntilReady(seconds, sense18);
    } catch (const device::EAspiTimeout&) {
        return false;
    }
}

bool IsRecordableForDvdVideo(int p) {
    return p == 9 || p == 10 || (p >= 17 && p <= 22) || p == 26 || p == 27 || p == 42 || p == 43;
}

std::string_view SeverityPrefix(TSeverity severity) {
    switch (severity) {
        case EVT_INFO:
            return "Info: ";
        case EVT_WARNING:
            return "Warning: ";
        case EVT_ERROR:
            return "Error: ";
        case EVT_CRITICAL:
            return "Critical error: ";
        case EVT_FILE:
            return "File: ";
        case EVT_READ:
            return "Read: ";
        case EVT_WRITE:
            return "Write: ";
        default:
            return "Unknown: ";
    }
}

bool WritesSomething(device::TAbstractDevice& drive) {
    device::TModePage2A page(drive);
    return page.Read() &&
           (page.WritesCdR() || page.WritesCdRw() || page.WritesDvdR() || page.WritesDvdRam());
}

}  // namespace

std::string_view MediaKindName(int profile) {
    switch (profile) {
        case 1:
            return "HDD";
        case 2:
            return "Removable HDD";
        case 3:
            return "MO Erasable";
        case 4:
            return "Optical WORM";
        case 5:
            return "AS-MO";
        case 8:
            return "CD-ROM";
        case 9:
            return "CD-R";
        case 10:
            return "CD-RW";
        case 16:
            return "DVD-ROM";
        case 17:
            return "DVD-R";
        case 18:
            return "DVD-RAM";
        case 19:
            return "DVD-RW";
        case 20:
            return "DVD-RW Sequential";
        case 21:
            return "Dual Layer DVD-R Sequential";
        case 22:
            return "Dual Layer DVD-R Jump recording";
        case 26:
            return "DVD+RW";
        case 27:
            return "DVD+R";
        case 32:
            return "DD CD-ROM";
        case 33:
            return "DD CD-R";
        case 34:
            return "DD CD-RW";
        case 42:
            return "Dual Layer DVD+RW";
        case 43:
            return "Dual Layer DVD+R";
        case 64:
            return "BD-ROM";
        case 65:
            return "BD-R Sequential";
        case 66:
            return "BD-R Random";
        case 67:
            return "BD-RE";
        case 80:
            return "HD DVD-ROM";
        case 81:
            return "HD DVD-R";
        case 82:
            return "HD DVD-RAM";
        case 128:
            return "HD-BURN CD-ROM";
        case 129:
            return "HD-BURN CD-R";
        case 130:
            return "HD-BURN CD-RW";
        default:
            return "";
    }
}

std::string SuitableMediaList(uint32_t sectors) {
    // Each test that holds goes in front, so the largest kinds come first.
    std::string text;
    auto prepend = [&](bool holds, std::string_view words) {
        if (holds)
            text.insert(0, words);
    };
    prepend(sectors < 360000, "CD-R, CD-RW, ");
    prepend(sectors < 2295104, "DVD+R, DVD+RW, ");
    prepend(sectors < 2297888, "DVD-R, DVD-RW, DVD-RAM, ");
    prepend(sectors < 4171104, "double Layer DVD-R, ");
    prepend(sectors < 4590208, "double Layer DVD+R, ");
    prepend(sectors >= 4590208 && sectors < 15728640, "blu ray R, blu ray RW, ");
    if (!text.empty())
        text.resize(text.size() - 2);
    return text;
}

THeadlessEngine::THeadlessEngine() {
    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    if (!window_)
        throw Exception("Cannot create a hidden window for Headless engine");
    owner_thread_ = std::this_thread::get_id();
    link_ = std::make_shared<TOwnerLink<THeadlessEngine>>(*this);

    aspi_ = std::make_unique<device::TAspi>(true, false);
    aspi_->OnDeviceChange = [this](device::TAbstractAspi&) { DriveListChanged(); };
    if (aspi_->OpenBestAccessLayer())
        BuildWriterList(true);
    else
        layer_status_ = 1;

    // Held shared by every live engine, so other programs can tell one runs.
    try {
        running_marker_ = platform::NamedMutex::Acquire(kRunningMarker, std::chrono::seconds(1),
                                                        platform::LockMode::kShared);
    } catch (const Exception& e) {
        platform::OutputDebugString(std::string("Engine running marker: ") + e.what());
    }
    autorun_ = std::make_unique<device::TAutorunDisabler>();
    autorun_->DisableAll();
    SetUpJobParts();
    SetEnablePolling(true);
}

THeadlessEngine::~THeadlessEngine() {
    try {
        FinishClosingBeforeFree();
        EndWaitingJobBeforeFree();
    } catch (const std::exception& e) {
        Log(EVT_ERROR, "Exception while freeing the engine [%s]", {e.what()});
    }
    platform::KillTimer(window_, kJobTimerId);
    // Whatever a transfer thread still reports goes nowhere from now on.
    link_->Cut();
    try {
        if (TransferActive() && !buffer_->Abort())
            GiveUpTransfer();
        if (!ReapStragglers())
            ParkStragglers();
        TearDownJobParts();
        // A drive that still holds a command of ours is sent nothing more.
        // Nor is a drive that another program writes to.
        if (auto* drive = SelectedDrive(); drive && !drive->HeldElsewhere()) {
            (void)drive->SynchronizeCache();
            if (claimed_) {
                (void)drive->UnlockVolume();
                (void)drive->Unlock();
                (void)drive->UnlockTray();
            }
        }
    } catch (const std::exception& e) {
        Log(EVT_ERROR, "Exception while freeing the engine [%s]", {e.what()});
    }
    autorun_.reset();  // gives the drives' notification back
    writers_.clear();
    aspi_.reset();
    {
        // The log saves itself as it goes, with its closing line; a save
        // before that would put the session into an incremental file twice.
        std::lock_guard lock(log_mutex_);
        log_.reset();
    }
    platform::DestroyWindow(window_);
}

device::TAbstractDevice* THeadlessEngine::SelectedDrive() const {
    return aspi_ ? aspi_->GetCurrentDevice() : nullptr;
}

// A job counts until its event 9, finalization included.
bool THeadlessEngine::Busy() const {
    return pending_ || busy_ || job_open_ || TransferActive();
}

// ---- events and log lines ----

void THeadlessEngine::RaiseEvent(uint8_t code, uint16_t value) {
    if (std::this_thread::get_id() == owner_thread_) {
        FireEngineEvent(code, value);
        return;
    }
    // The image's progress comes from the reader thread for every few blocks:
    // only its latest value waits, in one message.
    if (code == uint8_t(TEngineEventCode::HE_FSBUILD_PROGRESS)) {
        if (posted_progress_.exchange(value) >= 0)
            return;
        value = 0;
    }
    platform::PostMessage(window_, WM_ENGINE_EVENT, code, value);
}

void THeadlessEngine::DeliverPostedEvent(uint8_t code, uint16_t value) {
    if (code == uint8_t(TEngineEventCode::HE_FSBUILD_PROGRESS)) {
        const int latest = posted_progress_.exchange(-1);
        // Progress of a job that has ended meanwhile is no news.
        if (latest < 0 || !job_open_)
            return;
        value = uint16_t(latest);
    }
    FireEngineEvent(code, value);
}

void THeadlessEngine::FireEngineEvent(uint8_t code, uint16_t value) {
    try {
        if (on_event_)
            on_event_(*this, code, value);
    } catch (const std::exception& e) {
        platform::OutputDebugString(std::string("Engine event handler failed: ") + e.what());
    } catch (...) {
        platform::OutputDebugString("Engine event handler failed");
    }
    try {
        if (callback_)
            callback_(code, value, user_data_.load());
    } catch (const std::exception& e) {
        platform::OutputDebugString(std::string("Engine callback failed: ") + e.what());
    } catch (...) {
        platform::OutputDebugString("Engine callback failed");
    }
    if (code == uint8_t(TEngineEventCode::HE_JOB_DONE)) {
        busy_ = false;
        UpdateTimer();
        JobEnded();
        if (writers_stale_)
            BuildWriterList(false);
    }
}

void THeadlessEngine::LogEngineMessage(TSeverity severity, std::string_view fmt, FormatArgs args) {
    {
        std::lock_guard lock(log_mutex_);
        if (log_)
            log_->LogEvent(this, severity, fmt, args);
    }
    if (!callback_ && !on_event_)
        return;
    std::string line = std::string(SeverityPrefix(severity)) + SafeFormat(fmt, args);
    void* userData = user_data_.load();
    if (std::this_thread::get_id() == owner_thread_)
        DeliverLogLine(line, userData);
    else
        platform::PostMessage(window_, WM_ENGINE_LOGLINE, 0, reinterpret_cast<intptr_t>(userData),
                              platform::MakePayload(std::move(line)));
}

void THeadlessEngine::DeliverLogLine(const std::string& text, void* userData) {
    // A client that raises must not lose the lines after this one.
    const auto address = reinterpret_cast<intptr_t>(text.c_str());
    try {
        if (callback_)
            callback_(int32_t(TEngineEventCode::HE_LOG), address, userData);
    } catch (...) {
        platform::OutputDebugString("Engine callback failed on a log line: " + text);
    }
    try {
        if (on_event_)
            on_event_(*this, uint8_t(TEngineEventCode::HE_LOG), address);
    } catch (...) {
        platform::OutputDebugString("Engine event handler failed on a log line: " + text);
    }
}

void THeadlessEngine::BufferLog(std::string_view text) {
    // The transfer reports only what stopped it: a source or sink failure.
    Log(EVT_ERROR, "%s", {std::string(text)});
}

platform::LRESULT THeadlessEngine::HandleMessage(platform::Message& msg) {
    if (msg.message == WM_ENGINE_LOGLINE) {
        if (auto* text = msg.PayloadAs<std::string>())
            DeliverLogLine(*text, reinterpret_cast<void*>(msg.lParam));
        return 0;
    }
    if (msg.message == WM_ENGINE_EVENT) {
        DeliverPostedEvent(uint8_t(msg.wParam), uint16_t(msg.lParam));
        return 0;
    }
    if (msg.message == WM_ENGINE_TRANSFER_GIVEN_UP) {
        try {
            TransferEnded(true, uint32_t(msg.wParam));
        } catch (const std::exception& e) {
            FailJobOnException(e.what());
        }
        return 0;
    }
    if (msg.message == platform::WM_TIMER && msg.wParam == kJobTimerId) {
        RunPendingJob();
        return 0;
    }
    return 0;
}

void THeadlessEngine::RegisterCallback(TEngineCallback callback, void* userData) {
    callback_ = std::move(callback);
    user_data_ = userData;
    last_media_state_ = 2;
    Log(EVT_INFO, "%s", {aspi_->GetAccessLayerDescription()});
}

void THeadlessEngine::SetLogFile(const std::filesystem::path& path) {
    {  // the log being replaced saves itself
        std::lock_guard lock(log_mutex_);
        log_.reset();
        log_file_name_.clear();
    }
    if (path.empty())
        return;
    auto log = std::make_unique<TVirtualLog>();
    log->SetLogFileMode(LFM_INCREMENTAL);
    log->SetLogFileName(path);
    log->SetLogFileSize(2000);
    log->LogSystemReport();
    {
        std::lock_guard lock(log_mutex_);
        log_ = std::move(log);
        log_file_name_ = path;
    }
    Log(EVT_INFO, "%s", {aspi_->GetAccessLayerDescription()});
    if (auto* drive = SelectedDrive())
        Log(EVT_INFO, "Current Drive selected : %s", {drive->GetDescription()});
    else
        Log(EVT_INFO, "No Drive selected now");
}

void THeadlessEngine::SaveLogFile() {
    std::lock_guard lock(log_mutex_);
    if (log_ && !log_file_name_.empty())
        log_->SaveToFile(log_file_name_);
}

// ---- timer ----

void THeadlessEngine::UpdateTimer() {
    // The timer also reaps transfers given up while a drive command ran.
    if (Busy() || polling_ || !stragglers_.empty())
        platform::SetTimer(window_, kJobTimerId, kJobTimerMs);
    else
        platform::KillTimer(window_, kJobTimerId);
}

void THeadlessEngine::SetPreferDVDRSao(bool flag) {
    prefer_dvdr_sao_ = flag;
    writer_->SetPreferDvdRSao(flag);
}

void THeadlessEngine::SetEnablePolling(bool flag) {
    polling_ = flag;
    UpdateTimer();
}

void THeadlessEngine::RunPendingJob() {
    if (in_tick_)
        return;
    in_tick_ = true;
    try {
        if (!stragglers_.empty() && ReapStragglers())
            UpdateTimer();
        if (pending_) {
            pending_ = false;
            platform::KillTimer(window_, kJobTimerId);
            if (blank_job_)
                RunBlankJob();
            else
                RunWriteJob();
            platform::SetTimer(window_, kJobTimerId, kJobTimerMs);
        } else if (TransferActive()) {
            ReportWriteProgress();
        } else if (!busy_) {
            PollMedia();
        }
    } catch (const std::exception& e) {
        FailJobOnException(e.what());
    } catch (...) {
        FailJobOnException("unknown exception");
    }
    in_tick_ = false;
}

void THeadlessEngine::PollMedia() {
    const TMediaStatusCode s = GetMediaStatus();
    if (uint32_t(s) > 1) {
        if (last_media_state_ < 2) {
            FireEngineEvent(uint8_t(TEngineEventCode::HE_MEDIA_REMOVED), uint16_t(insert_counter_));
            last_media_state_ = s;
            Log(EVT_INFO, "Media removed. Burning layer not ready to write");
        }
    } else if (uint32_t(last_media_state_) > 1) {
        ++insert_counter_;
        FireEngineEvent(uint8_t(TEngineEventCode::HE_MEDIA_INSERTED), uint16_t(insert_counter_));
        last_media_state_ = s;
        Log(EVT_INFO, "New media inserted. Burning layer is ready to write");
    }
}

// ---- drives ----

void THeadlessEngine::BuildWriterList(bool selectFirst) {
    // A drive object that a given-up transfer's thread still uses stays.
    if (!ReapStragglers()) {
        writers_stale_ = true;
        return;
    }
    if (!selectFirst)
        aspi_->EnumerateDevices();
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
        if (letter)
            (void)aspi_->SelectDeviceByLetter(letter);
        else if (selectFirst)
            aspi_->SelectDeviceObject(writers_.front());
        layer_status_ = 0;
    }
    last_media_state_ = 2;
    insert_counter_ = 0;
    writers_stale_ = false;
}

void THeadlessEngine::DriveListChanged() {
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
    current_profile_ = SelectedDrive() ? writer_->GetCurrentProfile() : 0;
    return current_profile_;
}

TMediaStatusCode THeadlessEngine::GetMediaStatus() {
    auto* drive = SelectedDrive();
    if (!drive)
        return -1;
    if (!DriveReady(*drive, 0))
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
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        std::string name;
        GetDeviceName(letter, name);
        if (!name.empty())
            list->push_back(name);
    }
}

void THeadlessEngine::QueueJob(const std::string& path, const std::string& label, bool dvdVideo,
                               bool image) {
    if (Busy())
        return;
    blank_job_ = false;
    image_job_ = image;
    dvd_video_job_ = dvdVideo;
    pending_path_ = path;
    pending_label_ = label;
    refused_result_ = 0;
    refused_reason_.clear();
    pending_ = true;
    platform::SetTimer(window_, kJobTimerId, kJobStartDelayMs);
}

void THeadlessEngine::StartWriting(const std::string& path, const std::string& label) {
    QueueJob(path, label, true, false);
}

void THeadlessEngine::StartDataWriting(const std::string& path, const std::string& label) {
    QueueJob(path, label, false, false);
}

void THeadlessEngine::StartIsoWriting(const std::string& fileName) {
    QueueJob(fileName, std::string(), false, true);
}

void THeadlessEngine::Blank(bool ejectOnSuccess, bool ejectOnFailure) {
    if (Busy())
        return;
    eject_on_success_ = ejectOnSuccess;
    eject_on_failure_ = ejectOnFailure;
    blank_job_ = true;
    refused_result_ = 0;
    refused_reason_.clear();
    pending_ = true;
    platform::SetTimer(window_, kJobTimerId, kJobStartDelayMs);
}

bool THeadlessEngine::SetStreamReader(TStreamReaderRecord* record) {
    // The record of a job that is pending or running stays in place.
    if (Busy())
        return false;
    return stream_reader_->Install(record);
}

void THeadlessEngine::StartStreamWriting(TStreamReaderRecord* record) {
    if (Busy())
        return;
    std::string refusal = TStreamReader::Refusal(record);
    int32_t result = JR_START_FAILED;
    if (refusal.empty() && record->total_sectors == 0) {
        refusal = "The stream holds no sector to write";
        result = JR_NO_FILES;
    }
    (void)stream_reader_->Install(refusal.empty() ? record : nullptr);
    QueueJob(std::string(), std::string(), false, true);
    if (!refusal.empty()) {
        refused_result_ = result;
        refused_reason_ = std::move(refusal);
    }
}

void THeadlessEngine::SetWriter(int32_t index) {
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
    stats_.BurnDVD = support.IsDvdWriter() ? 1 : 0;
}

THeadlessEngine::TDriveBusy THeadlessEngine::DriveBusy(device::TAbstractDevice& drive) {
    if (drive.HeldElsewhere())
        return TDriveBusy::kHeldElsewhere;
    std::array<uint8_t, 18> sense{};
    if (!DriveReady(drive, 0, sense.data()) && device::SaysLongOperationInProgress(sense))
        return TDriveBusy::kLongOperation;
    return TDriveBusy::kNo;
}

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
        Log(EVT_ERROR, "%s refused: the drive is in use by another program", {std::string(call)});
        return false;
    }
    const bool done = change(*drive);
    (void)drive->Unlock();
    return done;
}

bool THeadlessEngine::OpenTray() {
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
    if (!drive || !DriveReady(*drive, 0))
        return;
    // The primary volume descriptor's volume identifier (ECMA-119 8.4.6).
    std::array<uint8_t, 2048> sector{};
    const std::array<uint8_t, 10> read10{0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    if (!device::ReadDriveCommand(*drive, read10, sector) || sector[0] != 1 ||
        std::memcmp(&sector[1], "CD001", 5) != 0)
        return;
    text.assign(reinterpret_cast<const char*>(&sector[40]), 32);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
}

int64_t THeadlessEngine::EmptyMediaSize() {
    if (current_profile_ == 0)
        (void)GetMediaStatus();
    return device::ProfileNominalCapacity(current_profile_);
}

uint8_t THeadlessEngine::GetWriterMode(bool flag) {
    return aspi_->IsOpen() ? device::TBookTypeChanger(*aspi_).GetWriterMode(flag) : 0;
}

bool THeadlessEngine::SetWriterMode(bool a, bool b) {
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

TDriveStatusCode THeadlessEngine::GetDriveStatus(char letter) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    if (!drive)
        return 5;
    // A drive another program writes or formats is not waited for.
    if (drive->HeldElsewhere())
        return 4;
    std::array<uint8_t, 18> sense{};
    bool ready = DriveReady(*drive, 0, sense.data());
    if (!ready && device::SaysLongOperationInProgress(sense))
        return 1;
    if (!ready)
        ready = DriveReady(*drive, 1, sense.data());
    if (ready) {
        if (!drive->TryLock())
            return 4;
        (void)drive->Unlock();
        return 0;
    }
    const uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
    if ((key == 6 && asc == 0x28) || (key == 2 && asc == 0x04 && ascq == 0x01))
        return 2;
    bool present = false, trayOpen = false;
    if (drive->GetMediaStatus(present, trayOpen) && trayOpen)
        return 3;
    return 1;
}

void THeadlessEngine::GetDeviceName(char letter, std::string& text) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    text = drive ? drive->GetDescription() : std::string();
}

// Drive letters name the same drive in either case.
device::TAbstractDevice* THeadlessEngine::FindDriveByLetter(char letter) const {
    return aspi_->FindDeviceByLetter(char(std::toupper(static_cast<unsigned char>(letter))));
}

bool THeadlessEngine::SetWriterBydosDevice(char letter) {
    const char upper = char(std::toupper(static_cast<unsigned char>(letter)));
    for (size_t i = 0; i < writers_.size(); ++i) {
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
    return answer.row == 1 ? -1 : int32_t(answer.timing);
}

void THeadlessEngine::DmaName(char letter, std::string& text) {
    device::TAbstractDevice* drive = FindDriveByLetter(letter);
    if (!drive) {
        text = "Device not present";
        return;
    }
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
    std::fill(speeds.begin(), speeds.end(), 0);
    auto* drive = SelectedDrive();
    if (!drive || DriveBusy(*drive) != TDriveBusy::kNo || !DriveReady(*drive, 0))
        return false;
    const int profile = ReadCurrentProfile();
    if (profile != 0 && !((profile >= 17 && profile <= 22) || profile == 26 || profile == 27 ||
                          profile == 42 || profile == 43))
        return false;
    device::TWriteSpeedPerformance performance(*drive);
    performance.SetMaxDescriptors(50);
    if (performance.Read() && performance.SpeedCount() > 0) {
        const size_t n = std::min<size_t>(speeds.size(), performance.SpeedCount());
        for (size_t i = 0; i < n; ++i)
            speeds[i] = int32_t(performance.WriteSpeed(i));
        return true;
    }
    device::TModePage2A page(*drive);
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
    return count <= speeds.size();
}

bool THeadlessEngine::SetWriteSpeed(int32_t speed) {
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
    return media.Identified() && media.GetSpeedFactors(speeds) > 0 && !speeds.empty() &&
           speeds[0] > 0;
}

}  // namespace arv::engine
