// Keeping the system's reaction to inserted media away from the drives.

#include "device/autorun_disabler.h"

#include <algorithm>

#include "platform/cd_drives.h"
#include "platform/debug_output.h"

namespace arv::device {

namespace {

// The default switch only logs the requested state and reports success, so every call counts as
// having taken effect.
bool LogOnlySwitch(const std::string& name, bool on) {
    platform::OutputDebugString("AutoRun: media change notification " +
                                std::string(on ? "on" : "off") + " for " + name +
                                " (nothing to switch on this system)");
    return true;
}

}  // namespace

std::vector<std::string> OpticalDriveNames() {
    std::vector<std::string> names;
    const std::string virtualLetters = platform::VirtualCdDriveLetters();
    // Drives whose letters are virtual are skipped, as are letters without a device node.
    for (char letter : platform::GetCdDriveLetters()) {
        if (virtualLetters.find(letter) != std::string::npos)
            continue;
        if (const auto node = platform::CdDevicePathForLetter(letter))
            names.push_back(node->string());
    }
    return names;
}

TAutorunDisabler::TAutorunDisabler() : TAutorunDisabler(OpticalDriveNames(), LogOnlySwitch) {}

TAutorunDisabler::TAutorunDisabler(std::vector<std::string> names, Switch change)
    : names_(std::move(names)), change_(std::move(change)) {
    // Sorting and dropping duplicates fixes each name's index; indexes passed later refer to
    // positions in this sorted list.
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    on_.assign(names_.size(), true);
    open_.assign(names_.size(), false);
}

TAutorunDisabler::~TAutorunDisabler() {
    // Closing every entry turns notification back on for each opened drive that had it off.
    for (int i = 0; i < Count(); ++i)
        (void)CloseEntry(i);
}

bool TAutorunDisabler::OpenEntry(int index) {
    if (!InList(index))
        return false;
    // Marks the drive as held; CloseEntry restores notification only for held drives.
    open_[size_t(index)] = true;
    return true;
}

bool TAutorunDisabler::SetNotification(int index, bool on) {
    // The entry is opened first; when the switch fails, the recorded state stays as it was.
    if (!OpenEntry(index) || !change_(names_[size_t(index)], on))
        return false;
    on_[size_t(index)] = on;
    return true;
}

void TAutorunDisabler::DisableAll() {
    // A failure on one drive is ignored, so the rest are still switched off.
    for (int i = 0; i < Count(); ++i)
        (void)SetNotification(i, false);
}

bool TAutorunDisabler::CloseEntry(int index) {
    if (!InList(index))
        return false;
    const size_t at = size_t(index);
    // A drive never opened is left untouched; for an opened one the state is reset to on even if
    // the switch back fails.
    if (open_[at]) {
        // Letting the drive go gives its notification back.
        if (!on_[at])
            (void)change_(names_[at], true);
        on_[at] = true;
        open_[at] = false;
    }
    return true;
}

}  // namespace arv::device
