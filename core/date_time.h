#pragma once
// Day counts from 30 December 1899 (the fraction is the time of day), the time
// representation of log entries and of the stored records that use it.

#include <chrono>
#include <ctime>
#include <string>

#include "core/log_consts.h"

namespace arv {

inline constexpr double kMsPerDay = 86'400'000.0;
// Days between 1899-12-30 and 1970-01-01.
inline constexpr double kUnixEpochDays = 25569.0;

// Local date and time now.
TDateTime Now();
// Broken-down local time to a day count and back (whole milliseconds).
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int ms = 0);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& ms);
// A UTC instant as a local day count, and back.
TDateTime LocalDateTimeFromUnix(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point UnixFromLocalDateTime(TDateTime value);
// Locale's short date, a blank and long time; no time part at exact midnight.
std::string DateTimeToString(TDateTime value);

}  // namespace arv
