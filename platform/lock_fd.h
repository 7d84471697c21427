#pragma once
// A descriptor that holds a lock: a flock, or the exclusive open of a device.
// A child of fork() gets a copy of every descriptor, and with it a share in
// such a lock, which belongs to the open file and not to a process: the lock
// would stay held while the child lives, also once this process has let it
// go, and no unlock in the child could give it back without taking it from
// the parent too. Descriptors opened here are closed in every child as fork()
// returns there, so a child holds none of what its parent locked; a child
// made by posix_spawn or vfork and exec gets none of them anyway (close on
// exec).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace arv::platform {

class LockFd {
  public:
    // open(2) of the file with O_CLOEXEC and O_NONBLOCK added (a descriptor
    // that only holds a lock); not valid when it fails, errno telling why.
    [[nodiscard]] static LockFd Open(const std::filesystem::path& file, int flags,
                                     mode_t mode = 0600);

    LockFd() = default;
    ~LockFd() { reset(); }
    LockFd(LockFd&& other) noexcept;
    LockFd& operator=(LockFd&& other) noexcept;
    LockFd(const LockFd&) = delete;
    LockFd& operator=(const LockFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes it (which lets its lock go); in a child of fork(), a descriptor
    // of the parent's is already closed and nothing is done.
    void reset();

  private:
    LockFd(int fd, uint64_t generation) : fd_(fd), generation_(generation) {}

    int fd_ = -1;
    uint64_t generation_ = 0;  // the process's descriptors it belongs to
};

}  // namespace arv::platform
