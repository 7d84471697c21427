#pragma once
// A DVD folder removed after it was written to a disc. The user asked for it,
// but a wrong folder here loses data for good, so the folder must hold a DVD
// structure and must not be the file system's root, the home folder (or one
// above it) or a mount point.

#include <filesystem>
#include <string>

namespace arv::app {

// VIDEO_TS.IFO in the folder itself or in its VIDEO_TS folder.
[[nodiscard]] bool HasDvdStructure(const std::filesystem::path& folder);

// The root, the home folder, any folder above it, or a mount point.
[[nodiscard]] bool IsProtectedFolder(const std::filesystem::path& folder);

struct TFolderRemoval {
    bool removed = false;
    std::string reason;  // why it was kept, or the error that stopped it
};

// Removes the folder with everything in it when it is safe to.
[[nodiscard]] TFolderRemoval RemoveBurnedFolder(const std::filesystem::path& folder);

}  // namespace arv::app
