/*
 * Tests the TAspi access layer against virtual drives kept in the folder named by
 * ARV_VIRTUAL_DRIVES. DriveFolder sets or clears that variable for one scope and puts the old
 * value back when destroyed, so each test first builds its drives, then opens a TAspi and checks
 * the listed devices, their letters, device selection, the drive-change callback and the must-quit
 * message. Drive changes and quit requests come in as window messages, so the tests wait for them
 * with platform::WaitPumpingMessages instead of sleeping.
 */
#include "device/access_layer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "device/virtual_drive.h"
#include "device/virtual_drive_folders.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Points ARV_VIRTUAL_DRIVES at a folder of the test's own, or unsets it.
class DriveFolder {
  public:
    // The old value is saved before anything changes it, so the destructor can restore it. If the
    // variable was unset, saved_ stays empty and the destructor unsets it again.
    explicit DriveFolder(bool configured) {
        if (const char* old = getenv("ARV_VIRTUAL_DRIVES"))
            saved_ = old;
        if (configured)
            setenv("ARV_VIRTUAL_DRIVES", dir.path().c_str(), 1);
        else
            unsetenv("ARV_VIRTUAL_DRIVES");
    }
    ~DriveFolder() {
        if (saved_)
            setenv("ARV_VIRTUAL_DRIVES", saved_->c_str(), 1);
        else
            unsetenv("ARV_VIRTUAL_DRIVES");
    }
    // Every drive gets vendor ARVTEST, which is what IsVirtual matches. With no medium given, the
    // drive stays empty.
    void Add(const std::string& name, std::optional<MediumKind> medium = std::nullopt) {
        VirtualDrive::Create(dir / name, "ARVTEST", "Drive " + name, "1.00");
        if (medium)
            VirtualDrive(dir / name).InsertMedium(*medium);
    }
    test::TempDir dir{"arv-drives"};

  private:
    // Empty when the variable was unset at construction.
    std::optional<std::string> saved_;
};

// Virtual drives are told apart from real ones only by this vendor prefix.
bool IsVirtual(const TAbstractDevice& d) {
    return d.Vendor().starts_with("ARVTEST");
}

TEST(AccessLayer, VirtualDrivesOnlyWhenConfigured) {
    {
        // With the variable unset, the drive made here must not be listed even though its folder
        // exists.
        DriveFolder folder(false);
        folder.Add("a");
        TAspi aspi(true, false);
        aspi.SetWatchDriveChanges(false);
        ASSERT_TRUE(aspi.OpenBestAccessLayer());
        // A second open on a layer that is already open returns false instead of reopening.
        EXPECT_FALSE(aspi.OpenBestAccessLayer());  // already open
        EXPECT_EQ(aspi.AccessKind(), TAspi::kPassThrough);
        EXPECT_EQ(aspi.GetAccessLayerDescription(), "Using SPTI interface");
        for (int i = 0; i < aspi.GetDeviceCount(); ++i)
            EXPECT_FALSE(IsVirtual(*aspi.GetDevice(i)));
        EXPECT_TRUE(VirtualDriveLetters().empty());
    }
    DriveFolder folder(true);
    folder.Add("a", MediumKind::DvdPlusR);
    folder.Add("b");
    TAspi aspi(true, false);
    aspi.SetWatchDriveChanges(false);
    // Before any open, the description says that no interface has been chosen.
    EXPECT_EQ(aspi.GetAccessLayerDescription(), "Not access interface specified");
    ASSERT_TRUE(aspi.OpenBestAccessLayer());
    std::vector<TAbstractDevice*> virtuals;
    for (int i = 0; i < aspi.GetDeviceCount(); ++i)
        if (IsVirtual(*aspi.GetDevice(i)))
            virtuals.push_back(aspi.GetDevice(i));
    // Exactly the two drives made above, whatever real drives are also listed.
    ASSERT_EQ(virtuals.size(), 2u);
    EXPECT_NE(aspi.CurrentDriveLetters().find('Z'), std::string::npos);
    // Letters go down from Z in the order the drives were made, so a gets Z and b gets Y. The
    // product comes back padded with spaces to the 16-character inquiry field.
    EXPECT_EQ(aspi.FindDeviceByLetter('Z')->Product(), "Drive a         ");
    EXPECT_EQ(aspi.FindDeviceByLetter('Y')->Product(), "Drive b         ");
    EXPECT_EQ(aspi.FindDeviceByLetter('Z')->GetAccessLayer(), &aspi);
    // The short description is the bracketed letter, vendor, product without its padding, and
    // revision.
    EXPECT_EQ(aspi.FindDeviceByLetter('Z')->GetShortDescription(), "[Z] ARVTEST Drive a 1.00");

    EXPECT_FALSE(aspi.HasCurrentDevice());
    EXPECT_EQ(aspi.GetCurrentDevice(), nullptr);
    ASSERT_TRUE(aspi.SelectDeviceByLetter('Y'));
    EXPECT_EQ(aspi.GetCurrentDevice()->DriveLetter(), 'Y');
    // A failed selection clears the current device instead of leaving Y selected.
    EXPECT_FALSE(aspi.SelectDeviceByLetter('Q'));
    EXPECT_FALSE(aspi.HasCurrentDevice());
    try {
        // GetDeviceCount is one past the last valid index, so this call must throw.
        aspi.SelectDevice(aspi.GetDeviceCount());
        FAIL() << "an index past the list must be refused";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Device index out of bound");
    }
    // -1 is accepted below as "no device", but any lower index throws.
    EXPECT_THROW(aspi.SelectDevice(-2), EListError);
    aspi.SelectDevice(0);
    EXPECT_TRUE(aspi.HasCurrentDevice());
    aspi.SelectDevice(-1);
    EXPECT_FALSE(aspi.HasCurrentDevice());
}

// Each drive keeps the letter it got when it was made; a drive made before
// drives kept their letters takes a free one, in name order.
TEST(AccessLayer, DrivesKeepTheirLettersWhateverTheirNames) {
    // The drives are made as m, a, b, c. The expected map shows c taking W even though b's letter
    // file is removed before c is made, and b then getting the free X when the letters are listed.
    DriveFolder folder(true);
    folder.Add("m");
    folder.Add("a");
    folder.Add("b");
    fs::remove(folder.dir / "b" / "letter");  // as an older drive has none
    folder.Add("c");
    const std::map<char, fs::path> letters = VirtualDriveLetters();
    const std::map<char, fs::path> expected = {{'Z', folder.dir / "m"},
                                               {'Y', folder.dir / "a"},
                                               {'W', folder.dir / "c"},
                                               {'X', folder.dir / "b"}};
    EXPECT_EQ(letters, expected);
    // A drive removed leaves the others' letters as they were.
    fs::remove_all(folder.dir / "a");
    const std::map<char, fs::path> after = VirtualDriveLetters();
    EXPECT_EQ(after.at('Z'), folder.dir / "m");
    EXPECT_EQ(after.at('W'), folder.dir / "c");
}

// A drive is its folder: reached under several names in the drives folder
// (symbolic links to it), it is listed once and takes one letter, under its
// own name when that is there, else under the first name in order.
TEST(AccessLayer, ADriveUnderSeveralNamesIsListedOnce) {
    DriveFolder folder(true);
    test::TempDir elsewhere{"arv-drive-elsewhere"};
    VirtualDrive::Create(elsewhere / "real", "ARVTEST", "Drive real", "1.00");
    folder.Add("m");
    fs::create_directory_symlink(folder.dir / "m", folder.dir / "a-link");
    fs::create_directory_symlink(folder.dir / "m", folder.dir / "z-link");
    fs::create_directory_symlink(elsewhere / "real", folder.dir / "q-link");
    fs::create_directory_symlink(elsewhere / "real", folder.dir / "p-link");
    // m is reached as m, a-link and z-link and is listed once under its own name. real is reached
    // only through q-link and p-link, so it is listed under p-link, the first of those names in
    // order.
    const std::vector<fs::path> expected = {folder.dir / "m", folder.dir / "p-link"};
    EXPECT_EQ(ListVirtualDrives(folder.dir.path()), expected);
    const std::map<char, fs::path> letters = VirtualDriveLetters();
    EXPECT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters.at('Z'), folder.dir / "m");

    TAspi aspi(true, false);
    aspi.SetWatchDriveChanges(false);
    ASSERT_TRUE(aspi.OpenBestAccessLayer());
    int virtuals = 0;
    for (int i = 0; i < aspi.GetDeviceCount(); ++i)
        virtuals += IsVirtual(*aspi.GetDevice(i)) ? 1 : 0;
    // The layer also shows two virtual devices, not the five names in the folder.
    EXPECT_EQ(virtuals, 2);
}

TEST(AccessLayer, DriveChangesReachTheOwnerThread) {
    DriveFolder folder(true);
    folder.Add("a");
    TAspi aspi(true, false);
    // A short interval lets the watcher notice changes well inside the 5 s waits.
    aspi.SetWatchInterval(50ms);
    int changes = 0;
    aspi.OnDeviceChange = [&](TAbstractAspi& sender) {
        EXPECT_EQ(&sender, &aspi);
        ++changes;
    };
    ASSERT_TRUE(aspi.OpenBestAccessLayer());
    // Pumping for 300 ms with nothing changed must bring no callback.
    platform::WaitPumpingMessages(300ms);
    EXPECT_EQ(changes, 0);  // nothing changed yet

    folder.Add("b");  // a drive appears
    // The callback only reports the change. The test calls EnumerateDevices itself before looking
    // up b under Y.
    EXPECT_TRUE(platform::WaitPumpingMessages(5s, [&] { return changes == 1; }));
    EXPECT_EQ(changes, 1);
    aspi.EnumerateDevices();
    EXPECT_NE(aspi.FindDeviceByLetter('Y'), nullptr);

    fs::remove_all(folder.dir / "a");  // and one goes
    EXPECT_TRUE(platform::WaitPumpingMessages(5s, [&] { return changes == 2; }));
    aspi.Close();  // the watcher is joined; nothing arrives after
    folder.Add("c");
    platform::WaitPumpingMessages(300ms);
    EXPECT_EQ(changes, 2);
}

TEST(AccessLayer, MustQuitComesOnlyFromOtherProcessesOfThisUser) {
    TAspi aspi(true, false);
    int quits = 0;
    aspi.QuitProcess = [&] { ++quits; };
    // This process's own broadcast reaches the window and is ignored.
    EXPECT_GE(platform::BroadcastRemoteMessage(kMustQuitMessage, 0, 0), 1u);
    // A must-quit message posted straight to the window from this same process is ignored as well.
    platform::PostMessage(aspi.Window(), aspi.MustQuitMessage(), 1, 0);
    platform::WaitPumpingMessages(300ms);
    EXPECT_EQ(quits, 0);

    // A separate process started with the must-quit argument sends the message. Only that one
    // makes QuitProcess run, and only once.
    test::SpawnedProcess peer({ARV_DEVICE_PEER, "must-quit"});
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_TRUE(platform::WaitPumpingMessages(5s, [&] { return quits == 1; }));
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace arv::device
