#include "device/long_ops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/mmc_records.h"
#include "platform/registry.h"
#include "tests/device/scripted_drive.h"

namespace arv::device {
namespace {

using test_support::ScriptedDrive;
using test_support::VirtualDevice;

// The virtual writer's clock: pauses only move it.
class SharedClock final : public LongOpClock {
  public:
    explicit SharedClock(int64_t& now) : now_(now) {}
    int64_t NowMs() const override { return now_; }
    void Pause(std::chrono::milliseconds time, bool) override { now_ += time.count(); }

  private:
    int64_t& now_;
};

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

TEST(LongOps, EveryOperationRunsToItsEndAndIsLearned) {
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
    const std::string key = blank.GetDurationKey();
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
    EXPECT_TRUE(Learned(format, format.GetDurationKey()).has_value());

    TCloseTrackSession close(*v.device, clock);
    Recorder rc;
    rc.Attach(close);
    ASSERT_TRUE(close.CloseTrack(1));
    RunToEnd(close, v.f.now, 1000);
    ExpectFinishedRun(rc);
    EXPECT_TRUE(Learned(close, close.GetDurationKey()).has_value());

    TSynchronizeCache sync(*v.device, clock);
    Recorder rs;
    rs.Attach(sync);
    ASSERT_TRUE(sync.Start());
    RunToEnd(sync, v.f.now, 1000);
    ExpectFinishedRun(rs);
    EXPECT_TRUE(Learned(sync, sync.GetDurationKey()).has_value());
}

TEST(LongOps, DriveCounterGivesRemainingTime) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(120'000, 1, 1, 1);
    SharedClock clock(v.f.now);
    TBlankMedia blank(*v.device, clock);
    Recorder r;
    r.Attach(blank);
    ASSERT_TRUE(blank.Start());
    v.f.now += 60'000 - 1'500;  // 60 s after the start: half done
    blank.Tick();
    ASSERT_EQ(r.progress.size(), 1u);
    EXPECT_NEAR(r.progress[0], 32768, 2);
    EXPECT_NEAR(double(r.remaining[0]), 60'000, 100);
}

TEST(LongOps, CounterAtZeroUsesTheEstimate) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(1'000'000'000, 1, 1, 1);  // the counter stays at 0
    SharedClock clock(v.f.now);
    TBlankMedia blank(*v.device, clock);
    Recorder r;
    r.Attach(blank);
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
}

TEST(LongOps, AnInterruptedOperationLearnsNothing) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(60'000, 1, 1, 1);
    SharedClock clock(v.f.now);
    TBlankMedia blank(*v.device, clock);
    Recorder r;
    r.Attach(blank);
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

TEST(LongOps, LearnedDurationIsOnlyRaised) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    SharedClock clock(v.f.now);
    TCloseTrackSession close(*v.device, clock);
    v.f.drive->SetOperationTimes(1, 1, 40'000, 1);
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    const auto slow = Learned(close, close.GetDurationKey());
    ASSERT_TRUE(slow.has_value());
    v.f.drive->SetOperationTimes(1, 1, 5'000, 1);
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    EXPECT_EQ(Learned(close, close.GetDurationKey()), slow);
    // The next estimate is the learned one.
    close.LoadExpectedDuration();
    EXPECT_NEAR(double(close.ExpectedMs()), *slow * 86'400'000.0, 1);
}

TEST(LongOps, CloseStillBusyAfterTheCutOffIsNotLearned) {
    VirtualDevice v(MediumKind::DvdMinusRw);
    v.f.drive->SetOperationTimes(1, 1, 10'000'000, 1);  // far longer than the cut-off
    SharedClock clock(v.f.now);
    TCloseTrackSession close(*v.device, clock);
    Recorder r;
    r.Attach(close);
    ASSERT_TRUE(close.CloseSession(0));
    RunToEnd(close, v.f.now, 1000);
    EXPECT_FALSE(close.Running());
    EXPECT_GE(close.GetElapsed(), 180'000);
    EXPECT_LT(close.GetElapsed(), 185'000);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(Learned(close, close.GetDurationKey()).has_value());
}

TEST(LongOps, RefusedCloseSessionRetries) {
    {
        ScriptedDrive s;
        (*s.refusals)[0x5B] = 1;
        TCloseTrackSession close(*s.device);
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
        TCloseTrackSession close(*s.device);
        EXPECT_FALSE(close.CloseSession(255));
        EXPECT_EQ(s.SentWith(0x5B).size(), 4u);  // 255, then 0 three times
    }
}

TEST(LongOps, SyncEndsOnItsFourthTick) {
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

// The real timer of the owner thread drives the polling.
TEST(LongOps, TimerTicksOnTheOwnerThread) {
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
