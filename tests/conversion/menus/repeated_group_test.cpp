// The kept group of a still: which packets it keeps, when it can be repeated,
// and the time code each repeat carries.
#include "conversion/menus/repeated_group.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace arv {
namespace {

// A group header with the time code h:m:s:f (drop flag, closed flag), then a picture.
std::vector<uint8_t> Opening(int h, int m, int s, int f, bool drop = false) {
    const uint32_t code = (drop ? 1u << 31 : 0) | (uint32_t(h) << 26) | (uint32_t(m) << 20) |
                          (1u << 19) | (uint32_t(s) << 13) | (uint32_t(f) << 7) | (1u << 6);
    return {0x00,
            0x00,
            0x01,
            0xB3,
            0x2D,
            0x02,
            0x40,
            0x00,
            0x00,
            0x01,
            0xB8,
            uint8_t(code >> 24),
            uint8_t(code >> 16),
            uint8_t(code >> 8),
            uint8_t(code),
            0x00,
            0x00,
            0x01,
            0x00,
            0x00,
            0x0F};
}

std::vector<uint8_t> Picture(uint8_t tag) {
    return {0x00, 0x00, 0x01, 0x00, tag, 0x1F};
}

// The time code of a group's opening packet, as h:m:s:f, with its closed flag.
std::string TimeCode(const std::vector<uint8_t>& opening) {
    const uint32_t code = uint32_t(opening[11]) << 24 | uint32_t(opening[12]) << 16 |
                          uint32_t(opening[13]) << 8 | opening[14];
    return std::to_string((code >> 26) & 31) + ":" + std::to_string((code >> 20) & 63) + ":" +
           std::to_string((code >> 13) & 63) + ":" + std::to_string((code >> 7) & 63) +
           ((code >> 6) & 1 ? " closed" : "");
}

// Feeds the packets of groups at 120 (before the still), 130 and 140 in coding
// order: I, P, B, B, P, B, B, ... as an encoder with two B pictures gives them.
TRepeatedGroup GroupAfter(int64_t from, const std::vector<uint8_t>& opening_at_130,
                          bool drop_one = false) {
    TRepeatedGroup group(from, 25);
    const std::vector<int> order = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    for (int start : {120, 130, 140}) {
        for (int k : order) {
            if (drop_one && start == 130 && k == 5)
                continue;
            const bool key = k == 0;
            group.Keep(key && start == 130 ? opening_at_130 : Picture(uint8_t(k)), start + k, key);
        }
    }
    return group;
}

TEST(RepeatedGroup, KeepsTheFirstGroupOpenedOnTheStill) {
    const TRepeatedGroup group = GroupAfter(127, Opening(0, 0, 5, 5));
    ASSERT_TRUE(group.Complete());
    EXPECT_EQ(group.First(), 130);
    EXPECT_EQ(group.Length(), 10);
    EXPECT_TRUE(group.Repeatable());
    const std::vector<TRepeatedGroup::TPacket> moved = group.MovedTo(143);
    ASSERT_EQ(moved.size(), 10u);
    EXPECT_EQ(moved[1].picture, 3) << "coding order and display numbers are kept";
    EXPECT_EQ(moved[1].data, Picture(3));
    EXPECT_EQ(TimeCode(moved[0].data), "0:0:5:18 closed");
}

TEST(RepeatedGroup, TimeCodesOfRepeats) {
    struct Case {
        int64_t to;
        const char* time_code;
    };
    const TRepeatedGroup group = GroupAfter(127, Opening(0, 0, 5, 5));
    for (const Case& c :
         {Case{130, "0:0:5:5 closed"}, Case{150, "0:0:6:0 closed"}, Case{1500, "0:1:0:0 closed"},
          Case{90130, "1:0:5:5 closed"}, Case{25 * 86400 + 130, "0:0:5:5 closed"}}) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(TimeCode(group.MovedTo(c.to).front().data), c.time_code);
    }
}

TEST(RepeatedGroup, WhatCannotBeRepeated) {
    EXPECT_FALSE(GroupAfter(127, Opening(0, 0, 5, 5, /*drop=*/true)).Repeatable())
        << "drop-frame time codes are not counted here";
    EXPECT_FALSE(GroupAfter(127, Opening(0, 0, 5, 5), /*drop_one=*/true).Repeatable())
        << "a picture of the group is missing";
    EXPECT_FALSE(GroupAfter(127, Picture(0)).Repeatable()) << "no group header to move";
    EXPECT_FALSE(GroupAfter(141, Opening(0, 0, 5, 5)).Complete()) << "no group opens after it";
}

}  // namespace
}  // namespace arv
