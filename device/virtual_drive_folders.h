#pragma once
// Where virtual drives live. They are opt-in: only a folder named by
// ARV_VIRTUAL_DRIVES is searched, so they never hide or pose as real drives.

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace arv::device {

// The folder of virtual drives, or nullopt when none is configured.
std::optional<std::filesystem::path> VirtualDriveRoot();

// The drive folders directly under root, sorted by name.
std::vector<std::filesystem::path> ListVirtualDrives(const std::filesystem::path& root);

// A drive keeps its letter, so that a letter a program stored still names the
// same drive when drives are added or removed beside it: a new drive takes
// the highest letter from Z down to D that no drive under its root has, and
// keeps it in its folder. Without a free letter it keeps none.
void AssignDriveLetter(const std::filesystem::path& new_drive);

// The letters of the drives under root: each its own; a drive without one
// (made before drives kept their letters), or whose letter a drive earlier in
// name order holds, takes the free letters from Z down, in name order.
std::map<char, std::filesystem::path> DriveLettersUnder(const std::filesystem::path& root);

}  // namespace arv::device
