/*
 * Tests TBuffer moving a sector run from a TPatternSource to a TCheckingSink on its own threads,
 * while the end and report hooks are heard on the test thread as it pumps messages. Each test sets
 * the run through Owner::Run and starts the buffer. It may then abort the buffer, or make the
 * source or sink stall, refuse or throw, before waiting for the end. It then checks that exactly
 * one end arrived and checks the blocks seen and the buffer's statistics. The fakes only record
 * order and content faults, so those checks come after the end.
 */
#include "engine/transfer_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "platform/window_messages.h"
#include "tests/engine/transfer_fakes.h"

namespace arv::engine {
namespace {

using namespace std::chrono_literals;
using test::TCheckingSink;
using test::Throttled;
using test::TPatternSource;

// The owner's side: the end and report hooks, heard while the test pumps messages.
struct Owner {
    TBuffer buffer;
    std::vector<bool> ends;  // aborted flag of each end
    std::vector<std::string> reports;
    // Thread that ran the last OnEnd; compared with the test thread to show the end is delivered
    // through the message pump, not on a worker.
    std::thread::id end_thread;

    // Hooks are set before any Start; OnEnd appends rather than overwrites, so a second end shows
    // up as a second element and fails the single-end checks.
    Owner() {
        TBufferHooks hooks;
        hooks.OnEnd = [this](bool aborted) {
            ends.push_back(aborted);
            end_thread = std::this_thread::get_id();
        };
        hooks.OnReport = [this](std::string_view text) { reports.emplace_back(text); };
        buffer.SetHooks(std::move(hooks));
    }
    // The run is [first, end): the end sector is exclusive, as sink.next finishes equal to it.
    void Run(uint32_t first, uint32_t end) {
        buffer.SetFirstSector(first);
        buffer.SetEndSector(end);
    }
    // Pumps until an end arrived, then a little longer so a second end would be seen.
    void WaitForEnd() {
        // The first wait returns as soon as an end arrives (at most 60 s); the extra 100 ms keeps
        // pumping so a late duplicate end would still be recorded.
        platform::WaitPumpingMessages(60s, [&] { return !ends.empty(); });
        platform::WaitPumpingMessages(100ms);
    }
};

struct RunCase {
    uint32_t first, end;
    bool delayed;
    std::vector<uint32_t> blocks;  // expected block sizes, both ways; empty: not checked
};

// Runs go in blocks of at most 16 sectors with the remainder last, so 0..17 moves 16 then 1 on
// both sides; 5..5 is an empty run that must still end once, not aborted.
TEST(TransferBuffer, MovesEveryRunWholeInBlocks) {
    const RunCase cases[] = {
        {0, 17, true, {16, 1}}, {100, 117, false, {16, 1}}, {5, 5, true, {}},
        {0, 2000, true, {}},    {7, 3000, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end));
        Owner owner;
        TPatternSource source;
        TCheckingSink sink;
        // The sink expects the first block at the run's first sector, so in_order also checks
        // where the run begins.
        sink.next = c.first;
        owner.Run(c.first, c.end);
        ASSERT_TRUE(owner.buffer.Start(source, sink, c.delayed));
        owner.WaitForEnd();
        ASSERT_EQ(owner.ends, std::vector<bool>{false});
        EXPECT_EQ(owner.end_thread, std::this_thread::get_id());
        EXPECT_FALSE(owner.buffer.Active());
        EXPECT_EQ(sink.next, c.end);
        EXPECT_TRUE(sink.in_order);
        EXPECT_TRUE(sink.content_ok);
        // After a completed run the write position stands at the exclusive end sector.
        EXPECT_EQ(owner.buffer.GetWritePosition(), c.end);
        if (!c.blocks.empty()) {
            EXPECT_EQ(source.counts, c.blocks);
            EXPECT_EQ(sink.counts, c.blocks);
        }
    }
}

TEST(TransferBuffer, ShortRunStartsTheDelayedWriterAfterTheLastBlock) {
    Owner owner;
    TPatternSource source;
    TCheckingSink sink;
    owner.Run(0, 300);
    ASSERT_TRUE(owner.buffer.Start(source, sink, true));
    owner.WaitForEnd();
    ASSERT_EQ(owner.ends, std::vector<bool>{false});
    // A 300-sector run never reaches the level the delayed writer waits for, so the writer starts
    // only once the last block is in, with all 300 filled.
    EXPECT_EQ(owner.buffer.Stats().filled_at_writer_start, 300u);
}

TEST(TransferBuffer, StartWhileActiveAnswersFalse) {
    Owner owner;
    TPatternSource source;
    // 1 ms per source block keeps the first transfer active while the second Start and
    // SetFirstSector are tried.
    source.before_block = Throttled(1ms);
    TCheckingSink sink;
    owner.Run(0, 200);
    ASSERT_TRUE(owner.buffer.Start(source, sink, true));
    TPatternSource other;
    TCheckingSink other_sink;
    EXPECT_FALSE(owner.buffer.Start(other, other_sink, false));
    owner.buffer.SetFirstSector(50);
    owner.WaitForEnd();
    EXPECT_EQ(owner.ends, std::vector<bool>{false});
    // SetFirstSector during a transfer is ignored, and the other source and sink are never used.
    EXPECT_EQ(owner.buffer.FirstSector(), 0u);
    EXPECT_TRUE(other.counts.empty());
    EXPECT_EQ(sink.next, 200u);
}

// An abort before the delayed writer starts must end once, aborted, with nothing written, and must
// leave the buffer able to start again.
TEST(TransferBuffer, AbortDuringTheDelayedStartEndsOnceAndTheBufferRunsAgain) {
    Owner owner;
    TPatternSource source;
    // Slow enough that the ring stays far below the writer's start level.
    source.before_block = Throttled(5ms);
    TCheckingSink sink;
    owner.Run(0, 100000);
    ASSERT_TRUE(owner.buffer.Start(source, sink, true));
    std::this_thread::sleep_for(30ms);
    owner.buffer.Abort();
    owner.WaitForEnd();
    EXPECT_EQ(owner.ends, std::vector<bool>{true});
    EXPECT_TRUE(sink.counts.empty());
    EXPECT_FALSE(owner.buffer.Active());

    // The throttle and the recorded ends are cleared so the second run is judged on its own.
    source.before_block = nullptr;
    owner.ends.clear();
    owner.Run(0, 40);
    ASSERT_TRUE(owner.buffer.Start(source, sink, true));
    owner.WaitForEnd();
    EXPECT_EQ(owner.ends, std::vector<bool>{false});
    EXPECT_EQ(sink.next, 40u);
}

TEST(TransferBuffer, AbortWhileWritingEndsAborted) {
    Owner owner;
    TPatternSource source;
    TCheckingSink sink;
    // 2 ms per sink block keeps a 100000-sector run far from done after 100 ms, so the abort lands
    // mid-write.
    sink.before_block = Throttled(2ms);
    owner.Run(0, 100000);
    ASSERT_TRUE(owner.buffer.Start(source, sink, false));
    std::this_thread::sleep_for(100ms);
    owner.buffer.Abort();
    owner.WaitForEnd();
    EXPECT_EQ(owner.ends, std::vector<bool>{true});
    EXPECT_LT(sink.next, 100000u);
    EXPECT_TRUE(sink.content_ok);
}

// Failures of either end, early (the writer still delayed) and late (after it started).
TEST(TransferBuffer, SourceOrSinkFailureEndsAbortedWithAReport) {
    struct FailCase {
        const char* name;
        uint32_t at;
        bool sink_fails;
        bool throws;
        const char* report;
    };
    const FailCase cases[] = {
        {"source raises early", 320, false, true, "disk gone"},
        {"source raises late", 1600, false, true, "disk gone"},
        {"source ends early", 320, false, false, "ended before sector 336"},
        {"source ends late", 1600, false, false, "ended before sector 1616"},
        {"sink refuses", 480, true, false, "failed at sector 480"},
        {"sink raises", 480, true, true, "medium error"},
        {"sink refuses the last block", 1984, true, false, "failed at sector 1984"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        TPatternSource source;
        TCheckingSink sink;
        // The hook passes every block but the one at `at`; there it throws EWriteError or
        // EReadError by side, or answers false.
        auto fail = [&c](uint32_t position) {
            if (position != c.at)
                return true;
            if (c.throws && c.sink_fails)
                throw EWriteError("medium error");
            if (c.throws)
                throw EReadError("disk gone");
            return false;
        };
        (c.sink_fails ? sink.before_block : source.before_block) = fail;
        owner.Run(0, 2000);
        ASSERT_TRUE(owner.buffer.Start(source, sink, true));
        owner.WaitForEnd();
        EXPECT_EQ(owner.ends, std::vector<bool>{true});
        ASSERT_EQ(owner.reports.size(), 1u);
        EXPECT_NE(owner.reports[0].find(c.report), std::string::npos) << owner.reports[0];
        // Whatever failed, the sink never got past the failing block, and what it did get was
        // correct.
        EXPECT_LE(sink.next, c.at);
        EXPECT_TRUE(sink.content_ok);
    }
}

// A source that stalls now and then but keeps ahead on average: the ring absorbs
// the stalls, and a drive slower than the source makes the reader nap. The
// ring holds 400 ms of the drive's work, far more than a loaded machine keeps
// the reader from running.
TEST(TransferBuffer, StallingSourceNeverUnderrunsTheWriter) {
    Owner owner;
    TPatternSource source;
    source.before_block = [](uint32_t position) {
        // Every 160 sectors, i.e. every tenth 16-sector block, the source stalls 4 ms; the sink's
        // 8 ms per block keeps it slower on average.
        if (position % 160 == 0)
            std::this_thread::sleep_for(4ms);
        return true;
    };
    TCheckingSink sink;
    sink.before_block = Throttled(8ms);
    owner.Run(0, 4000);
    ASSERT_TRUE(owner.buffer.Start(source, sink, true));
    owner.WaitForEnd();
    ASSERT_EQ(owner.ends, std::vector<bool>{false});
    TBufferStats stats = owner.buffer.Stats();
    // The delayed writer waits for at least 600 sectors, and naps stay between 2 and 100 ms.
    EXPECT_GE(stats.filled_at_writer_start, 600u);
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_GT(stats.reader_naps, 0u);
    EXPECT_GE(stats.longest_nap_ms, 2u);
    EXPECT_LE(stats.longest_nap_ms, 100u);
    EXPECT_EQ(sink.next, 4000u);
    EXPECT_TRUE(sink.content_ok);
}

// The buffer is destroyed while active; the test passes if the destructor returns and later
// pumping runs without trouble.
TEST(TransferBuffer, DestroyingAnActiveBufferStopsItsThreads) {
    TPatternSource source;
    TCheckingSink sink;
    {
        TBuffer buffer;
        buffer.SetEndSector(100000);
        ASSERT_TRUE(buffer.Start(source, sink, true));
        std::this_thread::sleep_for(20ms);
    }
    // Pumps afterwards so any message the destroyed buffer left queued is processed here, with no
    // hooks set.
    platform::WaitPumpingMessages(50ms);
    SUCCEED();
}

}  // namespace
}  // namespace arv::engine
