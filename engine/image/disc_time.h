#pragma once
// Times in disc structures: seconds since 1970 UTC inside the builder, written
// as a local wall time plus its offset from UTC.

#include <cstdint>
#include <optional>

namespace arv::image {

// Seconds since 1970-01-01 00:00 UTC; 0 means "no date".
using TUnixTime = int64_t;

struct TWallTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The wall time at offsetMinutes east of UTC; nothing for a time that cannot be broken down.
std::optional<TWallTime> ToWallTime(TUnixTime t, int offsetMinutes);
// The instant of a wall time at offsetMinutes east of UTC; nothing for an invalid date.
std::optional<TUnixTime> FromWallTime(const TWallTime& w, int offsetMinutes);

TUnixTime UnixNow();

// Whether every date of an image holds t at that offset: an ISO 9660
// directory record counts the years from 1900 in one byte (to 2155).
bool ImageHoldsDate(TUnixTime t, int offsetMinutes);

}  // namespace arv::image
