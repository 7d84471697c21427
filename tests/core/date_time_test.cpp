/*
 * Checks the day-number TDateTime. Encoding is compared with a day count built from timegm,
 * decoding must return every field to the millisecond, local conversions follow the TZ zone across
 * a spring daylight-saving gap, and DateTimeToString drops the time at midnight.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace arv {
namespace {

TEST(DateTime, DayCountsAgainstIndependentComputation) {
    // Independent: timegm counts seconds of UTC days since 1970; 25569 days separate the epochs.
    const int dates[][3] = {{1899, 12, 30}, {1900, 3, 1},   {1970, 1, 1},
                            {2000, 2, 29},  {2026, 12, 12}, {2100, 1, 1}};
    for (const auto& d : dates) {
        std::tm tm{};
        tm.tm_year = d[0] - 1900;
        tm.tm_mon = d[1] - 1;
        tm.tm_mday = d[2];
        // For example, 1970-01-01 gives timegm 0, so 0 / 86400 + 25569 = 25569, and 1899-12-30
        // gives -25569 days, which is day 0.
        double expect = static_cast<double>(timegm(&tm)) / 86400.0 + 25569.0;
        EXPECT_DOUBLE_EQ(EncodeDateTime(d[0], d[1], d[2]), expect) << d[0] << "-" << d[1];
    }
    // Six hours are a quarter of a day, so day 0 at 06:00 is 0.25.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 6), 0.25);
    int y, mo, day, h, mi, s, ms;
    DecodeDateTime(EncodeDateTime(2024, 7, 31, 23, 59, 59, 999), y, mo, day, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, day, h, mi, s, ms}),
              (std::vector<int>{2024, 7, 31, 23, 59, 59, 999}));
}

TEST(DateTime, LocalTimeAcrossDaylightSavingChange) {
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    // The old TZ is saved first and restored at the end, so later tests see the process zone
    // unchanged; tzset makes each change take effect.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2026-03-29 01:30 UTC is 03:30 CEST, one hour after 01:30 UTC was... 02:30 CET does not exist.
    auto before =
        std::chrono::system_clock::from_time_t(1774747800 - 3600);    // 2026-03-29 00:30 UTC
    auto after = std::chrono::system_clock::from_time_t(1774747800);  // 2026-03-29 01:30 UTC
    TDateTime b = LocalDateTimeFromUnix(before);
    TDateTime a = LocalDateTimeFromUnix(after);
    // 00:30 UTC plus one hour of CET is 01:30 local. One hour later, CEST adds two hours, giving
    // 03:30, so a local 02:30 never occurs. Both values must convert back to the same instants.
    EXPECT_DOUBLE_EQ(b, EncodeDateTime(2026, 3, 29, 1, 30));
    EXPECT_DOUBLE_EQ(a, EncodeDateTime(2026, 3, 29, 3, 30));
    EXPECT_EQ(UnixFromLocalDateTime(a), after);
    EXPECT_EQ(UnixFromLocalDateTime(b), before);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateTime, MidnightHasNoTimePart) {
    std::string midnight = DateTimeToString(EncodeDateTime(2026, 5, 6));
    std::string noon = DateTimeToString(EncodeDateTime(2026, 5, 6, 12, 0, 1));
    // The noon string starts with the whole midnight string and is longer, so only a time part was
    // added.
    EXPECT_LT(midnight.size(), noon.size());
    EXPECT_EQ(noon.substr(0, midnight.size()), midnight);
}

}  // namespace
}  // namespace arv
