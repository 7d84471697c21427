#pragma once
// The image rules of a data writing job, shared by the engine's jobs and
// arv-mkimage so that both name the files of a folder alike.

#include <filesystem>

#include "engine/image/image_tree.h"

namespace arv::image {

// Resets the tree and sets it up for a data image of source: the folder's
// content at the root, hidden and system files included, ISO 9660 with
// Joliet, no UDF, no system-use bytes and no ";1" after the file names.
// The caller scans (and may add UDF or leave Joliet out first).
void SetUpDataJob(TImageTree& tree, const std::filesystem::path& source);

}  // namespace arv::image
