// Where virtual drives live (only under ARV_VIRTUAL_DRIVES).

#include "device/virtual_drive_folders.h"

#include <algorithm>
#include <cstdlib>

#include "device/virtual_drive.h"

namespace arv::device {

namespace fs = std::filesystem;

std::optional<fs::path> VirtualDriveRoot() {
    const char* root = std::getenv("ARV_VIRTUAL_DRIVES");
    if (!root || !*root)
        return std::nullopt;
    return fs::path(root);
}

std::vector<fs::path> ListVirtualDrives(const fs::path& root) {
    std::vector<fs::path> drives;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (VirtualDrive::IsDriveFolder(it->path()))
            drives.push_back(it->path());
    std::sort(drives.begin(), drives.end());
    return drives;
}

}  // namespace arv::device
