// Programs that are not ours read and write the virtual writer through the
// SG_IO bridge: sg3-utils and dvd+rw-mediainfo must report what the drive
// holds, and growisofs must leave on the medium exactly the image it burned.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "device/virtual_drive.h"
#include "tests/support/test_support.h"

namespace arv::device {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "/dev/sr9";

class BridgedDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test::kSanitizedBuild)
            GTEST_SKIP() << "the bridge is preloaded into programs built without sanitizers";
        VirtualDrive::Create(dir / "drive", "ACMEDISC", "SuperWriter 5", "3.01");
        drive = std::make_unique<VirtualDrive>(dir / "drive");
        drive->SetOperationTimes(100, 100, 100, 50);  // burners poll until these end
        setenv("ARV_VDRIVE_BRIDGE", (std::string(kNode) + "=" + (dir / "drive").string()).c_str(),
               1);
    }
    void TearDown() override { unsetenv("ARV_VDRIVE_BRIDGE"); }

    // Runs a program with the bridge preloaded into it alone.
    test::CommandResult Bridged(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"env", std::string("LD_PRELOAD=") + ARV_VDRIVE_BRIDGE_LIB});
        return test::Run(argv);
    }
    static void ExpectHas(const test::CommandResult& r, const std::string& text) {
        EXPECT_NE(r.output.find(text), std::string::npos) << "\"" << text << "\" in\n" << r.output;
    }

    test::TempDir dir{"arv-bridge"};
    std::unique_ptr<VirtualDrive> drive;
};

TEST_F(BridgedDrive, DiscToolsIdentifyEveryMedium) {
    ARV_REQUIRE_TOOL("sg_inq");
    ARV_REQUIRE_TOOL("dvd+rw-mediainfo");
    const struct {
        MediumKind kind;
        const char* sgProfile;  // sg_get_config's name of the current profile
        const char* mounted;    // dvd+rw-mediainfo's "Mounted Media" (DVD and BD)
        const char* freeBlocks;
    } cases[] = {
        {MediumKind::DvdMinusR, "DVD-R sequential recording", "11h, DVD-R Sequential",
         "2297888*2KB"},
        {MediumKind::DvdMinusRw, "DVD-RW sequential recording", "14h, DVD-RW Sequential",
         "2297888*2KB"},
        {MediumKind::DvdMinusRDl, "DVD-R dual layer", "15h, DVD-R Dual Layer Sequential",
         "4171104*2KB"},
        {MediumKind::DvdPlusR, "DVD+R", "1Bh, DVD+R", "2295104*2KB"},
        {MediumKind::DvdPlusRw, "DVD+RW", "1Ah, DVD+RW", nullptr},
        {MediumKind::DvdPlusRDl, "DVD+R dual layer", "2Bh, DVD+R Double Layer", "4173824*2KB"},
        {MediumKind::DvdRam, "DVD-RAM", "12h, DVD-RAM", nullptr},
        {MediumKind::CdR, "CD-R", nullptr, nullptr},
        {MediumKind::BdR, "BD-R SRM", "41h, BD-R SRM", "12219392*2KB"},
        {MediumKind::BdRe, "BD-RE", "43h, BD-RE", nullptr},
    };
    const auto inquiry = Bridged({"sg_inq", kNode});
    EXPECT_EQ(inquiry.exit_code, 0) << inquiry.output;
    ExpectHas(inquiry, "Vendor identification: ACMEDISC");
    ExpectHas(inquiry, "Product identification: SuperWriter 5");
    ExpectHas(inquiry, "Product revision level: 3.01");
    ExpectHas(inquiry, "Peripheral device type: cd/dvd");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(TraitsOf(c.kind).name));
        drive->InsertMedium(c.kind);
        const auto config = Bridged({"sg_get_config", "-c", kNode});
        ExpectHas(config, std::string("Current profile: ") + c.sgProfile);
        if (!c.mounted)
            continue;
        const auto info = Bridged({"dvd+rw-mediainfo", kNode});
        ExpectHas(info, std::string("Mounted Media:         ") + c.mounted);
        if (c.freeBlocks) {
            ExpectHas(info, "Disc status:           blank");
            ExpectHas(info, std::string("Free Blocks:           ") + c.freeBlocks);
        }
    }
}

TEST_F(BridgedDrive, CapacityOfARecordedMedium) {
    ARV_REQUIRE_TOOL("sg_readcap");
    drive->InsertMedium(MediumKind::DvdPlusR);
    (void)drive->Execute({.cdb = std::vector<uint8_t>{0, 0, 0, 0, 0, 0}});  // the change
    std::vector<uint8_t> data(300 * 2048, 0x42);
    const std::vector<uint8_t> write = {0x2A, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0};
    ASSERT_TRUE(
        drive->Execute({.cdb = write, .direction = DataDirection::Out, .data = data}).Succeeded());
    const auto cap = Bridged({"sg_readcap", kNode});
    EXPECT_EQ(cap.exit_code, 0) << cap.output;
    ExpectHas(cap, "Last LBA=299 (0x12b), Number of logical blocks=300");
    ExpectHas(cap, "Logical block length=2048 bytes");
    const auto info = Bridged({"dvd+rw-mediainfo", kNode});
    ExpectHas(info, "Disc status:           appendable");
    ExpectHas(info, "Media ID:              ARVMEDIA/R04");
}

// A program that prevents medium removal and ends without allowing it again
// leaves the drive free, as the kernel allows removal once the last program
// using a drive has closed it; a prevention by a program that still runs holds.
TEST_F(BridgedDrive, APreventionEndsWithTheProgramThatMadeIt) {
    ARV_REQUIRE_TOOL("sg_prevent");
    ARV_REQUIRE_TOOL("dvd+rw-mediainfo");
    drive->InsertMedium(MediumKind::DvdPlusR);
    const auto prevent = Bridged({"sg_prevent", "--prevent=1", kNode});
    ASSERT_EQ(prevent.exit_code, 0) << prevent.output;
    EXPECT_FALSE(drive->State().preventRemoval);
    EXPECT_TRUE(drive->EjectMedium());

    drive->InsertMedium(MediumKind::DvdPlusR);
    const std::vector<uint8_t> preventCdb = {0x1E, 0, 0, 0, 0x01, 0};
    ASSERT_TRUE(drive->Execute({.cdb = preventCdb}).Succeeded());
    // Another program's look at the drive leaves this process's prevention in place.
    const auto info = Bridged({"dvd+rw-mediainfo", kNode});
    EXPECT_TRUE(drive->State().preventRemoval) << info.output;
    EXPECT_FALSE(drive->EjectMedium());
    ASSERT_TRUE(drive->Execute({.cdb = std::vector<uint8_t>{0x1E, 0, 0, 0, 0, 0}}).Succeeded());
    EXPECT_TRUE(drive->EjectMedium());
}

// growisofs burns an ISO image; the medium then holds the image, padded with
// zeros to its last 32 KiB block.
TEST_F(BridgedDrive, GrowisofsBurnsAnImageTheMediumThenHolds) {
    ARV_REQUIRE_TOOL("growisofs");
    ARV_REQUIRE_TOOL("genisoimage");
    fs::create_directories(dir / "content");
    std::string bytes(700'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7919 % 251);
    test::WriteFile(dir / "content" / "movie.bin", bytes);
    test::WriteFile(dir / "content" / "notes.txt", "burned by growisofs\n");
    const fs::path image = dir / "image.iso";
    ASSERT_EQ(test::Run({"genisoimage", "-quiet", "-R", "-J", "-V", "BRIDGED", "-o", image.string(),
                         (dir / "content").string()})
                  .exit_code,
              0);
    const auto size = fs::file_size(image);
    for (auto kind :
         {MediumKind::DvdMinusR, MediumKind::DvdMinusRw, MediumKind::DvdPlusR,
          MediumKind::DvdPlusRw, MediumKind::DvdPlusRDl, MediumKind::DvdRam, MediumKind::BdRe}) {
        SCOPED_TRACE(std::string(TraitsOf(kind).name));
        drive->InsertMedium(kind);
        const auto burn = Bridged({"growisofs", "-use-the-force-luke=notray", "-dvd-compat", "-Z",
                                   std::string(kNode) + "=" + image.string()});
        ASSERT_EQ(burn.exit_code, 0) << burn.output;
        const fs::path medium = dir / "medium.iso";
        drive->ExtractImage(medium);
        ASSERT_GE(fs::file_size(medium), size);
        EXPECT_EQ(test::Run({"cmp", "-n", std::to_string(size), image.string(), medium.string()})
                      .exit_code,
                  0);
        std::ifstream tail(medium, std::ios::binary);
        tail.seekg(std::streamoff(size));
        std::string rest((std::istreambuf_iterator<char>(tail)), {});
        EXPECT_EQ(rest.find_first_not_of('\0'), std::string::npos);
        EXPECT_LT(rest.size(), 32u * 1024);
        // The host locked the tray and, told not to reload it, left it locked.
        ASSERT_TRUE(drive->Execute({.cdb = std::vector<uint8_t>{0x1E, 0, 0, 0, 0, 0}}).Succeeded());
        ASSERT_TRUE(drive->EjectMedium());
    }
}

}  // namespace
}  // namespace arv::device
