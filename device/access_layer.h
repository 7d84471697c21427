#pragma once
// The engine's access layer: how commands reach drives (on Linux always the
// pass-through back end), the list of drives with a current one, and a
// watcher that tells the owner thread when optical drives appear or vanish.
//
// Virtual drives join the list only when a folder of them is configured
// (ARV_VIRTUAL_DRIVES); each keeps a letter from Z downwards.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/abstract_device.h"
#include "device/aspi_library.h"
#include "device/driver_channel.h"
#include "platform/event_fd.h"
#include "platform/remote_messages.h"
#include "platform/window_messages.h"

namespace arv::device {

// Posted to the access layer's window when the set of drives changed.
inline constexpr platform::UINT WM_DEVICE_CHANGE = platform::WM_USER + 135;  // 1159
inline constexpr const char* kMustQuitMessage = "Quillmoor_MustQuit";

class TAbstractAspi {
  public:
    // Throws Exception "Cannot create a hidden window for Access layer".
    TAbstractAspi();
    virtual ~TAbstractAspi();
    TAbstractAspi(const TAbstractAspi&) = delete;
    TAbstractAspi& operator=(const TAbstractAspi&) = delete;

    std::function<void(TAbstractAspi&)> OnDeviceChange;
    // What ends the process when another process of this user asks every
    // drive client to quit; tests put their own in.
    std::function<void()> QuitProcess;

    platform::HWND Window() const { return window_; }
    platform::UINT MustQuitMessage() const { return mustQuit_; }
    bool WatchDriveChanges() const { return watchChanges_; }
    void SetWatchDriveChanges(bool on) { watchChanges_ = on; }

    // Handles this thread's pending messages; false when a quit is pending.
    static bool PumpMessages() { return platform::ProcessOwnMessages(); }

    // On the owner thread: stops listening and destroys the hidden window now,
    // so an access layer kept alive elsewhere is never reached through them.
    void ReleaseWindow();

  private:
    platform::LRESULT Handle(platform::Message& message);

    std::thread::id owner_;
    platform::UINT mustQuit_ = 0;
    bool watchChanges_ = true;
    platform::HWND window_ = 0;
    std::optional<platform::RemoteListener> listener_;
};

// Posts WM_DEVICE_CHANGE to a window when the drives change: it polls the
// drive letters on its own thread, or, given the driver's change event, waits
// for the driver to signal it. Joined when stopped or destroyed.
class TDeviceChangeThread {
  public:
    TDeviceChangeThread(platform::HWND target, std::function<std::string()> letters,
                        std::chrono::milliseconds interval);
    TDeviceChangeThread(platform::HWND target, std::shared_ptr<platform::EventFd> driverSignal);
    ~TDeviceChangeThread();
    void Stop();

  private:
    void Poll(std::string known);
    void WaitForDriver();

    platform::HWND target_;
    std::function<std::string()> letters_;
    std::chrono::milliseconds interval_{0};
    std::shared_ptr<platform::EventFd> driverSignal_;
    platform::EventFd stopSignal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// How the access layer reaches the disc access driver; nullptr when there is
// none. The default serves the configured virtual drives when
// ARV_VIRTUAL_DRIVER_VERSION names the driver's version.
using TDriverOpener = std::function<std::unique_ptr<TDriverChannel>()>;
void SetDriverOpener(TDriverOpener opener);

class TAspi final : public TAbstractAspi {
  public:
    enum Kind { kNone = 0, kAspi = 1, kDriver = 2, kPassThrough = 3 };
    // The oldest driver the engine uses.
    static constexpr int32_t kMinDriverVersion = 29;
    // Drivers after this one signal drive changes themselves.
    static constexpr int32_t kSignallingDriverVersion = 15;

    TAspi(bool cdDvdOnly, bool driverSynchronous);
    ~TAspi() override;

    // The driver when it is present and recent enough, else pass-through.
    // ARV_ACCESS_LAYER ("driver", "spti" or "aspi") forces one kind.
    bool OpenBestAccessLayer();
    bool OpenKind(Kind kind);
    // The driver's version; -1 when it cannot be reached.
    int32_t DriverVersion();
    void Close();
    bool IsOpen() const { return open_; }
    Kind AccessKind() const { return kind_; }
    std::string GetAccessLayerDescription() const;

    void EnumerateDevices();
    int GetDeviceCount() const { return int(devices_.size()); }
    TAbstractDevice* GetDevice(int index) const;
    TAbstractDevice* GetCurrentDevice() const;
    // Throws EListError "Device index out of bound" outside [-1, count).
    void SelectDevice(int index);
    void SelectDeviceObject(const TAbstractDevice* device);
    bool HasCurrentDevice() const { return current_ >= 0 && current_ < GetDeviceCount(); }
    bool SelectDeviceByLetter(char letter);
    TAbstractDevice* FindDeviceByLetter(char letter) const;

    // The optical drive letters now: real drives and configured virtual ones.
    static std::string CurrentDriveLetters();
    // How often the watcher looks (2 s unless a test wants it quicker).
    void SetWatchInterval(std::chrono::milliseconds interval) { watchInterval_ = interval; }

    TDriverChannel* DriverChannel() const { return driver_.get(); }
    TAspiLibrary* AspiLibrary() const { return aspi_.get(); }

  private:
    std::unique_ptr<TAbstractDevice> OpenDrive(char letter,
                                               const std::map<char, std::filesystem::path>& virt);
    bool OpenDriver();
    bool OpenAspi();
    void EnumerateDriverDrives();
    void EnumerateAspiDrives();
    void EnumeratePassThroughDrives();
    void StartWatcher();
    bool Keep(const TAbstractDevice& device) const;

    Kind kind_ = kNone;
    bool open_ = false;
    bool cdDvdOnly_;
    bool driverSynchronous_;
    std::unique_ptr<TDriverChannel> driver_;
    int32_t driverVersion_ = -1;
    std::string driverFailure_;  // why the driver was not opened
    std::shared_ptr<platform::EventFd> driverSignal_;
    std::unique_ptr<TAspiLibrary> aspi_;
    std::string aspiFailure_;  // why the ASPI library did not load
    bool aspiEnumerated_ = false;
    std::vector<std::unique_ptr<TAbstractDevice>> devices_;
    int current_ = -1;
    std::chrono::milliseconds watchInterval_{2000};
    std::unique_ptr<TDeviceChangeThread> watcher_;
};

// Letters of the configured virtual drives: each keeps the one it was given
// when it was made (Z downwards, the highest free one).
std::map<char, std::filesystem::path> VirtualDriveLetters();

}  // namespace arv::device
