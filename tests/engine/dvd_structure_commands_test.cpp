/*
 * Checks the two DVD structure sends, the time stamp and the layer-0 size, by the 0xBF command
 * each one issues. First they are checked against a scripted drive that records the CDB and the
 * parameter bytes. Then a virtual writer shows which media keep each structure.
 */
#include "engine/dvd_structure_commands.h"

#include <gtest/gtest.h>

#include "core/date_time.h"
#include "tests/device/scripted_drive.h"

namespace arv::engine {
namespace {

using device::MediumKind;
using device::test_support::ScriptedDrive;
using device::test_support::VirtualDevice;

TEST(DvdStructureCommands, TimeStampFields) {
    ScriptedDrive s;
    TDvdSetTimeStamp stamp(*s.device);
    stamp.SetDateTime(EncodeDateTime(2008, 3, 4, 5, 6, 7));
    ASSERT_TRUE(stamp.Send());
    const auto sent = s.SentWith(0xBF);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].cdb.size(), 12u);
    EXPECT_EQ(sent[0].cdb[7], 0x0F);
    EXPECT_EQ(sent[0].cdb[8], 0);
    EXPECT_EQ(sent[0].cdb[9], 22);
    // The length field is 18, the 22 bytes less its own two. Each date part takes two big-endian
    // bytes, so 2008 becomes 0x07 0xD8, then 3, 4, 5, 6, 7.
    const std::vector<uint8_t> expected{0,    18, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x07,
                                        0xD8, 0,  3, 0, 4, 0, 5, 0, 6,    0,    7};
    EXPECT_EQ(sent[0].out, expected);
}

TEST(DvdStructureCommands, LayerZeroSizeIsAWholeBlockAndNotTooSmall) {
    const struct {
        uint32_t set, sent;
    } cases[] = {
        {2086912 + 7, 2086912},
        {100000, 512000},
        {512000 + 15, 512000},
        {1'000'016, 1'000'016},
    };
    // The size sent is rounded down to a multiple of 16 and raised to 512000 if smaller. For
    // example, 2086919 gives 2086912 and 100000 gives 512000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ScriptedDrive s;
        TDvdSetL0Size size(*s.device);
        EXPECT_EQ(size.Size(), TDvdSetL0Size::kDefaultSectors);
        size.SetSize(c.set);
        ASSERT_TRUE(size.Send());
        const auto sent = s.SentWith(0xBF);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cdb[7], 0x20);
        EXPECT_EQ(sent[0].cdb[9], 12);
        ASSERT_EQ(sent[0].out.size(), 12u);
        EXPECT_EQ(sent[0].out[1], 10);
        // Bytes 8 to 11 carry the sector count, big-endian.
        EXPECT_EQ(uint32_t(sent[0].out[8] << 24 | sent[0].out[9] << 16 | sent[0].out[10] << 8 |
                           sent[0].out[11]),
                  c.sent);
    }
}

// The virtual writer takes both structures only where a DVD recorder would.
TEST(DvdStructureCommands, VirtualWriterKeepsWhatWasSent) {
    {
        VirtualDevice v(MediumKind::DvdPlusRDl);
        TDvdSetTimeStamp stamp(*v.device);
        stamp.SetDateTime(EncodeDateTime(2008, 3, 4, 5, 6, 7));
        ASSERT_TRUE(stamp.Send());
        TDvdSetL0Size size(*v.device);
        size.SetSize(1'500'000 + 9);
        ASSERT_TRUE(size.Send());
        const auto state = v.f.drive->State();
        EXPECT_EQ(state.medium->timestamp, "2008-03-04 05:06:07");
        // 1500009 rounded down to a multiple of 16 is 1500000.
        EXPECT_EQ(state.medium->layer0, 1'500'000u);
    }
    {
        VirtualDevice v(MediumKind::DvdPlusR);  // one layer: no layer size
        TDvdSetL0Size size(*v.device);
        EXPECT_FALSE(size.Send());
        // The refusal leaves sense key 0x05, illegal request.
        EXPECT_EQ(v.device->SenseKey(), 0x05);
    }
    {
        VirtualDevice v(MediumKind::CdR);
        EXPECT_FALSE(TDvdSetTimeStamp(*v.device).Send());
    }
}

}  // namespace
}  // namespace arv::engine
