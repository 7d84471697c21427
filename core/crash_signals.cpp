// Fatal-signal reports written on top of the crash log.

#include "core/crash_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include "core/date_time.h"
#include "core/signal_safe_text.h"

namespace arv {

namespace {

// The handled signals; each one's earlier action is kept in g_previous at the same index, so the
// two arrays must stay in step.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathMax = PATH_MAX;

// Placeholders of the date pattern, expanded by the handler.
enum : char { kYear4 = 1, kYear2, kMonth, kDay, kHour, kMinute, kSecond };

// Everything the handler reads, kept in fixed arrays so that writing a report needs no allocation.
// It is filled only under g_install_mutex while armed is false.
struct CrashState {
    std::atomic<bool> armed{false};
    char path[kPathMax] = {};
    // Eight more than path, so the ".sig" suffix and its terminator still fit after a path cut to
    // PATH_MAX - 1 characters.
    char temp_path[kPathMax + 8] = {};
    char word[64] = {};
    char date_pattern[96] = {};
    long utc_offset = 0;
};
// Handlers and terminate are installed process-wide, so one state serves every thread.
CrashState g_state;

std::mutex g_install_mutex;
bool g_installed = false;
struct sigaction g_previous[std::size(kSignals)];
std::terminate_handler g_previous_terminate = nullptr;
// What an uncaught exception said, for the report of the abort that follows.
char g_uncaught[256] = {};
// The signal stack for the thread that first arms; a stack overflow leaves no room to run the
// handler on the thread's own stack.
alignas(16) char g_alt_stack[64 * 1024];

// Cuts src to fit and always terminates dst; size must be at least 1.
void CopyText(char* dst, size_t size, std::string_view src) {
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// The locale's date-and-time layout, as the log lines show it: format a probe
// time whose fields are all distinct and replace each field by a placeholder.
void BuildDatePattern(char* out, size_t size) {
    // The probe is 22 November 1999, 13:44:55 (tm_mon counts from 0, so 10 is month 11). Its year,
    // month, day, hour, minute and second all print differently, so each one can be found in the
    // output.
    std::tm probe{};
    probe.tm_year = 1999 - 1900;
    probe.tm_mon = 10;
    probe.tm_mday = 22;
    probe.tm_hour = 13;
    probe.tm_min = 44;
    probe.tm_sec = 55;
    char text[80];
    size_t n = std::strftime(text, sizeof text, "%x %X", &probe);
    struct Field {
        const char* digits;
        char code;
    };
    // "1999" is tried before "99", so a four-digit year becomes one placeholder and is not read as
    // "19" followed by a two-digit year.
    const Field fields[] = {{"1999", kYear4}, {"99", kYear2},  {"11", kMonth}, {"22", kDay},
                            {"13", kHour},    {"44", kMinute}, {"55", kSecond}};
    size_t o = 0;
    // Example: if "%x %X" gives "11/22/99 13:44:55", the pattern becomes month, '/', day, '/',
    // two-digit year, ' ', hour, ':', minute, ':', second. Any text that matches no field is
    // copied as it is.
    for (size_t i = 0; i < n && o + 1 < size;) {
        bool matched = false;
        for (const auto& f : fields) {
            size_t len = strlen(f.digits);
            if (i + len <= n && memcmp(text + i, f.digits, len) == 0) {
                out[o++] = f.code;
                i += len;
                matched = true;
                break;
            }
        }
        if (!matched)
            out[o++] = text[i++];
    }
    out[o] = 0;
}

template <size_t N>
void AppendDate(FixedText<N>& line) {
    // Local time comes from the offset saved when arming, because localtime is not
    // async-signal-safe. A zone change after arming shows only after the next ArmCrashLogSignals.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    double local_seconds = static_cast<double>(now.tv_sec + g_state.utc_offset);
    // Whole and partial days, counted from the day number of the Unix epoch, as DecodeDateTime
    // expects.
    TDateTime value = kUnixEpochDays + local_seconds / 86400.0;
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    for (const char* p = g_state.date_pattern; *p; ++p) {
        switch (*p) {
            case kYear4:
                line.AppendDec(y, 4);
                break;
            case kYear2:
                line.AppendDec(y % 100, 2);
                break;
            case kMonth:
                line.AppendDec(mo, 2);
                break;
            case kDay:
                line.AppendDec(d, 2);
                break;
            case kHour:
                line.AppendDec(h, 2);
                break;
            case kMinute:
                line.AppendDec(mi, 2);
                break;
            case kSecond:
                line.AppendDec(s, 2);
                break;
            default:
                line.Append(p, 1);
                break;
        }
    }
}

// Up to 24 lines per report. CollectLine drops any lines past that.
struct ReportLines {
    FixedText<320> lines[24];
    int count = 0;
};

void CollectLine(const char* text, void* context) {
    auto* report = static_cast<ReportLines*>(context);
    if (report->count < static_cast<int>(std::size(report->lines)))
        report->lines[report->count++].Append(text);
}

// Keeps writing after partial writes and retries on EINTR. It gives up quietly on any other error
// or on a write of zero bytes, because the handler has nowhere to report one.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// New file = report lines (newest first, like every log line) + the old crash
// log, then renamed over it so a failure half-way leaves the old one.
void WriteCrashReport(int sig, const siginfo_t* info, const void* ucontext) {
    // Static, so only one report at a time can use it; the armed exchange in OnFatalSignal makes
    // sure of that.
    static ReportLines report;  // too big for a small alternate stack frame
    report.count = 0;
    TExceptionRecord record = ExceptionRecordFromSignal(sig, info, ucontext);
    ReportExceptionRecord(record, CollectLine, &report);
    // Added last, so after the reversed write it is the first line of the file.
    if (sig == SIGABRT && g_uncaught[0] != 0) {
        FixedText<320> line;
        line.Append("Uncaught exception: ").Append(g_uncaught);
        CollectLine(line.c_str(), &report);
    }

    int out = open(g_state.temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If the temporary file cannot be created, the old crash log is left as it was and no report
    // is written.
    if (out < 0)
        return;
    // Lines are collected oldest first and written in reverse, so the newest line ends up on top.
    for (int i = report.count - 1; i >= 0; --i) {
        FixedText<480> line;
        AppendDate(line);
        line.Append("\t").Append(g_state.word).Append("\t").Append(report.lines[i].c_str());
        line.Append("\n");
        WriteAll(out, line.c_str(), line.size());
    }
    // If there is no earlier crash log, the new file holds just the report.
    int in = open(g_state.path, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            WriteAll(out, buffer, static_cast<size_t>(n));
        }
        close(in);
    }
    close(out);
    rename(g_state.temp_path, g_state.path);
}

void OnFatalSignal(int sig, siginfo_t* info, void* ucontext) {
    int saved_errno = errno;
    // The exchange lets only the first fatal signal write a report, even when several threads
    // fault, or the report code itself faults.
    if (g_state.armed.exchange(false))
        WriteCrashReport(sig, info, ucontext);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Resetting to SIG_DFL before raising means the re-raised signal ends the process with its
    // normal status instead of coming back into this handler.
    sigaction(sig, &dfl, nullptr);
    // Still blocked inside the handler: delivered, with the default action, on return.
    raise(sig);
    errno = saved_errno;
}

// An exception nobody caught ends in abort(); its text is kept for the report.
[[noreturn]] void OnTerminate() {
    // Rethrowing is the only way to reach what() of the current exception. Anything not derived
    // from std::exception gets a fixed text.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            CopyText(g_uncaught, sizeof g_uncaught, e.what());
        } catch (...) {
            CopyText(g_uncaught, sizeof g_uncaught, "not a standard exception");
        }
    }
    if (g_previous_terminate != nullptr)
        g_previous_terminate();
    // Reached only if there was no earlier handler or it returned. The abort raises SIGABRT, and
    // the handler then reports the saved text.
    std::abort();
}

void InstallLocked() {
    // A second install would record this handler as the "previous" one, and disarming could then
    // never give the signals back.
    if (g_installed)
        return;
    stack_t current{};
    // An alternate stack is added only when the calling thread has none, so one set up elsewhere
    // is kept.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alt{};
        alt.ss_sp = g_alt_stack;
        alt.ss_size = sizeof g_alt_stack;
        sigaltstack(&alt, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK runs the handler on the alternate stack. Without SA_NODEFER the signal stays
    // blocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    g_previous_terminate = std::set_terminate(OnTerminate);
    g_installed = true;
}

}  // namespace

void ArmCrashLogSignals(const std::filesystem::path& crash_log, std::string_view error_word) {
    std::lock_guard lock(g_install_mutex);
    // Disarmed while the texts change, so a handler never reads half of them.
    g_state.armed = false;
    std::string path = crash_log.string();
    CopyText(g_state.path, sizeof g_state.path, path);
    CopyText(g_state.temp_path, sizeof g_state.temp_path, path + ".sig");
    CopyText(g_state.word, sizeof g_state.word, error_word);
    // The date pattern and the UTC offset need strftime and localtime_r, which are not safe inside
    // a handler, so both are worked out here.
    BuildDatePattern(g_state.date_pattern, sizeof g_state.date_pattern);
    time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_state.utc_offset = local.tm_gmtoff;
    InstallLocked();
    // Armed again only after every text is complete.
    g_state.armed = true;
}

void DisarmCrashLogSignals() {
    std::lock_guard lock(g_install_mutex);
    g_state.armed = false;
    if (!g_installed)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    std::set_terminate(g_previous_terminate);
    g_installed = false;
}

TExceptionRecord ExceptionRecordFromSignal(int sig, const siginfo_t* info, const void* ucontext) {
    TExceptionRecord r;
    // A null info or ucontext is accepted: the fault address, si_code, pc and sp then stay 0.
    uint64_t fault = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    int code = info ? info->si_code : 0;
    uint64_t pc = 0, sp = 0;
    bool write_access = false;
    if (ucontext) {
        const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
        pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
        sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
        // On x86-64, bit 1 of the page-fault error code marks a write. On other targets
        // write_access stays false.
        write_access = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
        pc = uc->uc_mcontext.pc;
        sp = uc->uc_mcontext.sp;
#else
        (void)uc;
#endif
    }
    // Falls back to the address touched when no instruction pointer could be read.
    r.ExceptionAddress = pc ? pc : fault;
    switch (sig) {
        case SIGSEGV: {
            // A fault just below the stack pointer is the stack running out.
            bool near_stack = sp && fault < sp + 4096 && fault + 256 * 1024 > sp;
            r.ExceptionCode = near_stack ? 0xC00000FD : 0xC0000005;
            r.NumberParameters = 2;
            r.ExceptionInformation[0] = write_access ? 1 : 0;
            r.ExceptionInformation[1] = fault;
            break;
        }
        case SIGBUS:
            // A misaligned access gets its own code; every other bus error shares one.
            r.ExceptionCode = code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
            r.NumberParameters = 2;
            r.ExceptionInformation[0] = write_access ? 1 : 0;
            r.ExceptionInformation[1] = fault;
            break;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV:
                    r.ExceptionCode = 0xC0000094;
                    break;
                case FPE_INTOVF:
                    r.ExceptionCode = 0xC0000095;
                    break;
                case FPE_FLTDIV:
                    r.ExceptionCode = 0xC000008E;
                    break;
                case FPE_FLTOVF:
                    r.ExceptionCode = 0xC0000091;
                    break;
                case FPE_FLTUND:
                    r.ExceptionCode = 0xC0000093;
                    break;
                case FPE_FLTRES:
                    r.ExceptionCode = 0xC000008F;
                    break;
                case FPE_FLTSUB:
                    r.ExceptionCode = 0xC000008C;
                    break;
                default:
                    r.ExceptionCode = 0xC0000090;
                    break;
            }
            break;
        case SIGILL:
            r.ExceptionCode = code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
            break;
        case SIGABRT:  // abort(), an uncaught exception among its callers
            r.ExceptionCode = 0x40000015;
            break;
        default:
            r.ExceptionCode = 0;
            break;
    }
    // Set for every signal, because the handler never returns to the faulting code.
    r.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    return r;
}

}  // namespace arv
