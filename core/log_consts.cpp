// What every logging piece shares: severities, entries and their text form.

#include "core/log_consts.h"

#include <strings.h>

#include <cmath>

#include "core/date_time.h"

namespace arv {

// One process-wide instance, built on first call; every SeverityWord reads it, so assigned
// translations show up in later lines.
LogTexts& GetLogTexts() {
    static LogTexts texts;
    return texts;
}

std::string SeverityWord(TSeverity severity) {
    const auto& t = GetLogTexts();
    switch (severity) {
        case EVT_INFO:
            return t.info;
        case EVT_WARNING:
            return t.warning;
        case EVT_ERROR:
            return t.error;
        case EVT_CRITICAL:
            return t.critical;
        // EVT_FILE through EVT_DEBUG and any other value all get the "misc" word.
        default:
            return t.misc;
    }
}

std::string SeverityWord(const TLoggedEvent& entry) {
    return SeverityWord(entry.Severity);
}

std::string FormatLogLine(const TLoggedEvent& entry) {
    return DateTimeToString(entry.DateTime) + "\t" + SeverityWord(entry) + "\t" + entry.Text;
}

namespace {
int Sign(int64_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
// Day difference as whole milliseconds, truncated toward zero.
int64_t MsBetween(TDateTime later, TDateTime earlier) {
    return static_cast<int64_t>(std::trunc((later - earlier) * kMsPerDay));
}
}  // namespace

// Returns only -1, 0 or 1. Equal keys fall back to Index, so two distinct entries never compare
// equal.
int CompareLoggedEvents(const TLoggedEvent& a, const TLoggedEvent& b, int order) {
    int64_t primary = 0;
    int64_t tie = 0;
    switch (order) {
        case 0:
            // Newest first: if b is one second later than a, primary is 1000 and a sorts after b.
            primary = MsBetween(b.DateTime, a.DateTime);
            tie = int64_t{b.Index} - a.Index;
            break;
        case 1:
            primary = MsBetween(a.DateTime, b.DateTime);
            tie = int64_t{a.Index} - b.Index;
            break;
        case 2:
            // Severities compare by their enum numbers, EVT_INFO (0) lowest.
            primary = int{static_cast<uint8_t>(a.Severity)} - int{static_cast<uint8_t>(b.Severity)};
            tie = int64_t{a.Index} - b.Index;
            break;
        case 3:
            primary = int{static_cast<uint8_t>(b.Severity)} - int{static_cast<uint8_t>(a.Severity)};
            tie = int64_t{b.Index} - a.Index;
            break;
        default:
            // Any order outside 0 to 3 sorts by text ignoring case, ties by ascending Index.
            primary = strcasecmp(a.Text.c_str(), b.Text.c_str());
            tie = int64_t{a.Index} - b.Index;
            break;
    }
    return primary != 0 ? Sign(primary) : Sign(tie);
}

}  // namespace arv
