/*
 * Checks that writes off the surface are dropped, reads there give 0, fills clip, resizing clears
 * and a negative size leaves it empty.
 */
#include "subtitles/code_surface.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

TEST(CodeSurface, ClipsReadsAndWrites) {
    TCodeSurface s(4, 3);
    EXPECT_EQ(s.Pixels().size(), 12u);
    s.Set(3, 2, 3);
    s.Set(4, 0, 1);
    s.Set(-1, 0, 1);
    EXPECT_EQ(s.Get(3, 2), 3);
    EXPECT_EQ(s.Get(4, 2), 0);
    EXPECT_EQ(s.Row(2)[3], 3);
    // Corners (-5,1) and (2,99), far corner excluded: clipped to columns 0..1, rows 1..2.
    s.FillRect(-5, 1, 2, 99, 2);
    EXPECT_EQ(s.Get(0, 1), 2);
    EXPECT_EQ(s.Get(1, 2), 2);
    EXPECT_EQ(s.Get(2, 1), 0);
    EXPECT_EQ(s.Get(0, 0), 0);
    s.FillRect(3, 0, 1, 3, 1);  // empty
    EXPECT_EQ(s.Get(2, 0), 0);
    s.SetSize(2, 2);
    EXPECT_EQ(s.Get(1, 1), 0);
    TCodeSurface empty(-3, 5);
    EXPECT_TRUE(empty.Empty());
}

}  // namespace
}  // namespace arv
