#pragma once
// Fatal-signal reports for the crash log. When SIGSEGV, SIGBUS, SIGFPE, SIGILL
// or SIGABRT arrives while armed, the handler puts the exception report lines
// on top of the crash-log file (with async-signal-safe calls only), then
// restores the default action and raises the signal again, so the process
// still dies as it would have. An abort that an uncaught exception caused
// reports the exception's text too.

#include <signal.h>

#include <filesystem>
#include <string_view>

#include "core/exception_report.h"

namespace arv {

// Process-wide. Installs the handlers on first use (and an alternate signal
// stack for the calling thread, so a stack overflow is reported too) and
// stores the crash log's path and the severity word of the report lines.
// Called again after each rewrite to refresh the word and the time zone.
void ArmCrashLogSignals(const std::filesystem::path& crash_log, std::string_view error_word);
// Stops writing reports and gives the signals back to their earlier handlers.
void DisarmCrashLogSignals();

// The exception record a fatal signal stands for: code, faulting instruction,
// and for access violations the read/write flag and the address touched.
// Async-signal-safe.
TExceptionRecord ExceptionRecordFromSignal(int sig, const siginfo_t* info, const void* ucontext);

}  // namespace arv
