/*
 * Checks how subpicture units are wrapped in packets. Unit encodes a single-rectangle unit at a
 * chosen height and returns its bytes. A filled packet either holds its own copy (times in
 * milliseconds become 90 kHz ticks) or borrows the caller's bytes. Resizing re-encodes the unit
 * into packet-owned storage, and a unit that cannot be read leaves the packet as it was.
 */
#include "subtitles/spu_packet.h"

#include <gtest/gtest.h>

#include "subtitles/spu_unit.h"

namespace arv {
namespace {

std::vector<uint8_t> Unit(uint16_t y, uint16_t h) {
    // Static, so it is built once; 8 x 600 pixels of code 3 cover any height up to 600 rows at
    // width 8.
    static std::vector<uint8_t> px(8 * 600, 3);
    TSubPImage img;
    img.Start = 1000;
    img.End = 3000;
    TSubPRect r;
    r.X = 8;
    r.Y = y;
    r.Width = 8;
    r.Height = h;
    r.Stride = 8;
    r.ColourMode = SPCM_PARSED;
    r.Pixels = px;
    img.Rects.push_back(r);
    TSPUH spu;
    EXPECT_GT(spu.Encode(img), 0u);
    return spu.DetachData();
}

TEST(SpuPacket, OwnedPacketKeepsACopy) {
    auto unit = Unit(10, 20);
    TSpuPacket packet;
    FillOwnedSpuPacket(packet, unit, 1000, 2000, 3);
    // 1000 ms x 90 = 90000 ticks; the 2000 ms duration becomes 180000.
    EXPECT_EQ(packet.pts, 90000);
    EXPECT_EQ(packet.dts, 90000);
    EXPECT_EQ(packet.duration, 180000);
    EXPECT_EQ(packet.stream_index, 3);
    ASSERT_TRUE(packet.OwnsData());
    EXPECT_NE(packet.Data().data(), unit.data());
    EXPECT_TRUE(std::ranges::equal(unit, packet.Data()));
}

TEST(SpuPacket, BorrowedUnitBecomesOwnedWhenReLaid) {
    auto unit = Unit(400, 60);
    const auto copy = unit;
    TSpuPacket packet;
    FillBorrowedSpuPacket(packet, unit, 1000, 0, 1, 4096);
    EXPECT_FALSE(packet.OwnsData());
    EXPECT_EQ(packet.Data().data(), unit.data());
    EXPECT_TRUE(packet.key);
    EXPECT_EQ(packet.position, 4096);
    // Scaled from 480 to 576 lines: Y 400 x 576 / 480 = 480, height 60 becomes 72.
    ASSERT_TRUE(ResizeSpuPacketByStandard(packet, true));
    EXPECT_TRUE(packet.OwnsData());
    EXPECT_NE(packet.Data().data(), unit.data());
    EXPECT_EQ(unit, copy);  // the borrowed unit is left alone
    EXPECT_EQ(packet.pts, 90000);
    TSPUH spu;
    ASSERT_GT(spu.Parse(packet.Data()), 0u);
    TSubPImage img;
    spu.Decode(img);
    ASSERT_EQ(img.Rects.size(), 1u);
    EXPECT_EQ(img.Rects[0].Y, 480);
    EXPECT_EQ(img.Rects[0].Height, 72);

    // Owned to owned: 576 to 480 lines.
    ASSERT_TRUE(ResizeSpuPacket(packet, 576, 480));
    ASSERT_GT(spu.Parse(packet.Data()), 0u);
    spu.Decode(img);
    EXPECT_EQ(img.Rects[0].Height, 60);
}

TEST(SpuPacket, UnreadableUnitLeavesThePacket) {
    uint8_t junk[3] = {1, 2, 3};
    TSpuPacket packet;
    FillBorrowedSpuPacket(packet, junk, 0, 0, 0, 0);
    // Three bytes do not parse as a unit, so the resize fails and the packet still borrows junk.
    EXPECT_FALSE(ResizeSpuPacketByStandard(packet, false));
    EXPECT_EQ(packet.Data().data(), junk);
}

}  // namespace
}  // namespace arv
