/*
 * Tests TBookTypeChanger on DVD+RW and other media, and on drives of several families.
 * VirtualDevice gives a virtual drive whose per-opcode command counts Sent reads, so each test
 * checks both the answer and how many 0xF9 commands reached the drive. ScriptedDrive answers
 * INQUIRY (opcode 0x12) with a chosen vendor and product, which shows which drives are taken as
 * supported. It also checks that an unsupported drive is never sent 0xF9 or 0xFA.
 */
#include "device/book_type_changer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/access_layer.h"
#include "tests/device/scripted_drive.h"

namespace arv::device {
namespace {

using test_support::ScriptedDrive;
using test_support::VirtualDevice;

// Returns 0 for an opcode the drive never received.
uint32_t Sent(VirtualDevice& v, uint8_t opcode) {
    const auto counts = v.f.drive->State().commandCounts;
    const auto it = counts.find(opcode);
    return it == counts.end() ? 0 : it->second;
}

TEST(BookTypeChanger, DvdPlusRwToRomAndBack) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    TBookTypeChanger changer(*v.device);
    ASSERT_TRUE(changer.IsSupportedDrive());
    EXPECT_EQ(changer.ReadBookType(), kBookTypeDvdPlusRw);
    EXPECT_TRUE(changer.RestoreMediaBookType());  // already DVD+RW: nothing to do
    EXPECT_EQ(Sent(v, 0xF9), 0u);

    ASSERT_TRUE(changer.SetMediaToRom());
    EXPECT_EQ(changer.ReadBookType(), kBookTypeDvdRom);
    EXPECT_TRUE(changer.SetMediaToRom());  // already DVD-ROM
    // Still one: the second SetMediaToRom found DVD-ROM already set and sent nothing.
    EXPECT_EQ(Sent(v, 0xF9), 1u);

    ASSERT_TRUE(changer.RestoreMediaBookType());
    EXPECT_EQ(changer.ReadBookType(), kBookTypeDvdPlusRw);
    EXPECT_EQ(Sent(v, 0xF9), 2u);
}

TEST(BookTypeChanger, WriterModeFollowsTheDriveSetting) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    TBookTypeChanger changer(*v.device);
    EXPECT_EQ(changer.GetWriterMode(true), kBookTypeDvdPlusR);
    EXPECT_EQ(changer.GetWriterMode(false), kBookTypeDvdPlusRw);
    // As the expectations trace, this call changes what GetWriterMode(false) reports while
    // GetWriterMode(true) keeps DVD+R. The next call changes GetWriterMode(true) in the same way.
    ASSERT_TRUE(changer.SetWriterMode(true, true));
    EXPECT_EQ(changer.GetWriterMode(false), kBookTypeDvdRom);
    EXPECT_EQ(changer.GetWriterMode(true), kBookTypeDvdPlusR);
    ASSERT_TRUE(changer.SetWriterMode(false, true));
    EXPECT_EQ(changer.GetWriterMode(true), kBookTypeDvdRom);
    ASSERT_TRUE(changer.SetWriterMode(true, false));
    ASSERT_TRUE(changer.SetWriterMode(false, false));
    EXPECT_EQ(changer.GetWriterMode(false), kBookTypeDvdPlusRw);
    EXPECT_EQ(changer.GetWriterMode(true), kBookTypeDvdPlusR);
}

// Only a DVD+RW is changed; a read that fails is never taken for a book type.
TEST(BookTypeChanger, NothingIsSentWithoutADvdPlusRwAndAReadableBookType) {
    {
        VirtualDevice v(MediumKind::DvdPlusR);
        TBookTypeChanger changer(*v.device);
        EXPECT_FALSE(changer.SetMediaToRom());
        EXPECT_FALSE(changer.RestoreMediaBookType());
        EXPECT_EQ(Sent(v, 0xF9), 0u);
    }
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "to ROM");
        VirtualDevice v(MediumKind::DvdPlusRw);
        TBookTypeChanger changer(*v.device);
        // The fault makes the book type read fail, and then neither change may be sent.
        v.f.drive->AddFault({.opcode = 0xAD, .nth = 0, .key = 0x05, .asc = 0x24, .ascq = 0x00});
        EXPECT_FALSE(restore ? changer.RestoreMediaBookType() : changer.SetMediaToRom());
        EXPECT_EQ(Sent(v, 0xF9), 0u);
    }
}

// A DVD+R book type on a DVD+RW is neither changed nor taken as restored.
TEST(BookTypeChanger, ForeignBookTypeIsLeftAlone) {
    VirtualDevice v(MediumKind::DvdPlusRw);
    TBookTypeChanger changer(*v.device);
    // Sends 0xF9 directly with the DVD+R book type, so the disc carries a type that the changer
    // does not own. CDB bytes past those given are zero.
    const std::array<uint8_t, 12> set{0xF9, 0x06, kBookTypeDvdPlusR, 0xFF};
    AspiCommandBlock block;
    block.cdbLength = 12;
    std::copy(set.begin(), set.end(), block.cdb.begin());
    ASSERT_TRUE(v.device->ExecuteCommand(block));
    EXPECT_FALSE(changer.SetMediaToRom());
    EXPECT_FALSE(changer.RestoreMediaBookType());
    EXPECT_EQ(changer.ReadBookType(), kBookTypeDvdPlusR);
}

std::vector<uint8_t> InquiryAnswer(const std::string& vendor, const std::string& product) {
    // A 96-byte answer filled with spaces. Byte 0 is peripheral type 5, and byte 4 gives 91 more
    // bytes (96 − 5). Vendor goes in bytes 8–15 and product in 16–31, each cut to fit.
    std::vector<uint8_t> answer(96, ' ');
    answer[0] = 0x05;
    answer[4] = 91;
    std::memcpy(&answer[8], vendor.data(), std::min<size_t>(vendor.size(), 8));
    std::memcpy(&answer[16], product.data(), std::min<size_t>(product.size(), 16));
    return answer;
}

TEST(BookTypeChanger, DriveFamiliesWithTheVendorCommands) {
    const struct {
        const char* vendor;
        const char* product;
        bool supported;
    } cases[] = {
        {"HP", "DVD Writer 100", true},  {"hp", "dvd200i", true},
        {"HP", "DVD Writer 300", false}, {"SONY", "DRU-100", false},
        {"XSONYX", "DRU", false},        {"ARVTEST", "Virtual Writer", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " / " + c.product);
        ScriptedDrive s;
        (*s.answers)[0x12] = InquiryAnswer(c.vendor, c.product);
        ASSERT_TRUE(s.device->Inquiry());
        TBookTypeChanger changer(*s.device);
        EXPECT_EQ(changer.IsSupportedDrive(), c.supported);
        if (!c.supported) {
            // An unsupported drive reports 255 as its writer mode.
            EXPECT_EQ(changer.GetWriterMode(true), 255);
            EXPECT_FALSE(changer.SetWriterMode(true, true));
            EXPECT_FALSE(changer.SetMediaToRom());
            EXPECT_TRUE(s.SentWith(0xFA).empty());
            EXPECT_TRUE(s.SentWith(0xF9).empty());
        }
    }
}

TEST(BookTypeChanger, NoCurrentDriveIsNotSupported) {
    TAspi layer(true, false);
    // The changer is built on a layer with no current device, so every query fails and
    // ReadBookType gives an empty optional.
    TBookTypeChanger changer(layer);
    EXPECT_FALSE(changer.IsSupportedDrive());
    EXPECT_EQ(changer.GetWriterMode(false), 255);
    EXPECT_FALSE(changer.SetMediaToRom());
    EXPECT_FALSE(changer.ReadBookType().has_value());
}

}  // namespace
}  // namespace arv::device
