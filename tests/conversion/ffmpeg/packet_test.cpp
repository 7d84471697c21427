/*
 * Checks the packet helpers that separate borrowed data from owned data. InitPacket resets a
 * packet's fields but keeps data and size. A copy of a borrowing packet gets a buffer of its own.
 * A packet given data from AllocPacketData shares its buffer with its copies, and the data is
 * released only when the last reference goes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "conversion/ffmpeg/av_packet.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"

namespace arv::ffmpeg {
namespace {

class PacketTest : public ::testing::Test {
  protected:
    // The libraries are loaded directly through the loader; on failure, text holds the reason
    // shown with the assertion.
    static void SetUpTestSuite() {
        std::string text;
        ASSERT_TRUE(LoadFFmpegDlls(text)) << text;
    }
};

TEST_F(PacketTest, InitPacketResetsEverythingButDataAndSize) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    AVPacket packet;
    // Filling with 0x55 makes every field garbage, so each expected value below must have been set
    // by InitPacket.
    std::memset(&packet, 0x55, sizeof packet);
    packet.data = bytes;
    packet.size = 4;
    InitPacket(packet);
    EXPECT_EQ(packet.pts, AV_NOPTS_VALUE);
    EXPECT_EQ(packet.dts, AV_NOPTS_VALUE);
    EXPECT_EQ(packet.pos, -1);
    EXPECT_EQ(packet.duration, 0);
    EXPECT_EQ(packet.flags, 0);
    EXPECT_EQ(packet.stream_index, 0);
    EXPECT_EQ(packet.buf, nullptr);
    EXPECT_EQ(packet.side_data_elems, 0);
    EXPECT_EQ(packet.data, bytes);
    EXPECT_EQ(packet.size, 4);
}

TEST_F(PacketTest, BorrowingPacketIsCopiedWhenQueuedAndFreedWithoutTouchingData) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    AVPacket packet;
    std::memset(&packet, 0, sizeof packet);
    InitPacket(packet);
    packet.data = bytes;
    packet.size = 4;
    packet.pts = 90000;
    packet.stream_index = 3;
    // This packet has no buf and only borrows bytes, so the copy must bring its own buffer, at a
    // different address but with equal contents.
    PacketPtr queued = CopyPacket(packet);
    ASSERT_NE(queued->buf, nullptr);
    EXPECT_NE(queued->data, bytes);
    EXPECT_EQ(std::memcmp(queued->data, bytes, 4), 0);
    EXPECT_EQ(queued->pts, 90000);
    EXPECT_EQ(queued->stream_index, 3);
    // Freeing a borrowing packet clears its pointer but leaves the stack array alone.
    FreePacket(packet);
    EXPECT_EQ(bytes[3], 4);  // borrowed data untouched
    EXPECT_EQ(packet.data, nullptr);
}

TEST_F(PacketTest, OwningPacketFreesItsBufferThroughOurCallback) {
    AVPacket packet;
    std::memset(&packet, 0, sizeof packet);
    InitPacket(packet);
    uint8_t* data = AllocPacketData(100);
    std::memset(data, 7, 100);
    // Attaching wraps the allocated data in packet.buf, so the packet owns it.
    AttachPacketData(packet, data, 100);
    ASSERT_NE(packet.buf, nullptr);
    EXPECT_EQ(packet.buf->data, data);
    // A queued copy shares the buffer: the data lives until both are freed.
    PacketPtr queued = CopyPacket(packet);
    EXPECT_EQ(queued->data, data);
    FreePacket(packet);
    EXPECT_EQ(packet.buf, nullptr);
    EXPECT_EQ(queued->data[99], 7);
    queued.reset();  // the last reference frees through FreePacketData (ASan checks)
}

}  // namespace
}  // namespace arv::ffmpeg
