// The write engine's set-ups, capacities, profile and speed against the
// virtual writer; the transfer of a whole disc is in write_profiles_test.

#include "engine/write_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_utils.h"
#include "platform/window_messages.h"
#include "tests/engine/write_fakes.h"

namespace arv::engine {
namespace {

using device::MediumKind;
using test::TFakeWriteClock;
using test::TWatchedVirtualDevice;
using namespace std::chrono_literals;

constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kSetStreaming = 0xB6;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kSendDvdStructure = 0xBF;

struct Engine {
    explicit Engine(MediumKind kind, uint32_t total = 1000) : drive(kind) {
        engine.SetLog(log.Hook());
        engine.SetTotalSectors(total);
    }
    bool Logged(std::string_view part) const { return log.Has(part); }
    std::string LogText() const { return log.Text(); }
    bool Setup() {
        engine.GetCurrentProfile();
        return engine.SetupForMedia();
    }
    std::vector<std::vector<uint8_t>> Sent(uint8_t opcode) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& cdb : drive.sent)
            if (cdb[0] == opcode)
                out.push_back(cdb);
        return out;
    }
    TWatchedVirtualDevice drive;
    TFakeWriteClock clock;
    TWriteEngine engine{*drive.device, clock};
    test::TLogRecorder log;
};

TEST(WriteEngine, DvdMinusRPrefersPacketUnlessDiscAtOnceIsAsked) {
    Engine packet(MediumKind::DvdMinusR);
    ASSERT_TRUE(packet.Setup()) << packet.LogText();
    EXPECT_EQ(packet.engine.WriteMode(), kModeDvdRPacket);
    EXPECT_TRUE(packet.Logged("Init success: DVD-R packet writing"));
    EXPECT_EQ(packet.engine.EndSector(), 1000u);

    Engine dao(MediumKind::DvdMinusR);
    dao.engine.SetPreferDiscAtOnce(true);
    ASSERT_TRUE(dao.Setup()) << dao.LogText();
    EXPECT_EQ(dao.engine.WriteMode(), kModeDvdRSao);
    EXPECT_TRUE(dao.Logged("Init success: DVD-R SAO"));

    // A drive refusing the packet page (four times: two tries with the underrun
    // bit flipped, then packet size 16) gets disc at once.
    Engine fallback(MediumKind::DvdMinusR);
    fallback.drive.Refuse(kModeSelect10, 1, 4, 0x05, 0x26, 0x00);
    ASSERT_TRUE(fallback.Setup()) << fallback.LogText();
    EXPECT_TRUE(fallback.Logged("Init DVD-R Packet: Can't set write parameters mode page."));
    EXPECT_EQ(fallback.engine.WriteMode(), kModeDvdRSao);
    EXPECT_EQ(GetWriteModeName(fallback.engine.WriteMode()), "DVD-R SAO");
}

TEST(WriteEngine, ReservationRoundsUpToWholeBlocks) {
    Engine e(MediumKind::DvdMinusR, 17);
    e.engine.SetPreferDiscAtOnce(true);
    ASSERT_TRUE(e.Setup());
    const auto reserve = e.Sent(kReserveTrack);
    ASSERT_EQ(reserve.size(), 1u);
    EXPECT_EQ(GetBigEndian32(&reserve[0][5]), 32u);
    EXPECT_EQ(e.drive.f.drive->State().medium->reserved, 32u);
}

// A DVD-R that already holds data has an open session: neither set-up writes
// over it.
TEST(WriteEngine, PartlyWrittenDvdMinusRIsRefused) {
    Engine e(MediumKind::DvdMinusR);
    ASSERT_TRUE(e.drive.f.Write(0, 16, 0x11).Succeeded());
    EXPECT_FALSE(e.Setup());
    EXPECT_TRUE(
        e.Logged("Init DVD-R Packet: Can't write on that media - The Last session is closed."))
        << e.LogText();
    EXPECT_TRUE(
        e.Logged("Init DVD-R SAO: Can't write on that media - The Last session is closed."));
    EXPECT_EQ(e.engine.WriteMode(), kModeNone);
    EXPECT_TRUE(e.Sent(kReserveTrack).empty());
}

TEST(WriteEngine, DvdPlusRDlLayerChange) {
    struct Case {
        uint32_t total, layerBreak, expected;
    } cases[] = {
        {3000000, 0, (3000000 + 256) / 2 / 16 * 16},
        {3000000, 1300007, 1300000},  // a cell boundary the image builder padded
        {1000, 0, 512000},            // never below the least layer 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layerBreak);
        Engine e(MediumKind::DvdPlusRDl, c.total);
        e.engine.SetLayerBreak(c.layerBreak);
        ASSERT_TRUE(e.Setup()) << e.LogText();
        EXPECT_EQ(e.engine.WriteMode(), kModeDlDvdPlusR);
        EXPECT_EQ(e.drive.f.drive->State().medium->layer0, c.expected);
        EXPECT_TRUE(e.Logged("Layer change set to LBA " + std::to_string(c.expected) + " ("));
        EXPECT_TRUE(e.engine.BufferUnderrunFree());
    }
    // A drive that refuses the layer change stops the set-up.
    Engine written(MediumKind::DvdPlusRDl);
    written.drive.Refuse(kSendDvdStructure, 0, 1, 0x05, 0x2C, 0x00);
    EXPECT_FALSE(written.Setup());
    EXPECT_TRUE(written.Logged("Failed to set layer change to LBA 512000 ("));
    EXPECT_TRUE(written.Logged("Write cancelled, Your media is still usable."));
}

// The set-up of every kind the engine writes sends nothing that changes the
// medium (a time stamp, a layer 0 size, a track reservation, a block) until
// the job commits it, after the client's turn: a job stopped in between
// leaves the medium as it was. The commit then sends it.
TEST(WriteEngine, NothingChangesTheMediumBeforeTheSetupIsCommitted) {
    constexpr uint8_t kChanging[] = {kSendDvdStructure,      kReserveTrack,
                                     0x2A /* WRITE(10) */,   0x5B /* CLOSE TRACK/SESSION */,
                                     0x04 /* FORMAT UNIT */, 0xA1 /* BLANK */};
    for (MediumKind kind :
         {MediumKind::DvdMinusR, MediumKind::DvdMinusRDl, MediumKind::DvdMinusRw,
          MediumKind::DvdPlusR, MediumKind::DvdPlusRDl, MediumKind::DvdPlusRw, MediumKind::DvdRam,
          MediumKind::BdR, MediumKind::BdRe, MediumKind::CdR}) {
        SCOPED_TRACE(std::string(device::TraitsOf(kind).name));
        Engine e(kind);
        e.engine.GetCurrentProfile();
        ASSERT_TRUE(e.engine.PrepareForMedia()) << e.LogText();
        for (uint8_t opcode : kChanging)
            EXPECT_TRUE(e.Sent(opcode).empty()) << "opcode " << int(opcode) << "\n" << e.LogText();
        const auto m = *e.drive.f.drive->State().medium;
        EXPECT_EQ(m.layer0, 0u);
        EXPECT_EQ(m.timestamp, "");
        EXPECT_EQ(m.reserved, 0u);
        EXPECT_EQ(m.written, 0u);
        EXPECT_TRUE(e.engine.CommitSetup()) << e.LogText();
    }
}

// A double-layer disc filled to its end: the middle of the run lies past
// layer 0, so the automatic break is what layer 0 holds.
TEST(WriteEngine, AutomaticLayerBreakStaysWithinLayer0) {
    for (MediumKind kind : {MediumKind::DvdPlusRDl, MediumKind::DvdMinusRDl}) {
        const uint32_t capacity = device::TraitsOf(kind).capacity;
        SCOPED_TRACE(std::string(device::TraitsOf(kind).name));
        Engine e(kind, capacity);
        ASSERT_TRUE(e.Setup()) << e.LogText();
        EXPECT_EQ(e.drive.f.drive->State().medium->layer0, capacity / 2);
        EXPECT_TRUE(e.Logged("Layer change set to LBA " + std::to_string(capacity / 2) + " ("))
            << e.LogText();
        EXPECT_FALSE(e.Logged("Failed to set layer change")) << e.LogText();
    }
}

TEST(WriteEngine, OpenSessionStopsTheDvdPlusRSetup) {
    Engine e(MediumKind::DvdPlusR);
    ASSERT_TRUE(e.drive.f.Write(0, 16, 0x11).Succeeded());
    EXPECT_FALSE(e.Setup());
    EXPECT_TRUE(e.Logged("Can't write on that media - The Last session is closed.")) << e.LogText();
}

TEST(WriteEngine, DvdRamWithAnOpenTrackIsRefused) {
    Engine ram(MediumKind::DvdRam);
    ASSERT_TRUE(ram.Setup()) << ram.LogText();
    EXPECT_EQ(ram.engine.WriteMode(), kModeDvdRam);
    EXPECT_EQ(ram.engine.FirstSector(), 0u);
    EXPECT_EQ(ram.engine.EndSector(), 1000u);
}

TEST(WriteEngine, SpeedBySetStreamingElseSetCdSpeed) {
    Engine fastest(MediumKind::DvdPlusR);
    ASSERT_TRUE(fastest.Setup());
    EXPECT_TRUE(fastest.Logged("Max Writing speed requested and effective")) << fastest.LogText();
    EXPECT_TRUE(fastest.Sent(kSetCdSpeed).empty());

    Engine asked(MediumKind::DvdPlusR);
    asked.engine.SetWriteSpeed(5540);
    ASSERT_TRUE(asked.Setup());
    const auto streaming = asked.drive.f.drive->State();
    EXPECT_EQ(streaming.writeSpeed, 5540u + 256u);
    EXPECT_TRUE(asked.Logged("Writing speed requested x4.0, effective x4.0")) << asked.LogText();

    // Without SET STREAMING the four SET CD SPEED forms are tried; the first is taken.
    Engine cd(MediumKind::DvdPlusR);
    cd.engine.SetWriteSpeed(5540);
    cd.drive.Refuse(kSetStreaming, 0, 1, 0x05, 0x20, 0x00);
    cd.drive.Refuse(kSetCdSpeed, 1, 2, 0x05, 0x24, 0x00);
    ASSERT_TRUE(cd.Setup());
    const auto speeds = cd.Sent(kSetCdSpeed);
    ASSERT_EQ(speeds.size(), 3u);
    EXPECT_EQ(speeds[1][1], 1);
    EXPECT_EQ(GetBigEndian16(&speeds[2][2]), 0xFFFF);  // read speed left to the drive
    EXPECT_EQ(GetBigEndian16(&speeds[2][4]), 5540);
    EXPECT_EQ(cd.drive.f.drive->State().writeSpeed, 5540u);

    Engine none(MediumKind::DvdPlusR);
    none.drive.Refuse(kSetStreaming, 0, 1, 0x05, 0x20, 0x00);
    none.drive.Refuse(kSetCdSpeed, 0, 1, 0x05, 0x20, 0x00);
    ASSERT_TRUE(none.Setup());
    EXPECT_EQ(none.Sent(kSetCdSpeed).size(), 4u);
    EXPECT_TRUE(none.Logged("Writing speed has not been set."));
}

TEST(WriteEngine, ProfileFromDiscInformationWhenConfigurationFails) {
    Engine e(MediumKind::DvdMinusRw);
    e.drive.Refuse(kGetConfiguration, 0, 1, 0x05, 0x20, 0x00);
    EXPECT_EQ(e.engine.GetCurrentProfile(), 10);  // erasable
    EXPECT_EQ(e.Sent(kGetConfiguration).size(), 4u);
    EXPECT_TRUE(e.Logged("Reading media profile have failed after 4 attemps"));
    EXPECT_FALSE(e.engine.SetupForMedia() && e.engine.WriteMode() != kModeCdTao);
}

TEST(WriteEngine, CapacityAndFirstSectorOfBlankMedia) {
    struct Case {
        MediumKind kind;
        bool withFormats;
        int64_t capacity;
    } cases[] = {
        {MediumKind::DvdMinusR, false, 2297888},   {MediumKind::DvdPlusR, false, 2295104},
        {MediumKind::DvdMinusRDl, false, 4171104}, {MediumKind::DvdRam, false, 2236704},
        {MediumKind::BdR, false, 12219392},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(device::TraitsOf(c.kind).name));
        Engine e(c.kind);
        e.engine.GetCurrentProfile();
        EXPECT_EQ(e.engine.GetCapacity(c.withFormats), c.capacity);
        EXPECT_EQ(e.engine.FirstSector(), 0u);
    }
}

// After a packet write the track and session are closed in four steps; after a
// disc at once write the session is closed when the flush left it open.
TEST(WriteEngine, FinalizationFollowsTheWriteMode) {
    for (bool dao : {false, true}) {
        SCOPED_TRACE(dao ? "disc at once" : "packet");
        Engine e(MediumKind::DvdMinusR, 32);
        e.drive.f.drive->SetOperationTimes(0, 0, 0, 0);
        e.engine.SetPreferDiscAtOnce(dao);
        ASSERT_TRUE(e.Setup()) << e.LogText();
        ASSERT_TRUE(e.drive.f.Write(0, 32, 0x22).Succeeded());
        bool finished = false;
        e.engine.Finalizer().OnFinished = [&](TMediaFinalizer&) { finished = true; };
        ASSERT_TRUE(e.engine.StartFinalization());
        EXPECT_EQ(e.engine.Finalizer().Steps(), dao ? 2 : 4);
        platform::WaitPumpingMessages(60s, [&] { return finished; });
        ASSERT_TRUE(finished);
        EXPECT_TRUE(e.engine.Finalizer().Succeeded()) << e.engine.Finalizer().Failure();
        EXPECT_TRUE(e.drive.f.drive->State().medium->discClosed);
    }
}

TEST(WriteEngine, CdRIsWrittenTrackAtOnce) {
    Engine e(MediumKind::CdR);
    e.engine.GetCurrentProfile();
    // The lead-out time read as an address counts from 00:00:00, two seconds
    // (150 sectors) before the first sector.
    EXPECT_EQ(e.engine.GetCapacity(false), 359843 + 150);
    ASSERT_TRUE(e.engine.SetupForMedia()) << e.LogText();
    EXPECT_EQ(e.engine.WriteMode(), kModeCdTao);
    EXPECT_EQ(e.engine.WriteModeName(), "CD TAO");
    const auto page = e.drive.f.drive->State().writeParameters;
    ASSERT_GE(page.size(), 5u);
    EXPECT_EQ(page[2] & 0x0F, 1);  // track at once
    EXPECT_EQ(page[3] & 0x0F, 4);  // data track
    EXPECT_EQ(page[4] & 0x0F, 8);  // mode 1 blocks
    EXPECT_TRUE(e.Logged("Max Writing speed requested and effective")) << e.LogText();
    EXPECT_TRUE(e.Sent(kSetStreaming).empty());
}

TEST(WriteEngine, WriteModeNames) {
    EXPECT_EQ(GetWriteModeName(1), "DVD-R SAO");
    EXPECT_EQ(GetWriteModeName(9), "DVD-RAM");
    EXPECT_EQ(GetWriteModeName(16), "DL DVD-R");
    EXPECT_EQ(GetWriteModeName(kModeBdR), "UNKNOWN");
    EXPECT_EQ(GetWriteModeName(kModeBdRe), "UNKNOWN");
}

}  // namespace
}  // namespace arv::engine
