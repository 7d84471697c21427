// Named mutexes shared between processes: a flock on a file per name.

#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fitted_name.h"
#include "platform/user_folders.h"

namespace arv::platform {

namespace {

// Encoded names longer than this are cut and get a hash suffix: 180 characters + '~' + 16 hex
// digits + ".lock" gives 202 bytes, under the common 255-byte file-name limit.
constexpr size_t kMaxEncoded = 180;
// Acquire sleeps this long between attempts, so it can return up to one step after the timeout.
constexpr auto kRetryStep = std::chrono::milliseconds(10);

// Only ASCII letters, digits, '_' and '-' pass through unchanged, so '/' and '.' are always
// escaped and a name can never form a path or a hidden file.
bool Kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Takes the lock without waiting: true when taken, false when held elsewhere.
bool TryLock(int fd, LockMode mode = LockMode::kExclusive) {
    // With LOCK_NB, flock fails instead of waiting. A signal interrupting the call (EINTR) is
    // retried; any other failure, including EWOULDBLOCK, reports the lock as not taken.
    const int operation = (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (flock(fd, operation) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The names this process's NamedMutex objects hold, with their count. A
// child of fork() holds none of them.
class HeldHere {
  public:
    // These three are the pthread_atfork handlers. Holding the mutex across fork() keeps the child
    // from copying names_ in the middle of a change.
    void LockForFork() { mutex_.lock(); }
    void UnlockInParent() { mutex_.unlock(); }
    // The child's lock descriptors are closed by LockFd's own fork handler, so it holds none of
    // these names and the registry is emptied.
    void ForgetInChild() {
        names_.clear();
        mutex_.unlock();
    }
    // Names are counted because one process may hold the same name several times in shared mode.
    // The name stays registered until the last holder removes it.
    void Add(const std::string& name) {
        std::lock_guard lock(mutex_);
        ++names_[name];
    }
    void Remove(const std::string& name) {
        std::lock_guard lock(mutex_);
        // Removing a name that is not registered does nothing.
        if (auto it = names_.find(name); it != names_.end() && --it->second == 0)
            names_.erase(it);
    }
    bool Has(std::string_view name) {
        std::lock_guard lock(mutex_);
        return names_.find(name) != names_.end();
    }

  private:
    std::mutex mutex_;
    // std::less<> lets Has look up a string_view without building a std::string.
    std::map<std::string, int, std::less<>> names_;
};

// The first call creates the registry and registers the fork handlers once. By the time fork()
// runs a handler, `held` is already set.
HeldHere& Held() {
    // Never destroyed: a mutex held by a thread that outlives the exit's
    // clean-up is still let go through it.
    static auto* const held = [] {
        auto* made = new HeldHere;
        (void)pthread_atfork([] { Held().LockForFork(); }, [] { Held().UnlockInParent(); },
                             [] { Held().ForgetInChild(); });
        return made;
    }();
    return *held;
}

}  // namespace

// Registered only after the flock is taken, so HeldInThisProcess never reports a name that is
// merely being tried.
NamedMutex::NamedMutex(std::string name, LockFd fd) : name_(std::move(name)), fd_(std::move(fd)) {
    Held().Add(name_);
}

bool NamedMutex::HeldInThisProcess(std::string_view name) {
    return Held().Has(name);
}

// Example: "app#1" becomes "app%231.lock", because '#' is 0x23.
std::string NamedMutex::FileNameFor(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (Kept(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    if (out.size() > kMaxEncoded) {
        // The hash is of the original name, so two long names that share their first 180 encoded
        // characters still get different files.
        const uint64_t h = StableHash(name);
        out.resize(kMaxEncoded);
        out += '~';
        // Shifts from 60 down to 0 in steps of 4 write all 16 hex digits, most significant first.
        for (int shift = 60; shift >= 0; shift -= 4)
            out += kHex[(h >> shift) & 0xF];
    }
    return out + ".lock";
}

std::filesystem::path NamedMutex::PathFor(std::string_view name) {
    return PrivateRuntimeFolder("arv-mutex") / FileNameFor(name);
}

// The empty-name check comes before any file is touched. O_NOFOLLOW refuses a symlink at the path,
// and the fstat check refuses anything that is not a regular file owned by the effective user.
LockFd NamedMutex::OpenLockFile(std::string_view name) {
    if (name.empty())
        throw ENamedMutexError("A named mutex needs a name");
    const auto path = PathFor(name);
    LockFd fd = LockFd::Open(path, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!fd.valid())
        throw EPrivateFolderError("Cannot open the mutex file " + path.string() + ": " +
                                  std::strerror(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        throw EPrivateFolderError("The mutex file " + path.string() + " is not ours");
    return fd;
}

// If the lock is refused, the descriptor closes on return. It held no lock, so other holders,
// whose locks belong to their own open files, are unaffected.
std::optional<NamedMutex> NamedMutex::TryAcquire(std::string_view name, LockMode mode) {
    LockFd fd = OpenLockFile(name);
    if (!TryLock(fd.get(), mode))
        return std::nullopt;
    return NamedMutex(std::string(name), std::move(fd));
}

// The file is opened once and the lock is retried on the same descriptor. A zero timeout still
// makes one attempt.
std::optional<NamedMutex> NamedMutex::Acquire(std::string_view name,
                                              std::chrono::milliseconds timeout, LockMode mode) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    LockFd fd = OpenLockFile(name);
    for (;;) {
        if (TryLock(fd.get(), mode))
            return NamedMutex(std::string(name), std::move(fd));
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kRetryStep);
    }
    return std::nullopt;
}

// flock conflicts between separate opens even within one process, so this is also true while this
// process holds the name. The temporary LockFd is closed at the end of the expression.
bool NamedMutex::IsHeld(std::string_view name) {
    // Closing the probe also gives back its own lock.
    return !TryLock(OpenLockFile(name).get());
}

// The moved-from object keeps an invalid fd_, so its Release does nothing and the registry count
// is not lowered twice.
NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::move(other.fd_)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        // The mutex this object already held is released before it takes over the other's.
        Release();
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

NamedMutex::~NamedMutex() {
    Release();
}

void NamedMutex::Release() {
    // The validity check makes Release safe to call again and a no-op on moved-from objects.
    if (!fd_.valid())
        return;
    // The flock is dropped before the registry entry, so HeldInThisProcess can lag behind the
    // release but never runs ahead of it.
    fd_.reset();
    Held().Remove(name_);
}

}  // namespace arv::platform
