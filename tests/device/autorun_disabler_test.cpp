/*
 * Tests TAutorunDisabler, which keeps each drive name once and switches each drive's notification
 * through a Switch callback. Recording gives a callback that logs every call and refuses one named
 * drive. DisableAll switches notifications off, and destroying the disabler switches them back on.
 */
#include "device/autorun_disabler.h"

#include <gtest/gtest.h>

#include <utility>

namespace arv::device {
namespace {

using Calls = std::vector<std::pair<std::string, bool>>;

// The callback captures calls by reference, so the vector must outlive the disabler. It reports
// failure only for the drive named refused.
TAutorunDisabler::Switch Recording(Calls& calls, std::string refused = {}) {
    return [&calls, refused](const std::string& name, bool on) {
        calls.emplace_back(name, on);
        return name != refused;
    };
}

TEST(AutorunDisabler, EveryDriveOffWhileItLivesAndBackOnAfter) {
    Calls calls;
    {
        // The duplicate /dev/sr1 is dropped, which leaves two drives, with /dev/sr0 first.
        TAutorunDisabler disabler({"/dev/sr1", "/dev/sr0", "/dev/sr1"}, Recording(calls));
        ASSERT_EQ(disabler.Count(), 2);
        EXPECT_EQ(disabler.Name(0), "/dev/sr0");
        EXPECT_TRUE(disabler.NotificationOn(0));
        EXPECT_TRUE(disabler.NotificationOn(1));
        disabler.DisableAll();
        EXPECT_FALSE(disabler.NotificationOn(0));
        EXPECT_FALSE(disabler.NotificationOn(1));
        EXPECT_EQ(calls, (Calls{{"/dev/sr0", false}, {"/dev/sr1", false}}));
        calls.clear();
    }
    // The first drive included.
    EXPECT_EQ(calls, (Calls{{"/dev/sr0", true}, {"/dev/sr1", true}}));
}

TEST(AutorunDisabler, ADriveThatRefusesKeepsNotificationOn) {
    Calls calls;
    TAutorunDisabler disabler({"/dev/sr0", "/dev/sr1"}, Recording(calls, "/dev/sr0"));
    disabler.DisableAll();
    EXPECT_TRUE(disabler.NotificationOn(0));
    EXPECT_FALSE(disabler.NotificationOn(1));
    // An index past the end, or a negative one, is refused with false, not an exception.
    EXPECT_FALSE(disabler.SetNotification(2, false));
    EXPECT_FALSE(disabler.OpenEntry(-1));
    EXPECT_FALSE(disabler.CloseEntry(2));
    // Closing the entry of a disabled drive turns its notification back on.
    ASSERT_TRUE(disabler.CloseEntry(1));
    EXPECT_TRUE(disabler.NotificationOn(1));
}

// On this system the switch only logs; the engine's calls still balance.
TEST(AutorunDisabler, SystemDrivesAreListedAndSwitchedWithoutEffect) {
    // The default constructor lists the system's own drives. The count may be zero, and then the
    // loop checks nothing.
    TAutorunDisabler disabler;
    disabler.DisableAll();
    for (int i = 0; i < disabler.Count(); ++i)
        EXPECT_FALSE(disabler.NotificationOn(i));
}

}  // namespace
}  // namespace arv::device
