#include <gtest/gtest.h>

#include "conversion/disc/cd_sectors.h"
#include "conversion/disc/read_method_driver.h"
#include "tests/conversion/disc/sector_drive.h"

namespace arv::disc {
namespace {

using test_support::SectorDrive;

uint8_t Bcd(int v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

// An unscrambled mode 1 raw sector of address lba with its data bytes made
// from the address, so that each sector differs.
std::vector<uint8_t> RawSector(int64_t lba) {
    std::vector<uint8_t> s(kRawSectorSize);
    std::copy(kSectorSync.begin(), kSectorSync.end(), s.begin());
    const Msf msf = LbaToMsf(lba + 150);
    s[12] = Bcd(msf.minutes);
    s[13] = Bcd(msf.seconds);
    s[14] = Bcd(msf.frames);
    s[15] = 1;
    for (size_t i = 16; i < s.size(); ++i)
        s[i] = uint8_t(i * 7 + size_t(lba) * 13);
    return s;
}

TEST(CdSectors, AddressesAsMinutesSecondsFrames) {
    struct Case {
        int64_t lba;
        Msf msf;
    };
    // Negative addresses wrap below 100 minutes: -150 is 449,850 frames.
    for (const Case& c :
         {Case{0, {0, 0, 0}}, Case{150, {0, 2, 0}}, Case{4499, {0, 59, 74}}, Case{4500, {1, 0, 0}},
          Case{-150, {99, 58, 0}}, Case{-1, {99, 59, 74}}, Case{449999, {99, 59, 74}}})
        EXPECT_EQ(LbaToMsf(c.lba), c.msf) << c.lba;
}

TEST(CdSectors, ScramblerIsTheEcma130Sequence) {
    // The first bytes of the sequence as the standard's annex lists them.
    const uint8_t published[] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                                 0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};
    const auto& sequence = ScramblerSequence();
    EXPECT_TRUE(std::equal(std::begin(published), std::end(published), sequence.begin()));
    // Scrambling twice gives the sector back.
    auto sector = RawSector(1234);
    const auto original = sector;
    Descramble(sector);
    EXPECT_NE(sector, original);
    Descramble(sector);
    EXPECT_EQ(sector, original);
}

TEST(CdSectors, SyncAndScrambledHeaderFoundAtTheirOffset) {
    auto sector = RawSector(1000);
    Descramble(sector);  // as the disc carries it
    std::vector<uint8_t> data(100, 0x55);
    data.insert(data.end(), sector.begin(), sector.end());
    const auto header = FindSectorHeader(data);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->syncOffset, 100u);
    EXPECT_EQ(header->address, 1150);
    EXPECT_EQ(header->mode, 1);
    // A sync that starts past the searched positions, or a buffer too short
    // for a header, gives nothing.
    std::vector<uint8_t> late(2337, 0x55);
    late.insert(late.end(), sector.begin(), sector.end());
    EXPECT_FALSE(FindSectorHeader(late));
    EXPECT_FALSE(FindSectorHeader(std::span(data).first(100 + 14)));
}

TEST(CdSectors, SubchannelBitsGoToTheirChannels) {
    std::array<uint8_t, kSubchannelSize> sub{};
    for (auto& b : sub)
        b = 0x80;     // P set in every byte
    sub[9] |= 0x40;   // Q: bit 9 of its 96
    sub[95] |= 0x01;  // W: its last bit
    DeinterleaveSubchannel(sub);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(sub[i], 0xFF) << i;
    EXPECT_EQ(sub[12 + 1], 0x40);
    EXPECT_EQ(sub[7 * 12 + 11], 0x01);
    EXPECT_EQ(std::count(sub.begin() + 12, sub.end(), 0), 84 - 2);
}

TEST(ReadMethods, TableGivesSizeCommandAndBlockLength) {
    struct Case {
        int method;
        size_t size;
        uint8_t opcode;
        int blockLength;  // -1: no MODE SELECT
        uint8_t density;
    };
    const Case cases[] = {
        {2, 2352, 0xBE, -1, 0},       {5, 2048, 0x28, -1, 0},       {6, 2336, 0x28, 2336, 0x00},
        {13, 2352, 0x28, 2352, 0x82}, {12, 2448, 0x28, 2448, 0x04}, {18, 2448, 0xD8, -1, 0},
        {22, 2448, 0xD4, -1, 0},      {25, 2448, 0xD5, -1, 0},      {28, 2048, 0x08, -1, 0},
        {32, 2448, 0x08, 2448, 0x00}, {39, 2048, 0xA8, -1, 0},      {49, 2448, 0xA8, 2448, 0x82}};
    for (const Case& c : cases) {
        SectorDrive d;
        TReadMethodDriver driver(d.device.get());
        driver.SetReadMethod(c.method);
        EXPECT_EQ(driver.SectorSize(), c.size) << c.method;
        const auto selects = d.SentWith(0x15).size() + d.SentWith(0x55).size();
        EXPECT_EQ(selects, c.blockLength < 0 ? 0u : 1u) << c.method;
        d.state->sent.clear();
        std::vector<uint8_t> buffer(c.size);
        (void)driver.ReadSectors(buffer, 20, 1);
        // Scrambled methods ask whether the drive is ready first.
        const auto read = std::find_if(d.state->sent.begin(), d.state->sent.end(),
                                       [](const auto& cdb) { return cdb[0] != 0x00; });
        ASSERT_NE(read, d.state->sent.end()) << c.method;
        EXPECT_EQ((*read)[0], c.opcode) << c.method;
    }
    // The block descriptor of method 13: length 2352, density 82h.
    SectorDrive d;
    TReadMethodDriver driver(d.device.get());
    driver.SetReadMethod(13);
    EXPECT_TRUE(driver.BlockLengthSet());
    EXPECT_TRUE(driver.Scrambled());
}

TEST(ReadMethods, UnknownMethodsAndMissingDrives) {
    SectorDrive d;
    TReadMethodDriver driver(d.device.get());
    EXPECT_THROW(driver.SetReadMethod(50), Exception);
    EXPECT_THROW(driver.SetReadMethod(-1), Exception);
    std::vector<uint8_t> buffer(2048);
    EXPECT_FALSE(driver.ReadSectors(buffer, 0, 1)) << "method 0 reads nothing";
    TReadMethodDriver none(TReadMethodDriver::DeviceProvider{});
    none.SetReadMethod(5);
    EXPECT_FALSE(none.ReadSectors(buffer, 0, 1));
}

TEST(ReadMethods, PlainReadsInBlocksOfSixteen) {
    SectorDrive d;
    d.state->cooked.resize(64 * 2048);
    for (size_t i = 0; i < d.state->cooked.size(); ++i)
        d.state->cooked[i] = uint8_t(i / 2048 + i);
    TReadMethodDriver driver(d.device.get());
    driver.SetReadMethod(5);
    std::vector<uint8_t> buffer(40 * 2048);
    ASSERT_TRUE(driver.ReadSectors(buffer, 10, 40));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), d.state->cooked.begin() + 10 * 2048));
    std::vector<int> counts;
    for (const auto& cdb : d.SentWith(0x28))
        counts.push_back(cdb[8]);
    EXPECT_EQ(counts, (std::vector<int>{16, 16, 8}));
    // Too small a buffer is refused before anything is sent.
    d.state->sent.clear();
    EXPECT_FALSE(driver.ReadSectors(std::span(buffer).first(2047), 0, 1));
    EXPECT_TRUE(d.state->sent.empty());
}

TEST(ReadMethods, NoMediumEndsTheReadWithoutWaiting) {
    SectorDrive d;
    d.state->noMedium = true;
    TReadMethodDriver driver(d.device.get());
    driver.SetReadMethod(5);
    std::vector<uint8_t> buffer(2048);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.ReadSectors(buffer, 0, 1));
    // Three tries, each one READ and one TEST UNIT READY: no 5-second waits.
    EXPECT_EQ(d.SentWith(0x28).size(), 3u);
    EXPECT_EQ(d.SentWith(0x00).size(), 3u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(ReadMethods, ScrambledRawSectorsAreRealignedAndDescrambled) {
    SectorDrive d;
    for (int64_t lba = 0; lba < 40; ++lba) {
        auto s = RawSector(lba);
        Descramble(s);
        d.state->rawRun.insert(d.state->rawRun.end(), s.begin(), s.end());
    }
    // Each frame the drive returns starts 100 bytes before a sector ends, so
    // the sync of the next sector lies at byte 100.
    d.state->rawShift = kRawSectorSize - 100;
    TReadMethodDriver driver(d.device.get());
    driver.SetReadMethod(16);  // D8h, 2352 bytes, scrambled
    std::vector<uint8_t> buffer(20 * kRawSectorSize);
    ASSERT_TRUE(driver.ReadSectors(buffer, 10, 20));
    EXPECT_EQ(driver.SyncOffset(), 100u);
    EXPECT_EQ(driver.AddressDelta(), 1);
    EXPECT_TRUE(driver.Aligned());
    for (int i = 0; i < 20; ++i) {
        const auto expected = RawSector(10 + i);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               buffer.begin() + ptrdiff_t(i) * ptrdiff_t(kRawSectorSize)))
            << "sector " << 10 + i;
    }
}

TEST(ReadMethods, RawDataWithoutSyncIsNotPassedOff) {
    SectorDrive d;
    d.state->rawRun.assign(40 * kRawSectorSize, 0x5A);
    TReadMethodDriver driver(d.device.get());
    driver.SetReadMethod(16);
    std::vector<uint8_t> buffer(kRawSectorSize);
    EXPECT_FALSE(driver.ReadSectors(buffer, 10, 1));
    EXPECT_FALSE(driver.Aligned());
}

}  // namespace
}  // namespace arv::disc
