#pragma once
// Reports of hardware and operating-system exceptions: the exception record,
// the names of its codes and the report lines the logs show for it.

#include <cstdint>
#include <string>

#include "core/stream.h"

namespace arv {

inline constexpr uint32_t EXCEPTION_NONCONTINUABLE = 1;
inline constexpr uint32_t EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct TExceptionRecord {
    uint32_t ExceptionCode = 0;
    uint32_t ExceptionFlags = 0;
    const TExceptionRecord* ExceptionRecord = nullptr;  // the linked record, not owned
    uint64_t ExceptionAddress = 0;
    uint32_t NumberParameters = 0;
    uint64_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// Name of an exception code, "?" for codes without one.
const char* ExceptionCodeName(uint32_t code);

// Calls sink once per report line, in the order they are logged: the headline,
// the parameters, then each linked record the same way. Allocates nothing, so
// the fatal-signal handler uses it too.
using ExceptionLineSink = void (*)(const char* line, void* context);
void ReportExceptionRecord(const TExceptionRecord& record, ExceptionLineSink sink, void* context);

// An exception that carries a hardware or operating-system exception record.
class EExternalException : public Exception {
  public:
    explicit EExternalException(const TExceptionRecord& record);
    const TExceptionRecord& Record() const { return record_; }

  private:
    TExceptionRecord record_;
};

}  // namespace arv
