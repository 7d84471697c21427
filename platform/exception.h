#pragma once
// The root of the project's exception tree. It lives at the lowest layer so
// that platform's own failures belong to the tree too; core/stream.h adds the
// stream errors, and each module derives its own from Exception.

#include <cstring>
#include <stdexcept>
#include <string>

namespace arv {

// Failures inside a module raise exceptions with fixed English messages.
class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A buffer that a library could not allocate.
class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// An index outside the bounds of a list.
class EListError : public Exception {
  public:
    using Exception::Exception;
};

// An operating-system call failed; carries errno.
class EOSError : public Exception {
  public:
    explicit EOSError(int code)
        : Exception("System Error.  Code: " + std::to_string(code) + ".\n" + std::strerror(code)),
          code_(code) {}
    int ErrorCode() const { return code_; }

  private:
    int code_;
};

}  // namespace arv
