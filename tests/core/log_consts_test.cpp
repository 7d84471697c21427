/*
 * Tests the logging constants and helpers: the severity bit set and its default filter,
 * TLoggingObject's callback, which hands on a format string together with its arguments, the
 * log-line format whose severity words come from global, assignable log texts, and the comparison
 * that orders logged events by a chosen column. The texts are process-wide, so the test that
 * changes one restores the saved copy before it ends.
 */
#include "core/log_consts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/date_time.h"

namespace arv {
namespace {

TEST(SeveritySet, BitsAndDefaultFilter) {
    EXPECT_EQ(kDefaultSeverityFilter.Bits(), 0x01FF);
    TSeveritySet s{EVT_ERROR, EVT_DEBUG};
    EXPECT_TRUE(s.Contains(EVT_ERROR));
    EXPECT_FALSE(s.Contains(EVT_INFO));
    // A severity past the set's bits is never contained, even when all 16 bits are set.
    EXPECT_FALSE(TSeveritySet(0xFFFF).Contains(static_cast<TSeverity>(16)));
}

TEST(LoggingObject, PlainTextIsStillFormattedWithNoArguments) {
    TLoggingObject obj;
    std::vector<std::string> lines;
    obj.SetOnLog([&](const void* sender, TSeverity, std::string_view fmt, FormatArgs args) {
        EXPECT_EQ(sender, &obj);
        lines.push_back(SafeFormat(fmt, args));
    });
    // Log with no arguments still passes its text on as a format, so "%%" collapses to "%", while
    // a directive with no argument comes back from SafeFormat as written.
    obj.Log(EVT_INFO, "100%% done");
    obj.Log(EVT_INFO, "bad %d here");
    obj.LogFmt(EVT_WARNING, "%d frames dropped", {3});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "100% done");
    EXPECT_EQ(lines[1], "bad %d here");
    EXPECT_EQ(lines[2], "3 frames dropped");
    TLoggingObject silent;
    // With no OnLog callback set, Log must simply do nothing.
    silent.Log(EVT_ERROR, "nobody listens");  // must not crash
}

TEST(LogLine, WordsFollowAssignedTexts) {
    TLoggedEvent e;
    e.Text = "hello";
    e.Severity = EVT_WARNING;
    e.DateTime = EncodeDateTime(2026, 3, 4, 5, 6, 7);
    std::string before = FormatLogLine(e);
    EXPECT_NE(before.find("\twarning\thello"), std::string::npos);
    auto saved = GetLogTexts();
    GetLogTexts().warning = "Warnung";
    EXPECT_NE(FormatLogLine(e).find("\tWarnung\thello"), std::string::npos);
    EXPECT_NE(before.find("\twarning\t"), std::string::npos);  // written lines stay
    // Restores the global texts so later tests see the default words.
    GetLogTexts() = saved;
    e.Severity = EVT_DEBUG;
    // EVT_DEBUG has no word of its own in the texts and is shown as "misc".
    EXPECT_EQ(SeverityWord(e), "misc");
    EXPECT_EQ(GetLogTexts().session_started.size(), 64u);
    EXPECT_EQ(GetLogTexts().session_closed.size(), 64u);
}

// Event 1 lies only 0.4 ms after event 0, inside the same millisecond, so ordering by time sees
// them as equal and falls back to Index; event 2 is 5 ms later.
TEST(LogOrder, SameMillisecondFallsToSequence) {
    TDateTime t = EncodeDateTime(2026, 1, 1, 12, 0, 0);
    std::vector<TLoggedEvent> v(3);
    v[0] = {"b", t, EVT_ERROR, 0};
    v[1] = {"A", t + 0.4 / kMsPerDay, EVT_INFO, 1};
    v[2] = {"c", t + 5 / kMsPerDay, EVT_WARNING, 2};
    auto sorted = [&](int order) {
        auto copy = v;
        std::stable_sort(copy.begin(), copy.end(), [&](const auto& a, const auto& b) {
            return CompareLoggedEvents(a, b, order) < 0;
        });
        std::vector<int> idx;
        for (auto& e : copy)
            idx.push_back(e.Index);
        return idx;
    };
    // Read from the expectations: order 0 puts the newest first (2, then 1 before 0 by sequence),
    // order 1 the oldest first, orders 2 and 3 sort by severity in opposite directions, and order
    // 4 sorts by text ("A", "b", "c").
    EXPECT_EQ(sorted(0), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(sorted(1), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(sorted(2), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(sorted(3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(sorted(4), (std::vector<int>{1, 0, 2}));
}

}  // namespace
}  // namespace arv
