/*
 * Tests the mapping of optical drives to drive letters. CdDriveLettersIn scans a directory laid
 * out like a block-device listing for srN entries, turns sr0 into D, sr2 into F and sr22 into Z,
 * and merges in extra virtual letters. The process-wide virtual-letter setting and the
 * letter-to-device mapping are checked against the same scheme.
 */
#include "platform/cd_drives.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;

TEST(CdDrives, LettersFromBlockDevicesAndVirtualDrives) {
    test::TempDir sys("arv-sysblock");
    // Only plain srN names count. sr, srx and sr1a are not drives, sr23 would need a letter past
    // Z, and the other entries are not optical.
    for (const char* name :
         {"sda", "sda1", "sr0", "sr2", "sr", "srx", "sr1a", "sr22", "sr23", "loop0", "nvme0n1"})
        fs::create_directory(sys / name);
    const struct {
        const char* virtual_letters;
        const char* expected;
    } cases[] = {
        {"", "DFZ"},         // sr0, sr2, sr22; sr23 would be past Z
        {"k", "DFKZ"},       // lower case counts
        {"DEKE", "DEFKZ"},   // each letter once, in order
        {"AB1[ c", "CDFZ"},  // only C..Z
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdDriveLettersIn(sys.path(), c.virtual_letters), c.expected) << c.virtual_letters;
}

TEST(CdDrives, NoDrivesGiveTheEmptyText) {
    test::TempDir sys("arv-sysblock");
    fs::create_directory(sys / "sda");
    EXPECT_EQ(CdDriveLettersIn(sys.path(), ""), "");
    // A missing directory gives the empty text, not an error.
    EXPECT_EQ(CdDriveLettersIn(sys / "missing", ""), "");
}

TEST(CdDrives, VirtualLettersJoinTheMachinesDrives) {
    const std::string machine = GetCdDriveLetters();
    // The setting is read through free functions and outlives this test, so it is set back to
    // empty before the test ends.
    SetVirtualCdDriveLetters("Y");
    EXPECT_EQ(VirtualCdDriveLetters(), "Y");
    EXPECT_NE(GetCdDriveLetters().find('Y'), std::string::npos);
    SetVirtualCdDriveLetters("");
    EXPECT_EQ(GetCdDriveLetters(), machine);
}

TEST(CdDrives, LetterToDevicePath) {
    EXPECT_EQ(CdDevicePathForLetter('D'), fs::path("/dev/sr0"));
    EXPECT_EQ(CdDevicePathForLetter('f'), fs::path("/dev/sr2"));
    EXPECT_EQ(CdDevicePathForLetter('Z'), fs::path("/dev/sr22"));
    // C lies below the first optical letter D, and '1' is not a letter, so neither gives a path.
    EXPECT_FALSE(CdDevicePathForLetter('C'));
    EXPECT_FALSE(CdDevicePathForLetter('1'));
}

}  // namespace
}  // namespace arv::platform
