// The new disc built beside the DVD folder it replaces, swapped in at the end.
#include "app/jobs/dvd_folder_stage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fitted_name.h"

namespace arv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockSuffix = ".arv-lock";
constexpr std::string_view kStagingInfix = ".arv-new-";
constexpr int kLockAttempts = 5;
constexpr int kNameAttempts = 100;
constexpr size_t kRandomLength = 6;  // the random end of a new folder's name
// The folders a conversion makes and therefore replaces, VIDEO_TS last: until
// it moves, the old disc is whole.
constexpr std::string_view kDvdSubFolders[] = {"AUDIO_TS", "ORIGINAL", "VIDEO_TS"};

std::string Reason(const fs::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// "." + name + tail, name shortened when the whole would pass the file
// system's limit (room left for more bytes after it).
std::string BesideName(std::string_view name, std::string_view tail, size_t name_limit,
                       size_t more = 0) {
    const size_t fixed = 1 + tail.size() + more;
    const size_t room = name_limit > fixed ? name_limit - fixed : 0;
    return "." + platform::FittedName(name, name, room) + std::string(tail);
}

std::string StagingPrefix(std::string_view name, size_t name_limit) {
    return BesideName(name, kStagingInfix, name_limit, kRandomLength);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file locked by us; its path is checked to still name the locked
// file, since a run that lets go removes it and another may make a new one.
platform::UniqueFd LockFile(const fs::path& file, EStageProblem& problem, std::string& reason) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        platform::UniqueFd fd(
            ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
        if (!fd.valid()) {
            problem = EStageProblem::CannotCreate;
            reason = Reason(file, errno);
            return {};
        }
        struct stat held {};
        if (fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            problem = EStageProblem::CannotCreate;
            reason = file.string() + ": not a lock file";
            return {};
        }
        int locked;
        do {
            locked = flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        // A file system that keeps no locks can't keep a second run out; the
        // run goes on as it would have without the lock.
        if (locked != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS))
            return fd;
        if (locked != 0) {
            problem = errno == EWOULDBLOCK ? EStageProblem::InUse : EStageProblem::CannotCreate;
            reason = Reason(file, errno);
            return {};
        }
        struct stat now {};
        if (stat(file.c_str(), &now) == 0 && SameFile(now, held))
            return fd;
    }
    problem = EStageProblem::InUse;
    reason = file.string() + ": taken by other runs";
    return {};
}

// A new folder of that prefix with a random end, made with the user's usual
// permissions (it may become the DVD folder itself).
std::optional<fs::path> MakeUniqueFolder(const fs::path& parent, const std::string& prefix,
                                         std::string& reason) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = prefix;
        for (size_t i = 0; i < kRandomLength; ++i)
            name += kChars[pick(random)];
        const fs::path folder = parent / name;
        if (::mkdir(folder.c_str(), 0777) == 0)
            return folder;
        if (errno != EEXIST) {
            reason = Reason(folder, errno);
            return std::nullopt;
        }
    }
    reason = parent.string() + ": no free name for a new folder";
    return std::nullopt;
}

bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts from in to's place and to in from's, at once where the file system
// can; else in two renames.
bool Exchange(const fs::path& from, const fs::path& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        error = Reason(to, errno);
        return false;
    }
    fs::path aside = from;
    aside += ".old";
    if (::rename(to.c_str(), aside.c_str()) != 0) {
        error = Reason(to, errno);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = Reason(to, errno);
        (void)::rename(aside.c_str(), to.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool IsStageLeftover(std::string_view entry_name, std::string_view dvd_folder_name,
                     size_t name_limit) {
    return entry_name.starts_with(StagingPrefix(dvd_folder_name, name_limit));
}

std::optional<TDvdFolderStage> TDvdFolderStage::Begin(const fs::path& dvd_folder,
                                                      EStageProblem& problem, std::string& reason) {
    problem = EStageProblem::None;
    reason.clear();
    std::error_code ec;
    fs::path folder = fs::absolute(dvd_folder, ec).lexically_normal();
    if (ec || folder.empty()) {
        problem = EStageProblem::CannotCreate;
        reason = dvd_folder.string() + ": " + ec.message();
        return std::nullopt;
    }
    if (!folder.has_filename())
        folder = folder.parent_path();  // a trailing separator
    // A link to a folder: the new folders go beside what it names, on its file system.
    fs::path place = folder;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::is_symlink(status)) {
        place = fs::canonical(folder, ec);
        if (ec || !fs::is_directory(place, ec)) {
            problem = EStageProblem::NotAFolder;
            reason = folder.string() + ": a link to no folder";
            return std::nullopt;
        }
    } else if (fs::exists(status) && !fs::is_directory(status)) {
        problem = EStageProblem::NotAFolder;
        reason = folder.string() + ": not a folder";
        return std::nullopt;
    }
    const fs::path parent = place.parent_path();
    const std::string name = place.filename().string();
    fs::create_directories(parent, ec);
    if (ec) {
        problem = EStageProblem::CannotCreate;
        reason = parent.string() + ": " + ec.message();
        return std::nullopt;
    }
    const size_t name_limit = platform::NameLimitOf(parent);
    const fs::path lock_file = parent / BesideName(name, kLockSuffix, name_limit);
    platform::UniqueFd lock = LockFile(lock_file, problem, reason);
    if (!lock.valid())
        return std::nullopt;
    TDvdFolderStage stage(folder, place, lock_file, std::move(lock));

    // Nobody else works on this folder now: what lies beside it is left over.
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec))
        if (IsStageLeftover(entry.path().filename().string(), name, name_limit)) {
            std::error_code removing;
            fs::remove_all(entry.path(), removing);
        }

    const std::optional<fs::path> staging =
        MakeUniqueFolder(parent, StagingPrefix(name, name_limit), reason);
    if (!staging) {
        problem = EStageProblem::CannotCreate;
        return std::nullopt;
    }
    stage.staging_ = *staging;
    for (const char* sub : {"VIDEO_TS", "AUDIO_TS"})
        if (!fs::create_directory(stage.staging_ / sub, ec) || ec) {
            problem = EStageProblem::CannotCreate;
            reason = (stage.staging_ / sub).string() + ": " + ec.message();
            return std::nullopt;
        }
    return stage;
}

TDvdFolderStage::TDvdFolderStage(fs::path folder, fs::path place, fs::path lock_file,
                                 platform::UniqueFd lock)
    : folder_(std::move(folder)),
      place_(std::move(place)),
      lock_file_(std::move(lock_file)),
      lock_(std::move(lock)) {}

TDvdFolderStage::TDvdFolderStage(TDvdFolderStage&& other) noexcept
    : folder_(std::move(other.folder_)),
      place_(std::move(other.place_)),
      lock_file_(std::exchange(other.lock_file_, {})),
      lock_(std::move(other.lock_)),
      staging_(std::exchange(other.staging_, {})),
      committed_(other.committed_) {}

TDvdFolderStage& TDvdFolderStage::operator=(TDvdFolderStage&& other) noexcept {
    if (this != &other) {
        Discard();
        Unlock();
        folder_ = std::move(other.folder_);
        place_ = std::move(other.place_);
        lock_file_ = std::exchange(other.lock_file_, {});
        lock_ = std::move(other.lock_);
        staging_ = std::exchange(other.staging_, {});
        committed_ = other.committed_;
    }
    return *this;
}

TDvdFolderStage::~TDvdFolderStage() {
    Discard();
    Unlock();
}

bool TDvdFolderStage::Commit(std::string& error) {
    if (committed_)
        return true;
    if (staging_.empty()) {
        error = "nothing to move in";
        return false;
    }
    // No folder yet: the new one takes the name whole. One made meanwhile, or
    // an empty one, is filled below.
    if (!Exists(place_) && ::rename(staging_.c_str(), place_.c_str()) == 0) {
        staging_.clear();
        committed_ = true;
        return true;
    }
    std::error_code ec;
    if (!fs::is_directory(place_, ec)) {
        error = place_.string() + ": not a folder";
        return false;
    }
    for (std::string_view sub : kDvdSubFolders) {
        const fs::path from = staging_ / sub;
        const fs::path to = place_ / sub;
        const bool made = Exists(from), old = Exists(to);
        if (made && old) {
            if (!Exchange(from, to, error))
                return false;
        } else if (made || old) {
            // A new folder moves in; an old one the run did not make moves out.
            const fs::path& source = made ? from : to;
            const fs::path& target = made ? to : from;
            if (::rename(source.c_str(), target.c_str()) != 0) {
                error = Reason(to, errno);
                return false;
            }
        }
    }
    committed_ = true;
    Discard();  // the old folders
    return true;
}

void TDvdFolderStage::Discard() {
    if (staging_.empty())
        return;
    std::error_code ec;
    fs::remove_all(staging_, ec);  // what stays is removed by the next run
    staging_.clear();
}

void TDvdFolderStage::Unlock() {
    if (lock_file_.empty() || !lock_.valid())
        return;
    struct stat held {
    }, now{};
    if (fstat(lock_.get(), &held) == 0 && stat(lock_file_.c_str(), &now) == 0 &&
        SameFile(held, now))
        (void)::unlink(lock_file_.c_str());
    lock_.reset();
    lock_file_.clear();
}

}  // namespace arv
