/*
 * Tests how TAvPacketInterleaver turns an ordered stream of video and audio packets into VOBU
 * batches. A boundary opens at a key picture once the running GOP duration passes the VOBU length,
 * and always at a change of VOB or cell. TakeBatch releases the packets from one boundary to the
 * next only while a third boundary is held and the listed audio tracks cover the VOBU.
 * TakeLastBatch drains what is left at the end. Batch and BatchDuration then describe the batch
 * just taken. Packets beyond the memory limit are parked in a spill file in the given folder, and
 * that file is gone once the interleaver is destroyed.
 */
#include "conversion/dvd/packet_interleaver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/test_support.h"

namespace arv {
namespace {

class Interleaver : public ::testing::Test {
  protected:
    // Video packets last 3600 ticks on stream 0xE0, with picture type 1 for a key picture and 2
    // otherwise. Their bytes are filled with the low byte of the decode time, so a returned packet
    // can be matched to the one added.
    TMuxPacket Video(int64_t dts, bool key, int64_t gop = 0, uint16_t vob = 1, size_t size = 100) {
        TMuxPacket p;
        p.pts = p.dts = dts;
        p.duration = 3600;
        p.side.kind = TPacketKind::Video;
        p.side.stream_id = 0xE0;
        p.side.picture_type = key ? 1 : 2;
        p.side.gop_duration = gop;
        p.side.vob_id = vob;
        Keep(p, size, static_cast<uint8_t>(dts));
        return p;
    }
    TMuxPacket Audio(int64_t dts, int64_t duration, int n = 0, uint16_t vob = 1) {
        TMuxPacket p;
        p.pts = p.dts = dts;
        p.duration = duration;
        p.side.kind = TPacketKind::Audio;
        p.side.stream_id = static_cast<uint8_t>(0x80 + n);
        p.side.vob_id = vob;
        Keep(p, 50, 0xAA);
        return p;
    }
    // Every packet's bytes get their own buffer in the fixture, which lives as long as the test.
    void Keep(TMuxPacket& p, size_t size, uint8_t fill) {
        buffers_.emplace_back(size, fill);
        p.data = buffers_.back();
    }
    // Decode times of a batch in order, for compact comparison against an expected list.
    static std::vector<int64_t> Dts(const std::vector<std::unique_ptr<TAvPacketContainer>>& batch) {
        std::vector<int64_t> out;
        for (const auto& c : batch)
            out.push_back(c->dts);
        return out;
    }

    test::TempDir dir_;
    std::vector<std::vector<uint8_t>> buffers_{};
};

// Running sums: 20000 at the second key picture, then 40000 at the third, which opens boundary 2.
// The fourth key picture's own 40000 opens boundary 3. The first batch is {0, 20000}, closed with
// a running duration of 40000.
TEST_F(Interleaver, BoundaryOnlyWhenRunningDurationExceedsVobuLength) {
    TAvPacketInterleaver il(dir_.path(), {});
    il.Add(Video(0, true));             // first GOP start: boundary 1
    il.Add(Video(20000, true, 20000));  // 20000: not yet
    il.Add(Video(40000, true, 20000));  // 40000 > 32000: boundary 2
    il.Add(Video(80000, true, 40000));  // boundary 3
    EXPECT_TRUE(il.TakeBatch());
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{0, 20000}));
    EXPECT_EQ(il.BatchDuration(), 40000);
    EXPECT_FALSE(il.TakeBatch());  // only two boundaries left
}

TEST_F(Interleaver, VobChangeAlwaysStartsABoundary) {
    TAvPacketInterleaver il(dir_.path(), {});
    il.Add(Video(0, true, 0, 1));
    il.Add(Video(3600, false, 0, 1));
    il.Add(Video(7200, true, 3600, 2));  // short, but a new VOB
    // The decode time falls from 7200 to 0 here, yet the VOB change alone opens the boundary. VOBs
    // 2 and 3 come back as separate batches in the order they were added.
    il.Add(Video(0, true, 0, 3));        // VOB 3 restarts its clock
    ASSERT_TRUE(il.TakeBatch());
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{0, 3600}));
    // The duration of a boundary closed with a running duration of 0... here 3600 was summed.
    EXPECT_EQ(il.BatchDuration(), 3600);
    ASSERT_TRUE(il.TakeLastBatch());
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{7200}));
    ASSERT_TRUE(il.TakeLastBatch());
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{0}));
    EXPECT_EQ(il.Batch()[0]->side.vob_id, 3);
    EXPECT_FALSE(il.TakeLastBatch());
}

// A chapter's group opens a VOBU of its own however short the group before
// it, so its cell starts on its picture.
TEST_F(Interleaver, CellChangeAlwaysStartsABoundary) {
    // Cell 2's first picture has a gop_duration of only 7200, far below the VOBU length, yet it
    // still opens a boundary.
    TAvPacketInterleaver il(dir_.path(), {});
    il.Add(Video(0, true));
    il.Add(Video(3600, false));
    TMuxPacket chapter = Video(7200, true, 7200);  // short, but a new cell
    chapter.side.cell_id = 2;
    il.Add(chapter);
    TMuxPacket next = Video(50400, true, 43200);
    next.side.cell_id = 2;
    il.Add(next);
    ASSERT_TRUE(il.TakeBatch());
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{0, 3600}));
    ASSERT_TRUE(il.TakeLastBatch());
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{7200}));
    EXPECT_EQ(il.Batch()[0]->side.cell_id, 2);
}

// The VOB change at 10800 carries a gop_duration of 0, so no running sum is available. The
// expected 7200 is the span of the batch's own packets, from 0 to 7200, rather than the 10800
// between boundaries.
TEST_F(Interleaver, ZeroRunningDurationUsesDistanceToPacketBefore) {
    TAvPacketInterleaver il(dir_.path(), {});
    il.Add(Video(0, true, 0, 1));
    il.Add(Video(3600, false, 0, 1));
    il.Add(Video(7200, false, 0, 1));
    il.Add(Video(10800, true, 0, 2));
    il.Add(Video(14400, true, 0, 3));
    ASSERT_TRUE(il.TakeBatch());
    EXPECT_EQ(il.BatchDuration(), 7200);
}

TEST_F(Interleaver, LaggingAudioHoldsTheBatchBack) {
    const int audio[] = {0};
    // Audio track 0 must cover each VOBU before it is released. The first audio packet ends at
    // 30000, before the first VOBU ends at 36000; the second reaches 60000. Audio starting at
    // 30000 falls inside that VOBU and joins it.
    TAvPacketInterleaver il(dir_.path(), audio);
    il.Add(Video(0, true));
    il.Add(Video(36000, true, 36000));
    il.Add(Video(72000, true, 36000));
    il.Add(Audio(0, 30000));
    EXPECT_FALSE(il.TakeBatch());  // 30000 of audio cannot cover a 36000 VOBU
    il.Add(Audio(30000, 30000));
    ASSERT_TRUE(il.TakeBatch());
    // Sorted by decode time; audio goes in front of video with the same time.
    EXPECT_EQ(Dts(il.Batch()), (std::vector<int64_t>{0, 0, 30000}));
    EXPECT_EQ(il.Batch()[0]->side.kind, TPacketKind::Audio);
}

// One key picture gives a single boundary, so TakeBatch never has enough. The final batch's 7200
// runs from 0 to the end of the last video packet at 3600 + 3600. After that, nothing is held.
TEST_F(Interleaver, SingleGopIsReleasedWholeAtTheEnd) {
    TAvPacketInterleaver il(dir_.path(), {});
    il.Add(Video(0, true));
    il.Add(Video(3600, false));
    il.Add(Audio(100, 2880));
    EXPECT_FALSE(il.TakeBatch());
    ASSERT_TRUE(il.TakeLastBatch());
    EXPECT_EQ(il.Batch().size(), 3u);
    EXPECT_EQ(il.BatchDuration(), 3600 + 3600);
    EXPECT_FALSE(il.TakeLastBatch());
    EXPECT_EQ(il.HeldPackets(), 0u);
}

TEST_F(Interleaver, SpilledPacketsComeBackIntactAndTheSpillFileIsRemoved) {
    std::filesystem::path spill;
    {
        // With a 1000-byte limit and 300-byte packets, most of the 40 packets must be parked.
        // BytesInMemory may reach the limit plus one packet, hence at most 1300.
        TAvPacketInterleaver il(dir_.path(), {}, /*memory_limit=*/1000);
        spill = il.SpillFileName();
        EXPECT_TRUE(spill.is_absolute());
        EXPECT_EQ(spill.filename(), "Muxer.Tmp");
        for (int i = 0; i < 40; ++i)
            il.Add(Video(i * 3600, i % 12 == 0, i % 12 == 0 && i ? 43200 : 0, 1, 300));
        EXPECT_GT(std::filesystem::file_size(spill), 0u);
        EXPECT_LE(il.BytesInMemory(), 1300);
        int64_t next = 0;
        auto check = [&] {
            for (const auto& c : il.Batch()) {
                EXPECT_EQ(c->dts, next);
                ASSERT_EQ(c->data.size(), 300u);
                EXPECT_EQ(c->data.front(), static_cast<uint8_t>(c->dts));
                EXPECT_EQ(c->data.back(), static_cast<uint8_t>(c->dts));
                next += 3600;
            }
        };
        while (il.TakeBatch())
            check();
        while (il.TakeLastBatch())
            check();
        // Every batch must continue where the last one ended, so 40 packets of 3600 ticks each
        // come back in order and nothing is lost.
        EXPECT_EQ(next, 40 * 3600);
        EXPECT_EQ(il.BytesInMemory(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(spill));
}

// Two conversions into different folders at once: each multiplexer spills into
// its own folder, neither truncates nor removes the other's file, and each gets
// its own packets back.
TEST(InterleaverSpill, ConversionsInDifferentFoldersKeepTheirOwnSpillFiles) {
    // Three barriers order the two threads. Both add all packets before either looks for the spill
    // files. Both look before either drains. Thread 0 drains and destroys its interleaver before
    // thread 1 starts draining.
    test::TempDir first, second;
    const std::filesystem::path folders[2] = {first.path() / "VIDEO_TS",
                                              second.path() / "VIDEO_TS"};
    constexpr int kPackets = 60;
    constexpr size_t kSize = 400;
    std::barrier both_spilled(2), both_looked(2), first_done(2);
    std::filesystem::path spills[2];
    bool spilled_apart[2] = {};
    int64_t checked[2] = {};
    bool intact[2] = {true, true};

    auto run = [&](int n) {
        std::filesystem::create_directories(folders[n]);
        // Kept in an optional so reset() inside drain destroys the interleaver, and removes its
        // spill file, at a chosen point before the first_done barrier.
        std::optional<TAvPacketInterleaver> il(std::in_place, folders[n], std::span<const int>{},
                                               /*memory_limit=*/1000);
        spills[n] = il->SpillFileName();
        // The fill tells the conversion and the packet apart.
        auto fill = [n](int i) { return static_cast<uint8_t>(n * 128 + i); };
        std::vector<uint8_t> data(kSize);
        for (int i = 0; i < kPackets; ++i) {
            TMuxPacket p;
            p.pts = p.dts = i * 3600;
            p.duration = 3600;
            p.side.kind = TPacketKind::Video;
            p.side.stream_id = 0xE0;
            p.side.picture_type = i % 12 == 0 ? 1 : 2;
            p.side.gop_duration = i % 12 == 0 && i ? 43200 : 0;
            p.side.vob_id = 1;
            std::fill(data.begin(), data.end(), fill(i));
            p.data = data;
            il->Add(p);
        }
        both_spilled.arrive_and_wait();
        spilled_apart[n] = std::filesystem::exists(spills[0]) &&
                           std::filesystem::exists(spills[1]) && spills[0] != spills[1];
        // Neither drains (and removes its spill file) before both have looked.
        both_looked.arrive_and_wait();
        auto drain = [&] {
            auto check = [&] {
                for (const auto& c : il->Batch()) {
                    // The packet index is recovered from the decode time. It must equal the count
                    // checked so far, which proves order, and every byte must carry that packet's
                    // fill.
                    const int i = static_cast<int>(c->dts / 3600);
                    intact[n] = intact[n] && i == checked[n] && c->data.size() == kSize &&
                                std::all_of(c->data.begin(), c->data.end(),
                                            [&](uint8_t b) { return b == fill(i); });
                    ++checked[n];
                }
            };
            while (il->TakeBatch())
                check();
            while (il->TakeLastBatch())
                check();
            il.reset();
        };
        // The first ends its run while the second still holds its parked packets.
        if (n == 0)
            drain();
        first_done.arrive_and_wait();
        if (n == 1)
            drain();
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(spills[n].parent_path(), folders[n]);
        EXPECT_TRUE(spilled_apart[n]);
        EXPECT_TRUE(intact[n]);
        EXPECT_EQ(checked[n], kPackets);
        EXPECT_FALSE(std::filesystem::exists(spills[n]));
    }
}

}  // namespace
}  // namespace arv
