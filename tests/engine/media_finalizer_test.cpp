#include "engine/media_finalizer.h"

#include <gtest/gtest.h>

#include "tests/device/manual_long_op_clock.h"
#include "tests/device/scripted_drive.h"
#include "tests/platform/scoped_env.h"

namespace arv::engine {
namespace {

using device::MediumKind;
using device::test_support::ManualLongOpClock;
using device::test_support::ScriptedDrive;
using device::test_support::VirtualDevice;

struct Observed {
    std::vector<int> progress;
    int started = 0, finished = 0;
    void Attach(TMediaFinalizer& f) {
        f.OnStarted = [this](TMediaFinalizer&) { ++started; };
        f.OnProgress = [this](TMediaFinalizer&, int value, int64_t remaining, int64_t elapsed) {
            // The whole chain's rest, projected from its progress so far.
            const double projected = value > 0 ? (65535.0 / value - 1.0) * double(elapsed) : 0.0;
            EXPECT_NEAR(double(remaining), projected, 1.0) << value;
            progress.push_back(value);
        };
        f.OnFinished = [this](TMediaFinalizer&) { ++finished; };
    }
};

// Polls the running step once a second of the shared clock until the chain ends.
void RunToEnd(TMediaFinalizer& f, int64_t& now, int limit = 2000) {
    for (int i = 0; f.Running() && i < limit; ++i) {
        now += 1000;
        if (auto* op = f.ActiveOperation())
            op->Tick();
    }
    EXPECT_FALSE(f.Running());
}

// A finalizer on one drive and profile, observed, on a clock the test moves.
struct Chain {
    Chain(int64_t& now, device::TAbstractDevice* drive, int profile, bool closeTrackFirst = false)
        : clock(now) {
        o.Attach(finalizer);
        finalizer.SetDrive(drive);
        finalizer.SetProfile(profile);
        finalizer.SetCloseTrackFirst(closeTrackFirst);
    }
    ManualLongOpClock clock;
    TMediaFinalizer finalizer{clock};
    Observed o;
};

// Every test learns durations into a registry of its own.
class MediaFinalizer : public ::testing::Test {
    test::TempDir registry_{"arv-finalizer"};
    test::ScopedEnv root_{"ARV_REGISTRY_ROOT", registry_.path().c_str()};
};

// One row per medium kind: the chain runs against the virtual writer to its
// end and leaves the medium as the kind needs it.
TEST_F(MediaFinalizer, EveryMediumKindRunsItsChain) {
    const struct {
        const char* name;
        MediumKind kind;
        int profile;
        bool closeTrackFirst;
        int steps;
        bool discClosed;
    } cases[] = {
        {"CD-R", MediumKind::CdR, 0x09, true, 4, true},
        // A drive that did not close a disc written at once is asked to.
        {"DVD-R disc at once", MediumKind::DvdMinusR, 0x11, false, 2, true},
        {"DVD-R packet", MediumKind::DvdMinusR, 0x11, true, 4, true},
        {"DVD-R DL", MediumKind::DvdMinusRDl, 0x15, false, 2, true},
        {"DVD-RW sequential", MediumKind::DvdMinusRw, 0x14, false, 3, true},
        {"DVD+R", MediumKind::DvdPlusR, 0x1B, false, 3, true},
        {"DVD+R DL", MediumKind::DvdPlusRDl, 0x2B, false, 3, true},
        {"DVD+RW", MediumKind::DvdPlusRw, 0x1A, false, 1, false},
        {"DVD-RAM", MediumKind::DvdRam, 0x12, false, 1, false},
        {"BD-R", MediumKind::BdR, 0x41, false, 4, true},
        {"BD-RE", MediumKind::BdRe, 0x43, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDevice v(c.kind);
        v.f.drive->SetOperationTimes(1, 1, 8'000, 2'000);
        const bool needsFormat = c.kind == MediumKind::DvdPlusRw || c.kind == MediumKind::DvdRam ||
                                 c.kind == MediumKind::BdRe;
        if (!needsFormat) {
            ASSERT_TRUE(v.f.Write(0, 16, 0x5A).Succeeded());
        }
        Chain chain(v.f.now, v.device.get(), c.profile, c.closeTrackFirst);
        auto& [clock, finalizer, o] = chain;
        ASSERT_TRUE(finalizer.Start());
        EXPECT_EQ(finalizer.Steps(), c.steps);
        RunToEnd(finalizer, v.f.now);
        EXPECT_EQ(o.started, 1);
        EXPECT_EQ(o.finished, 1);
        ASSERT_FALSE(o.progress.empty());
        EXPECT_EQ(o.progress.back(), 65535);
        EXPECT_TRUE(std::is_sorted(o.progress.begin(), o.progress.end()))
            << ::testing::PrintToString(o.progress);
        const auto state = v.f.drive->State();
        EXPECT_EQ(state.commandCounts.at(0x35), 1u);
        const auto closes = state.commandCounts.find(0x5B);
        EXPECT_EQ(closes == state.commandCounts.end() ? 0 : int(closes->second), c.steps - 1);
        ASSERT_TRUE(state.medium.has_value());
        EXPECT_EQ(state.medium->discClosed, c.discClosed);
    }
}

// A disc written at once that the drive closed with the flush is left alone.
TEST_F(MediaFinalizer, ADiscTheDriveClosedIsNotClosedAgain) {
    VirtualDevice v(MediumKind::DvdMinusR);
    v.f.drive->SetOperationTimes(1, 1, 8'000, 2'000);
    ASSERT_TRUE(v.f.Write(0, 16, 0x5A).Succeeded());
    ASSERT_TRUE(v.f.Send({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).Succeeded());
    Chain chain(v.f.now, v.device.get(), 0x11, false);
    auto& [clock, finalizer, o] = chain;
    ASSERT_TRUE(finalizer.Start());
    RunToEnd(finalizer, v.f.now);
    EXPECT_EQ(o.finished, 1);
    EXPECT_TRUE(finalizer.Succeeded()) << finalizer.Failure();
    EXPECT_EQ(v.f.drive->State().commandCounts.at(0x5B), 1u);  // only the test's own
}

// Packet-written DVD-R: four steps, each a quarter of the progress.
TEST_F(MediaFinalizer, StepsShareTheProgressInQuarters) {
    VirtualDevice v(MediumKind::DvdMinusR);
    v.f.drive->SetOperationTimes(1, 1, 8'000, 2'000);
    ASSERT_TRUE(v.f.Write(0, 16, 0x5A).Succeeded());
    Chain chain(v.f.now, v.device.get(), 0x11, true);
    auto& [clock, finalizer, o] = chain;
    ASSERT_TRUE(finalizer.Start());
    RunToEnd(finalizer, v.f.now);
    // Steps that start by polling at once report their base exactly.
    for (int base : {0, 16383, 49151})
        EXPECT_NE(std::find(o.progress.begin(), o.progress.end(), base), o.progress.end()) << base;
    int quarters[4] = {};
    for (size_t i = 0; i + 1 < o.progress.size(); ++i)
        ++quarters[std::min(o.progress[i] / 16384, 3)];
    for (int q : quarters)
        EXPECT_GT(q, 0);
}

// The commands of the chains, as a drive that answers at once receives them.
TEST_F(MediaFinalizer, ChainsSendTheirCloseCommands) {
    // Disc information: 2 sessions, the last holding tracks 3 to 4.
    std::vector<uint8_t> disc(34, 0);
    disc[1] = 32;
    disc[4] = 2;
    disc[5] = 3;
    disc[6] = 4;
    using Cdb = std::array<uint8_t, 6>;
    const struct {
        const char* name;
        int profile;
        bool closeTrackFirst;
        std::vector<Cdb> closes;
    } cases[] = {
        {"DVD-R packet",
         0x11,
         true,
         {{0x5B, 1, 1, 0, 0, 3}, {0x5B, 1, 2, 0, 2, 0}, {0x5B, 1, 6, 0, 0, 0}}},
        {"DVD-RW", 0x13, false, {{0x5B, 1, 1, 0, 0, 3}, {0x5B, 1, 2, 0, 255, 0}}},
        {"CD-RW",
         0x0A,
         true,
         {{0x5B, 1, 1, 0, 0, 3}, {0x5B, 1, 2, 0, 0, 0}, {0x5B, 1, 6, 0, 0, 0}}},
        {"DVD+R", 0x1B, false, {{0x5B, 1, 1, 0, 0, 4}, {0x5B, 1, 6, 0, 0, 0}}},
        {"DVD+R DL", 0x2B, false, {{0x5B, 1, 1, 0, 0, 4}, {0x5B, 1, 5, 0, 0, 0}}},
        {"BD-R",
         0x41,
         false,
         {{0x5B, 1, 1, 0, 0, 3}, {0x5B, 1, 2, 0, 2, 0}, {0x5B, 1, 6, 0, 0, 0}}},
        {"DVD+RW", 0x1A, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive s;
        (*s.answers)[0x51] = disc;
        int64_t now = 0;
        Chain chain(now, s.device.get(), c.profile, c.closeTrackFirst);
        auto& finalizer = chain.finalizer;
        ASSERT_TRUE(finalizer.Start());
        RunToEnd(finalizer, now);
        EXPECT_EQ(s.SentWith(0x35).size(), 1u);
        const auto sent = s.SentWith(0x5B);
        ASSERT_EQ(sent.size(), c.closes.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_TRUE(std::equal(c.closes[i].begin(), c.closes[i].end(), sent[i].cdb.begin()))
                << "close " << i;
    }
}

// Without disc information the CD-like close takes track 1; the DVD+R one
// is skipped and the chain goes on to the finalization.
TEST_F(MediaFinalizer, UnreadableDiscInformation) {
    for (const int profile : {0x14, 0x1B}) {
        SCOPED_TRACE(profile);
        ScriptedDrive s;
        int64_t now = 0;
        Chain chain(now, s.device.get(), profile);
        auto& [clock, finalizer, o] = chain;
        ASSERT_TRUE(finalizer.Start());
        // Nothing ever answers the disc information: the flush gives up after
        // its cut-off, and the chain goes on.
        RunToEnd(finalizer, now, 2000);
        EXPECT_GE(now, 180'000);
        const auto sent = s.SentWith(0x5B);
        ASSERT_FALSE(sent.empty());
        if (profile == 0x14) {
            EXPECT_EQ(sent[0].cdb[2], 1);
            EXPECT_EQ(sent[0].cdb[5], 1);
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].cdb[2], 6);
        }
        EXPECT_EQ(o.finished, 1);
    }
}

// A drive that reports a failure of its own (a hardware error: gone from the
// bus, its medium lost) while its cache is flushed, or when a close is sent,
// ends the chain at once, saying why: the flush is not polled to its cut-off,
// and no close is sent, or sent again, to a drive that failed.
TEST_F(MediaFinalizer, ADriveThatFailsEndsTheChainAtOnce) {
    const struct {
        const char* when;
        int profile;
        uint8_t refused;
        size_t closesSent;
    } cases[] = {
        {"DVD-R, while the cache is flushed", 0x11, 0x51, 0},
        {"DVD+R, while the cache is flushed", 0x1B, 0x51, 0},
        {"DVD-RW, when the track is closed", 0x14, 0x5B, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        ScriptedDrive s;
        (*s.answers)[0x51] = std::vector<uint8_t>(34, 0);
        *s.refusalSense = {0x04, 0x3E, 0x01};
        (*s.refusals)[c.refused] = 1000;
        int64_t now = 0;
        Chain chain(now, s.device.get(), c.profile);
        auto& [clock, finalizer, o] = chain;
        ASSERT_TRUE(finalizer.Start());
        RunToEnd(finalizer, now);
        EXPECT_LT(now, 10'000);
        EXPECT_EQ(s.SentWith(0x5B).size(), c.closesSent);
        EXPECT_TRUE(finalizer.DriveFailed());
        EXPECT_NE(finalizer.Failure().find("Code 04 3E 01"), std::string::npos)
            << finalizer.Failure();
        EXPECT_EQ(o.finished, 1);
    }
}

TEST_F(MediaFinalizer, RefusedStarts) {
    int64_t now = 0;
    ManualLongOpClock clock(now);
    {
        TMediaFinalizer finalizer(clock);
        finalizer.SetProfile(0x11);
        EXPECT_FALSE(finalizer.Start());  // no drive
    }
    {
        ScriptedDrive s;
        TMediaFinalizer finalizer(clock);
        finalizer.SetDrive(s.device.get());
        finalizer.SetProfile(0x08);  // a CD-ROM has nothing to close
        EXPECT_FALSE(finalizer.Start());
        EXPECT_TRUE(s.SentWith(0x35).empty());
    }
    {
        // The cache flush refused: finished at once.
        ScriptedDrive s;
        (*s.refusals)[0x35] = 1;
        Chain chain(now, s.device.get(), 0x1B);
        auto& [clock2, finalizer, o] = chain;
        EXPECT_FALSE(finalizer.Start());
        EXPECT_FALSE(finalizer.Running());
        EXPECT_EQ(o.finished, 1);
        EXPECT_EQ(o.progress, std::vector<int>{65535});
        EXPECT_TRUE(s.SentWith(0x5B).empty());
    }
}

// The settings hold still while a chain runs.
TEST_F(MediaFinalizer, SettingsAreIgnoredWhileRunning) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    v.f.drive->SetOperationTimes(1, 1, 1, 2'000);
    Chain chain(v.f.now, v.device.get(), 0x1A);
    auto& finalizer = chain.finalizer;
    ASSERT_TRUE(finalizer.Start());
    ASSERT_TRUE(finalizer.Running());
    finalizer.SetProfile(0x11);
    finalizer.SetDrive(nullptr);
    EXPECT_FALSE(finalizer.Start());
    RunToEnd(finalizer, v.f.now);
    finalizer.SetProfile(0x1A);
    ASSERT_TRUE(finalizer.Start());  // the drive is still the one set
    RunToEnd(finalizer, v.f.now);
}

}  // namespace
}  // namespace arv::engine
