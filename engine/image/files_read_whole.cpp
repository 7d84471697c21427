// Files whose status does not give the size of what they read.

#include "engine/image/files_read_whole.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/various_utils.h"
#include "platform/unique_fd.h"

namespace arv::image {

// The first file seen on each device decides, by one statfs, whether that whole device is /proc or
// /sys, and later files on it reuse the cached answer. A failed statfs counts as not kernel. The
// kernel check comes before the size check, so a /proc file whose status gives a page's size is
// still KernelFile.
TFilesReadWhole::TKind TFilesReadWhole::KindOf(const std::filesystem::path& path,
                                               const struct stat& st) {
    auto [known, added] = kernel_.try_emplace(st.st_dev, false);
    if (added) {
        struct statfs fs {};
        known->second = ::statfs(path.c_str(), &fs) == 0 &&
                        (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
    }
    if (known->second)
        return TKind::KernelFile;
    return st.st_size == 0 ? TKind::EmptyStatus : TKind::None;
}

TFilesReadWhole::TContent TFilesReadWhole::Read(const std::filesystem::path& path) {
    TContent content;
    // Clearing bytes means a failure never returns a partial read along with its reason.
    auto failed = [&content](int error) {
        content.bytes.clear();
        content.failure = std::strerror(error);
        return content;
    };
    // O_NONBLOCK makes a FIFO or device with nothing ready fail its read with that errno instead
    // of hanging the scan.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return failed(errno);
    uint8_t block[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            return content;
        // Checked before appending, so a file of exactly kReadWholeLimit bytes is kept, while one
        // more byte drops everything read so far and sets beyondLimit.
        if (content.bytes.size() + size_t(n) > kReadWholeLimit) {
            content.bytes.clear();
            content.failure = "it reads more than " + FormatByteSize(int64_t(kReadWholeLimit));
            content.beyondLimit = true;
            return content;
        }
        content.bytes.insert(content.bytes.end(), block, block + n);
    }
}

}  // namespace arv::image
