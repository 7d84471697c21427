#pragma once
// Where virtual drives live. They are opt-in: only a folder named by
// ARV_VIRTUAL_DRIVES is searched, so they never hide or pose as real drives.

#include <filesystem>
#include <optional>
#include <vector>

namespace arv::device {

// The folder of virtual drives, or nullopt when none is configured.
std::optional<std::filesystem::path> VirtualDriveRoot();

// The drive folders directly under root, sorted by name.
std::vector<std::filesystem::path> ListVirtualDrives(const std::filesystem::path& root);

}  // namespace arv::device
