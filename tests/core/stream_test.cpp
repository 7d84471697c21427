/*
 * Runs the in-memory stream through one chain of writes, seeks and reads, where each step depends
 * on the position the step before it left.
 */
#include "core/stream.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

TEST(MemoryStream, ReadWriteSeekAndShortReads) {
    TMemoryStream s;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    s.WriteBuffer(data);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Seek(-2, SeekOrigin::End), 3);
    uint8_t out[4] = {};
    EXPECT_EQ(s.Read(out), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(s.Seek(-1, SeekOrigin::Begin), -1);
    s.SetPosition(3);
    EXPECT_THROW(s.ReadBuffer(std::span<uint8_t>(out, 4)), EReadError);
    TMemoryStream copy;
    // Count 0 copies the whole source from its start: all 5 bytes arrive even though the source
    // position was left at 3.
    EXPECT_EQ(copy.CopyFrom(s, 0), 5);
    EXPECT_EQ(copy.Data(), std::vector<uint8_t>(data, data + 5));
}

}  // namespace
}  // namespace arv
