#pragma once
// Where virtual drives live. They are opt-in: only a folder named by
// ARV_VIRTUAL_DRIVES is searched, so they never hide or pose as real drives.

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/lock_fd.h"

namespace arv::device {

// The folder of virtual drives, or nullopt when none is configured.
std::optional<std::filesystem::path> VirtualDriveRoot();

// The drive folders directly under root, sorted by name. A drive is its
// folder: one reached under several names there (a symbolic link beside it)
// is listed once, under its own name when it has one there.
std::vector<std::filesystem::path> ListVirtualDrives(const std::filesystem::path& root);

// The drive under root whose folder a file written at path would land in,
// links and ".." resolved and folders told by device and inode, so that any
// way to a drive's folder (a bind mount too) counts: a drive's folder holds
// its own files (its state, its medium's image, its locks), never a file
// written from outside. Nothing when path lies in no drive's folder.
std::optional<std::filesystem::path> DriveFolderHolding(const std::filesystem::path& root,
                                                        const std::filesystem::path& path);

// Holds the drives folder root against other processes that make a drive in
// it, for as long as the descriptor lives, so that a new drive chooses its
// letter and appears in one step. Throws EVirtualDriveError when it cannot.
platform::LockFd HoldDriveRoot(const std::filesystem::path& root);

// A drive keeps its letter, so that a letter a program stored still names the
// same drive when drives are added or removed beside it: a new drive takes
// the highest letter from Z down to D that no drive under its root has, and
// keeps it in its folder. Without a free letter it keeps none. Called while
// the drive's root is held (HoldDriveRoot).
void AssignDriveLetter(const std::filesystem::path& new_drive);

// The letters of the drives under root: each its own; a drive without one
// (made before drives kept their letters), or whose letter a drive earlier in
// name order holds, takes the free letters from Z down, in name order.
std::map<char, std::filesystem::path> DriveLettersUnder(const std::filesystem::path& root);

}  // namespace arv::device
