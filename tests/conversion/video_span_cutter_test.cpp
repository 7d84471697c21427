#include "conversion/video_span_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace arv {
namespace {

using Kind = TSpanCutter::TStepKind;

struct TCoded {
    int64_t pts;
    bool key = false;
};

// What the spans were given and in which order pictures were decided.
struct TCut {
    std::map<int, std::vector<int64_t>> sent;  // by span, the pictures it decodes
    std::vector<std::pair<int, int64_t>> decided;
    std::set<int> closed;
    int spans = 0;
};

TCut CutAll(const std::vector<TCoded>& coded, int min_pictures, int depth) {
    TSpanCutter cutter(min_pictures, depth);
    TCut cut;
    std::vector<TSpanCutter::TStep> steps;
    int64_t last_key = -1;
    for (const TCoded& c : coded) {
        steps.clear();
        cutter.Add(c.pts, c.key, steps);
        for (const auto& s : steps) {
            switch (s.kind) {
                case Kind::Open:
                    EXPECT_EQ(s.span, cut.spans) << "spans open in order";
                    ++cut.spans;
                    break;
                case Kind::Send:
                    EXPECT_FALSE(cut.closed.count(s.span));
                    cut.sent[s.span].push_back(c.pts);
                    break;
                case Kind::SendKey:
                    cut.sent[s.span].push_back(last_key);
                    break;
                case Kind::Decide:
                    cut.decided.emplace_back(s.span, s.pts);
                    break;
                case Kind::Close:
                    cut.closed.insert(s.span);
                    break;
            }
        }
        if (c.key)
            last_key = c.pts;
    }
    steps.clear();
    cutter.End(steps);
    for (const auto& s : steps) {
        if (s.kind == Kind::Decide)
            cut.decided.emplace_back(s.span, s.pts);
        else if (s.kind == Kind::Close)
            cut.closed.insert(s.span);
        else
            ADD_FAILURE() << "only decisions and closes at the end";
    }
    return cut;
}

// Closed groups of 6 in decode order I P B B P B B ... shown 0..5, 6..11, ...
std::vector<TCoded> ClosedGroups(int groups) {
    std::vector<TCoded> coded;
    for (int g = 0; g < groups; ++g) {
        const int64_t b = g * 6;
        for (const auto& [pts, key] : std::vector<std::pair<int64_t, bool>>{{b, true},
                                                                            {b + 3, false},
                                                                            {b + 1, false},
                                                                            {b + 2, false},
                                                                            {b + 5, false},
                                                                            {b + 4, false}})
            coded.push_back({pts, key});
    }
    return coded;
}

// Open groups: each key frame after the first is followed in decode order by
// two pictures shown before it, which need the group before.
std::vector<TCoded> OpenGroups(int groups) {
    std::vector<TCoded> coded = {{0, true},  {3, false}, {1, false},
                                 {2, false}, {5, false}, {4, false}};
    for (int g = 1; g < groups; ++g) {
        const int64_t k = g * 6 + 2;  // key frame; 6g and 6g+1 are shown before it
        for (const auto& [pts, key] : std::vector<std::pair<int64_t, bool>>{{k, true},
                                                                            {k - 2, false},
                                                                            {k - 1, false},
                                                                            {k + 3, false},
                                                                            {k + 1, false},
                                                                            {k + 2, false}})
            coded.push_back({pts, key});
    }
    return coded;
}

void ExpectEveryPictureDecidedOnceInShowOrder(const TCut& cut, int64_t pictures) {
    ASSERT_EQ(static_cast<int64_t>(cut.decided.size()), pictures);
    for (size_t i = 0; i < cut.decided.size(); ++i)
        EXPECT_EQ(cut.decided[i].second, static_cast<int64_t>(i)) << "decision " << i;
    for (size_t i = 1; i < cut.decided.size(); ++i)
        EXPECT_LE(cut.decided[i - 1].first, cut.decided[i].first) << "spans decide in order";
    EXPECT_EQ(static_cast<int>(cut.closed.size()), cut.spans) << "every span closes";
}

TEST(SpanCutter, ClosedGroupsMakeSpansOfWholeGroups) {
    const TCut cut = CutAll(ClosedGroups(6), 12, 2);
    EXPECT_EQ(cut.spans, 3);
    ExpectEveryPictureDecidedOnceInShowOrder(cut, 36);
    for (int span = 0; span < 3; ++span) {
        std::vector<int64_t> sent = cut.sent.at(span);
        std::sort(sent.begin(), sent.end());
        ASSERT_EQ(sent.size(), 12u) << "span " << span << " decodes its own two groups only";
        EXPECT_EQ(sent.front(), span * 12);
        EXPECT_EQ(sent.back(), span * 12 + 11);
    }
    // Each picture is decided by the span that decodes it.
    for (const auto& [span, pts] : cut.decided)
        EXPECT_EQ(span, pts / 12);
}

TEST(SpanCutter, LeadingPicturesOfAnOpenGroupStayWithTheSpanBefore) {
    const TCut cut = CutAll(OpenGroups(4), 4, 2);
    EXPECT_EQ(cut.spans, 4);
    ExpectEveryPictureDecidedOnceInShowOrder(cut, 24);
    // Span 0 shows 0..7: its group and the next key frame's two leading
    // pictures, for which it decodes that key frame (8) too.
    EXPECT_EQ(cut.sent.at(0), (std::vector<int64_t>{0, 3, 1, 2, 5, 4, 8, 6, 7}));
    // Span 1 starts at its key frame and never sees the pictures shown before it.
    EXPECT_EQ(cut.sent.at(1), (std::vector<int64_t>{8, 11, 9, 10, 14, 12, 13}));
    for (const auto& [span, pts] : cut.decided)
        EXPECT_EQ(span, pts < 8 ? 0 : (pts - 2) / 6) << "picture " << pts;
}

TEST(SpanCutter, DecisionsWaitOnlyForTheReorderDepth) {
    TSpanCutter cutter(100, 2);
    std::vector<TSpanCutter::TStep> steps;
    const std::vector<TCoded> coded = ClosedGroups(1);
    std::vector<size_t> decided_after;  // decisions made by the time each picture was added
    size_t decided = 0;
    for (const TCoded& c : coded) {
        steps.clear();
        cutter.Add(c.pts, c.key, steps);
        decided += static_cast<size_t>(std::count_if(
            steps.begin(), steps.end(), [](const auto& s) { return s.kind == Kind::Decide; }));
        decided_after.push_back(decided);
    }
    // Pictures 0..5 coded as 0 3 1 2 5 4: the smallest waits while at most two others do.
    EXPECT_EQ(decided_after, (std::vector<size_t>{0, 0, 1, 2, 3, 4}));
    steps.clear();
    cutter.End(steps);
    EXPECT_EQ(steps, (std::vector<TSpanCutter::TStep>{
                         {Kind::Decide, 0, 4}, {Kind::Decide, 0, 5}, {Kind::Close, 0}}));
}

TEST(SpanCutter, ShortGroupsJoinUntilASpanIsLongEnough) {
    // Key frames every second picture, no reordering.
    std::vector<TCoded> coded;
    for (int64_t i = 0; i < 20; ++i)
        coded.push_back({i, i % 2 == 0});
    const TCut cut = CutAll(coded, 5, 0);
    // Spans of six (three groups: the first group that reaches five ends it).
    EXPECT_EQ(cut.spans, 4);
    EXPECT_EQ(cut.sent.at(0).size(), 6u);
    EXPECT_EQ(cut.sent.at(3).size(), 2u);
    ExpectEveryPictureDecidedOnceInShowOrder(cut, 20);
}

TEST(SpanCutter, KeyFrameEndsTheLeadingPicturesOfTheOneBefore) {
    // A key frame right after the key frame that opened a span: nothing leads.
    const std::vector<TCoded> coded = {{0, true}, {1, false}, {2, true}, {3, true}, {4, false}};
    const TCut cut = CutAll(coded, 2, 1);
    EXPECT_EQ(cut.spans, 2);
    EXPECT_EQ(cut.sent.at(0), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(cut.sent.at(1), (std::vector<int64_t>{2, 3, 4}));
    ExpectEveryPictureDecidedOnceInShowOrder(cut, 5);
}

}  // namespace
}  // namespace arv
