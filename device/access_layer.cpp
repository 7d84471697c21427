// The engine's access layer: the drives, the current one and the drive watcher.

#include "device/access_layer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/format.h"
#include "device/aspi_device.h"
#include "device/drv_device.h"
#include "device/sg_io_transport.h"
#include "device/spti_device.h"
#include "device/virtual_drive.h"
#include "device/virtual_drive_folders.h"
#include "device/virtual_driver_front.h"
#include "platform/cd_drives.h"
#include "platform/debug_output.h"
#include "platform/exception.h"

namespace arv::device {

namespace fs = std::filesystem;

// Yields an empty map when VirtualDriveRoot() gives nothing, so callers need no separate check for
// an unconfigured virtual drive folder.
std::map<char, fs::path> VirtualDriveLetters() {
    const auto root = VirtualDriveRoot();
    return root ? DriveLettersUnder(*root) : std::map<char, fs::path>{};
}

// Records the constructing thread as owner and registers the quit message by name before anything
// can arrive. The hidden window routes every message to Handle(). The remote listener is opened
// only after the window exists because it is bound to that window.
TAbstractAspi::TAbstractAspi()
    : owner_(std::this_thread::get_id()),
      mustQuit_(platform::RegisterWindowMessage(kMustQuitMessage)) {
    // std::_Exit ends the process at once, running no destructors and no atexit handlers. Tests
    // replace it through QuitProcess.
    QuitProcess = [] { std::_Exit(1); };
    window_ = platform::CreateHiddenWindow([this](platform::Message& m) { return Handle(m); });
    if (!window_)
        throw Exception("Cannot create a hidden window for Access layer");
    // Only this user's processes reach the socket; the platform checks each sender.
    listener_ = platform::RemoteListener::Open(window_);
}

// ReleaseWindow() returns early when window_ is already 0, so an owner may release the window
// first and still destroy the layer later.
TAbstractAspi::~TAbstractAspi() {
    ReleaseWindow();
}

// The listener goes before the window it was opened on. Zeroing window_ keeps a second call from
// destroying the window again.
void TAbstractAspi::ReleaseWindow() {
    listener_.reset();
    if (window_)
        platform::DestroyWindow(window_);
    window_ = 0;
}

// Every message ends in 0. The quit message only ends the process when its payload names a sender
// other than this process. A quit message with no remote payload is dropped.
platform::LRESULT TAbstractAspi::Handle(platform::Message& message) {
    if (message.message == mustQuit_) {
        // Our own posts (and local ones) are ignored; another process of this
        // user asking every drive client to quit is obeyed, and logged.
        const auto* remote = message.PayloadAs<platform::RemoteMessageData>();
        if (remote && remote->senderPid != getpid()) {
            platform::OutputDebugString("Access layer: process " +
                                        std::to_string(remote->senderPid) +
                                        " asked every drive client to quit");
            if (QuitProcess)
                QuitProcess();
        }
        return 0;
    }
    // With no OnDeviceChange handler set, the change notice is dropped silently.
    if (message.message == WM_DEVICE_CHANGE && OnDeviceChange)
        OnDeviceChange(*this);
    return 0;
}

// thread_ is declared last in the class, so target_, letters_, interval_ and the synchronisation
// members are all built before the thread starts using them.
TDeviceChangeThread::TDeviceChangeThread(platform::HWND target,
                                         std::function<std::string()> letters,
                                         std::chrono::milliseconds interval)
    : target_(target), letters_(std::move(letters)), interval_(interval) {
    // The drives as they are now, not when the thread first runs: a drive that
    // comes or goes right after the start is a change too.
    thread_ = std::thread([this, known = letters_()]() mutable { Poll(std::move(known)); });
}

// Driver-signal form: letters_ stays empty and interval_ 0, because WaitForDriver() uses only
// driverSignal_ and stopSignal_.
TDeviceChangeThread::TDeviceChangeThread(platform::HWND target,
                                         std::shared_ptr<platform::EventFd> driverSignal)
    : target_(target), driverSignal_(std::move(driverSignal)) {
    thread_ = std::thread([this] { WaitForDriver(); });
}

TDeviceChangeThread::~TDeviceChangeThread() {
    Stop();
}

// wait_for returns true only once stop_ is set, and that ends the loop. Otherwise, after each
// interval, the letters are read with the lock released, so Stop() can take it meanwhile. One
// message is posted per difference: known "DE" and now "D" posts once, and "D" on the next round
// posts nothing.
void TDeviceChangeThread::Poll(std::string known) {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        lock.unlock();
        std::string now = letters_();
        if (now != known) {
            known = std::move(now);
            platform::PostMessage(target_, WM_DEVICE_CHANGE);
        }
        lock.lock();
    }
}

// The thread blocks with no timeout on two descriptors: the driver's signal and the stop signal.
// An interrupted poll is retried. Any other poll error, or the stop signal, ends the thread. The
// driver signal is reset before posting so that a later change raises it again.
void TDeviceChangeThread::WaitForDriver() {
    pollfd fds[2] = {{driverSignal_->Descriptor(), POLLIN, 0},
                     {stopSignal_.Descriptor(), POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & POLLIN) {
            driverSignal_->Reset();
            platform::PostMessage(target_, WM_DEVICE_CHANGE);
        }
    }
}

// Each thread kind gets its own wake-up: Poll() through the flag and condition variable,
// WaitForDriver() through stopSignal_. The join makes the call block until the thread ends. A
// second call, as from the destructor after an explicit Stop(), finds the thread no longer
// joinable.
void TDeviceChangeThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    stopSignal_.Signal();
    if (thread_.joinable())
        thread_.join();
}

namespace {

// Function-local statics give the opener and its mutex one instance each, built on first use.
std::mutex& DriverOpenerMutex() {
    static std::mutex mutex;
    return mutex;
}

TDriverOpener& DriverOpener() {
    // Default opener, kept until SetDriverOpener() replaces it.
    static TDriverOpener opener = []() -> std::unique_ptr<TDriverChannel> {
        return OpenConfiguredDriverFront();
    };
    return opener;
}

std::unique_ptr<TDriverChannel> OpenDriverChannel() {
    std::lock_guard lock(DriverOpenerMutex());
    // Holding the same mutex as SetDriverOpener() means the opener cannot be replaced mid-call. An
    // empty opener yields nullptr, just as an unreachable driver does.
    return DriverOpener() ? DriverOpener()() : nullptr;
}

int32_t QueryDriverVersion(TDriverChannel& channel) {
    // -1 also covers a control call that succeeds but returns a byte count other than sizeof
    // version, for example 2 bytes instead of 4.
    int32_t version = -1;
    uint32_t returned = 0;
    if (!channel.Control(IOCTL_DRV_VERSION, {}, BytesOf(version), returned) ||
        returned != sizeof version)
        return -1;
    return version;
}

// The kind ARV_ACCESS_LAYER forces, if any.
std::optional<TAspi::Kind> ForcedKind() {
    // An unset or empty variable means no forcing. A value other than the three names is logged
    // and ignored, leaving the automatic choice in place.
    const char* forced = std::getenv("ARV_ACCESS_LAYER");
    if (forced == nullptr || *forced == '\0')
        return std::nullopt;
    const std::string_view name(forced);
    if (name == "driver")
        return TAspi::kDriver;
    if (name == "spti")
        return TAspi::kPassThrough;
    if (name == "aspi")
        return TAspi::kAspi;
    platform::OutputDebugString("Access layer: ARV_ACCESS_LAYER \"" + std::string(name) +
                                "\" is not driver, spti or aspi; ignored");
    return std::nullopt;
}

}  // namespace

void SetDriverOpener(TDriverOpener opener) {
    std::lock_guard lock(DriverOpenerMutex());
    // Affects only later OpenDriverChannel() calls; a driver_ already held is kept.
    DriverOpener() = std::move(opener);
}

TAspi::TAspi(bool cdDvdOnly, bool driverSynchronous)
    : cdDvdOnly_(cdDvdOnly), driverSynchronous_(driverSynchronous) {}

TAspi::~TAspi() {
    Close();
    // The drives go before the driver and the library they talk through.
    devices_.clear();
}

std::string TAspi::CurrentDriveLetters() {
    // The virtual letters are handed to the platform first, so the list read back includes them
    // alongside the real drives.
    std::string virtualLetters;
    for (const auto& [letter, folder] : VirtualDriveLetters())
        virtualLetters += letter;
    platform::SetVirtualCdDriveLetters(virtualLetters);
    return platform::GetCdDriveLetters();
}

// A temporary channel is opened and closed just for this query when no driver is held, so the
// answer does not depend on which kind is open.
int32_t TAspi::DriverVersion() {
    if (driver_)
        return QueryDriverVersion(*driver_);
    // Not open: the driver is reached for the question only.
    auto channel = OpenDriverChannel();
    return channel ? QueryDriverVersion(*channel) : -1;
}

bool TAspi::OpenBestAccessLayer() {
    // Opening twice is refused rather than reopening. Close() must come first.
    if (open_)
        return false;
    // A forced kind gets no fallback: if it fails, the call fails.
    if (const auto forced = ForcedKind())
        return OpenKind(*forced);
    // Linux is of the family where pass-through always works, so ASPI is
    // used only when asked for.
    return OpenKind(kDriver) || OpenKind(kPassThrough);
}

// kind_ is set before the attempt, so after a failure GetAccessLayerDescription() can report why
// that kind did not open. kNone leaves open_ false and returns false. Pass-through needs no setup
// of its own.
bool TAspi::OpenKind(Kind kind) {
    if (open_)
        return false;
    kind_ = kind;
    switch (kind) {
        case kDriver:
            open_ = OpenDriver();
            break;
        case kPassThrough:
            open_ = true;
            break;
        case kAspi:
            open_ = OpenAspi();
            break;
        case kNone:
            break;
    }
    if (!open_)
        return false;
    // Enumeration and the watcher start only after a successful open, and the watcher only while
    // WatchDriveChanges() is on.
    EnumerateDevices();
    if (WatchDriveChanges())
        StartWatcher();
    return true;
}

// The channel is dropped on any failure and driver_ is set only on success, so driver_ being
// non-null means a version of at least kMinDriverVersion. Version 28, or -1 from a failed query,
// is refused against 29.
bool TAspi::OpenDriver() {
    auto channel = OpenDriverChannel();
    if (!channel) {
        driverFailure_ = "the disc access driver cannot be reached";
        return false;
    }
    driverVersion_ = QueryDriverVersion(*channel);
    if (driverVersion_ < kMinDriverVersion) {
        driverFailure_ = SafeFormat(
            "the disc access driver's version %d is older than %d, the "
            "oldest the engine uses",
            {driverVersion_, kMinDriverVersion});
        platform::OutputDebugString("Access layer: " + driverFailure_);
        return false;
    }
    driver_ = std::move(channel);
    return true;
}

// The library is loaded once and kept across Close()/OpenKind(). Clearing aspiEnumerated_ makes
// the first enumeration after each open use the library as loaded, without a reload.
bool TAspi::OpenAspi() {
    if (!aspi_)
        aspi_ = TAspiLibrary::Load(&aspiFailure_);
    aspiEnumerated_ = false;
    return aspi_ != nullptr;
}

void TAspi::StartWatcher() {
    // With the driver kind, the event descriptor is handed to the driver. If the driver refuses,
    // the function returns with no watcher at all, not even a polling one.
    if (kind_ == kDriver && driverVersion_ > kSignallingDriverVersion) {
        driverSignal_ = std::make_shared<platform::EventFd>();
        DrvChangeRecord record{driverSignal_->Descriptor(), 0xFF, {}};
        uint32_t returned = 0;
        if (!driver_->Control(IOCTL_DRV_CHANGE_EVENT, BytesOf(record), {}, returned)) {
            platform::OutputDebugString("Access layer: the driver refused the change event");
            driverSignal_.reset();
            return;
        }
        watcher_ = std::make_unique<TDeviceChangeThread>(Window(), driverSignal_);
        return;
    }
    // Fallback: a thread that compares CurrentDriveLetters() every watchInterval_.
    watcher_ = std::make_unique<TDeviceChangeThread>(
        Window(), [] { return CurrentDriveLetters(); }, watchInterval_);
}

// The watcher is destroyed, and its thread joined, before the driver is sent the same record with
// 0 in place of 0xFF. Only then is the signal released. devices_, driver_ and aspi_ are kept.
void TAspi::Close() {
    watcher_.reset();
    if (driverSignal_ && driver_) {
        DrvChangeRecord record{driverSignal_->Descriptor(), 0, {}};
        uint32_t returned = 0;
        (void)driver_->Control(IOCTL_DRV_CHANGE_EVENT, BytesOf(record), {}, returned);
    }
    driverSignal_.reset();
    open_ = false;
}

// kPassThrough and kNone do not look at the failure strings.
std::string TAspi::GetAccessLayerDescription() const {
    switch (kind_) {
        case kAspi:
            // Asked for, but nothing loaded: say why instead of naming no file.
            if (!aspi_)
                return "No access layer is open: " +
                       (aspiFailure_.empty() ? std::string("the ASPI library is not loaded")
                                             : aspiFailure_);
            return SafeFormat("Using ASPI from \"%s\" version %s",
                              {aspi_->Path(), std::to_string(aspi_->DllVersion())});
        case kDriver:
            // Asked for, but not opened: say why instead of naming a version of none.
            if (!driver_)
                return "No access layer is open: " +
                       (driverFailure_.empty() ? std::string("the disc access driver is not open")
                                               : driverFailure_);
            return SafeFormat(
                "Using Quill-Moor driver Version %s, Internal revision %d - %s Access mode",
                {std::to_string(driverVersion_) + ".0.0.0", driverVersion_,
                 std::string(driverSynchronous_ ? "Sync." : "Async.")});
        case kPassThrough:
            return "Using SPTI interface";
        case kNone:
            break;
    }
    return "Not access interface specified";
}

std::unique_ptr<TAbstractDevice> TAspi::OpenDrive(char letter,
                                                  const std::map<char, fs::path>& virt) {
    // The drive letter becomes the target number: 'D' gives target 3 on host 0.
    const DeviceAddress address{0, uint8_t(letter - 'A'), 0};
    // A letter in the virtual map is always served by its folder, never by a device node. A
    // virtual drive whose construction throws is logged and left out of the list.
    if (auto it = virt.find(letter); it != virt.end()) {
        try {
            return std::make_unique<TSptiDevice>(this, letter, address,
                                                 std::make_unique<VirtualDrive>(it->second));
        } catch (const std::exception& e) {
            platform::OutputDebugString("Access layer: virtual drive " + it->second.string() +
                                        " left out: " + e.what());
            return nullptr;
        }
    }
    const auto node = platform::CdDevicePathForLetter(letter);
    // A letter with no device node, or a node that will not open, yields no device.
    if (!node)
        return nullptr;
    auto transport = SgIoTransport::Open(*node);
    if (!transport)
        return nullptr;
    return std::make_unique<TSptiDevice>(this, letter, address, std::move(transport), *node);
}

void TAspi::EnumerateDevices() {
    // The list and the selection are reset even when closed. Pointers from GetDevice() or
    // GetCurrentDevice() do not survive this call.
    devices_.clear();
    current_ = -1;
    if (!open_)
        return;
    switch (kind_) {
        case kDriver:
            EnumerateDriverDrives();
            break;
        case kAspi:
            EnumerateAspiDrives();
            break;
        case kPassThrough:
            EnumeratePassThroughDrives();
            break;
        case kNone:
            break;
    }
}

bool TAspi::Keep(const TAbstractDevice& device) const {
    // A device is kept only when it answered. With cdDvdOnly_, it must also report peripheral type
    // 5.
    return device.IsOpen() && (!cdDvdOnly_ || device.PeripheralType() == 5);
}

void TAspi::EnumerateDriverDrives() {
    uint32_t count = 0;
    uint32_t returned = 0;
    // A failed count query lists no drives.
    if (!driver_->Control(IOCTL_DRV_DRIVE_COUNT, {}, BytesOf(count), returned))
        count = 0;
    // The driver's drives are listed whatever their type.
    for (uint32_t i = 0; i < count; ++i)
        devices_.push_back(std::make_unique<TDrvDevice>(this, *driver_, i, driverSynchronous_));
}

void TAspi::EnumerateAspiDrives() {
    // A second enumeration asks a freshly loaded library.
    if (aspiEnumerated_ && !aspi_->Reload()) {
        platform::OutputDebugString("Access layer: the ASPI library could not be loaded again");
        return;
    }
    aspiEnumerated_ = true;
    const std::string letters = CurrentDriveLetters();
    for (int host = 0; host < aspi_->HostCount(); ++host) {
        ArvSrbHaInquiry inquiry{};
        inquiry.header = {ARV_SC_HA_INQUIRY, 0, uint8_t(host), 0, 0};
        (void)aspi_->SendCommand(&inquiry);
        if (inquiry.header.status != ARV_SS_COMP)
            continue;
        // Byte 3 of adapterUnique gives the target count, with 0 meaning 8.
        const int targets = inquiry.adapterUnique[3] ? inquiry.adapterUnique[3] : 8;
        for (int target = 0; target < targets; ++target) {
            // The library's targets follow the drive letters.
            const char letter =
                host == 0 && size_t(target) < letters.size() ? letters[size_t(target)] : 0;
            auto device = std::make_unique<TAspiDevice>(
                this, *aspi_, DeviceAddress{uint8_t(host), uint8_t(target), 0}, letter);
            if (Keep(*device))
                devices_.push_back(std::move(device));
        }
    }
}

void TAspi::EnumeratePassThroughDrives() {
    // The virtual map is read once per enumeration and shared by every OpenDrive() call.
    const auto virt = VirtualDriveLetters();
    for (char letter : CurrentDriveLetters()) {
        auto device = OpenDrive(letter, virt);
        if (device && Keep(*device))
            devices_.push_back(std::move(device));
    }
}

TAbstractDevice* TAspi::GetDevice(int index) const {
    // Out-of-range indexes, including -1, give nullptr instead of throwing.
    return index >= 0 && index < GetDeviceCount() ? devices_[size_t(index)].get() : nullptr;
}

TAbstractDevice* TAspi::GetCurrentDevice() const {
    return GetDevice(current_);
}

void TAspi::SelectDevice(int index) {
    // -1 is accepted and means no current device.
    if (index < -1 || index >= GetDeviceCount())
        throw EListError("Device index out of bound");
    current_ = index;
}

void TAspi::SelectDeviceObject(const TAbstractDevice* device) {
    // A device not in the list, or nullptr, leaves no current device.
    current_ = -1;
    for (int i = 0; i < GetDeviceCount(); ++i)
        if (devices_[size_t(i)].get() == device)
            current_ = i;
}

bool TAspi::SelectDeviceByLetter(char letter) {
    current_ = -1;
    SelectDeviceObject(FindDeviceByLetter(letter));
    return current_ >= 0;
}

// Returns the first match in list order. Letter 0 matches the first device that was given no
// letter.
TAbstractDevice* TAspi::FindDeviceByLetter(char letter) const {
    for (const auto& d : devices_)
        if (d->DriveLetter() == letter)
            return d.get();
    return nullptr;
}

}  // namespace arv::device
