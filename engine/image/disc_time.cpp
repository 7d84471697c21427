// Times in disc structures, written as a local wall time and its offset.

#include "engine/image/disc_time.h"

#include <ctime>

namespace arv::image {

std::optional<TWallTime> ToWallTime(TUnixTime t, int offsetMinutes) {
    // Shifting by the offset and breaking the result down as UTC yields the local wall time: t = 0
    // at offset 60 gives 1970-01-01 01:00:00.
    time_t local = static_cast<time_t>(t + int64_t{offsetMinutes} * 60);
    struct tm tm {};
    if (!gmtime_r(&local, &tm))
        return std::nullopt;
    return TWallTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::optional<TUnixTime> FromWallTime(const TWallTime& w, int offsetMinutes) {
    // February has 29 days here; a 29th in a common year is caught after timegm.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (w.year < 1 || w.month < 1 || w.month > 12 || w.day < 1 || w.day > kDays[w.month - 1] ||
        w.hour > 23 || w.minute > 59 || w.second > 60 || w.hour < 0 || w.minute < 0 || w.second < 0)
        return std::nullopt;
    struct tm tm {};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    time_t t = timegm(&tm);
    // timegm normalizes the fields and turns 29 February 2023 into 1 March, so a changed day marks
    // a date that does not exist.
    if (tm.tm_mday != w.day)  // 29 February of a common year rolled over
        return std::nullopt;
    return static_cast<TUnixTime>(t) - int64_t{offsetMinutes} * 60;
}

bool ImageHoldsDate(TUnixTime t, int offsetMinutes) {
    const auto wall = ToWallTime(t, offsetMinutes);
    // Only years 1900 to 2155 fit the one-byte year count from 1900.
    return wall && wall->year >= 1900 && wall->year <= 1900 + 255;
}

TUnixTime UnixNow() {
    return static_cast<TUnixTime>(time(nullptr));
}

}  // namespace arv::image
