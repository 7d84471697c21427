#include "engine/image/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/format.h"

namespace arv::image {

uint64_t WriteImageFile(TStream& image, const std::filesystem::path& target) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", {target.string(), strerror(errno)}));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<uint8_t> buffer(64 * 2048);
    uint64_t total = 0;
    for (;;) {
        size_t n = image.Read(buffer);
        if (n == 0)
            break;
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer.data() + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                throw EWriteError(Format("Write error: %s", {strerror(errno)}));
            done += static_cast<size_t>(w);
        }
        total += n;
    }
    return total;
}

}  // namespace arv::image
