// Write timing of a client's stream record: each slot is stored once, when
// writing first reaches it, and never outside the client's array.

#include "engine/stream_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace arv::engine {
namespace {

void ReadNothing(void*, uint8_t*, int32_t, int32_t, uint8_t*) {}

TEST(StreamReaderTiming, SlotIndexStaysWithinTheClientsArray) {
    // Three slots and a guard: 100 sectors in slots of 33, while the run rounded
    // up to whole blocks writes up to sector 111.
    std::array<int64_t, 4> times{0, 0, 0, -7};
    TStreamReaderRecord record{};
    record.read = ReadNothing;
    record.total_sectors = 100;
    record.slot_count = 3;
    record.write_timing = 1;
    record.slot_times = times.data();
    TStreamReader reader;
    ASSERT_TRUE(reader.Install(&record));
    EXPECT_EQ(record.sectors_per_slot, 33);
    EXPECT_EQ(record.last_slot, -1);
    std::vector<int32_t> reached;
    for (int64_t position = 0; position < 112; position += 16) {
        reader.NoteWritten(position);
        reached.push_back(record.last_slot);
    }
    EXPECT_EQ(reached, (std::vector<int32_t>{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_GT(times[0], 0);
    EXPECT_GE(times[1], times[0]);
    EXPECT_GE(times[2], times[1]);
    EXPECT_EQ(times[3], -7);  // the guard behind the client's slots

    // A slot passed over by a block is stored with the slot that block reached.
    std::array<int64_t, 16> fine{};
    record.total_sectors = 64;
    record.slot_count = 16;
    record.write_timing = 1;
    record.slot_times = fine.data();
    ASSERT_TRUE(reader.Install(&record));
    reader.NoteWritten(0);
    reader.NoteWritten(16);
    EXPECT_EQ(record.last_slot, 4);
    EXPECT_EQ(fine[1], fine[4]);
    EXPECT_EQ(fine[5], 0);

    // Fewer sectors than slots: no timing at all.
    record.total_sectors = 5;
    record.slot_count = 10;
    record.write_timing = 1;
    ASSERT_TRUE(reader.Install(&record));
    EXPECT_EQ(record.write_timing, 0);
}

}  // namespace
}  // namespace arv::engine
