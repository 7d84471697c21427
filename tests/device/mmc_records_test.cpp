/*
 * Tests the MMC record classes against two drives: the virtual writer, through VirtualDevice, for
 * every medium it holds, and a ScriptedDrive whose byte answers probe edge cases. Each record is
 * built on a device, filled by Read and then queried. The checks cover length fields that claim
 * more or fewer bytes than were moved, buffers growing and stopping at kMaxRecordBuffer,
 * capacities decoded as a time only on CD, mode page 5 falling back when MODE SELECT is refused,
 * and fingerprints of short or failed reads.
 */
#include "device/mmc_records.h"

#include <gtest/gtest.h>

#include <map>

#include "core/engine_utils.h"
#include "device/hash_rmd.h"
#include "tests/device/scripted_drive.h"

namespace arv::device {
namespace {

using test_support::ScriptedDrive;
using test_support::VirtualDevice;

TEST(MmcProfiles, NamesClassesAndCapacities) {
    // Both 0xFFFF and -1 give the custom name, and an unknown code gives an empty name.
    EXPECT_EQ(ProfileToName(0xFFFF), "CUSTOM");
    EXPECT_EQ(ProfileToName(-1), "CUSTOM");
    EXPECT_EQ(ProfileToName(0x23), "");
    EXPECT_EQ(ProfileToName(0x15), "DL DVD-R Sequential");
    EXPECT_EQ(ProfileToName(0x41), "BD-R Sequential");
    // Each row pins a profile's class and nominal capacity; a capacity of 0 marks a profile
    // without a nominal size, such as 0 and 0xFFFF.
    const struct {
        int profile, cls;
        uint32_t capacity;
    } rows[] = {
        {0, 0, 0},          {0x09, 2, 359843},  {0x0A, 2, 359843},  {0x08, 2, 0},
        {0x21, 2, 720000},  {0x82, 2, 720000},  {0x10, 3, 0},       {0x11, 3, 2297888},
        {0x14, 3, 2297888}, {0x16, 3, 4171104}, {0x1A, 3, 2295104}, {0x2B, 3, 4173824},
        {0x12, 3, 2236704}, {0x17, 1, 0},       {0x40, 4, 0},       {0x43, 4, 12219392},
        {0x52, 4, 0},       {0x02, 1, 0},       {0xFFFF, 1, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ProfileClass(r.profile), r.cls) << std::hex << r.profile;
        EXPECT_EQ(ProfileNominalCapacity(r.profile), r.capacity) << std::hex << r.profile;
    }
}

// The writer's own answers, read through the records, for every medium it holds.
TEST(MmcRecords, VirtualWriterAnswersEveryMedium) {
    for (const auto& traits : AllMediumTraits()) {
        SCOPED_TRACE(std::string(traits.name));
        VirtualDevice v(traits.kind);
        TProfileList profiles(*v.device);
        ASSERT_TRUE(profiles.Read());
        EXPECT_EQ(profiles.CurrentProfile(), traits.blankProfile);
        EXPECT_EQ(profiles.CurrentProfileClass(), ProfileClass(traits.blankProfile));
        // The current profile must also be among the profiles the drive lists.
        bool listed = false;
        for (size_t i = 0; i < profiles.ProfileCount(); ++i)
            listed |= profiles.ProfileAt(i) == traits.blankProfile;
        EXPECT_TRUE(listed);
        // One index past the last reads as 0 rather than outside the list.
        EXPECT_EQ(profiles.ProfileAt(profiles.ProfileCount()), 0);

        TDiscInformation disc(*v.device);
        ASSERT_TRUE(disc.Read());
        EXPECT_EQ(disc.DataLength(), 34u);
        // Read-only media have no blank state or capacity to check.
        if (!traits.recordable)
            continue;
        if (!traits.rewritable) {
            EXPECT_TRUE(disc.Blank());
        }
        // The capacity of a blank DVD or BD is a sector address, never a time.
        if (traits.family != MediumFamily::Cd && !traits.needsFormat && !traits.rewritable) {
            EXPECT_EQ(disc.LastPossibleLeadOutSectors(ProfileClass(traits.blankProfile)),
                      traits.capacity);
        }
    }
}

TEST(MmcRecords, DiscCapacityIsDecodedAsTimeOnlyOnCd) {
    ScriptedDrive s;
    std::vector<uint8_t> answer(34, 0);
    // The length field of 32 leaves out its own two bytes, giving a 34-byte answer.
    answer[1] = 32;
    // 2,298,496 sectors: 00 23 12 80 would read as 35:18:128 if taken as a time.
    answer[20] = 0x00, answer[21] = 0x23, answer[22] = 0x12, answer[23] = 0x80;
    (*s.answers)[0x51] = answer;
    TDiscInformation disc(*s.device);
    ASSERT_TRUE(disc.Read());
    EXPECT_EQ(disc.LastPossibleLeadOutSectors(kProfileClassDvd), 2'298'496);
    EXPECT_EQ(disc.LastPossibleLeadOutSectors(kProfileClassBd), 2'298'496);
    // As minutes, seconds and frames the same bytes give 35·60·75 + 18·75 + 128 = 158,978, while
    // as an address 0x00231280 is 2,298,496.
    EXPECT_EQ(disc.LastPossibleLeadOutSectors(kProfileClassCd), 158'978);
}

TEST(MmcRecords, CdCapacityFromVirtualCdR) {
    VirtualDevice v(MediumKind::CdR);
    TDiscInformation disc(*v.device);
    ASSERT_TRUE(disc.Read());
    // The writer states the lead-out as a time; decoded it gives back the sectors.
    const int64_t sectors = disc.LastPossibleLeadOutSectors(kProfileClassCd);
    // Allows 150 sectors, two seconds of 75 frames, between the decoded time and the writer's
    // stated capacity.
    EXPECT_NEAR(double(sectors), double(TraitsOf(MediumKind::CdR).capacity), 150.0);
}

TEST(MmcRecords, DiscInformationIsReadAgainWithItsFullLength) {
    ScriptedDrive s;
    std::vector<uint8_t> answer(40, 0x11);
    // A length field of 38 makes a 40-byte answer, within the first 64-byte request.
    answer[0] = 0, answer[1] = 38;
    (*s.answers)[0x51] = answer;
    TDiscInformation disc(*s.device);
    ASSERT_TRUE(disc.Read());
    const auto sent = s.SentWith(0x51);
    ASSERT_EQ(sent.size(), 2u);
    // The second request asks for exactly the 40 bytes the answer states, written big-endian into
    // CDB bytes 7 and 8 as well.
    EXPECT_EQ(sent[0].allocation, 64u);
    EXPECT_EQ(sent[1].allocation, 40u);
    EXPECT_EQ(sent[1].cdb[7] << 8 | sent[1].cdb[8], 40);
    EXPECT_EQ(disc.DataLength(), 40u);
}

TEST(MmcRecords, LengthsFromTheDriveStayInsideTheBuffer) {
    ScriptedDrive s;
    // Every record's length field claims more than any buffer holds; the drive
    // sends as much as each command asks for.
    std::vector<uint8_t> huge(70000, 0);
    // Four 0xFF bytes fill both a 2-byte and a 4-byte length field, so each record sees the
    // largest length it can hold.
    huge[0] = 0xFF, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0xFF;
    (*s.answers)[0x51] = huge;
    (*s.answers)[0x52] = huge;
    (*s.answers)[0xAC] = huge;
    (*s.answers)[0x46] = huge;

    TDiscInformation disc(*s.device);
    ASSERT_TRUE(disc.Read());
    // The buffer stops at kMaxRecordBuffer however much the answer claims.
    EXPECT_EQ(disc.BufferSize(), kMaxRecordBuffer);
    EXPECT_LE(disc.DataLength(), disc.BufferSize());
    (void)disc.GetFingerprint();

    TTrackInformation track(*s.device);
    ASSERT_TRUE(track.Read());
    EXPECT_LE(track.DataLength(), track.BufferSize());
    track.Reset();

    TWriteSpeedPerformance speeds(*s.device);
    ASSERT_TRUE(speeds.Read());
    // The count stops at 50 although the length claims far more; the buffer still holds the 8-byte
    // header plus 16 bytes per descriptor, 808 bytes for 50.
    EXPECT_EQ(speeds.SpeedCount(), 50u);
    EXPECT_LE(speeds.DescriptorCount() * 16 + 8, speeds.BufferSize());
    (void)speeds.WriteSpeed(speeds.SpeedCount() - 1);

    TProfileList profiles(*s.device);
    ASSERT_TRUE(profiles.Read());
    EXPECT_EQ(profiles.BufferSize(), kMaxRecordBuffer);
    EXPECT_LE(profiles.DataLength(), profiles.BufferSize());
    // Grows once to the cap, then stops asking.
    EXPECT_EQ(s.SentWith(0x46).size(), 2u);
    // The zero bytes parse as features with an additional length of 0, four bytes each after the
    // 8-byte header.
    EXPECT_EQ(profiles.FeatureCount(), (kMaxRecordBuffer - 8) / 4);
}

// An answer shorter than its own length field says (the transport moved less)
// is a failed read: the fields it lacks would read as zeros, which mean things
// (a disc status of 0 is a blank disc).
TEST(MmcRecords, AnAnswerCutShortIsAFailedRead) {
    ScriptedDrive s;
    std::vector<uint8_t> disc(34, 0);
    // A length of 32 announces 34 bytes; each cut below delivers fewer.
    PutBigEndian16(32, &disc[0]);
    disc[2] = 0x0E;  // complete disc, complete session
    std::vector<uint8_t> config(8, 0);
    PutBigEndian32(100, &config[0]);
    std::vector<uint8_t> performance(8, 0);
    PutBigEndian32(100, &performance[0]);
    // Cuts of 0, 2 and 33 bytes: nothing, only the length field, and one byte short.
    for (size_t cut : {size_t{0}, size_t{2}, size_t{33}}) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        (*s.answers)[0x51] = std::vector<uint8_t>(disc.begin(), disc.begin() + cut);
        TDiscInformation information(*s.device);
        EXPECT_FALSE(information.Read());
        // A failed read must not report a blank disc.
        EXPECT_FALSE(information.Blank());
        (*s.answers)[0x52] = std::vector<uint8_t>(disc.begin(), disc.begin() + cut);
        EXPECT_FALSE(TTrackInformation(*s.device).Read());
    }
    (*s.answers)[0x51] = disc;
    // The whole 34 bytes read fine, so the failures above come from the cut alone.
    EXPECT_TRUE(TDiscInformation(*s.device).Read());
    (*s.answers)[0x46] = config;
    // Both of these answers claim 100 bytes while only 8 arrive, so both reads fail.
    EXPECT_FALSE(TProfileList(*s.device).Read());
    (*s.answers)[0xAC] = performance;
    EXPECT_FALSE(TWriteSpeedPerformance(*s.device).Read());
}

TEST(MmcRecords, ConfigurationLargerThanTheBufferGrowsIt) {
    ScriptedDrive s;
    std::vector<uint8_t> answer(6000, 0);
    // The 4-byte length field leaves itself out: 5996 + 4 = 6000 bytes, more than the first
    // 4096-byte request.
    PutBigEndian32(6000 - 4, &answer[0]);
    // The header's current profile field ends at byte 7.
    answer[7] = 0x1B;
    // Feature 0: two profiles, then padding features up to the end.
    answer[8 + 3] = 8;
    // Two 4-byte profile descriptors follow feature 0's header: 0x1B at 12 with its current flag
    // in byte 14, and 0x11 at 16.
    answer[12] = 0x00, answer[13] = 0x1B, answer[14] = 1;
    answer[16] = 0x00, answer[17] = 0x11;
    for (size_t at = 20; at + 4 <= answer.size(); at += 4)
        answer[at + 1] = 0x30;  // empty vendor features
    (*s.answers)[0x46] = answer;
    TProfileList profiles(*s.device);
    ASSERT_TRUE(profiles.Read());
    const auto sent = s.SentWith(0x46);
    ASSERT_EQ(sent.size(), 2u);
    // One retry grows the request from 4096 to exactly the 6000 the answer states.
    EXPECT_EQ(sent[0].allocation, 4096u);
    EXPECT_EQ(sent[1].allocation, 6000u);
    EXPECT_EQ(profiles.DataLength(), 6000u);
    EXPECT_EQ(profiles.CurrentProfile(), 0x1B);
    EXPECT_EQ(profiles.CurrentProfileClass(), kProfileClassDvd);
    EXPECT_EQ(profiles.ProfileCount(), 2u);
    EXPECT_EQ(profiles.ProfileAt(1), 0x11);
    // Feature 0 plus one feature per 4 bytes from offset 20 to the end: 1 + 5980 / 4 = 1496.
    EXPECT_EQ(profiles.FeatureCount(), 1u + (6000 - 20) / 4);
}

TEST(MmcRecords, ShortAnswersHashNothingNegative) {
    ScriptedDrive s;
    (*s.answers)[0x52] = {0x00, 0x00};  // track information with data length 0
    TTrackInformation track(*s.device);
    // Before any read the fingerprint is sixteen zero bytes.
    EXPECT_EQ(track.GetFingerprint(), (std::array<uint8_t, 16>{}));  // never read
    ASSERT_TRUE(track.Read());
    EXPECT_EQ(track.DataLength(), 0u);
    // With DataLength 0 the hash covers an empty range.
    EXPECT_EQ(track.GetFingerprint(), RipeMd128({}));
    EXPECT_EQ(track.TrackSize(), 0u);
}

TEST(MmcRecords, FingerprintCoversTheAnswerAfterItsLength) {
    VirtualDevice v(MediumKind::DvdPlusR);
    TDvdStructure00h adip(*v.device);
    ASSERT_TRUE(adip.Read());
    const auto data = adip.Data();
    // The hash covers DataLength - 2 bytes starting after the 2-byte length field, so DataLength
    // counts that field too.
    EXPECT_EQ(adip.GetFingerprint(), RipeMd128(data.subspan(2, adip.DataLength() - 2)));
    // Manufacturer and media type must be the maker and type the writer was given.
    EXPECT_EQ(adip.ManufacturerId() + "-" + adip.MediaTypeId(),
              std::string(TraitsOf(MediumKind::DvdPlusR).maker) + "-" +
                  std::string(TraitsOf(MediumKind::DvdPlusR).mediaType));
}

TEST(MmcRecords, ModePage5FallsBackToTheOtherBufe) {
    ScriptedDrive s;
    // Six-byte MODE SENSE: a 4-byte header, no block descriptor, the page.
    std::vector<uint8_t> sense(4 + 60, 0);
    // MODE SENSE(6) byte 0 counts the bytes after itself: 64 bytes give 63.
    sense[0] = 4 + 60 - 1;
    sense[4] = 0x05, sense[5] = 50, sense[6] = 0x40 | 0x02;  // BUFE on, SAO
    (*s.answers)[0x1A] = sense;
    (*s.refusals)[0x15] = 1;  // the drive refuses the page with BUFE set
    TModePage5 page(*s.device);
    ASSERT_TRUE(page.Read());
    EXPECT_TRUE(page.Bufe());
    EXPECT_EQ(page.WriteType(), 2);
    // Write succeeds at the second MODE SELECT, sent with BUFE cleared, and the page keeps the
    // cleared value.
    ASSERT_TRUE(page.Write());
    EXPECT_FALSE(page.Bufe());
    const auto selects = s.SentWith(0x15);
    ASSERT_EQ(selects.size(), 2u);
    // out[4 + 2] is the page's third byte after the 4-byte parameter header: BUFE is set in the
    // first select and clear in the retry.
    EXPECT_EQ(selects[0].out[4 + 2] & 0x40, 0x40);
    EXPECT_EQ(selects[1].out[4 + 2] & 0x40, 0);
}

TEST(MmcRecords, ModePage5KeepsBufeWhenBothAreRefused) {
    ScriptedDrive s;
    std::vector<uint8_t> sense(4 + 60, 0);
    sense[0] = 4 + 60 - 1;
    sense[4] = 0x05, sense[5] = 50, sense[6] = 0x40;
    (*s.answers)[0x1A] = sense;
    (*s.refusals)[0x15] = 2;
    TModePage5 page(*s.device);
    ASSERT_TRUE(page.Read());
    // With both selects refused, Write fails and BUFE goes back to its set value.
    EXPECT_FALSE(page.Write());
    EXPECT_TRUE(page.Bufe());
}

TEST(MmcRecords, CapabilitiesAndSpeedsOfTheVirtualWriter) {
    VirtualDevice v(MediumKind::DvdMinusR);
    TModePage2A caps(*v.device);
    ASSERT_TRUE(caps.Read());
    EXPECT_TRUE(caps.WritesDvdR());
    EXPECT_GT(caps.MaxWriteSpeed(), 0);
    TWriteSpeedPerformance perf(*v.device);
    ASSERT_TRUE(perf.Read());
    const auto expected = WriteSpeedsKBps(MediumFamily::Dvd);
    ASSERT_EQ(perf.SpeedCount(), expected.size());
    std::vector<uint32_t> got;
    for (size_t i = 0; i < perf.SpeedCount(); ++i)
        got.push_back(perf.WriteSpeed(i));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<uint32_t>(expected.begin(), expected.end()));
    // Limiting the record to two descriptors marks it unread and sizes its buffer to 8 + 2 · 16 =
    // 40 bytes.
    perf.SetMaxDescriptors(2);
    EXPECT_FALSE(perf.IsRead());
    EXPECT_EQ(perf.BufferSize(), 40u);
    ASSERT_TRUE(perf.Read());
    EXPECT_EQ(perf.SpeedCount(), 2u);
}

TEST(MmcRecords, FormatCapacitiesAndStreaming) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    TReadFormatCapacities caps(*v.device);
    ASSERT_TRUE(caps.Read());
    ASSERT_GE(caps.DescriptorCount(), 1u);
    bool plusRwFormat = false;
    for (size_t i = 0; i < caps.DescriptorCount(); ++i)
        plusRwFormat |= caps.FormatType(i) == 0x26;
    EXPECT_TRUE(plusRwFormat);
    TSetStreaming streaming(*v.device);
    streaming.SetEndLba(1000);
    streaming.SetReadSize(5540);
    streaming.SetWriteSize(5540);
    EXPECT_TRUE(streaming.Write());
    EXPECT_TRUE(streaming.IsWritten());
}

TEST(MmcRecords, FailedReadsHandBackTheSense) {
    ScriptedDrive s;
    uint8_t sense[18]{};
    // This drive has no scripted answers, so the transport refuses the command with the default
    // sense: key 5, ASC 0x24.
    TGenericToc toc(*s.device, 4);
    EXPECT_FALSE(toc.Read(sense));
    // In fixed-format sense the key is the low nibble of byte 2 and the ASC is byte 12; the device
    // keeps the key as well.
    EXPECT_EQ(sense[2] & 0x0F, 0x05);
    EXPECT_EQ(sense[12], 0x24);
    EXPECT_EQ(s.device->SenseKey(), 0x05);
    // A failed read leaves the fingerprint all zeros.
    EXPECT_EQ(toc.GetFingerprint(), (std::array<uint8_t, 16>{}));
}

}  // namespace
}  // namespace arv::device
