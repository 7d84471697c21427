#pragma once
// Keeps the system's automatic reaction to inserted media away from the
// optical drives while the engine exists. Linux desktops have no per-device
// switch a program could turn (a desktop's automounter is its user's
// choice), so the switch itself only logs; the list of drives and the state
// of each are kept, so that the engine's calls stay balanced.

#include <functional>
#include <string>
#include <vector>

namespace arv::device {

class TAutorunDisabler {
  public:
    // Switches notification for one drive; true when it took effect.
    using Switch = std::function<bool(const std::string& name, bool on)>;

    // The system's optical drives; notification is on for each.
    TAutorunDisabler();
    // The given drives (sorted, duplicates dropped) and switch, for tests.
    TAutorunDisabler(std::vector<std::string> names, Switch change);
    // Gives notification back for every drive.
    ~TAutorunDisabler();
    TAutorunDisabler(const TAutorunDisabler&) = delete;
    TAutorunDisabler& operator=(const TAutorunDisabler&) = delete;

    void DisableAll();
    bool OpenEntry(int index);
    bool CloseEntry(int index);
    bool SetNotification(int index, bool on);

    int Count() const { return int(names_.size()); }
    const std::string& Name(int index) const { return names_.at(size_t(index)); }
    bool NotificationOn(int index) const { return on_.at(size_t(index)); }

  private:
    bool InList(int index) const { return index >= 0 && index < Count(); }

    std::vector<std::string> names_;
    std::vector<bool> on_;
    std::vector<bool> open_;
    Switch change_;
};

// The device nodes of the system's optical drives (virtual drives have none).
std::vector<std::string> OpticalDriveNames();

}  // namespace arv::device
