#pragma once
// Writes an image stream to a file: how an image is looked at without a drive.

#include <filesystem>

#include "core/stream.h"
#include "engine/image/image_tree.h"

namespace arv::image {

// Copies the stream from its current position to its end into target. The data goes to
// a temporary file beside target, renamed over it once complete, so a failure (raised
// as EFCreateError or EWriteError naming target and the system's reason, or the
// stream's own error) leaves target as it was and no part behind. Returns the bytes written.
// Parts that earlier runs left beside target (killed outright) are removed first
// when their process is gone. The part is removed by a signal that ends the process
// (RemoveUnfinishedWorkOnSignals).
uint64_t WriteImageFile(TStream& image, const std::filesystem::path& target);

// Raises EFCreateError when target is folder or lies inside it (links resolved): the
// check that can come before a scan.
void CheckOutsideFolder(const std::filesystem::path& folder, const std::filesystem::path& target);

// Raises EFCreateError when target is one of the tree's sources or lies inside a folder
// the tree was scanned from: writing it would destroy what the image is made of.
void CheckOutsideSources(const TImageTree& tree, const std::filesystem::path& target);

}  // namespace arv::image
