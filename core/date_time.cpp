// Day counts from 30 December 1899, the time of log entries and stored records.

#include "core/date_time.h"

#include <cmath>

namespace arv {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts from March: January and February belong to the year before, so the leap day falls
    // last in a year. For example, 2000-02-29 is worked as day 365 of the March-based year 1999.
    y -= m <= 2;
    // An era is a 400-year cycle of 146097 days. Subtracting 399 first turns C++'s truncating
    // division into floor division for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The formula (153*mp+2)/5 sums the 31/30-day month pattern from March. March (mp 0) gives 0,
    // April (mp 1) gives 31, and January (m 1, so 1+9 = 10) gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The era-based count for 1970-01-01 is 719468, so it is subtracted to make that day 0. For
    // example, 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: z is days since 1970-01-01, and the same March-based eras are used.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The three corrections remove the leap days at 4-, 100- and 400-year boundaries, so the last
    // day of an era (doe 146096) still gives yoe 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp runs 0..11 from March, so 10 and 11 are January and February, which belong to the
    // following civil year (hence the +1 below).
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

TDateTime FromTm(const std::tm& tm, int ms) {
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, ms);
}

}  // namespace

// The fields are not range-checked. For example, 1970-01-01 00:00 gives 25569.0, and 12:00 adds
// 43200000 / 86400000 = 0.5.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    double days = static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpochDays;
    double time = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms;
    return days + time / kMsPerDay;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& ms) {
    // Work in whole milliseconds so that 23:59:59.9995 does not read as 24:00.
    int64_t total_ms = std::llround(value * kMsPerDay);
    // Division truncates toward zero, so a negative total (before 1899-12-30) leaves a negative
    // remainder, and the lines below borrow a day. For example, -0.25 gives rest -21600000, which
    // becomes 64800000 with days -1, that is 1899-12-29 18:00.
    int64_t days = total_ms / 86'400'000;
    int64_t rest = total_ms % 86'400'000;
    if (rest < 0) {
        rest += 86'400'000;
        --days;
    }
    // Removing kUnixEpochDays turns the 1899-based count into days since 1970-01-01.
    CivilFromDays(days - static_cast<int64_t>(kUnixEpochDays), year, month, day);
    hour = static_cast<int>(rest / 3'600'000);
    minute = static_cast<int>(rest / 60'000 % 60);
    second = static_cast<int>(rest / 1000 % 60);
    ms = static_cast<int>(rest % 1000);
}

TDateTime LocalDateTimeFromUnix(std::chrono::system_clock::time_point t) {
    auto ms_total =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms_total / 1000);
    int ms = static_cast<int>(ms_total % 1000);
    // This is the same floor correction for instants before 1970. For example, -1 ms gives secs 0
    // and ms -1, which become 999 ms of second -1.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    return FromTm(tm, ms);
}

namespace {
// Broken-down local time of a day count; ms receives the milliseconds.
std::tm ToTm(TDateTime value, int& ms) {
    int y, mo, d, h, mi, s;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A value of -1 makes mktime decide for itself whether daylight saving applies.
    tm.tm_isdst = -1;
    return tm;
}
}  // namespace

std::chrono::system_clock::time_point UnixFromLocalDateTime(TDateTime value) {
    int ms = 0;
    std::tm tm = ToTm(value, ms);
    // mktime reads the fields as local time and yields whole seconds, so the milliseconds are
    // added back afterwards.
    std::time_t secs = mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(ms);
}

TDateTime Now() {
    return LocalDateTimeFromUnix(std::chrono::system_clock::now());
}

std::string DateTimeToString(TDateTime value) {
    int ms = 0;
    std::tm tm = ToTm(value, ms);
    char buf[128];
    // The test uses the decoded whole milliseconds, so a value that rounds to 00:00:00.000 counts
    // as midnight.
    bool midnight = tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0 && ms == 0;
    size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &tm);
    return std::string(buf, n);
}

}  // namespace arv
