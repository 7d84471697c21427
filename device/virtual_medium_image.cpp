// The image file of a virtual drive's medium, checked to be the medium's.

#include "device/virtual_medium_image.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace arv::device::vdrive {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kIdentityFields = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;

std::string Reason(int error) {
    return std::strerror(error);
}

ImageIdentity IdentityOf(const struct statx& st) {
    ImageIdentity id{.device = makedev(st.stx_dev_major, st.stx_dev_minor), .inode = st.stx_ino};
    if (st.stx_mask & STATX_BTIME)
        id.bornNs = int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
    return id;
}

// What stands at path now, held against the file the medium was recorded into
// (when it is known). Nothing when path names nothing and nothing recorded
// was lost with it.
std::optional<struct statx> Look(const fs::path& path, const std::optional<ImageIdentity>& expected,
                                 uint32_t recorded) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kIdentityFields, &st) != 0) {
        const int error = errno;
        if (error == ENOENT && recorded == 0)
            return std::nullopt;
        if (error == ENOENT)
            throw EVirtualDriveError("the medium image " + path.string() + " is gone (" +
                                     Reason(error) + ") with " + std::to_string(recorded) +
                                     " sectors recorded");
        throw EVirtualDriveError("cannot reach the medium image " + path.string() + ": " +
                                 Reason(error));
    }
    if (S_ISLNK(st.stx_mode))
        throw EVirtualDriveError("the medium image " + path.string() +
                                 " was replaced by a symbolic link");
    if (!S_ISREG(st.stx_mode))
        throw EVirtualDriveError("the medium image " + path.string() +
                                 " was replaced by something that is not a file");
    if (expected && IdentityOf(st) != *expected)
        throw EVirtualDriveError("the medium image " + path.string() +
                                 " was replaced by another file");
    return st;
}

struct statx StatOf(int fd, const fs::path& path) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, kIdentityFields, &st) != 0)
        throw EVirtualDriveError("cannot reach the medium image " + path.string() + ": " +
                                 Reason(errno));
    return st;
}

// Zeros are kept as a hole of the sparse image, so that media written to
// their last sector by mostly empty data take little room and time. False
// when the data is not all zeros or the file system cannot punch holes: the
// caller then writes it.
bool WriteZerosSparse(int fd, off_t at, std::span<const uint8_t> data) {
    if (data.empty() || data.front() != 0 ||
        std::memcmp(data.data(), data.data() + 1, data.size() - 1) != 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const off_t end = at + off_t(data.size());
    if (at < st.st_size && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at,
                                       std::min(end, st.st_size) - at) != 0)
        return false;
    return end <= st.st_size || ::ftruncate(fd, end) == 0;
}

}  // namespace

SectorImage SectorImage::Open(fs::path path, MediumState& medium, ImageAccess access) {
    const uint32_t recorded = medium.RecordedSectors();
    const auto found = Look(path, medium.image, recorded);
    if (!found) {
        if (access == ImageAccess::ReadWrite)
            return Create(std::move(path), medium);
        return SectorImage(std::move(path), {}, {});
    }
    const int flags =
        (access == ImageAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    platform::UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid())
        throw EVirtualDriveError("cannot open the medium image " + path.string() + ": " +
                                 Reason(errno));
    const struct statx opened = StatOf(fd.get(), path);
    const ImageIdentity identity = IdentityOf(opened);
    if (identity != IdentityOf(*found))  // put in place between the look and the open
        throw EVirtualDriveError("the medium image " + path.string() +
                                 " was replaced by another file");
    if (!medium.image)
        medium.image = identity;
    const uint64_t held = (opened.stx_size + kSectorSize - 1) / kSectorSize;
    if (held < recorded)
        throw EVirtualDriveError("the medium image " + path.string() + " holds " +
                                 std::to_string(held) + " of the " + std::to_string(recorded) +
                                 " sectors recorded");
    return SectorImage(std::move(path), std::move(fd), identity);
}

SectorImage SectorImage::Create(fs::path path, MediumState& medium) {
    std::error_code ec;
    fs::remove(path, ec);  // a link in its place goes, never what it leads to
    platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        throw EVirtualDriveError("cannot make the medium image " + path.string() + ": " +
                                 Reason(errno));
    const ImageIdentity identity = IdentityOf(StatOf(fd.get(), path));
    medium.image = identity;
    return SectorImage(std::move(path), std::move(fd), identity);
}

void SectorImage::ReadBytes(uint64_t offset, std::span<uint8_t> out) const {
    std::fill(out.begin(), out.end(), 0);
    if (!fd_.valid())
        return;  // nothing was ever written
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd_.get(), out.data() + done, out.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EMediumIoError(
                "cannot read the medium image " + path_.string() + ": " + Reason(errno), 0x03, 0x11,
                0x00, uint32_t(offset / kSectorSize));  // unrecovered read error
        if (n == 0)
            break;  // past the end: zeros
        done += size_t(n);
    }
}

void SectorImage::Write(uint32_t lba, std::span<const uint8_t> in) const {
    const auto failed = [&](int error) {
        return EMediumIoError(
            "cannot write the medium image " + path_.string() + ": " + Reason(error), 0x03, 0x0C,
            0x00, lba);  // write error
    };
    if (!fd_.valid())
        throw failed(EBADF);
    const off_t at = off_t(lba) * kSectorSize;
    if (WriteZerosSparse(fd_.get(), at, in))
        return;
    size_t done = 0;
    while (done < in.size()) {
        const ssize_t n = ::pwrite(fd_.get(), in.data() + done, in.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw failed(n < 0 ? errno : EIO);
        done += size_t(n);
    }
}

void SectorImage::Clear() const {
    if (fd_.valid() && ::ftruncate(fd_.get(), 0) != 0)
        throw EVirtualDriveError("cannot empty the medium image " + path_.string() + ": " +
                                 Reason(errno));
}

void SectorImage::CheckStillInPlace(const MediumState& medium) const {
    if (fd_.valid())
        (void)Look(path_, identity_, medium.RecordedSectors());
}

void SectorImage::Press(int source, const fs::path& name, uint32_t sectors) const {
    std::vector<uint8_t> chunk(size_t(256) * kSectorSize);
    for (uint32_t at = 0; at < sectors; at += 256) {
        const auto part =
            std::span(chunk).first(size_t(std::min<uint32_t>(256, sectors - at)) * kSectorSize);
        size_t done = 0;
        while (done < part.size()) {
            const ssize_t n = ::pread(source, part.data() + done, part.size() - done,
                                      off_t(at) * kSectorSize + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EVirtualDriveError("cannot read the image " + name.string() + ": " +
                                         Reason(n < 0 ? errno : EIO));
            done += size_t(n);
        }
        Write(at, part);
    }
}

platform::UniqueFd OpenPressedImage(const fs::path& image, uint32_t largest, uint32_t& sectors) {
    if (image.empty())
        throw EVirtualDriveError("a DVD-ROM needs the image it holds");
    const std::string name = "the image " + image.string();
    platform::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        throw EVirtualDriveError("cannot open " + name + ": " + Reason(errno));
    if (!S_ISREG(st.st_mode))
        throw EVirtualDriveError(name + " is not a regular file");
    const uint64_t bytes = uint64_t(st.st_size);
    if (bytes == 0)
        throw EVirtualDriveError(name + " is empty");
    if (bytes % kSectorSize != 0)
        throw EVirtualDriveError(name + " holds " + std::to_string(bytes) +
                                 " bytes, not a whole number of 2048-byte sectors");
    if (bytes / kSectorSize > largest)
        throw EVirtualDriveError(name + " holds " + std::to_string(bytes / kSectorSize) +
                                 " sectors, more than a DVD-ROM holds (" + std::to_string(largest) +
                                 ")");
    sectors = uint32_t(bytes / kSectorSize);
    return fd;
}

size_t SectorImageStream::Read(std::span<uint8_t> buffer) {
    const size_t n = size_t(std::clamp<int64_t>(size_ - position_, 0, int64_t(buffer.size())));
    image_.ReadBytes(uint64_t(position_), buffer.first(n));
    position_ += int64_t(n);
    return n;
}

}  // namespace arv::device::vdrive
