#pragma once
// What every logging piece shares: severities, sets of them, file modes, the
// logged entry, the base of objects that report through a log callback, the
// replaceable words and banners, and the one-line text form of an entry.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/format.h"

namespace arv {

enum class TSeverity : uint8_t {
    EVT_INFO = 0,
    EVT_WARNING = 1,
    EVT_ERROR = 2,
    EVT_CRITICAL = 3,
    EVT_FILE = 4,
    EVT_READ = 5,
    EVT_WRITE = 6,
    EVT_UNKNOWN = 7,
    EVT_DEBUG = 8,
};
using enum TSeverity;

// Bit n stands for severity n; values above 15 are never members.
class TSeveritySet {
  public:
    constexpr TSeveritySet() = default;
    constexpr explicit TSeveritySet(uint16_t bits) : bits_(bits) {}
    constexpr TSeveritySet(std::initializer_list<TSeverity> items) {
        for (auto s : items)
            Include(s);
    }
    constexpr bool Contains(TSeverity s) const {
        auto n = static_cast<unsigned>(s);
        return n <= 15 && (bits_ >> n) & 1u;
    }
    constexpr void Include(TSeverity s) {
        auto n = static_cast<unsigned>(s);
        if (n <= 15)
            bits_ |= static_cast<uint16_t>(1u << n);
    }
    constexpr void Exclude(TSeverity s) {
        auto n = static_cast<unsigned>(s);
        if (n <= 15)
            bits_ &= static_cast<uint16_t>(~(1u << n));
    }
    constexpr uint16_t Bits() const { return bits_; }
    constexpr bool operator==(const TSeveritySet&) const = default;

  private:
    uint16_t bits_ = 0;
};

inline constexpr TSeveritySet kDefaultSeverityFilter{0x01FF};

enum class TLogFileMode : uint8_t {
    LFM_NORMAL = 0,
    LFM_DECORELOGFILE = 1,
    LFM_INCREMENTAL = 2,
};
using enum TLogFileMode;

// Local date and time as days since 30 December 1899, the fraction being the
// time of day; 0 means "no time".
using TDateTime = double;

struct TLoggedEvent {
    std::string Text;
    TDateTime DateTime = 0;
    TSeverity Severity = EVT_INFO;
    int32_t Index = 0;

    void SetText(std::string v) { Text = std::move(v); }
    void SetDateTime(TDateTime v) { DateTime = v; }
    void SetSeverity(TSeverity v) { Severity = v; }
    void SetIndex(int32_t v) { Index = v; }
};

// (Sender, Severity, Fmt, Args): the receiver formats, through SafeFormat.
using TLogMessageEvent = std::function<void(const void* sender, TSeverity severity,
                                            std::string_view fmt, FormatArgs args)>;
// (Sender, Severity, Text): a logger's entry-added notification.
using TLogAddEvent =
    std::function<void(const void* sender, TSeverity severity, std::string_view text)>;

// Base of every non-visual class that reports through a log callback. An object
// whose callback is unassigned reports nothing.
class TLoggingObject {
  public:
    TLoggingObject() = default;
    virtual ~TLoggingObject() = default;

    void SetOnLog(TLogMessageEvent callback) { on_log_ = std::move(callback); }
    const TLogMessageEvent& OnLog() const { return on_log_; }

    void Log(TSeverity severity, std::string_view text) const {
        if (on_log_)
            on_log_(this, severity, text, {});
    }
    void LogFmt(TSeverity severity, std::string_view fmt, FormatArgs args) const {
        if (on_log_)
            on_log_(this, severity, fmt, args);
    }
    void LogFmt(TSeverity severity, std::string_view fmt,
                std::initializer_list<FormatArg> args) const {
        LogFmt(severity, fmt, FormatArgs(args.begin(), args.size()));
    }

  private:
    TLogMessageEvent on_log_;
};

// Replaceable texts: the application assigns translations after a language switch.
struct LogTexts {
    std::string misc = "misc";
    std::string info = "info";
    std::string warning = "warning";
    std::string error = "error";
    std::string critical = "critical";
    std::string session_started =
        "******************** Report session started ********************";
    std::string session_closed = "******************** Report session closed *********************";
};
// The process-wide texts. Assign from the thread that owns the loggers.
LogTexts& GetLogTexts();

std::string SeverityWord(TSeverity severity);
std::string SeverityWord(const TLoggedEvent& entry);

// Date and time in the locale's default form (short date, a blank, long time;
// no time part when the value is exactly midnight), a tab, the word, a tab, the text.
std::string FormatLogLine(const TLoggedEvent& entry);

// Entry orders 0 to 4: newest first, oldest first, severity ascending, severity
// descending, text. A negative result puts a first.
int CompareLoggedEvents(const TLoggedEvent& a, const TLoggedEvent& b, int order);

}  // namespace arv
