#include "device/virtual_drive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/engine_utils.h"
#include "tests/device/virtual_drive_fixture.h"

namespace arv::device {
namespace {

using test_support::VirtualDriveFixture;

std::vector<uint8_t> Capacity(VirtualDriveFixture& f) {
    return f.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
}
std::vector<uint8_t> DiscInfo(VirtualDriveFixture& f) {
    return f.In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
}
std::vector<uint8_t> TrackInfo(VirtualDriveFixture& f, uint8_t track = 1) {
    return f.In({0x52, 0x01, 0, 0, 0, track, 0, 0, 48, 0}, 48);
}

// A file of the medium image's length and content, made beside the drive's folder.
std::filesystem::path CopyBeside(const std::filesystem::path& image,
                                 const char* name = "copy.img") {
    const auto copy = image.parent_path().parent_path() / name;
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// The medium image removed and a copy of it linked in its place.
void LinkInPlace(const std::filesystem::path& image) {
    const auto copy = CopyBeside(image);
    std::filesystem::remove(image);
    std::filesystem::create_symlink(copy, image);
}

// The medium image removed and a hard link to a copy of it put in its place:
// a file with a name outside the drive, as a user's own image linked in.
void HardLinkInPlace(const std::filesystem::path& image) {
    const auto copy = CopyBeside(image, "users-own.iso");
    std::filesystem::remove(image);
    std::filesystem::create_hard_link(copy, image);
}

// The medium image removed and made anew with its content: another file.
void RemadeAlike(const std::filesystem::path& image) {
    const auto copy = CopyBeside(image);
    std::filesystem::remove(image);
    std::filesystem::copy_file(copy, image);
}

// One sector of the medium image written in place, as another program would.
void WriteSectorInPlace(const std::filesystem::path& image, uint32_t lba, char fill) {
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(lba) * 2048);
    out << std::string(2048, fill);
}

TEST(VirtualDrive, IdentifiesEveryMediumKind) {
    const struct {
        MediumKind kind;
        uint16_t profile;
        uint8_t discStatus;  // blank medium
        uint32_t freeBlocks;
    } cases[] = {
        {MediumKind::DvdMinusR, 0x11, 0, 2297888},
        {MediumKind::DvdMinusRw, 0x14, 0, 2297888},
        {MediumKind::DvdMinusRDl, 0x15, 0, 4171104},
        {MediumKind::DvdPlusR, 0x1B, 0, 2295104},
        {MediumKind::DvdPlusRw, 0x1A, 0, 0},
        {MediumKind::DvdPlusRDl, 0x2B, 0, 4173824},
        {MediumKind::DvdRam, 0x12, 2, 0},
        {MediumKind::CdR, 0x09, 0, 359843},
        {MediumKind::BdR, 0x41, 0, 12219392},
        {MediumKind::BdRe, 0x43, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(TraitsOf(c.kind).name));
        VirtualDriveFixture f(c.kind);
        EXPECT_EQ(f.Profile(), c.profile);
        // The profile list names every profile once and flags the current one.
        const auto all = f.In({0x46, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0}, 256);
        ASSERT_GE(all.size(), 12u);
        int currentFlags = 0;
        for (size_t at = 12; at + 4 <= size_t(12 + all[11]); at += 4)
            if (all[at + 2] & 1) {
                ++currentFlags;
                EXPECT_EQ(GetBigEndian16(&all[at]), c.profile);
            }
        EXPECT_EQ(currentFlags, 1);
        const auto disc = DiscInfo(f);
        EXPECT_EQ(disc[2] & 0x03, c.discStatus);
        if (!c.freeBlocks) {
            // Media written in place have no invisible track to ask for.
            std::vector<uint8_t> answer(48);
            EXPECT_SENSE(
                f.Send({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 48, 0}, DataDirection::In, answer), 0x05,
                0x24, 0x00);
        } else {
            const auto track = TrackInfo(f, 0xFF);
            EXPECT_EQ(track[7] & 1, 1);  // next writable address valid
            EXPECT_EQ(GetBigEndian32(&track[12]), 0u);
            EXPECT_EQ(GetBigEndian32(&track[16]), c.freeBlocks);
        }
    }
}

TEST(VirtualDrive, MediumIdentificationRecords) {
    {
        VirtualDriveFixture f(MediumKind::DvdPlusR);
        const auto pfi = f.In({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x04, 0, 0}, 4100);
        EXPECT_EQ(pfi[4], 0xA1);  // book type DVD+R, version 1
        EXPECT_EQ(std::string(pfi.begin() + 23, pfi.begin() + 31), "ARVMEDIA");
        EXPECT_EQ(std::string(pfi.begin() + 31, pfi.begin() + 34), "R04");
        const auto adip = f.In({0xAD, 0, 0, 0, 0, 0, 0, 0x11, 0x08, 0x04, 0, 0}, 2052);
        EXPECT_EQ(std::string(adip.begin() + 23, adip.begin() + 31), "ARVMEDIA");
    }
    {
        VirtualDriveFixture f(MediumKind::DvdMinusR);
        const auto pre = f.In({0xAD, 0, 0, 0, 0, 0, 0, 0x0E, 0x08, 0x04, 0, 0}, 2052);
        EXPECT_EQ(std::string(pre.begin() + 21, pre.begin() + 27) +
                      std::string(pre.begin() + 29, pre.begin() + 34),
                  "ARVMEDIAR01");
        EXPECT_SENSE(f.Send({0x43, 0, 0x04, 0, 0, 0, 0, 0, 28, 0}, DataDirection::In), 5, 0x24, 0);
    }
    {
        VirtualDriveFixture f(MediumKind::CdR);
        const auto atip = f.In({0x43, 0, 0x04, 0, 0, 0, 0, 0, 28, 0}, 28);
        EXPECT_EQ(atip[12] * 4500 + atip[13] * 75 + atip[14], 97 * 4500 + 24 * 75 + 1);
        const auto disc = DiscInfo(f);
        EXPECT_EQ(disc[17], 97);
        EXPECT_EQ(disc[18], 24);
        EXPECT_EQ(disc[19], 1);
    }
    {
        VirtualDriveFixture f(MediumKind::BdR);
        const auto di = f.In({0xAD, 0x01, 0, 0, 0, 0, 0, 0x00, 0x10, 0x04, 0, 0}, 4100);
        EXPECT_EQ(std::string(di.begin() + 104, di.begin() + 110), "ARVMED");
    }
}

TEST(VirtualDrive, WriteOnceMediumIsWrittenInOrderAndOnce) {
    VirtualDriveFixture f(MediumKind::DvdMinusR);
    ASSERT_TRUE(f.Send({0x53, 0, 0, 0, 0, 0, 0, 0, 48, 0}).Succeeded());  // reserve 48 sectors
    ASSERT_TRUE(f.Write(0, 16, 0x11).Succeeded());
    EXPECT_SENSE(f.Write(0, 16, 0x22), 5, 0x21, 0x02);   // already written
    EXPECT_SENSE(f.Write(32, 16, 0x22), 5, 0x21, 0x02);  // not the next writable address
    ASSERT_TRUE(f.Write(16, 16, 0x22).Succeeded());
    EXPECT_SENSE(f.Write(32, 32, 0x33), 5, 0x21, 0x00);  // beyond the reserved track
    EXPECT_SENSE(f.Send({0x53, 0, 0, 0, 0, 0, 0, 0, 16, 0}), 5, 0x72, 0x05);

    std::vector<uint8_t> data;
    ASSERT_TRUE(f.Read(15, 2, data).Succeeded());
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[2048], 0x22);
    EXPECT_SENSE(f.Read(31, 2, data), 5, 0x21, 0x00);  // sector 32 was never written
    EXPECT_EQ(GetBigEndian32(&Capacity(f)[0]), 31u);
    auto track = TrackInfo(f);
    EXPECT_EQ(GetBigEndian32(&track[12]), 32u);
    EXPECT_EQ(GetBigEndian32(&track[16]), 16u);
    EXPECT_EQ(DiscInfo(f)[2] & 0x03, 1);  // incomplete

    ASSERT_TRUE(f.Send({0x5B, 0, 0x06, 0, 0, 0, 0, 0, 0, 0}).Succeeded());  // finalize
    EXPECT_EQ(DiscInfo(f)[2] & 0x03, 2);
    EXPECT_SENSE(f.Write(32, 16, 0x44), 5, 0x21, 0x02);
    EXPECT_EQ(TrackInfo(f)[7] & 1, 0);  // no writable address any more
}

TEST(VirtualDrive, RewritableMediaAreFormattedThenWrittenAnywhere) {
    VirtualDriveFixture f(MediumKind::DvdPlusRw);
    EXPECT_SENSE(f.Write(0, 16, 1), 5, 0x30, 0x10);
    const auto formats = f.In({0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, 252);
    ASSERT_GE(formats.size(), 20u);
    EXPECT_EQ(formats[12 + 4] >> 2, 0x26);  // after the current capacity

    std::vector<uint8_t> list = {0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0};
    ASSERT_TRUE(f.Out({0x04, 0x11, 0, 0, 0, 0}, list).Succeeded());
    const auto busy = f.Send({0x00, 0, 0, 0, 0, 0});
    EXPECT_SENSE(busy, 2, 0x04, 0x04);
    EXPECT_EQ(busy.sense[15] & 0x80, 0x80);  // progress given
    f.now += 60'000;
    ASSERT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());

    ASSERT_TRUE(f.Write(1000, 2, 0xAB).Succeeded());
    ASSERT_TRUE(f.Write(0, 1, 0xCD).Succeeded());
    ASSERT_TRUE(f.Write(1000, 1, 0xEF).Succeeded());  // rewritten in place
    std::vector<uint8_t> data;
    ASSERT_TRUE(f.Read(1000, 2, data).Succeeded());
    EXPECT_EQ(data[0], 0xEF);
    EXPECT_EQ(data[2048], 0xAB);
    ASSERT_TRUE(f.Read(500, 1, data).Succeeded());
    EXPECT_EQ(data[0], 0x00);  // formatted, never written
    EXPECT_EQ(f.Profile(), 0x1A);
    EXPECT_EQ(DiscInfo(f)[2] & 0x03, 2);
}

TEST(VirtualDrive, BlankReportsProgressUntilTheClockEndsIt) {
    VirtualDriveFixture f(MediumKind::DvdMinusRw);
    ASSERT_TRUE(f.Write(0, 32, 0x5A).Succeeded());
    EXPECT_SENSE(f.Send({0xA1, 0x10 | 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 5, 0x24, 0x00);
    ASSERT_TRUE(f.Send({0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Succeeded());  // full, immediate
    f.now += 45'000;  // half of the 90 s it takes
    const auto sense = f.In({0x03, 0, 0, 0, 18, 0}, 18);
    EXPECT_EQ(sense[2] & 0x0F, 0x02);
    EXPECT_EQ(sense[12], 0x04);
    EXPECT_EQ(sense[13], 0x07);
    EXPECT_EQ(sense[15], 0x80);
    EXPECT_EQ(GetBigEndian16(&sense[16]), 32768);
    EXPECT_SENSE(f.Write(0, 1, 0), 2, 0x04, 0x07);
    f.now += 45'000;
    ASSERT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());
    EXPECT_EQ(DiscInfo(f)[2] & 0x03, 0);
    std::vector<uint8_t> data;
    EXPECT_SENSE(f.Read(0, 1, data), 5, 0x21, 0x00);
    EXPECT_SENSE(
        VirtualDriveFixture(MediumKind::DvdMinusR).Send({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        5, 0x30, 0x05);  // write-once media cannot be blanked
}

TEST(VirtualDrive, DvdRwFormattedForOverwriteChangesProfile) {
    VirtualDriveFixture f(MediumKind::DvdMinusRw);
    std::vector<uint8_t> list = {0, 0x00, 0, 8, 0, 0x23, 0x10, 0x20, 0x15 << 2, 0, 0, 16};
    ASSERT_TRUE(f.Out({0x04, 0x11, 0, 0, 0, 0}, list).Succeeded());
    EXPECT_EQ(f.Profile(), 0x13);
    ASSERT_TRUE(f.Write(100, 1, 7).Succeeded());
    ASSERT_TRUE(f.Write(10, 1, 8).Succeeded());
}

TEST(VirtualDrive, TrayLockAndMediumChange) {
    VirtualDriveFixture f;
    EXPECT_SENSE(f.Send({0x00, 0, 0, 0, 0, 0}), 2, 0x3A, 0x01);
    f.drive->InsertMedium(MediumKind::DvdPlusR);
    EXPECT_SENSE(f.Send({0x00, 0, 0, 0, 0, 0}), 6, 0x28, 0x00);
    EXPECT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());
    auto event = f.In({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(event[4], 0x02);  // new medium
    EXPECT_EQ(event[5], 0x02);  // present, tray closed
    event = f.In({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(event[4], 0x00);
    EXPECT_SENSE(f.Send({0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 8, 0}, DataDirection::In), 5, 0x24, 0);

    ASSERT_TRUE(f.Send({0x1E, 0, 0, 0, 0x01, 0}).Succeeded());  // prevent removal
    EXPECT_SENSE(f.Send({0x1B, 0, 0, 0, 0x02, 0}), 5, 0x53, 0x02);
    EXPECT_FALSE(f.drive->EjectMedium());
    ASSERT_TRUE(f.Send({0x1E, 0, 0, 0, 0x00, 0}).Succeeded());
    ASSERT_TRUE(f.Send({0x1B, 0, 0, 0, 0x02, 0}).Succeeded());  // eject
    EXPECT_SENSE(f.Send({0x00, 0, 0, 0, 0, 0}), 2, 0x3A, 0x02);
    event = f.In({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(event[5], 0x01);                                  // tray open, medium not seen
    ASSERT_TRUE(f.Send({0x1B, 0, 0, 0, 0x03, 0}).Succeeded());  // load: the same medium returns
    EXPECT_SENSE(f.Send({0x00, 0, 0, 0, 0, 0}), 6, 0x28, 0x00);
    EXPECT_EQ(f.Profile(), 0x1B);
}

TEST(VirtualDrive, DualLayerBreakIsSetBeforeWriting) {
    VirtualDriveFixture f(MediumKind::DvdPlusRDl);
    auto l0 = [&](uint32_t size) {
        std::vector<uint8_t> list = {0,
                                     10,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     uint8_t(size >> 24),
                                     uint8_t(size >> 16),
                                     uint8_t(size >> 8),
                                     uint8_t(size)};
        return f.Out({0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, list);
    };
    EXPECT_SENSE(l0(4173824), 5, 0x26, 0x00);  // more than layer 0 holds
    EXPECT_SENSE(l0(1000001), 5, 0x26, 0x00);  // not a whole ECC block
    ASSERT_TRUE(l0(1000000).Succeeded());
    const auto boundary = f.In({0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, 12);
    EXPECT_EQ(boundary[4] & 0x80, 0x80);
    EXPECT_EQ(GetBigEndian32(&boundary[8]), 1000000u);
    // Layer 1 holds at most half the medium past the break.
    EXPECT_EQ(GetBigEndian32(&TrackInfo(f, 0xFF)[16]), 1000000u + 4173824u / 2);
    ASSERT_TRUE(f.Write(0, 16, 1).Succeeded());
    EXPECT_SENSE(l0(2000000), 5, 0x2C, 0x00);  // the break cannot move once written
    EXPECT_SENSE(VirtualDriveFixture(MediumKind::DvdPlusR)
                     .Out({0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, std::vector<uint8_t>(12)),
                 5, 0x24, 0x00);
}

TEST(VirtualDrive, InjectedFaults) {
    VirtualDriveFixture f(MediumKind::DvdPlusR);
    f.drive->AddFault({.opcode = 0x2A, .nth = 3, .key = 3, .asc = 0x0C, .ascq = 0x00});
    EXPECT_TRUE(f.Write(0, 16, 1).Succeeded());
    EXPECT_TRUE(f.Write(16, 16, 1).Succeeded());
    EXPECT_SENSE(f.Write(32, 16, 1), 3, 0x0C, 0x00);
    EXPECT_TRUE(f.Write(32, 16, 1).Succeeded());  // the fourth goes through

    f.drive->AddFault(
        {.opcode = 0x12, .nth = 0, .action = FaultRule::Action::ShortTransfer, .value = 8});
    std::vector<uint8_t> inquiry(36);
    auto outcome = f.Send({0x12, 0, 0, 0, 36, 0}, DataDirection::In, inquiry);
    EXPECT_EQ(outcome.residual, 28u);

    // Counts run over the drive's life: the fixture's TEST UNIT READY was the first.
    f.drive->AddFault(
        {.opcode = 0x00, .nth = 2, .action = FaultRule::Action::Stall, .value = 60'000});
    outcome = f.drive->Execute(
        {.cdb = std::vector<uint8_t>{0, 0, 0, 0, 0, 0}, .timeout = std::chrono::milliseconds(50)});
    EXPECT_TRUE(outcome.transportOk);
    EXPECT_EQ(outcome.hostStatus, 0x03);  // timed out: never a success
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());

    // Rules survive in the drive's folder and are shown as text.
    const auto rules = f.drive->State().faults;
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(FaultRuleText(rules[0]), "2a 3 sense 03 0c 00");
    EXPECT_EQ(ParseFaultRule("28 0 stall 500")->value, 500u);
    EXPECT_FALSE(ParseFaultRule("28 0 sense 10 00 00"));  // no such sense key
    EXPECT_FALSE(ParseFaultRule("zz 0 stall 1"));
    f.drive->ClearFaults();
    EXPECT_TRUE(f.drive->State().faults.empty());
}

TEST(VirtualDrive, TwoHandlesOnOneFolderShareTheDrive) {
    VirtualDriveFixture f(MediumKind::DvdRam);
    VirtualDrive other(f.folder());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            VirtualDrive& d = t % 2 ? other : *f.drive;
            for (uint32_t i = 0; i < 20; ++i) {
                std::vector<uint8_t> data(2048, uint8_t(t * 20 + i));
                const uint32_t lba = uint32_t(t) * 20 + i;
                const std::vector<uint8_t> cdb = {0x2A,         0, 0, 0, uint8_t(lba >> 8),
                                                  uint8_t(lba), 0, 0, 1, 0};
                EXPECT_TRUE(d.Execute({.cdb = cdb, .direction = DataDirection::Out, .data = data})
                                .Succeeded());
            }
        });
    for (auto& w : writers)
        w.join();
    std::vector<uint8_t> data;
    ASSERT_TRUE(f.Read(0, 80, data).Succeeded());
    for (uint32_t s = 0; s < 80; ++s)
        EXPECT_EQ(data[s * 2048 + 100], s) << s;
    EXPECT_EQ(f.drive->State().commandCounts.at(0x2A), 80u);
}

// While a job holds the drive, another program removes the medium's image,
// cuts it short or puts another file in its place (renamed over it, even one
// of its length, or a symbolic link): the medium the drive recorded is no
// longer there, and it answers as a drive gone from the bus, with a hardware
// error that says so, until a medium goes in again. Sectors of zeros (kept as
// holes) are no loss.
TEST(VirtualDrive, AMediumImageLostOrReplacedIsADriveGoneFromTheBus) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    } cases[] = {
        {"removed", [](const auto& image) { fs::remove(image); }, "is gone"},
        {"cut to nothing", [](const auto& image) { fs::resize_file(image, 0); },
         "holds 0 of the 24 sectors recorded"},
        {"cut by a sector", [](const auto& image) { fs::resize_file(image, 23 * 2048); },
         "holds 23 of the 24 sectors recorded"},
        {"renamed over by a file of its length",
         [](const auto& image) { fs::rename(CopyBeside(image), image); },
         "was replaced by another file"},
        {"a symbolic link in its place", LinkInPlace, "was replaced by a symbolic link"},
        {"removed and made anew alike", RemadeAlike, "was replaced by another file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDriveFixture f(MediumKind::DvdMinusR);
        ASSERT_TRUE(f.Write(0, 16, 0x5A).Succeeded());
        ASSERT_TRUE(f.Write(16, 8, 0x00).Succeeded());  // kept as a hole at the end
        ASSERT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());

        ASSERT_TRUE(f.drive->ClaimVolume());
        c.spoil(f.drive->ImagePath());
        for (const std::vector<uint8_t>& cdb :
             {std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0}, {0x12, 0, 0, 0, 36, 0}}) {
            std::vector<uint8_t> answer(36);
            const auto outcome = f.Send(cdb, DataDirection::In, answer);
            EXPECT_EQ(outcome.hostStatus, 0x01);  // no longer connected
            EXPECT_SENSE(outcome, 0x04, 0x3E, 0x01);
        }
        EXPECT_SENSE(f.Write(24, 1, 0x5A), 0x04, 0x3E, 0x01);
        EXPECT_SENSE(f.Send({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}), 0x04, 0x3E, 0x01);
        EXPECT_FALSE(f.drive->State().medium->discClosed);
        try {
            f.drive->ExtractImage(f.dir / "out.iso");
            ADD_FAILURE() << "an image that is not the medium's handed out as the medium";
        } catch (const EVirtualDriveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(f.drive->ImagePath().string()), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(fs::exists(f.dir / "out.iso"));
        const auto why = VirtualDrive::WhyUnusable(f.folder());
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find(c.says), std::string::npos) << *why;

        f.drive->InsertMedium(MediumKind::DvdMinusR);
        f.Clear();
        EXPECT_TRUE(f.Write(0, 1, 0x5A).Succeeded());
        EXPECT_FALSE(VirtualDrive::WhyUnusable(f.folder()).has_value());
    }
}

// Nothing holds the drive for a job (no claim, no prevention of removal), as
// when its folder was restored from a copy or moved to another file system:
// another file in the image's place that is an image of the medium (a copy
// renamed over it or made anew, the image written over in place) is taken as
// the medium, and the drive answers and writes on. One that is no image of it
// (a link, part sectors, more sectors than the medium holds, fewer than it
// recorded) is not, until an image of it is back in place; nor is a file that
// is not the drive's own (a hard link to a user's file, which a write would
// change under its other name).
TEST(VirtualDrive, ADriveAtRestTakesTheImageItsFolderHolds) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* says;  // nullptr: taken as the medium
    } cases[] = {
        {"a copy renamed over it", [](const auto& image) { fs::rename(CopyBeside(image), image); },
         nullptr},
        {"removed and made anew alike", RemadeAlike, nullptr},
        {"written over in place", [](const auto& image) { WriteSectorInPlace(image, 3, 0x77); },
         nullptr},
        {"a symbolic link in its place", LinkInPlace, "was replaced by a symbolic link"},
        {"a hard link to another file in its place", HardLinkInPlace,
         "has 2 names: a drive takes only a file of its own"},
        {"part sectors", [](const auto& image) { fs::resize_file(image, 24 * 2048 + 100); },
         "holds 49252 bytes, not a whole number of 2048-byte sectors"},
        {"more sectors than the medium holds",
         [](const auto& image) { fs::resize_file(image, uint64_t(2297889) * 2048); },
         "holds 2297889 sectors, more than a DVD-R holds (2297888)"},
        {"cut by a sector", [](const auto& image) { fs::resize_file(image, 23 * 2048); },
         "holds 23 of the 24 sectors recorded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDriveFixture f(MediumKind::DvdMinusR);
        ASSERT_TRUE(f.Write(0, 16, 0x5A).Succeeded());
        ASSERT_TRUE(f.Write(16, 8, 0x00).Succeeded());
        const auto good = f.dir / "good.img";
        fs::copy_file(f.drive->ImagePath(), good);

        c.change(f.drive->ImagePath());
        if (c.says) {
            EXPECT_SENSE(f.Send({0x00, 0, 0, 0, 0, 0}), 0x04, 0x3E, 0x01);
            EXPECT_SENSE(f.Write(24, 1, 0x6B), 0x04, 0x3E, 0x01);
            const auto why = VirtualDrive::WhyUnusable(f.folder());
            ASSERT_TRUE(why.has_value());
            EXPECT_NE(why->find(c.says), std::string::npos) << *why;
            // A file with a name of its own elsewhere stays as its owner left it.
            if (const auto own = f.dir / "users-own.iso"; std::filesystem::exists(own)) {
                EXPECT_EQ(test::ReadFile(own), test::ReadFile(good));
            }
            // Nothing was lost with it: an image of the medium back in place serves.
            fs::remove(f.drive->ImagePath());
            fs::copy_file(good, f.drive->ImagePath());
        }
        EXPECT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());
        EXPECT_FALSE(VirtualDrive::WhyUnusable(f.folder()).has_value());
        std::vector<uint8_t> data;
        ASSERT_TRUE(f.Read(3, 1, data).Succeeded());
        EXPECT_EQ(data[0], std::string_view(c.name) == "written over in place" ? 0x77 : 0x5A);
        ASSERT_TRUE(f.Write(24, 1, 0x6B).Succeeded());
        // Taken while nothing held the drive, it is guarded while a job does.
        ASSERT_TRUE(f.drive->ClaimVolume());
        ASSERT_TRUE(f.Write(25, 1, 0x6C).Succeeded());
        ASSERT_TRUE(f.Read(24, 2, data).Succeeded());
        EXPECT_EQ(data[0], 0x6B);
        EXPECT_EQ(data[2048], 0x6C);
        f.drive->ExtractImage(f.dir / "out.iso");
        EXPECT_EQ(fs::file_size(f.dir / "out.iso"), 26u * 2048);
    }
}

// While a job holds the drive (its claim for writing, or a prevention of
// medium removal), another program changes the image in place, the file
// keeping its inode: an older copy of it written over it, the image cut and
// grown back to its length, one sector written. The drive knows what it last
// wrote: this is a drive gone from the bus, as a rename is, for every program
// that asks, also once the job let go, until a medium goes in again.
TEST(VirtualDrive, AnImageChangedInPlaceDuringAJobIsADriveGoneFromTheBus) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        bool byPrevention;
        std::function<void(const fs::path& image, const fs::path& backup)> change;
    } cases[] = {
        {"an older copy written over it", false,
         [](const auto& image, const auto& older) {
             std::ofstream(image, std::ios::binary | std::ios::trunc) << test::ReadFile(older);
         }},
        {"cut and grown back", false,
         [](const auto& image, const auto&) {
             const auto size = fs::file_size(image);
             fs::resize_file(image, 10 * 2048);
             fs::resize_file(image, size);
         }},
        {"one sector written", true,
         [](const auto& image, const auto&) { WriteSectorInPlace(image, 5, 'x'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDriveFixture f(MediumKind::DvdRam);
        ASSERT_TRUE(f.Write(0, 32, 0x11).Succeeded());
        const auto older = CopyBeside(f.drive->ImagePath(), "backup.img");
        if (c.byPrevention)
            ASSERT_TRUE(f.Send({0x1E, 0, 0, 0, 0x01, 0}).Succeeded());
        else
            ASSERT_TRUE(f.drive->ClaimVolume());
        // The drive's own writes during the job are what it expects to find.
        ASSERT_TRUE(f.Write(16, 16, 0x22).Succeeded());
        ASSERT_TRUE(f.Write(4, 2, 0x33).Succeeded());
        ASSERT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());

        ASSERT_TRUE(test::WaitForClockPast(f.drive->ImagePath()));
        c.change(f.drive->ImagePath(), older);
        VirtualDrive other(f.folder());
        const uint8_t testUnitReady[6] = {};
        for (VirtualDrive* asking : {f.drive.get(), &other}) {
            const auto outcome = asking->Execute({.cdb = testUnitReady});
            EXPECT_EQ(outcome.hostStatus, 0x01);
            EXPECT_SENSE(outcome, 0x04, 0x3E, 0x01);
        }
        EXPECT_SENSE(f.Write(32, 1, 0x44), 0x04, 0x3E, 0x01);
        const auto why = VirtualDrive::WhyUnusable(f.folder());
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find("was changed by another program"), std::string::npos) << *why;
        EXPECT_NE(why->find(f.drive->ImagePath().string()), std::string::npos) << *why;
        if (c.byPrevention)
            continue;  // the medium stays locked in while this process runs

        f.drive->ReleaseVolume();
        EXPECT_SENSE(f.Send({0x00, 0, 0, 0, 0, 0}), 0x04, 0x3E, 0x01);
        EXPECT_THROW(f.drive->ExtractImage(f.dir / "out.iso"), EVirtualDriveError);
        EXPECT_FALSE(fs::exists(f.dir / "out.iso"));
        f.drive->InsertMedium(MediumKind::DvdRam);
        f.Clear();
        EXPECT_TRUE(f.Write(0, 1, 0x55).Succeeded());
        EXPECT_FALSE(VirtualDrive::WhyUnusable(f.folder()).has_value());
    }
}

// A blank medium loses nothing with its image: one removed is made anew.
TEST(VirtualDrive, TheImageOfABlankMediumRemovedIsMadeAnew) {
    VirtualDriveFixture f(MediumKind::DvdPlusR);
    std::filesystem::remove(f.drive->ImagePath());
    ASSERT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());
    ASSERT_TRUE(f.Write(0, 2, 0x33).Succeeded());
    std::vector<uint8_t> data;
    ASSERT_TRUE(f.Read(1, 1, data).Succeeded());
    EXPECT_EQ(data[0], 0x33);
}

// A pressed disc is made of whole sectors: an image that is not a whole
// number of them, or holds none, is refused by name and the drive keeps
// what it held.
TEST(VirtualDrive, APressedDiscIsMadeOfWholeSectors) {
    VirtualDriveFixture f(MediumKind::DvdPlusRw);
    const struct {
        size_t bytes;
        const char* says;
    } cases[] = {
        {2047, "2047 bytes, not a whole number of 2048-byte sectors"},
        {4097, "4097 bytes, not a whole number of 2048-byte sectors"},
        {0, "is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto image = f.dir / "pressed.iso";
        test::WriteFile(image, std::string(c.bytes, 'p'));
        try {
            f.drive->InsertMedium(MediumKind::DvdRom, image);
            ADD_FAILURE() << "pressed from a part of a sector";
        } catch (const EVirtualDriveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(image.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(f.drive->State().medium->kind, MediumKind::DvdPlusRw);
    }
    const auto whole = f.dir / "whole.iso";
    test::WriteFile(whole, std::string(4096, 'w'));
    f.drive->InsertMedium(MediumKind::DvdRom, whole);
    EXPECT_EQ(f.drive->State().medium->romSectors, 2u);
}

// The drive is claimed for one program's write in its own folder: a second
// handle, also one that reaches the folder through a symbolic link, cannot
// claim it until the first lets go; a mounted medium cannot be claimed.
TEST(VirtualDrive, TheMediumIsClaimedOnceWhateverNameReachesTheDrive) {
    VirtualDriveFixture f(MediumKind::DvdPlusRw);
    const auto link = f.dir / "alias";
    std::filesystem::create_directory_symlink(f.folder(), link);
    VirtualDrive same(f.folder()), aliased(link);
    ASSERT_TRUE(f.drive->ClaimVolume());
    EXPECT_TRUE(f.drive->ClaimVolume());  // its own claim stands
    EXPECT_FALSE(same.ClaimVolume());
    EXPECT_FALSE(aliased.ClaimVolume());
    f.drive->ReleaseVolume();
    EXPECT_TRUE(aliased.ClaimVolume());
    EXPECT_FALSE(f.drive->ClaimVolume());
    aliased.ReleaseVolume();
    ASSERT_TRUE(same.SetMounted(true));
    EXPECT_FALSE(f.drive->ClaimVolume());
    ASSERT_TRUE(same.SetMounted(false));
    EXPECT_TRUE(f.drive->ClaimVolume());
}

TEST(VirtualDrive, ModePagesAndBookType) {
    VirtualDriveFixture f(MediumKind::DvdPlusRw);
    const auto caps = f.In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0, 0}, 256);
    ASSERT_GT(caps.size(), 8u + 32u);
    const uint8_t* page = &caps[8];
    EXPECT_EQ(page[0], 0x2A);
    EXPECT_EQ(GetBigEndian16(&page[30]), 4);      // write speed descriptors
    EXPECT_EQ(GetBigEndian16(&page[34]), 22160);  // fastest first

    auto page5 = f.In({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 60, 0}, 60);
    page5[8 + 2] = (page5[8 + 2] & 0xF0) | 0x01;  // track at once
    std::vector<uint8_t> select(page5.begin(), page5.end());
    select[0] = select[1] = 0;
    ASSERT_TRUE(
        f.Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(select.size()), 0}, select).Succeeded());
    EXPECT_EQ(f.In({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 60, 0}, 60)[10] & 0x0F, 0x01);

    EXPECT_EQ(f.In({0x5A, 0, 0x30, 0, 0, 0, 0, 0, 10, 0}, 10)[8], 0x30);
    ASSERT_TRUE(f.Send({0xF9, 0x06, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}).Succeeded());
    EXPECT_EQ(f.In({0xAD, 0, 0x30, 0, 0, 0, 0, 0, 0, 20, 0, 0}, 20)[4], 0x01);
    ASSERT_TRUE(f.Send({0xF9, 0x14, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}).Succeeded());
    EXPECT_EQ(f.In({0xFA, 0x00, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}, 6)[4], 0x01);
    EXPECT_EQ(f.In({0xFA, 0x10, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}, 6)[4], 0x92);
    EXPECT_SENSE(f.Send({0xEE, 0, 0, 0, 0, 0}), 5, 0x20, 0x00);
}

TEST(VirtualDrive, StateFileRejectsGarbageWithItsLine) {
    VirtualDriveFixture f;
    test::WriteFile(f.folder() / "state", "vendor X\nmedium Floppy\n");
    try {
        VirtualDrive broken(f.folder());
        FAIL() << "a state naming an unknown medium must not load";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
    EXPECT_THROW(VirtualDrive(f.dir.path() / "nothing"), EVirtualDriveError);
}

// A state file cut at the end of any of its lines (a full disk, a crash of
// what copied it) is named as damaged, never read as a drive without a
// medium, whose next insert would throw the disc's image away. A state as
// drives wrote it before their states were marked at start and end still reads.
TEST(VirtualDrive, AStateCutAtALineEndIsNamedAndKeepsTheDisc) {
    VirtualDriveFixture f(MediumKind::DvdPlusR);
    ASSERT_TRUE(f.Write(0, 16, 0x5A).Succeeded());
    const auto statePath = f.folder() / "state";
    const std::string whole = test::ReadFile(statePath);
    const std::string image = test::ReadFile(f.drive->ImagePath());
    int lines = 0;
    for (size_t end = whole.find('\n'); end + 1 < whole.size(); end = whole.find('\n', end + 1)) {
        SCOPED_TRACE("cut after line " + std::to_string(++lines));
        test::WriteFile(statePath, whole.substr(0, end + 1));
        try {
            f.drive->InsertMedium(MediumKind::DvdPlusR);
            ADD_FAILURE() << "a medium went in on a state cut short";
        } catch (const EVirtualDriveError& e) {
            EXPECT_NE(std::string(e.what()).find(statePath.string()), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
        }
        EXPECT_THROW(VirtualDrive(f.folder()), EVirtualDriveError);
        EXPECT_EQ(test::ReadFile(f.drive->ImagePath()), image);
    }
    EXPECT_GT(lines, 10);

    std::string older;
    std::istringstream in(whole);
    for (std::string line; std::getline(in, line);)
        if (line != "end" && !line.starts_with("state "))
            older += line + "\n";
    test::WriteFile(statePath, older);
    EXPECT_EQ(VirtualDrive(f.folder()).State().medium->written, 16u);
    test::WriteFile(statePath, whole);
    EXPECT_EQ(f.drive->State().medium->written, 16u);
}

}  // namespace
}  // namespace arv::device
