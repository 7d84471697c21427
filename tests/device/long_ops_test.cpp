#include "device/long_ops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/mmc_records.h"
#include "platform/registry.h"
#include "tests/device/manual_long_op_clock.h"
#include "tests/device/scripted_drive.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::device {
namespace {

using test_support::ScriptedDrive;
using test_support::VirtualDevice;

using SharedClock = test_support::ManualLongOpClock;

struct Recorder {
    std::vector<int> progress;
    std::vector<int64_t> remaining;
    int starts = 0, ends = 0;
    void Attach(TLongOp& op) {
        op.OnProgress = [this](TLongOp&, int p, int64_t rem, int64_t) {
            progress.push_back(p);
            remaining.push_back(rem);
        };
        op.OnStart = [this](TLongOp&) { ++starts; };
        op.OnEnd = [this](TLongOp&) { ++ends; };
    }
};

// Ticks the operation every interval until it ends (or the limit passes).
void RunToEnd(TLongOp& op, int64_t& now, int64_t intervalMs, int limit = 1000) {
    for (int i = 0; op.Running() && i < limit; ++i) {
        now += intervalMs;
        op.Tick();
    }
}

std::optional<double> Learned(const TLongOp& op, const std::string& name) {
    platform::TRegistry registry;
    if (!registry.OpenKeyReadOnly(op.RegistryKey()) || !registry.ValueExists(name))
        return std::nullopt;
    const auto bytes = registry.ReadBinaryData(name);
    double days = 0;
    EXPECT_EQ(bytes.size(), sizeof days);
    std::memcpy(&days, bytes.data(), sizeof days);
    return days;
}

// A blank of a DVD-RW in the virtual writer, observed.
struct BlankOnVirtualWriter {
    explicit BlankOnVirtualWriter(int64_t blankMs) {
        v.f.drive->SetOperationTimes(blankMs, 1, 1, 1);
        r.Attach(blank);
    }
    VirtualDevice v{MediumKind::DvdMinusRw};
    SharedClock clock{v.f.now};
    TBlankMedia blank{*v.device, clock};
    Recorder r;
};

// Each test learns into a registry of its own.
class LongOps : public ::testing::Test {
    test::TempDir registry_{"arv-longops"};
    test::ScopedEnv root_{"ARV_REGISTRY_ROOT", registry_.path().c_str()};
};

void ExpectFinishedRun(const Recorder& r) {
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back(), 65535);
    for (size_t i = 0; i + 1 < r.progress.size(); ++i) {
        EXPECT_GE(r.progress[i], 0);
        EXPECT_LT(r.progress[i], 65535);
        EXPECT_GE(r.remaining[i], 0);
    }
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.ends, 1);
}

TEST_F(LongOps, EveryOperationRunsToItsEndAndIsLearned) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(60'000, 90'000, 20'000, 4'000);
    SharedClock clock(v.f.now);

    TBlankMedia blank(*v.device, clock);
    Recorder rb;
    rb.Attach(blank);
    blank.SetQuick(true);
    ASSERT_TRUE(blank.Start());
    EXPECT_TRUE(blank.Start());  // already running: nothing sent again
    RunToEnd(blank, v.f.now, 1000);
    ExpectFinishedRun(rb);
    EXPECT_TRUE(blank.Succeeded());
    const std::string key = blank.DurationKey();
    // Drive identity (as INQUIRY pads it), medium, quick, selected write speed.
    EXPECT_EQ(key, "ARVTEST_Virtual_Writer__2.10_DVD-RW Sequential_Q_22160");
    const auto learned = Learned(blank, key);
    ASSERT_TRUE(learned.has_value());
    // Learned as run: from the start to the tick that found the drive ready.
    EXPECT_GT(*learned * 86'400'000.0, 1'500);
    EXPECT_LE(*learned * 86'400'000.0, 62'500);

    TFormatMedia format(*v.device, clock);
    Recorder rf;
    rf.Attach(format);
    const int profile = [&] {
        TProfileList p(*v.device);
        EXPECT_TRUE(p.Read());
        return p.CurrentProfile();
    }();
    ASSERT_TRUE(format.Start(profile));
    RunToEnd(format, v.f.now, 2500);
    ExpectFinishedRun(rf);
    // Learned under the medium as it was: formatting turned it to overwrite.
    EXPECT_EQ(format.DurationKey(), "ARVTEST_Virtual_Writer__2.10_DVD-RW Sequential_22160");
    EXPECT_TRUE(Learned(format, format.DurationKey()).has_value());

    TCloseTrackSession close(*v.device, clock);
    Recorder rc;
    rc.Attach(close);
    ASSERT_TRUE(close.CloseTrack(1));
    RunToEnd(close, v.f.now, 1000);
    ExpectFinishedRun(rc);
    EXPECT_TRUE(Learned(close, close.DurationKey()).has_value());

    TSynchronizeCache sync(*v.device, clock);
    Recorder rs;
    rs.Attach(sync);
    ASSERT_TRUE(sync.Start());
    RunToEnd(sync, v.f.now, 1000);
    ExpectFinishedRun(rs);
    EXPECT_TRUE(Learned(sync, sync.DurationKey()).has_value());
}

// The estimate is looked up for the medium in the drive now, not for the one
// the object last worked on.
TEST_F(LongOps, LearnedDurationFollowsTheMediumInTheDrive) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(60'000, 90'000, 1, 1);
    SharedClock clock(v.f.now);
    TFormatMedia format(*v.device, clock);
    ASSERT_TRUE(format.Start(0x14));
    RunToEnd(format, v.f.now, 2500);
    const auto learned = Learned(format, format.DurationKey());
    ASSERT_TRUE(learned.has_value());
    const int64_t learnedMs = int64_t(*learned * 86'400'000.0 + 0.5);

    // Now in restricted overwrite: nothing learned for it, the default.
    format.LoadExpectedDuration();
    EXPECT_EQ(format.DurationKey(), "ARVTEST_Virtual_Writer__2.10_DVD-RW_22160");
    EXPECT_EQ(format.ExpectedMs(), int64_t(813120.0 / 22160 * 1000.0));

    // Blanked back to sequential: the learned time again.
    TBlankMedia blank(*v.device, clock);
    ASSERT_TRUE(blank.Start());
    RunToEnd(blank, v.f.now, 1000);
    format.LoadExpectedDuration();
    EXPECT_NEAR(double(format.ExpectedMs()), double(learnedMs), 1);
}

TEST_F(LongOps, DriveCounterGivesRemainingTime) {
    BlankOnVirtualWriter b(120'000);
    auto& [v, clock, blank, r] = b;
    ASSERT_TRUE(blank.Start());
    v.f.now += 60'000;  // 60 s after the start: half done
    blank.Tick();
    ASSERT_EQ(r.progress.size(), 1u);
    EXPECT_NEAR(r.progress[0], 32768, 2);
    EXPECT_NEAR(double(r.remaining[0]), 60'000, 100);
}

// A counter of 0, and then one of a few steps, gives no usable projection.
TEST_F(LongOps, SmallCounterUsesTheEstimate) {
    BlankOnVirtualWriter b(1'000'000'000);  // the counter crawls from 0
    auto& [v, clock, blank, r] = b;
    blank.SetQuick(true);
    ASSERT_TRUE(blank.Start());
    // Past the estimate it is stretched a minute at a time, never finished.
    for (int i = 0; i < 200; ++i) {
        v.f.now += 1000;
        blank.Tick();
    }
    ASSERT_EQ(r.progress.size(), 200u);
    for (size_t i = 0; i < r.progress.size(); ++i) {
        EXPECT_LT(r.progress[i], 65535);
        EXPECT_GT(r.remaining[i], 0);
        EXPECT_LE(r.remaining[i], blank.ExpectedMs());
    }
    EXPECT_GT(blank.ExpectedMs(), 200'000);
    EXPECT_EQ(r.progress.front(), 0);
    EXPECT_GT(r.progress.back(), 0);  // the drive's own counter, once it moves
}

TEST_F(LongOps, AnInterruptedOperationLearnsNothing) {
    BlankOnVirtualWriter b(60'000);
    auto& [v, clock, blank, r] = b;
    ASSERT_TRUE(blank.Start());
    blank.Tick();
    // The drive loses the medium in the middle.
    const uint32_t done = v.f.drive->State().commandCounts.at(0x00);
    v.f.drive->AddFault({.opcode = 0x00, .nth = done + 1, .key = 0x02, .asc = 0x3A, .ascq = 0x00});
    blank.Tick();
    EXPECT_FALSE(blank.Running());
    EXPECT_FALSE(blank.Succeeded());
    EXPECT_NE(blank.LastSenseText().find("02 3a 00"), std::string::npos) << blank.LastSenseText();
    EXPECT_EQ(r.progress.back(), 65535);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(Learned(blank, blank.GetDurationKey()).has_value());
}

TEST_F(LongOps, LearnedDurationIsOnlyRaised) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    SharedClock clock(v.f.now);
    TCloseTrackSession close(*v.device, clock);
    v.f.drive->SetOperationTimes(1, 1, 40'000, 1);
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    const auto slow = Learned(close, close.DurationKey());
    ASSERT_TRUE(slow.has_value());
    v.f.drive->SetOperationTimes(1, 1, 5'000, 1);
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    EXPECT_EQ(Learned(close, close.DurationKey()), slow);
    // The next estimate is the learned one.
    close.LoadExpectedDuration();
    EXPECT_NEAR(double(close.ExpectedMs()), *slow * 86'400'000.0, 1);
}

TEST_F(LongOps, CloseStillBusyAfterTheCutOffIsNotLearned) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    v.f.drive->SetOperationTimes(1, 1, 300'000, 1);  // longer than the cut-off
    SharedClock clock(v.f.now);
    TCloseTrackSession close(*v.device, clock);
    Recorder r;
    r.Attach(close);
    const int64_t start = v.f.now;
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    EXPECT_FALSE(close.Running());
    EXPECT_GE(close.GetElapsed(), 180'000);
    EXPECT_LT(close.GetElapsed(), 185'000);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(Learned(close, close.DurationKey()).has_value());

    // The next step waits until the drive has really finished.
    TCloseTrackSession finalize(*v.device, clock);
    ASSERT_TRUE(finalize.FinalizeDisc());
    EXPECT_GE(v.f.now - start, 300'000);
    EXPECT_EQ(v.f.drive->State().commandCounts.at(0x5B), 2u);
}

// A drive that never finishes: the next command is given up, not sent.
TEST_F(LongOps, CloseIsNotSentWhileTheDriveStaysBusy) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    v.f.drive->SetOperationTimes(1, 1, 100'000'000, 1);
    SharedClock clock(v.f.now);
    TCloseTrackSession close(*v.device, clock);
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    EXPECT_FALSE(close.FinalizeDisc());
    EXPECT_EQ(v.f.drive->State().commandCounts.at(0x5B), 1u);
}

// An operation the drive was already running when asked is followed to its
// end, but its duration is not learned: its real start is unknown.
TEST_F(LongOps, AJoinedOperationIsNotLearned) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(60'000, 1, 1, 1);
    SharedClock clock(v.f.now);
    {
        TBlankMedia first(*v.device, clock);
        ASSERT_TRUE(first.Start());
    }
    v.f.now += 20'000;
    TBlankMedia blank(*v.device, clock);
    Recorder r;
    r.Attach(blank);
    ASSERT_TRUE(blank.Start());
    EXPECT_EQ(v.f.drive->State().commandCounts.at(0xA1), 1u);
    RunToEnd(blank, v.f.now, 1000);
    ExpectFinishedRun(r);
    EXPECT_TRUE(blank.Succeeded());
    EXPECT_FALSE(Learned(blank, blank.DurationKey()).has_value());
}

TEST_F(LongOps, CloseCommandForms) {
    struct Case {
        const char* name;
        std::function<bool(TCloseTrackSession&)> call;
        std::array<uint8_t, 6> cdb;
    };
    const std::vector<Case> cases = {
        {"track", [](auto& c) { return c.CloseTrack(3); }, {0x5B, 1, 1, 0, 0, 3}},
        {"session", [](auto& c) { return c.CloseSession(7); }, {0x5B, 1, 2, 0, 7, 0}},
        {"finalize", [](auto& c) { return c.FinalizeDisc(); }, {0x5B, 1, 6, 0, 0, 0}},
        {"minimal radius",
         [](auto& c) { return c.FinalizeMinimalRadius(); },
         {0x5B, 1, 5, 0, 0, 0}},
        {"stop format", [](auto& c) { return c.StopBackgroundFormat(); }, {0x5B, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive s;
        (*s.answers)[0x51] = std::vector<uint8_t>(34, 0);
        int64_t now = 0;
        SharedClock clock(now);
        s.device->SetCommandTimeout(43'000);
        TCloseTrackSession close(*s.device, clock);
        EXPECT_TRUE(c.call(close));
        const auto sent = s.SentWith(0x5B);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].cdb.size(), 10u);
        EXPECT_TRUE(std::equal(c.cdb.begin(), c.cdb.end(), sent[0].cdb.begin()));
        EXPECT_EQ(s.device->CommandTimeout(), 43'000u);  // put back after the command
        // A stopped background format is not timed; the others end on
        // their first poll, the drive answering at once (a session close
        // and a minimal-radius finalization are polled once the drive has
        // settled, on the operation's timer).
        if (close.Running())
            close.Tick();
        EXPECT_FALSE(close.Running());
    }
}

// The drive's settling time after a close is a timer of the operation's own:
// the start returns at once, the owner thread's loop goes on, and the first
// poll comes when the time is over.
TEST_F(LongOps, SettlingAfterACloseIsATimerNotAWait) {
    ScriptedDrive s;
    (*s.answers)[0x51] = std::vector<uint8_t>(34, 0);
    TCloseTrackSession close(*s.device);
    Recorder r;
    r.Attach(close);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(close.CloseSession(0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_TRUE(close.Running());
    EXPECT_TRUE(s.SentWith(0x51).empty());  // not polled yet
    EXPECT_TRUE(platform::WaitPumpingMessages(std::chrono::milliseconds(20'000),
                                              [&] { return !close.Running(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
    EXPECT_EQ(r.ends, 1);
}

TEST_F(LongOps, RefusedCloseSessionRetries) {
    {
        ScriptedDrive s;
        (*s.refusals)[0x5B] = 1;
        int64_t now = 0;
        SharedClock clock(now);
        TCloseTrackSession close(*s.device, clock);
        (*s.answers)[0x51] = std::vector<uint8_t>(34, 0);
        EXPECT_TRUE(close.CloseSession(255));
        const auto sent = s.SentWith(0x5B);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].cdb[4], 255);
        EXPECT_EQ(sent[1].cdb[4], 0);
    }
    {
        ScriptedDrive s;
        (*s.refusals)[0x5B] = 10;
        int64_t now = 0;
        SharedClock clock(now);
        TCloseTrackSession close(*s.device, clock);
        EXPECT_FALSE(close.CloseSession(255));
        EXPECT_EQ(s.SentWith(0x5B).size(), 4u);  // 255, then 0 three times
    }
}

TEST_F(LongOps, SyncEndsOnItsFourthTick) {
    ScriptedDrive s;
    (*s.answers)[0x51] = std::vector<uint8_t>(34, 0);
    int64_t now = 0;
    SharedClock clock(now);
    TSynchronizeCache sync(*s.device, clock);
    int ticks = 1;  // the one at the start
    ASSERT_TRUE(sync.Start());
    while (sync.Running() && ticks < 10) {
        now += 1000;
        sync.Tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 4);
}

// A drive that stops answering (gone, medium pulled) does not keep the
// flush polling for ever; the time is not learned.
TEST_F(LongOps, SyncGivesUpOnADriveThatNoLongerAnswers) {
    ScriptedDrive s;  // READ DISC INFORMATION refused, the drive not busy
    int64_t now = 0;
    SharedClock clock(now);
    TSynchronizeCache sync(*s.device, clock);
    Recorder r;
    r.Attach(sync);
    ASSERT_TRUE(sync.Start());
    RunToEnd(sync, now, 1000);
    EXPECT_FALSE(sync.Running());
    EXPECT_GE(now, 180'000);
    EXPECT_LT(now, 182'000);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(Learned(sync, sync.DurationKey()).has_value());
}

// Moves the drive's time with every pause and handles the thread's messages
// for a moment, so a blocking caller still receives the real timer's ticks.
class PumpingClock final : public LongOpClock {
  public:
    explicit PumpingClock(int64_t& now) : now_(now) {}
    int64_t NowMs() const override { return now_; }
    void Pause(std::chrono::milliseconds time, bool processMessages) override {
        now_ += time.count();
        if (processMessages)
            (void)platform::WaitPumpingMessages(std::chrono::milliseconds(5));
        if (++pauses == pausesBeforeHandler && handler)
            handler();  // as a message handled during the wait would
    }
    int pauses = 0;
    int pausesBeforeHandler = 0;
    std::function<void()> handler;

  private:
    int64_t& now_;
};

// A blocking format returns once the drive has finished it.
TEST_F(LongOps, BlockingFormatReturnsAtItsEnd) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(1, 30'000, 1, 1);
    PumpingClock clock(v.f.now);
    TFormatMedia format(*v.device, clock);
    Recorder r;
    r.Attach(format);
    format.SetBlocking(true);
    format.SetQuick(true);
    ASSERT_TRUE(format.Start(0x14));
    EXPECT_FALSE(format.Running());
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.progress.back(), 65535);
    EXPECT_TRUE(Learned(format, format.DurationKey()).has_value());
}

// A handler that destroys a blocking format while its caller waits releases
// the caller, which then touches nothing of the destroyed operation.
TEST_F(LongOps, DestroyingABlockingFormatReleasesItsCaller) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(1, 100'000'000, 1, 1);
    PumpingClock clock(v.f.now);
    auto format = std::make_unique<TFormatMedia>(*v.device, clock);
    TFormatMedia* raw = format.get();
    format->SetBlocking(true);
    clock.pausesBeforeHandler = 5;
    clock.handler = [&] { format.reset(); };
    EXPECT_TRUE(raw->Start(0x14));
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(clock.pauses, 5);
}

// The real timer of the owner thread drives the polling.
TEST_F(LongOps, TimerTicksOnTheOwnerThread) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(1, 1, 1, 0);
    TSynchronizeCache sync(*v.device);
    Recorder r;
    r.Attach(sync);
    ASSERT_TRUE(sync.Start());
    EXPECT_TRUE(platform::WaitPumpingMessages(std::chrono::milliseconds(20'000),
                                              [&] { return !sync.Running(); }));
    EXPECT_FALSE(sync.Running());
    EXPECT_EQ(r.ends, 1);
}

}  // namespace
}  // namespace arv::device
