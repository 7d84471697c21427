/*
 * Tests the conversions and the CD-R vendor table behind the media identifier, then
 * TMediaIdentifier itself. The identifier is checked against every medium of the virtual writer
 * through VirtualDevice, and against hand-built write-speed answers from a ScriptedDrive made by
 * DriveWithSpeeds. In each test SetProfile comes before the identity, speed and fingerprint
 * queries, and the not-ready test counts the commands SetProfile sends on its own.
 */
#include "device/media_identifier.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "core/engine_utils.h"
#include "device/mmc_records.h"
#include "tests/device/scripted_drive.h"
#include "tests/platform/scoped_env.h"

namespace arv::device {
namespace {

using test_support::ScriptedDrive;
using test_support::VirtualDevice;

TEST(SpeedFactors, ConversionsAtTheirBoundaries) {
    EXPECT_EQ(CdSpeedFactor(176), 1);
    EXPECT_EQ(CdSpeedFactor(7056), 40);
    EXPECT_EQ(CdSpeedFactor(7055 - 88), 39);
    // Each pair of rows sits on one edge: the first value is the last rate of a factor and the
    // next value is the first rate of the one above, e.g. 1022 is still 0.5x while 1023 is already
    // 1x.
    const struct {
        uint32_t kbps;
        float x;
    } dvd[] = {{1022, 0.5f}, {1023, 1},   {1706, 1},    {1707, 1.5f}, {2390, 1.5f},
               {2391, 2},    {3007, 2},   {3008, 2.4f}, {3324, 2.4f}, {5540, 4},
               {48671, 32},  {48672, 40}, {59487, 40},  {59488, 48}};
    for (const auto& r : dvd)
        EXPECT_EQ(DvdSpeedFactor(r.kbps), r.x) << r.kbps;
    EXPECT_EQ(BdSpeedFactor(4495), 1);
    EXPECT_EQ(BdSpeedFactor(13488), 4);
    EXPECT_EQ(BdSpeedFactor(44959), 8);
    EXPECT_EQ(BdSpeedFactor(44960), 12);
    EXPECT_EQ(SpeedKBpsToX(7056), 40);
    EXPECT_EQ(SpeedKBpsToX(0xFFFF), 0);
    EXPECT_EQ(SpeedKBpsToX(1385), 8);  // 8x on the 173.125 base
    EXPECT_EQ(SpeedKBpsToX(1350), 8);  // 8x on the 168.75 base
    EXPECT_EQ(SpeedKBpsToX(250), 0);   // no base gives a whole factor
}

TEST(CdrVendors, TableOrderAndLookup) {
    // Pins the table at 69 entries, so adding or dropping an entry fails here.
    EXPECT_EQ(CDRVendorTable().size(), 69u);
    const CdrVendor* v = FindCdrVendor(97, 24, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->shortName, "Tayo Yunden");
    EXPECT_EQ(FindCdrVendor(97, 29, 5)->shortName, "HHOD");  // listed twice; the first wins
    EXPECT_EQ(FindCdrVendor(97, 46, 44)->shortName, "Fuji Photo");
    EXPECT_EQ(FindCdrVendor(97, 22, 59)->shortName, "HKDT");  // by its second code
    EXPECT_EQ(FindCdrVendor(0, 0, 0), nullptr);  // a missing second code matches nothing
    EXPECT_EQ(FindCdrVendor(97, 33, 5), nullptr);
    EXPECT_EQ(CdrDyeName(38), "8-Phthalocyanine/cyanine (Gold/Green/Blue)");
}

// One row per medium the virtual writer holds: what the identifier reads
// must be what the writer was given.
TEST(MediaIdentifier, EveryMediumOfTheVirtualWriter) {
    // identified is whether the identifier should recognise the medium; identification is the
    // expected start of its text, empty where nothing is expected.
    const struct {
        MediumKind kind;
        bool identified;
        const char* identification;
    } rows[] = {
        {MediumKind::DvdMinusR, true, "ARVMEDIAR01"},
        {MediumKind::DvdMinusRw, true, "ARVMEDIARW1"},
        {MediumKind::DvdMinusRDl, true, "ARVMEDIADL1"},
        {MediumKind::DvdPlusR, true, "ARVMEDIA-R04-"},
        {MediumKind::DvdPlusRw, true, "ARVMEDIA-W02-"},
        {MediumKind::DvdPlusRDl, true, "ARVMEDIA-D01-"},
        {MediumKind::DvdRam, false, ""},
        {MediumKind::DvdRom, false, ""},
        {MediumKind::CdR, true, "Tayo Yunden-1"},
        {MediumKind::BdR, true, "ARVMED-BR1-01"},
        {MediumKind::BdRe, true, "ARVMED-BE1-01"},
    };
    for (const auto& row : rows) {
        const auto& traits = TraitsOf(row.kind);
        SCOPED_TRACE(std::string(traits.name));
        VirtualDevice v(row.kind);
        TProfileList profiles(*v.device);
        ASSERT_TRUE(profiles.Read());
        ASSERT_EQ(profiles.CurrentProfile(), traits.blankProfile);
        EXPECT_EQ(ProfileNominalCapacity(traits.blankProfile),
                  traits.kind == MediumKind::DvdRom ? ProfileNominalCapacity(traits.blankProfile)
                                                    : traits.capacity);

        TMediaIdentifier id(*v.device);
        id.SetProfile(profiles.CurrentProfile());
        EXPECT_EQ(id.Identified(), row.identified);
        // Only a prefix is compared, so an id such as "ARVMEDIA-R04-" may carry anything after its
        // last dash.
        EXPECT_EQ(id.Identification().substr(0, std::string_view(row.identification).size()),
                  row.identification);
        if (row.identified) {
            // An identified medium must give a fingerprint other than twenty zero bytes.
            EXPECT_NE(id.Fingerprint(), (std::array<uint8_t, 20>{}));
        }
        // A pressed disc has no write speeds to compare, so only the flag is checked.
        if (row.kind == MediumKind::DvdRom) {
            EXPECT_FALSE(id.SpeedsKnown());
            continue;
        }
        auto expected = WriteSpeedsKBps(traits.family);
        std::vector<uint32_t> speeds = id.Speeds();
        std::sort(speeds.begin(), speeds.end());
        if (traits.family == MediumFamily::Cd) {
            // CDs list the capabilities page's descriptors.
            EXPECT_FALSE(speeds.empty());
        } else {
            EXPECT_EQ(speeds, std::vector<uint32_t>(expected.begin(), expected.end()));
        }
        EXPECT_GT(id.SpeedUnit(), 0.0f);
        // Only two slots, yet the returned count must equal the number of speeds; the array just
        // limits what is written.
        std::array<float, 2> factors{};
        EXPECT_EQ(id.GetSpeedFactors(factors), speeds.size());
    }
}

TEST(MediaIdentifier, CdDescriptionNamesMakerAndDye) {
    VirtualDevice v(MediumKind::CdR);
    TMediaIdentifier id(*v.device);
    id.SetProfile(0x09);
    EXPECT_TRUE(id.Identified());
    EXPECT_EQ(id.Identification(), "Tayo Yunden-1");
    EXPECT_EQ(id.Description(), "Taiyo Yuden Company Limited, 1-Cyanine (Blue/Green)");
    TDiscInformation disc(*v.device);
    ASSERT_TRUE(disc.Read());
    const auto print = disc.GetFingerprint();
    EXPECT_TRUE(std::equal(print.begin(), print.end(), id.Fingerprint().begin()));
}

TEST(MediaIdentifier, NotReadyDriveGetsItsMediumReloaded) {
    VirtualDevice v(MediumKind::DvdPlusR);
    TMediaIdentifier id(*v.device);
    // Counts readiness checks (opcode 0x00) before and after one SetProfile; after minus before is
    // how many one call sends.
    const uint32_t before = v.f.drive->State().commandCounts.at(0x00);
    id.SetProfile(0x1B);
    const uint32_t after = v.f.drive->State().commandCounts.at(0x00);
    EXPECT_EQ(v.f.drive->State().commandCounts.count(0x1B), 0u);  // ready: no reload
    // The same again, but the readiness check after identifying fails.
    v.f.drive->AddFault(
        {.opcode = 0x00, .nth = 2 * after - before, .key = 0x02, .asc = 0x04, .ascq = 0x01});
    // The fault's nth, 2 * after - before, is after plus one call's worth, so it hits this call's
    // last readiness check: with before 1 and after 3 it is the 5th. The fault reports NOT READY,
    // which must lead to the reload.
    id.SetProfile(0x1B);
    EXPECT_TRUE(id.Identified());
    const auto state = v.f.drive->State();
    EXPECT_FALSE(state.trayOpen);
    ASSERT_TRUE(state.medium.has_value());
    ASSERT_EQ(state.commandCounts.count(0x1B), 1u);
    EXPECT_EQ(state.commandCounts.at(0x1B), 2u);  // opened, then closed
    // The reload must leave the drive ready.
    EXPECT_TRUE(v.device->WaitUntilReady(0, nullptr));
}

// A drive offering these write speeds (KB/s) in its performance answer.
ScriptedDrive DriveWithSpeeds(std::initializer_list<uint32_t> speeds) {
    // Builds an 8-byte header and one zeroed 16-byte descriptor per speed, with the speed in the
    // descriptor's last four bytes; the header's length counts only the descriptors, e.g. three
    // speeds make 56 bytes with a length of 48. The answer serves opcode 0xAC.
    ScriptedDrive s;
    std::vector<uint8_t> answer(8, 0);
    for (const uint32_t kbps : speeds) {
        answer.resize(answer.size() + 16, 0);
        PutBigEndian32(kbps, &answer[answer.size() - 4]);
    }
    PutBigEndian32(uint32_t(answer.size() - 8), &answer[0]);
    (*s.answers)[0xAC] = answer;
    return s;
}

TEST(MediaIdentifier, DvdSpeedListText) {
    // 0xFFFF and 0 are dropped and the other three keep their given order, giving three factors;
    // 5540 KB/s at 4x sets the unit to 1385 KB/s.
    auto s = DriveWithSpeeds({2770, 5540, 3324, 0xFFFF, 0});
    TMediaIdentifier id(*s.device);
    id.SetProfile(0x1B);
    EXPECT_EQ(id.GetSpeedListText(), "2x, 4x, 2.4x");
    std::array<float, 8> factors{};
    ASSERT_EQ(id.GetSpeedFactors(factors), 3u);
    EXPECT_EQ(factors[2], 2.4f);
    EXPECT_FLOAT_EQ(id.SpeedUnit(), 5540.0f / 4);
    std::array<float, 1> one{};
    EXPECT_EQ(id.GetSpeedFactors(one), 3u);  // counts all, writes what fits
}

TEST(MediaIdentifier, SpeedListTextUsesAPointInAGermanLocale) {
    auto s = DriveWithSpeeds({3324, 22160});
    TMediaIdentifier id(*s.device);
    id.SetProfile(0x11);
    // Formatted first under the default locale, as the reference.
    const std::string plain = id.GetSpeedListText();
    EXPECT_EQ(plain, "2.4x, 16x");

    test::TempDir dir;
    ARV_REQUIRE_COMPILED_LOCALE(dir.path(), "de_DE.UTF-8");
    test::ScopedEnv path("LOCPATH", dir.path().c_str());
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.4);
    EXPECT_STREQ(probe, "2,4");  // the locale is really in force
    // The text must not switch to a decimal comma, so it cannot depend on LC_NUMERIC.
    EXPECT_EQ(id.GetSpeedListText(), plain);
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace arv::device
