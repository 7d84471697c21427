// Writing blocks with recovery, against the virtual writer's injected senses.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/recovering_sink.h"
#include "tests/engine/write_fakes.h"

namespace arv::engine {
namespace {

using device::MediumKind;
using namespace std::chrono_literals;
using test::TFakeWriteClock;
using test::TWatchedVirtualDevice;

constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kTestUnitReady = 0x00;

struct Writer {
    explicit Writer(MediumKind kind = MediumKind::DvdRam) : drive(kind) {
        sink.SetLog(log.Hook());
        sink.SetTimingHook([this](uint32_t position, int64_t) { timed.push_back(position); });
    }
    bool Write(uint32_t position, uint8_t fill = 0x5A, uint32_t count = 16) {
        std::vector<uint8_t> data(size_t(count) * 2048, fill);
        return sink.WriteSectors(position, data);
    }
    bool Logged(std::string_view part, TSeverity severity) const { return log.Has(part, severity); }
    std::string LogText() const { return log.Text(); }
    std::vector<uint8_t> Medium(uint32_t lba) {
        std::vector<uint8_t> data;
        EXPECT_TRUE(drive.f.Read(lba, 1, data).Succeeded());
        return data;
    }
    TWatchedVirtualDevice drive;
    TFakeWriteClock clock;
    TRecoveringWriteSink sink{*drive.device, clock};
    test::TLogRecorder log;
    std::vector<uint32_t> timed;
};

struct Limit {
    const char* name;
    uint8_t key, asc, ascq;
    uint32_t position;
    uint32_t retried;  // refusals that are still sent again
    const char* failure;
};

// Each kind of refusal at its limit, and one past it.
TEST(RecoveringSink, RetryLimitsPerSense) {
    const Limit limits[] = {
        {"write error", 0x03, 0x0C, 0x00, 32, 16,
         "Write error recovery failed at 32 (16) - Code 03 0C 00"},
        {"write error, qualifier 7", 0x03, 0x0C, 0x07, 32, 16,
         "Write error recovery failed at 32 (16)"},
        {"no sense, low area", 0x00, 0x00, 0x00, 4080, 16,
         "Write error at 4080 (16) - Code 00 00 00"},
        {"no sense, from 4096", 0x00, 0x00, 0x00, 4096, 301,
         "Write error at 4096 (16) - Code 00 00 00"},
        {"key 0 with a code", 0x00, 0x5D, 0x00, 32, 6, "Write error at 32 (16) - Code 00 5D 00"},
        {"invalid field", 0x05, 0x24, 0x00, 32, 0, "Write error at 32 (16) - Code 05 24 00"},
    };
    for (const auto& limit : limits) {
        for (bool past : {false, true}) {
            SCOPED_TRACE(std::string(limit.name) + (past ? ", past the limit" : ", at the limit"));
            Writer w;
            const uint32_t refusals = limit.retried + (past ? 1 : 0);
            if (refusals == 0)
                continue;
            w.drive.Refuse(kWrite10, 1, refusals, limit.key, limit.asc, limit.ascq);
            const bool written = w.Write(limit.position);
            EXPECT_EQ(written, !past);
            EXPECT_EQ(w.drive.Count(kWrite10), past ? refusals : refusals + 1);
            if (past) {
                EXPECT_TRUE(w.Logged(limit.failure, EVT_ERROR)) << w.LogText();
                auto failure = w.sink.Failure();
                ASSERT_TRUE(failure);
                EXPECT_EQ(failure->position, limit.position);
                EXPECT_EQ(failure->key, limit.key);
                EXPECT_EQ(failure->asc, limit.asc);
                EXPECT_EQ(failure->ascq, limit.ascq);
            } else {
                EXPECT_FALSE(w.sink.Failure());
                EXPECT_EQ(w.Medium(limit.position)[0], 0x5A);
            }
        }
    }
}

TEST(RecoveringSink, RecoveredWriteErrorIsLoggedAsStartedAndSucceeded) {
    Writer w;
    w.drive.Refuse(kWrite10, 1, 16, 0x03, 0x0C, 0x00);
    ASSERT_TRUE(w.Write(48));
    EXPECT_TRUE(w.Logged("Write error - Code 03 0C 00", EVT_WARNING)) << w.LogText();
    EXPECT_TRUE(w.Logged("at sector 48 (16) - recover sequence started", EVT_WARNING))
        << w.LogText();
    EXPECT_TRUE(w.Logged("Try #15 - duration", EVT_INFO)) << w.LogText();
    EXPECT_TRUE(w.Logged("Write error recovery success", EVT_WARNING)) << w.LogText();
    EXPECT_EQ(w.clock.slept, 16 * 100ms);
}

TEST(RecoveringSink, InvalidAddressWhileRecoveringCountsAsWritten) {
    Writer w;
    w.drive.Refuse(kWrite10, 1, 1, 0x03, 0x0C, 0x00);
    w.drive.Refuse(kWrite10, 2, 1, 0x05, 0x21, 0x02);
    EXPECT_TRUE(w.Write(64));
    EXPECT_TRUE(w.Logged("Reporting invalid address for write during recovery", EVT_WARNING))
        << w.LogText();
    EXPECT_FALSE(w.sink.Failure());

    // Outside a recovery the same sense fails the block at once.
    Writer fresh;
    fresh.drive.Refuse(kWrite10, 1, 1, 0x05, 0x21, 0x02);
    EXPECT_FALSE(fresh.Write(64));
}

// A drive that stays becoming ready is asked 3601 times more, pausing from the
// 200th refusal on; the clock's pauses tell how many refusals there were.
TEST(RecoveringSink, BecomingReadyIsWaitedForUpToItsLimit) {
    for (bool past : {false, true}) {
        SCOPED_TRACE(past ? "past the limit" : "at the limit");
        Writer w;
        w.drive.Refuse(kWrite10, 0, 1, 0x02, 0x04, 0x08);  // every write
        if (!past)
            // The pause after refusal n (n >= 200, counted from 0) is pause n - 199.
            w.clock.on_sleep = [&](int sleeps) {
                if (sleeps == kBecomingReadyRetries - 200)
                    w.drive.f.drive->ClearFaults();
            };
        EXPECT_EQ(w.Write(32), !past);
        EXPECT_EQ(w.drive.Count(kWrite10), size_t(kBecomingReadyRetries) + 1);
        EXPECT_EQ(w.clock.slept, (kBecomingReadyRetries - 200) * 50ms);
        if (past) {
            EXPECT_TRUE(w.Logged("Write error at 32 (16) - Ready status Code 02 04 08", EVT_ERROR))
                << w.LogText();
        }
    }
}

// A transfer that stops while a block is retried, or while the drive burns its
// lead-in, gives the block up at once: no more commands, no more waiting, no
// failure of its own.
TEST(RecoveringSink, AStopEndsRetriesAndWaitsAtOnce) {
    {
        Writer w;
        w.drive.Refuse(kWrite10, 0, 1, 0x02, 0x04, 0x08);  // every write: long write in progress
        w.clock.on_sleep = [&](int sleeps) {
            if (sleeps == 5)
                w.sink.SetStopRequested(true);
        };
        EXPECT_FALSE(w.Write(8192));
        EXPECT_LT(w.drive.Count(kWrite10), 300u);  // far from the 3601 of its limit
        EXPECT_FALSE(w.sink.Failure());
        EXPECT_FALSE(w.Logged("Write error", EVT_ERROR)) << w.LogText();
    }
    {
        Writer w;
        w.sink.SetWriteMode(1);  // disc at once: up to 25 x 5 s for the lead-in
        w.drive.Refuse(kTestUnitReady, 0, 1, 0x02, 0x04, 0x08);
        w.clock.on_sleep = [&](int sleeps) {
            if (sleeps == 3)
                w.sink.SetStopRequested(true);
        };
        (void)w.Write(0);
        EXPECT_LE(w.clock.slept, 300ms);
        // A stopped sink sends nothing more, until the next transfer starts it.
        EXPECT_FALSE(w.Write(16));
        w.sink.SetStopRequested(false);
        EXPECT_TRUE(w.Write(16));
    }
}

TEST(RecoveringSink, FirstBlockWaitsForTheDriveByWriteMode) {
    struct Case {
        int mode;
        bool ready;
        std::chrono::milliseconds waited;
        size_t readinessChecks;
    };
    // Disc at once: a drive ready at once is not kept waiting; one that stays
    // busy is waited for 25 x 5 s, asked every 100 ms.
    const Case cases[] = {
        {1, true, 0ms, 1},  {1, false, 25 * 5000ms, 1250},      {2, false, 0ms, 0},
        {6, true, 10ms, 1}, {6, false, 10ms + 30 * 1000ms, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.ready ? " ready" : " not ready"));
        Writer w;
        w.sink.SetWriteMode(c.mode);
        if (!c.ready)
            w.drive.Refuse(kTestUnitReady, 0, 1, 0x02, 0x04, 0x08);
        ASSERT_TRUE(w.Write(0));
        EXPECT_EQ(w.clock.slept, c.waited);
        EXPECT_EQ(w.drive.Count(kTestUnitReady), c.readinessChecks);
        EXPECT_EQ(w.Logged("Lead-in burning time (mS) ", EVT_INFO), c.waited >= 1ms);
        // Only sector 0 waits.
        w.clock.slept = 0ms;
        ASSERT_TRUE(w.Write(16));
        EXPECT_EQ(w.clock.slept, 0ms);
    }
}

TEST(RecoveringSink, SendsWrite10WithPositionCountAndTimeout) {
    Writer w;
    ASSERT_TRUE(w.Write(0x012345, 0x11, 3));
    ASSERT_FALSE(w.drive.sent.empty());
    const auto& cdb = w.drive.sent.front();
    EXPECT_EQ(cdb, (std::vector<uint8_t>{0x2A, 0, 0x00, 0x01, 0x23, 0x45, 0, 0, 3, 0}));
    EXPECT_EQ(w.drive.device->CommandTimeout(), 140000u);
    EXPECT_EQ(w.Medium(0x012345 + 2)[100], 0x11);
    EXPECT_EQ(w.timed, std::vector<uint32_t>{0x012345});
    ASSERT_TRUE(w.Write(0));
    EXPECT_EQ(w.drive.device->CommandTimeout(), 180000u);
}

TEST(RecoveringSink, ExceptionStopsTheTransferWithALogLine) {
    Writer w;
    w.drive.before = [](const device::ScsiRequest& r) {
        if (r.cdb[0] == kWrite10)
            throw std::runtime_error("transport gone");
    };
    EXPECT_FALSE(w.Write(32));
    EXPECT_TRUE(w.Logged("Exception encountered in writer thread [transport gone]", EVT_ERROR))
        << w.LogText();
    ASSERT_TRUE(w.sink.Failure());
    EXPECT_EQ(w.sink.Failure()->position, 32u);
}

}  // namespace
}  // namespace arv::engine
