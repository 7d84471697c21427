#pragma once
// Named mutexes shared between processes of one user: an exclusive flock on
// a file per name in the private runtime folder. The holder keeps it for its
// life; the kernel releases it when the holding process ends in any way.
// Not recursive: a second acquisition of a held name fails, in the same
// process as in another. A child of fork() holds none of its parent's.
//
// A name can also be held shared, by any number of holders at once (a
// "this program runs" marker that every instance keeps): shared holders
// exclude exclusive ones and IsHeld sees either kind. IsHeld probes with a
// brief exclusive lock, so a shared holder that may meet a probe takes the
// name with Acquire and a short time rather than TryAcquire.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/lock_fd.h"

namespace arv::platform {

enum class LockMode { kExclusive, kShared };

// A named mutex asked for without a name.
class ENamedMutexError : public Exception {
  public:
    using Exception::Exception;
};

class NamedMutex {
  public:
    // Takes the mutex without waiting; nullopt when another holder has it.
    // Throws EPrivateFolderError when the runtime folder is not private and
    // ENamedMutexError for an empty name.
    [[nodiscard]] static std::optional<NamedMutex> TryAcquire(std::string_view name,
                                                              LockMode mode = LockMode::kExclusive);
    // Tries again in short steps until the time is up.
    [[nodiscard]] static std::optional<NamedMutex> Acquire(std::string_view name,
                                                           std::chrono::milliseconds timeout,
                                                           LockMode mode = LockMode::kExclusive);
    // True when some holder, exclusive or shared, has the mutex at this moment.
    [[nodiscard]] static bool IsHeld(std::string_view name);
    // True when a NamedMutex of this process holds the name (another part of
    // the program, rather than another program).
    [[nodiscard]] static bool HeldInThisProcess(std::string_view name);

    // The lock file of a name: its characters but [A-Za-z0-9_-] as %XX, cut
    // and completed by a hash when very long, ".lock" appended.
    static std::string FileNameFor(std::string_view name);
    static std::filesystem::path PathFor(std::string_view name);

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    const std::string& Name() const { return name_; }
    // Gives the mutex up before the end of the object's life.
    void Release();

  private:
    NamedMutex(std::string name, LockFd fd);
    static LockFd OpenLockFile(std::string_view name);

    std::string name_;
    LockFd fd_;
};

}  // namespace arv::platform
