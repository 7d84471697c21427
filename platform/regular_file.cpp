// Opening files read as documents without waiting on a FIFO or a device.

#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>

namespace arv::platform {

namespace {

// 0 when a file of that mode may be read, else the errno that says why not.
int KindError(mode_t mode, bool allow_block_device) {
    // Regular files always pass. A block device passes only when the caller allows it, as when a
    // disc is read.
    if (S_ISREG(mode) || (allow_block_device && S_ISBLK(mode)))
        return 0;
    // Folders get EISDIR so callers can tell them apart. FIFOs, sockets, character devices and
    // block devices that were not allowed all get ENODEV.
    return S_ISDIR(mode) ? EISDIR : ENODEV;
}

}  // namespace

UniqueFd OpenFileForReading(const std::filesystem::path& file, bool allow_block_device) {
    int fd;
    do {
        // O_NONBLOCK keeps open from waiting on a FIFO that has no writer. The loop retries only
        // when a signal interrupted the call.
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    UniqueFd opened(fd);
    if (!opened.valid())
        return opened;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {};
    if (const int error = KindError(st.st_mode, allow_block_device); error != 0) {
        // errno is set only after reset, so nothing done in reset can replace the reason given to
        // the caller.
        opened.reset();
        errno = error;
        return opened;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode is cleared once the kind is known, so later reads wait as usual. If
    // getting or setting the flags fails, an empty descriptor is returned.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {};
    return opened;
}

bool IsReadableFileKind(const std::filesystem::path& file, bool allow_block_device) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    if (const int error = KindError(st.st_mode, allow_block_device); error != 0) {
        errno = error;
        return false;
    }
    return true;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, size_t max_bytes) {
    const UniqueFd fd = OpenFileForReading(file);
    if (!fd.valid())
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    // Each read asks for at most the room left, up to 64 KiB. With max_bytes 10, one read of at
    // most 10 bytes is made and the loop then ends, even if the file is longer.
    while (bytes.size() < max_bytes) {
        const ssize_t n =
            ::read(fd.get(), buffer, std::min(sizeof buffer, max_bytes - bytes.size()));
        // A read of zero bytes is the end of the file.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace arv::platform
