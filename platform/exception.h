#pragma once
// The root of the project's exception tree. It lives at the lowest layer so
// that platform's own failures belong to the tree too; core/stream.h adds the
// stream errors, and each module derives its own from Exception.

#include <stdexcept>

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

}  // namespace arv
