// Writing an image stream to a file.

#include "engine/image/image_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "engine/image/removed_on_signal.h"

namespace arv::image {

namespace fs = std::filesystem;

namespace {

// "PID" of a part name's "PID-N" tail; nothing when the tail is not of that form.
std::optional<pid_t> PartOwner(std::string_view tail) {
    const size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size() ||
        tail.find_first_not_of("0123456789-") != std::string_view::npos ||
        tail.find('-', dash + 1) != std::string_view::npos)
        return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(tail.data(), tail.data() + dash, pid);
    if (ec != std::errc() || pid <= 0)
        return std::nullopt;
    return pid;
}

// Parts of target left by runs that ended without removing them (killed
// outright): those of processes that are gone, and ours to remove.
void RemoveStaleParts(const fs::path& target) {
    const std::string prefix = "." + target.filename().string() + ".part-";
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        const auto owner = PartOwner(std::string_view(name).substr(prefix.size()));
        struct stat st;
        if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH ||
            ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        ::unlink(it->path().c_str());
    }
}

// Where the image goes. A regular file is written under a new name beside the target
// and renamed over it once complete, and removed unless that happened; a device or
// pipe (/dev/null, a drive node) is written in place.
class TImageOutput {
  public:
    explicit TImageOutput(const fs::path& target) : target_(target) {
        struct stat st;
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            throw EFCreateError(Failure("Can't create the image"));
        }
        if (exists && !S_ISREG(st.st_mode)) {
            fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw EFCreateError(Failure("Can't create the image"));
            return;
        }
        RemoveStaleParts(target);
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            part_ = target.parent_path() /
                    Format(".%s.part-%d-%d",
                           {target.filename().string(), int64_t{getpid()}, int64_t{counter++}});
            // Named for removal before it is made, so that a signal right after
            // its making removes it too (a name of ours that exists already is
            // a part left by a process gone, whose number we now have).
            removed_on_signal_.emplace(part_);
            fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                break;
            const int error = errno;
            removed_on_signal_.reset();
            if (error != EEXIST) {
                errno = error;
                break;
            }
        }
        if (fd_ < 0)
            throw EFCreateError(Failure("Can't create the image"));
    }
    ~TImageOutput() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!part_.empty() && !committed_)
            ::unlink(part_.c_str());
    }
    TImageOutput(const TImageOutput&) = delete;
    TImageOutput& operator=(const TImageOutput&) = delete;

    void Write(std::span<const uint8_t> data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EWriteError(Failure("Can't write the image"));
            data = data.subspan(static_cast<size_t>(n));
        }
    }

    // The data reaches the disk before the name does, so a crash never leaves a
    // partial image under the target's name.
    void Commit() {
        if (part_.empty())
            return;
        if (::fsync(fd_) != 0)
            throw EWriteError(Failure("Can't write the image"));
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0)
            throw EWriteError(Failure("Can't write the image"));
        if (::rename(part_.c_str(), target_.c_str()) != 0)
            throw EWriteError(Failure("Can't write the image"));
        committed_ = true;
    }

  private:
    std::string Failure(std::string_view what) const {
        int error = errno;
        return Format("%s \"%s\": %s", {std::string(what), target_.string(), std::strerror(error)});
    }

    fs::path target_, part_;
    std::optional<TRemovedOnSignal> removed_on_signal_;
    int fd_ = -1;
    bool committed_ = false;
};

bool SameOrInside(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

}  // namespace

uint64_t WriteImageFile(TStream& image, const fs::path& target) {
    TImageOutput out(target);
    std::vector<uint8_t> buffer(64 * 2048);
    uint64_t total = 0;
    for (;;) {
        size_t n = image.Read(buffer);
        if (n == 0)
            break;
        out.Write(std::span(buffer).first(n));
        total += n;
    }
    out.Commit();
    return total;
}

namespace {

// Links and ".." resolved: the place the image would really be written.
fs::path RealTarget(const fs::path& target) {
    std::error_code ec;
    fs::path where = fs::weakly_canonical(fs::absolute(target, ec), ec);
    if (ec)
        where = fs::absolute(target, ec).lexically_normal();
    return where;
}

[[noreturn]] void RefuseInside(const fs::path& target, const fs::path& source) {
    throw EFCreateError(Format("Can't write the image \"%s\" inside its source \"%s\"",
                               {target.string(), source.string()}));
}

}  // namespace

void CheckOutsideFolder(const fs::path& folder, const fs::path& target) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (!ec && SameOrInside(RealTarget(target), real))
        RefuseInside(target, folder);
}

void CheckOutsideSources(const TImageTree& tree, const fs::path& target) {
    for (const fs::path& folder : tree.SourceFolders())
        CheckOutsideFolder(folder, target);
    // A source file outside those folders (reached through a link, or a hard link).
    std::error_code ec;
    const fs::path where = RealTarget(target);
    if (!fs::exists(where, ec))
        return;
    for (const TFileEntry* file : tree.FilesInOrder())
        if (fs::equivalent(where, file->Source(), ec))
            RefuseInside(target, file->Source());
}

}  // namespace arv::image
