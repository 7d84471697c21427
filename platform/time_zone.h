#pragma once
// The local time zone's offset from UTC the Windows way: the bias in minutes
// with UTC = local time + bias (so zones east of Greenwich are negative),
// daylight saving included when it is in force.

#include <ctime>

namespace arv::platform {

// At this moment; 0 when the local time cannot be known.
int UtcBiasMinutes();
// At the given instant.
int UtcBiasMinutesAt(std::time_t when);

}  // namespace arv::platform
