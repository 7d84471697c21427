/*
 * Checks the byte-exact output of the UDF descriptor builders and the ISO 9660 volume descriptor
 * class at fixed offsets in 2048-byte sectors. Each builder writes into a zeroed buffer, and
 * CheckTag then verifies the 16-byte tag. ReadFileEntry, DecodeDString, GetTimestamp and the
 * TIsoVD getters read the same bytes back, showing that values round-trip.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "engine/image/iso_volume_descriptor.h"
#include "engine/image/udf_descriptors.h"

namespace arv::image {
namespace {

using Sector = std::array<uint8_t, 2048>;

TEST(UdfDescriptors, CrcIsItuT) {
    const char* text = "123456789";
    // The nine ASCII digits give the well-known CRC-16 ITU-T check value, and an empty span gives
    // 0.
    EXPECT_EQ(udf::Crc({reinterpret_cast<const uint8_t*>(text), 9}), 0x31C3);
    EXPECT_EQ(udf::Crc({}), 0);
}

TEST(UdfDescriptors, TerminatingDescriptorBytes) {
    Sector s{};
    udf::MakeTerminator(s, 34);
    // Tag id 8, version 2, checksum 0x1D = (8+2+0xF0+0x01+0x22) mod 256, a zero CRC over 496
    // (0x01F0) zero bytes, and location 34.
    const uint8_t expected[16] = {0x08, 0, 0x02, 0, 0x1D, 0, 0, 0, 0, 0, 0xF0, 0x01, 0x22, 0, 0, 0};
    EXPECT_EQ(std::memcmp(s.data(), expected, 16), 0);
    EXPECT_TRUE(udf::CheckTag(s, udf::kTagTerminator));
}

TEST(UdfDescriptors, LargeFileGetsTwoExtents) {
    Sector s{};
    udf::TFileEntryInfo info;
    info.size = 0x40000000;
    info.dataLocation = 100;
    info.uniqueId = 40;
    // 1 GiB needs two short extents: 0x3FFFF800 bytes (0x7FFFF sectors) at sector 100, then 2048
    // bytes at 100 + 0x7FFFF, adding 16 bytes to the 308-byte entry.
    EXPECT_EQ(udf::MakeFileEntry(s, 7, info), 324u);
    EXPECT_EQ(GetLE32(&s[172]), 16u);
    EXPECT_EQ(GetLE32(&s[308]), 0x3FFFF800u);
    EXPECT_EQ(GetLE32(&s[312]), 100u);
    EXPECT_EQ(GetLE32(&s[316]), 2048u);
    EXPECT_EQ(GetLE32(&s[320]), 100u + 0x7FFFF);
    // The CRC length covers the descriptor minus its own 16-byte tag.
    EXPECT_EQ(GetLE16(&s[10]), 324 - 16);
    EXPECT_TRUE(udf::CheckTag(s, udf::kTagFileEntry));
    // The extended attribute header carries its own tag.
    EXPECT_TRUE(udf::CheckTag(std::span(s).subspan(176, 24), udf::kTagExtendedAttributeHeader));

    udf::TFileEntryInfo back;
    ASSERT_TRUE(udf::ReadFileEntry(s, back));
    EXPECT_EQ(back.size, 0x40000000u);
    EXPECT_EQ(back.dataLocation, 100u);
    EXPECT_EQ(back.uniqueId, 40u);
    EXPECT_FALSE(back.directory);
}

TEST(UdfDescriptors, EmptyFileHasNoExtent) {
    Sector s{};
    EXPECT_EQ(udf::MakeFileEntry(s, 7, {}), 308u);
    EXPECT_EQ(GetLE32(&s[172]), 0u);
}

TEST(UdfDescriptors, FileIdentifierLength) {
    std::vector<uint8_t> buf(256);
    // 38 fixed bytes plus the name (compression id 8 and five characters, 6 bytes) give 44,
    // already a multiple of 4.
    EXPECT_EQ(udf::MakeFileIdentifier(buf, 3, "ABCDE", false, 9, 30), 44u);
    EXPECT_EQ(buf[19], 6);
    EXPECT_EQ(buf[38], 8);
    EXPECT_EQ(GetLE32(&buf[32]), 30u);
    EXPECT_TRUE(udf::CheckTag(std::span(buf).first(44), udf::kTagFileIdentifier));
    // An empty directory name gives 38 bytes padded to 40, with characteristics directory (2) plus
    // parent (8).
    EXPECT_EQ(udf::MakeFileIdentifier(buf, 3, "", true, 9, 0), 40u);
    EXPECT_EQ(buf[18], 2 + 8);
}

TEST(UdfDescriptors, DStrings) {
    uint8_t field[32];
    udf::MakeDString(field, "DISC", 32, false);
    // The last byte of the field counts the used bytes: 1 id byte + 4 characters = 5.
    EXPECT_EQ(field[0], 8);
    EXPECT_EQ(field[31], 5);
    EXPECT_EQ(udf::DecodeDString(field, field[31]), "DISC");
    // A character above 255 forces 16-bit form even when not asked.
    udf::MakeDString(field, "A\u0100", 32, false);
    EXPECT_EQ(field[0], 16);
    EXPECT_EQ(field[31], 5);
    EXPECT_EQ(udf::DecodeDString(field, field[31]), "A\u0100");
    // Too long: cut before the extension.
    udf::MakeDString(field, "abcdefghijklmnopqrstuvwxyz0123456789.txt", 32, false);
    EXPECT_EQ(udf::DecodeDString(field, field[31]), "abcdefghijklmnopqrstuvwxyz.txt");
    EXPECT_EQ(udf::DStringLength("", false), 0u);
    EXPECT_EQ(udf::DStringLength("abc", false), 4u);
    // 16-bit form doubles each character: 1 + 3*2 = 7.
    EXPECT_EQ(udf::DStringLength("abc", true), 7u);
}

TEST(UdfDescriptors, Timestamps) {
    uint8_t ts[12];
    std::memset(ts, 0xAA, sizeof ts);
    udf::PutTimestamp(ts, 0, 60);
    // Time 0 clears all 12 bytes instead of encoding the epoch.
    EXPECT_EQ(std::count(ts, ts + 12, 0), 12);
    // 2024-02-29 12:34:56 UTC at +60 minutes: local 13:34:56, type 1 with offset 60.
    TUnixTime t = 1709210096;
    udf::PutTimestamp(ts, t, 60);
    EXPECT_EQ(GetLE16(ts), 0x1000 | 60);
    EXPECT_EQ(GetLE16(ts + 2), 2024);
    EXPECT_EQ(ts[4], 2);
    EXPECT_EQ(ts[5], 29);
    EXPECT_EQ(ts[6], 13);
    EXPECT_EQ(udf::GetTimestamp(ts), t);
    udf::PutTimestamp(ts, t, -120);
    // The offset sits beside type 1 as a 12-bit two's-complement field, and GetTimestamp removes
    // it to return the same UTC time.
    EXPECT_EQ(GetLE16(ts), 0x1000 | (-120 & 0xFFF));
    EXPECT_EQ(udf::GetTimestamp(ts), t);
}

// 44 counts years since 1980 and 28 is the seconds halved.
TEST(UdfDescriptors, VolumeSetPrefixIsDosDate) {
    // 2024-02-29 12:34:56: (44 << 25) | (2 << 21) | (29 << 16) | (12 << 11) | (34 << 5) | 28
    EXPECT_EQ(udf::VolumeSetPrefix(1709210096, 0), "585D645C");
}

TEST(UdfDescriptors, IntegrityNamesNextUniqueId) {
    Sector s{};
    udf::TVolumeInfo info{"L", "0L", 0, 0, false};
    udf::MakeIntegrity(s, 64, info, 1000, 77, 5, 3);
    EXPECT_EQ(GetLE64(&s[40]), 77u);
    EXPECT_EQ(GetLE32(&s[84]), 1000u);
    EXPECT_EQ(GetLE32(&s[120]), 5u);
    EXPECT_EQ(GetLE32(&s[124]), 3u);
    EXPECT_EQ(GetLE16(&s[128]), 0x0102);
    EXPECT_TRUE(udf::CheckTag(std::span(s).first(134), udf::kTagIntegrity));
}

TEST(IsoVolumeDescriptor, PrimaryIdentifiers) {
    TIsoVD vd;
    EXPECT_EQ(vd.GetType(), 1);
    EXPECT_EQ(std::memcmp(&vd.GetData()[1], "CD001", 5), 0);
    vd.SetVolumeId("my disc-1");
    // The volume id is upper-cased, '-' becomes a space, and it is padded to 32; the publisher id
    // keeps '-' and '@'.
    EXPECT_EQ(vd.GetVolumeId(), "MY DISC 1" + std::string(23, ' '));
    vd.SetPublisherId("a-b@c");
    EXPECT_EQ(vd.GetPublisherId().substr(0, 5), "A-B@C");
    vd.SetVolumeSpaceSize(0x01020304);
    EXPECT_EQ(GetLE32(&vd.GetData()[80]), 0x01020304u);
    EXPECT_EQ(GetBE32(&vd.GetData()[84]), 0x01020304u);
}

TEST(IsoVolumeDescriptor, JolietIdentifiers) {
    TIsoVD vd;
    vd.SetType(2);
    vd.SetJoliet(true);
    EXPECT_EQ(vd.GetJolietLevel(), 3);
    vd.SetVolumeId("ABCDefgh");
    // Joliet characters are 16-bit big-endian, so 32 bytes hold 16, padded with 0x00 0x20.
    const uint8_t* p = &vd.GetData()[40];
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 'A');
    EXPECT_EQ(p[15], 'h');
    EXPECT_EQ(p[17], ' ');
    EXPECT_EQ(p[31], ' ');
    EXPECT_EQ(vd.GetVolumeId(), "ABCDefgh        ");
    vd.SetJolietLevel(1);
    // Enabling Joliet again keeps an explicitly set level.
    vd.SetJoliet(true);
    EXPECT_EQ(vd.GetJolietLevel(), 1);
    vd.SetJoliet(false);
    EXPECT_FALSE(vd.IsJoliet());
}

TEST(IsoVolumeDescriptor, Dates) {
    TIsoVD east(-60);
    // -60 minutes becomes +4 quarter-hours, so the stored date is local 13:34:56.
    EXPECT_EQ(east.GmtOffset(), 4);
    TUnixTime t = 1709210096;  // 2024-02-29 12:34:56 UTC
    east.SetCreationDate(t);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&east.GetData()[813]), 16),
              "2024022913345600");
    EXPECT_EQ(east.GetData()[829], 4);
    EXPECT_EQ(east.GetCreationDate(), t);

    TIsoVD vd;
    vd.SetExpirationDate(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&vd.GetData()[847]), 16),
              std::string(16, '0'));
    EXPECT_EQ(vd.GetExpirationDate(), 0);
    std::memcpy(&vd.GetData()[864], "2023023012000000", 16);  // 30 February
    // An impossible date such as 30 February reads as 0.
    EXPECT_EQ(vd.GetEffectiveDate(), 0);
}

}  // namespace
}  // namespace arv::image
