#pragma once
// Files read as documents (settings, lists, pictures, videos) are opened so
// that opening never waits: a FIFO opened for reading waits for a writer, and
// a terminal or a device like /dev/zero never ends. Only regular files (and,
// where a disc is read, block devices) are taken.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace arv::platform {

// Opens file for reading (close-on-exec; reads then wait as usual). A FIFO,
// socket or character device fails with errno ENODEV, a block device too
// unless allowed, a folder with EISDIR; other failures keep open's errno.
[[nodiscard]] UniqueFd OpenFileForReading(const std::filesystem::path& file,
                                          bool allow_block_device = false);

// The same test without opening: true for a regular file (or an allowed block
// device) that the path leads to; false with errno set as above otherwise.
[[nodiscard]] bool IsReadableFileKind(const std::filesystem::path& file,
                                      bool allow_block_device = false);

// The content of a regular file opened as above, at most max_bytes of it
// (one more than a caller's limit tells it the file is longer); nullopt with
// errno set when the file cannot be opened or read.
[[nodiscard]] std::optional<std::string> ReadRegularFile(
    const std::filesystem::path& file, size_t max_bytes = std::numeric_limits<size_t>::max());

}  // namespace arv::platform
