#pragma once
// Writes an image stream to a file: how an image is looked at without a drive.

#include <filesystem>

#include "core/stream.h"

namespace arv::image {

// Copies the stream from its current position to its end into a new file (EFCreateError,
// EWriteError on failure); returns the bytes written.
uint64_t WriteImageFile(TStream& image, const std::filesystem::path& target);

}  // namespace arv::image
