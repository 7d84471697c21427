/*
 * Checks FormatDateTime with Delphi-style patterns for 2024-03-07 14:05:09.042. Doubled letters
 * pad to two digits and single ones don't, yy gives two digits of the year, mm right after h means
 * minutes, zzz gives three digits of milliseconds, am/pm switches to the 12-hour clock, and quoted
 * text is copied as is.
 */
#include "core/date_format.h"

#include <gtest/gtest.h>

#include "core/date_time.h"

namespace arv {
namespace {

TEST(DateFormat, DelphiStyleTokens) {
    TDateTime t = EncodeDateTime(2024, 3, 7, 14, 5, 9, 42);
    struct Case {
        const char* pattern;
        const char* expect;
    };
    for (Case c :
         {Case{"hh:nn:ss", "14:05:09"}, Case{"dd-mm-yy_hh-nn-ss", "07-03-24_14-05-09"},
          Case{"yyyy/m/d", "2024/3/7"}, Case{"h:mm", "14:05"}, Case{"hh:nn:ss.zzz", "14:05:09.042"},
          Case{"h am/pm", "2 pm"}, Case{"'at' hh", "at 14"}, Case{"", ""}})
        EXPECT_EQ(FormatDateTime(c.pattern, t), c.expect) << c.pattern;
}

}  // namespace
}  // namespace arv
