// The file stream over a file descriptor opened by a UTF-8 name.

#include "core/wfile_stream.h"

#include <unistd.h>

#include <cerrno>

#include "core/format.h"

namespace arv {

// Delegates with rights 0; the three-argument constructor accepts the rights and does not use
// them.
TWFileStream::TWFileStream(const std::filesystem::path& name, uint16_t mode)
    : TWFileStream(name, mode, 0) {}

TWFileStream::TWFileStream(const std::filesystem::path& name, uint16_t mode, uint32_t) {
    // fmCreate must be the whole mode value: the new or emptied file is always opened read-write,
    // and any other value goes straight to WideFileOpen.
    if (mode == fmCreate) {
        fd_ = WideCreateFile(name, fmOpenReadWrite, TCreateDisposition::CreateAlways);
        if (fd_ < 0)
            throw EFCreateError(SafeFormat("Cannot create file %s", {name.string()}));
    } else {
        fd_ = WideFileOpen(name, mode);
        if (fd_ < 0)
            throw EFOpenError(SafeFormat("Cannot open file %s", {name.string()}));
    }
}

TWFileStream::~TWFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

size_t TWFileStream::Read(std::span<uint8_t> buffer) {
    ssize_t n;
    // Retries only a read that a signal interrupted; a short count is returned unchanged, so
    // callers wanting a full buffer must loop.
    do {
        n = ::read(fd_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    // A 0 return with LastError 0 means end of file; with a nonzero LastError it means the read
    // failed.
    last_error_ = n < 0 ? errno : 0;
    return n < 0 ? 0 : static_cast<size_t>(n);
}

size_t TWFileStream::Write(std::span<const uint8_t> data) {
    ssize_t n;
    do {
        n = ::write(fd_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    last_error_ = n < 0 ? errno : 0;
    return n < 0 ? 0 : static_cast<size_t>(n);
}

int64_t TWFileStream::Seek(int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                 : origin == SeekOrigin::Current ? SEEK_CUR
                                                 : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool TWFileStream::SetSize(int64_t size) {
    if (size < 0)
        return false;
    // Moving to size first leaves the position at the new end once truncation succeeds.
    Seek(size, SeekOrigin::Begin);
    int rc;
    do {
        // A negative size returns false; any other ftruncate failure raises EOSError instead.
        rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw EOSError(errno);
    return true;
}

}  // namespace arv
