// The lock descriptors of this process, closed in a child of fork().

#include "platform/lock_fd.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace arv::platform {
namespace {

// Opened and closed under the mutex, so that fork() sees the list as the
// descriptors are: none open but not listed, none listed but closed (and its
// number perhaps given to another file).
struct OpenLocks {
    std::mutex mutex;
    std::vector<int> fds;
    // Grows in each child: descriptors of an earlier one are the parent's.
    uint64_t generation = 1;
};

void PrepareFork();
void ParentAfterFork();
void ChildAfterFork();

OpenLocks& Locks() {
    // Never destroyed: a lock let go by a thread that outlives the exit's
    // clean-up still comes through here.
    static OpenLocks* const locks = [] {
        auto* made = new OpenLocks;
        (void)pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork);
        return made;
    }();
    return *locks;
}

void PrepareFork() {
    Locks().mutex.lock();
}

void ParentAfterFork() {
    Locks().mutex.unlock();
}

// The child's only thread, before fork() returns in it.
void ChildAfterFork() {
    auto& locks = Locks();
    for (const int fd : locks.fds)
        ::close(fd);
    locks.fds.clear();
    ++locks.generation;
    locks.mutex.unlock();
}

}  // namespace

LockFd LockFd::Open(const std::filesystem::path& file, int flags, mode_t mode) {
    auto& locks = Locks();
    int fd = -1, error = 0;
    uint64_t generation = 0;
    {
        // Never waiting in the open (for a pipe put where a lock file
        // belongs) while every other lock's open, and fork(), waits for it.
        std::lock_guard lock(locks.mutex);
        fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
        error = errno;
        if (fd >= 0)
            locks.fds.push_back(fd);
        generation = locks.generation;
    }
    errno = error;
    return fd >= 0 ? LockFd(fd, generation) : LockFd();
}

LockFd::LockFd(LockFd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), generation_(other.generation_) {}

LockFd& LockFd::operator=(LockFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        generation_ = other.generation_;
    }
    return *this;
}

void LockFd::reset() {
    if (fd_ < 0)
        return;
    const int saved = errno;  // a caller may still report why a lock was refused
    {
        auto& locks = Locks();
        std::lock_guard lock(locks.mutex);
        if (generation_ == locks.generation) {
            std::erase(locks.fds, fd_);
            ::close(fd_);
        }
    }
    fd_ = -1;
    errno = saved;
}

}  // namespace arv::platform
