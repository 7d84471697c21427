#include "device/access_layer.h"

#include <unistd.h>

#include <cstdlib>
#include "platform/exception.h"

#include "device/sg_io_transport.h"
#include "device/spti_device.h"
#include "device/virtual_drive.h"
#include "device/virtual_drive_folders.h"
#include "platform/cd_drives.h"
#include "platform/debug_output.h"

namespace arv::device {

namespace fs = std::filesystem;

std::map<char, fs::path> VirtualDriveLetters() {
    std::map<char, fs::path> letters;
    const auto root = VirtualDriveRoot();
    if (!root)
        return letters;
    char letter = 'Z';
    for (const auto& folder : ListVirtualDrives(*root)) {
        if (letter < 'D')
            break;
        letters[letter--] = folder;
    }
    return letters;
}

TAbstractAspi::TAbstractAspi()
    : owner_(std::this_thread::get_id()),
      mustQuit_(platform::RegisterWindowMessage(kMustQuitMessage)) {
    QuitProcess = [] { std::_Exit(1); };
    window_ = platform::CreateHiddenWindow([this](platform::Message& m) { return Handle(m); });
    if (!window_)
        throw Exception("Cannot create a hidden window for Access layer");
    // Only this user's processes reach the socket; the platform checks each sender.
    listener_ = platform::RemoteListener::Open(window_);
}

TAbstractAspi::~TAbstractAspi() {
    listener_.reset();
    platform::DestroyWindow(window_);
}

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
    if (message.message == WM_DEVICE_CHANGE && OnDeviceChange)
        OnDeviceChange(*this);
    return 0;
}

TDeviceChangeThread::TDeviceChangeThread(platform::HWND target,
                                         std::function<std::string()> letters,
                                         std::chrono::milliseconds interval)
    : target_(target), letters_(std::move(letters)), interval_(interval) {
    thread_ = std::thread([this, start = letters_()] {
        std::string known = start;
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
    });
}

TDeviceChangeThread::~TDeviceChangeThread() {
    Stop();
}

void TDeviceChangeThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

TAspi::TAspi(bool cdDvdOnly, bool /*driverSynchronous: no kernel driver here*/)
    : cdDvdOnly_(cdDvdOnly) {}

TAspi::~TAspi() {
    Close();
}

std::string TAspi::CurrentDriveLetters() {
    std::string virtualLetters;
    for (const auto& [letter, folder] : VirtualDriveLetters())
        virtualLetters += letter;
    platform::SetVirtualCdDriveLetters(virtualLetters);
    return platform::GetCdDriveLetters();
}

bool TAspi::OpenBestAccessLayer() {
    if (open_)
        return false;
    // Linux offers one way for every drive: SG_IO pass-through.
    kind_ = kPassThrough;
    open_ = true;
    EnumerateDevices();
    if (WatchDriveChanges())
        watcher_ = std::make_unique<TDeviceChangeThread>(
            Window(), [] { return CurrentDriveLetters(); }, watchInterval_);
    return true;
}

void TAspi::Close() {
    watcher_.reset();
    open_ = false;
}

std::string TAspi::GetAccessLayerDescription() const {
    return kind_ == kPassThrough ? "Using SPTI interface" : "Not access interface specified";
}

std::unique_ptr<TAbstractDevice> TAspi::OpenDrive(char letter,
                                                  const std::map<char, fs::path>& virt) {
    const DeviceAddress address{0, uint8_t(letter - 'A'), 0};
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
    if (!node)
        return nullptr;
    auto transport = SgIoTransport::Open(*node);
    if (!transport)
        return nullptr;
    return std::make_unique<TSptiDevice>(this, letter, address, std::move(transport), *node);
}

void TAspi::EnumerateDevices() {
    devices_.clear();
    current_ = -1;
    if (!open_)
        return;
    const auto virt = VirtualDriveLetters();
    for (char letter : CurrentDriveLetters()) {
        auto device = OpenDrive(letter, virt);
        if (!device || !device->IsOpen())
            continue;
        if (cdDvdOnly_ && device->PeripheralType() != 5)
            continue;
        devices_.push_back(std::move(device));
    }
}

TAbstractDevice* TAspi::GetDevice(int index) const {
    return index >= 0 && index < GetDeviceCount() ? devices_[size_t(index)].get() : nullptr;
}

TAbstractDevice* TAspi::GetCurrentDevice() const {
    return GetDevice(current_);
}

void TAspi::SelectDevice(int index) {
    if (index < -1 || index >= GetDeviceCount())
        throw std::out_of_range("Device index out of bound");
    current_ = index;
}

void TAspi::SelectDeviceObject(const TAbstractDevice* device) {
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

TAbstractDevice* TAspi::FindDeviceByLetter(char letter) const {
    for (const auto& d : devices_)
        if (d->DriveLetter() == letter)
            return d.get();
    return nullptr;
}

}  // namespace arv::device
