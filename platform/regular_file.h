#pragma once
// Files read as documents (settings, lists, pictures, videos) are opened so
// that opening never waits: a FIFO opened for reading waits for a writer, and
// a terminal or a device like /dev/zero never ends. Only regular files (and,
// where a disc is read, block devices) are taken.

#include <filesystem>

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

}  // namespace arv::platform
