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

constexpr unsigned kIdentityFields =
    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_NLINK;

std::string Reason(int error) {
    return std::strerror(error);
}

ImageIdentity IdentityOf(const struct statx& st) {
    ImageIdentity id{.device = makedev(st.stx_dev_major, st.stx_dev_minor), .inode = st.stx_ino};
    if (st.stx_mask & STATX_BTIME)
        id.bornNs = int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
    return id;
}

ImageAsLeft AsLeftOf(const struct statx& st) {
    return {.bytes = st.stx_size,
            .modifiedNs = int64_t(st.stx_mtime.tv_sec) * 1'000'000'000 + st.stx_mtime.tv_nsec};
}

// The file at path is no image of the medium: removed, replaced, changed or
// of a length the medium cannot have. The reason leaves the path out, so that
// it can be kept as why a medium is lost.
class EMediumLost : public EVirtualDriveError {
  public:
    EMediumLost(const fs::path& path, std::string reason)
        : EVirtualDriveError(NotTheMedium(path, reason)), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }

    static std::string NotTheMedium(const fs::path& path, const std::string& reason) {
        return "the medium image " + path.string() + " " + reason;
    }

  private:
    std::string reason_;
};

// What stands at path now, held against the file the medium was recorded into
// (when it is to be). Nothing when path names nothing and nothing recorded
// was lost with it.
std::optional<struct statx> Look(const fs::path& path, const std::optional<ImageIdentity>& expected,
                                 uint32_t recorded) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kIdentityFields, &st) != 0) {
        const int error = errno;
        if (error == ENOENT && recorded == 0)
            return std::nullopt;
        if (error == ENOENT)
            throw EMediumLost(path, "is gone (" + Reason(error) + ") with " +
                                        std::to_string(recorded) + " sectors recorded");
        throw EVirtualDriveError("cannot reach the medium image " + path.string() + ": " +
                                 Reason(error));
    }
    if (S_ISLNK(st.stx_mode))
        throw EMediumLost(path, "was replaced by a symbolic link");
    if (!S_ISREG(st.stx_mode))
        throw EMediumLost(path, "was replaced by something that is not a file");
    if (expected && IdentityOf(st) != *expected)
        throw EMediumLost(path, "was replaced by another file");
    return st;
}

// The file's length fits the medium: whole sectors, every one recorded, and
// no more than the medium holds.
void CheckLength(const fs::path& path, const struct statx& st, const MediumState& medium) {
    if (st.stx_size % kSectorSize != 0)
        throw EMediumLost(path, "holds " + std::to_string(st.stx_size) +
                                    " bytes, not a whole number of 2048-byte sectors");
    const uint64_t held = st.stx_size / kSectorSize;
    const uint32_t recorded = medium.RecordedSectors();
    if (held < recorded)
        throw EMediumLost(path, "holds " + std::to_string(held) + " of the " +
                                    std::to_string(recorded) + " sectors recorded");
    if (held > medium.Capacity())
        throw EMediumLost(path, "holds " + std::to_string(held) + " sectors, more than a " +
                                    std::string(TraitsOf(medium.kind).name) + " holds (" +
                                    std::to_string(medium.Capacity()) + ")");
}

// Runs look at the image; for a job, what shows the medium lost marks it so.
template <typename F>
void Guarded(ImageHold hold, MediumState& medium, F&& look) {
    try {
        look();
    } catch (const EMediumLost& e) {
        if (hold == ImageHold::ForJob)
            medium.lost = e.Reason();
        throw;
    }
}

constexpr const char* kChanged = "was changed by another program";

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

SectorImage SectorImage::Open(fs::path path, MediumState& medium, ImageAccess access,
                              ImageHold hold) {
    if (!medium.lost.empty())
        throw EVirtualDriveError(EMediumLost::NotTheMedium(path, medium.lost) +
                                 " while a job held the drive: its disc is lost until a new "
                                 "medium goes in");
    const bool forJob = hold == ImageHold::ForJob;
    std::optional<SectorImage> image;
    Guarded(hold, medium, [&] {
        const auto found =
            Look(path, forJob ? medium.image : std::nullopt, medium.RecordedSectors());
        if (!found) {
            image = access == ImageAccess::ReadWrite ? Create(path, medium)
                                                     : SectorImage(path, {}, {}, hold);
            return;
        }
        const int flags = (access == ImageAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW |
                          O_NOCTTY | O_CLOEXEC;
        platform::UniqueFd fd(::open(path.c_str(), flags));
        if (!fd.valid())
            throw EVirtualDriveError("cannot open the medium image " + path.string() + ": " +
                                     Reason(errno));
        const struct statx opened = StatOf(fd.get(), path);
        const ImageIdentity identity = IdentityOf(opened);
        if (identity != IdentityOf(*found))  // put in place between the look and the open
            throw EMediumLost(path, "was replaced by another file");
        CheckLength(path, opened, medium);
        if (forJob && medium.imageAsLeft && AsLeftOf(opened) != *medium.imageAsLeft)
            throw EMediumLost(path, kChanged);
        // A file with another name (a user's own image linked in) would be
        // written under that name too: at rest the drive takes only its own.
        if (!forJob && opened.stx_nlink > 1)
            throw EMediumLost(path, "has " + std::to_string(opened.stx_nlink) +
                                        " names: a drive takes only a file of its own");
        medium.image = identity;
        medium.imageAsLeft = AsLeftOf(opened);
        image = SectorImage(path, std::move(fd), identity, hold);
    });
    return std::move(*image);
}

SectorImage SectorImage::Create(fs::path path, MediumState& medium) {
    std::error_code ec;
    fs::remove(path, ec);  // a link in its place goes, never what it leads to
    platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return Made(std::move(path), std::move(fd), medium);
}

std::optional<SectorImage> SectorImage::CreateUnnamed(fs::path path, MediumState& medium) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    platform::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR))
        return std::nullopt;
    return Made(std::move(path), std::move(fd), medium);
}

SectorImage SectorImage::Made(fs::path path, platform::UniqueFd fd, MediumState& medium) {
    if (!fd.valid())
        throw EVirtualDriveError("cannot make the medium image " + path.string() + ": " +
                                 Reason(errno));
    const struct statx made = StatOf(fd.get(), path);
    medium.image = IdentityOf(made);
    medium.imageAsLeft = AsLeftOf(made);
    return SectorImage(std::move(path), std::move(fd), IdentityOf(made), ImageHold::AtRest);
}

void SectorImage::PutInPlace() const {
    std::error_code ec;
    fs::remove(path_, ec);  // a link in its place goes, never what it leads to
    // Named through the process's view of its descriptors, which needs no
    // privilege; failing that, by the descriptor itself, which may.
    const std::string byNumber = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, byNumber.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd_.get(), "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH) != 0)
        throw EVirtualDriveError("cannot put the medium image " + path_.string() +
                                 " in place: " + Reason(errno));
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
    changed_ = true;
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
    if (!fd_.valid())
        return;
    changed_ = true;
    if (::ftruncate(fd_.get(), 0) != 0)
        throw EVirtualDriveError("cannot empty the medium image " + path_.string() + ": " +
                                 Reason(errno));
}

void SectorImage::Settle(MediumState& medium) const {
    if (!fd_.valid())
        return;
    Guarded(hold_, medium, [&] {
        (void)Look(path_, identity_, medium.RecordedSectors());
        const ImageAsLeft now = AsLeftOf(StatOf(fd_.get(), path_));
        if (!changed_ && hold_ == ImageHold::ForJob && medium.imageAsLeft &&
            now != *medium.imageAsLeft)
            throw EMediumLost(path_, kChanged);
        medium.imageAsLeft = now;
        changed_ = false;
    });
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
    platform::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
    read_(uint64_t(position_), buffer.first(n));
    position_ += int64_t(n);
    return n;
}

}  // namespace arv::device::vdrive
