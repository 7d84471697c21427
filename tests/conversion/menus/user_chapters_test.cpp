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

// Marks every 3 s, as a grid of chapters asks: none is merged into the one
// before, not even into the file's start.
TEST(UserChapters, GridMarksEachMakeAChapter) {
    TUserChapterList list;
    list.AddMark(0);
    for (int64_t t = 270'000; t <= 2'430'000; t += 270'000)
        list.AddGridMark(t);
    EXPECT_EQ(&list.AddGridMark(540'000), &list[2]);  // the same mark again
    ASSERT_EQ(list.Count(), 10u);
    for (size_t i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list[i].mark, static_cast<int64_t>(i) * 270'000);
}

TEST(UserChapters, ChaptersStartOneAfterAnother) {
    TUserChapterList list;
    list.AddMark(0);
    list.AddMark(900'000);
    list.Reset();
    EXPECT_EQ(list[0].number, 1);
    EXPECT_EQ(list[1].number, 2);
    EXPECT_EQ(list[0].actual_start, 0);
    EXPECT_FALSE(list[1].actual_start.has_value());
    ASSERT_EQ(list.Next(), &list[1]);
    EXPECT_EQ(&list.StartNext(901'800), &list[1]);
    EXPECT_EQ(list[1].actual_start, 901'800);
    EXPECT_EQ(list.CurrentIndex(), 1);
    EXPECT_EQ(list.Next(), nullptr);  // the last chapter stays current
    TUserChapterList empty;
    empty.Reset();
    EXPECT_EQ(empty.Next(), nullptr);
}

}  // namespace
}  // namespace arv
