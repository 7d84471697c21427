#include "conversion/menus/user_chapters.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

TEST(UserChapters, MarksWithinFiveSecondsAfterMerge) {
    TUserChapterList list;
    TUserChapter& first = list.AddMark(900'000);
    EXPECT_EQ(&list.AddMark(900'000 + 270'000), &first);  // 3 s after: merged
    list.AddMark(900'000 - 270'000);                      // 3 s before: kept
    list.AddMark(0);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0].mark, 0);
    EXPECT_EQ(list[1].mark, 630'000);
    EXPECT_EQ(list[2].mark, 900'000);
    // 10 s lies within 5 s after the mark at 7 s: that chapter answers.
    EXPECT_EQ(list.AddChapterTime(10.0 / 86400).mark, 630'000);
    // A position as a day fraction: 20 s.
    EXPECT_EQ(list.AddChapterTime(20.0 / 86400).mark, 1'800'000);
    EXPECT_EQ(list.Count(), 4u);
}

TEST(UserChapters, NextChapterDueAtFirstKeyFrameAfterLead) {
    TUserChapterList list;
    list.AddMark(0);
    list.AddMark(900'000);
    list.Reset();
    EXPECT_EQ(list[0].number, 1);
    EXPECT_EQ(list[1].number, 2);
    EXPECT_EQ(list[0].actual_start, 0);
    EXPECT_FALSE(list[1].actual_start.has_value());
    // Key frames every 0.48 s (43200 ticks): 9.6 s is 864000, not yet past 864000.
    EXPECT_FALSE(list.NextChapterDue(864'000));
    EXPECT_TRUE(list.NextChapterDue(864'000 + 43'200));
    EXPECT_EQ(list.CurrentIndex(), 1);
    EXPECT_FALSE(list.NextChapterDue(99'000'000));  // the last chapter stays current
    TUserChapterList empty;
    empty.Reset();
    EXPECT_FALSE(empty.NextChapterDue(1));
}

}  // namespace
}  // namespace arv
