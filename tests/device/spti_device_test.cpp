/*
 * Drives TSptiDevice against a virtual writer over two paths. One calls the virtual drive
 * directly; the other goes through SgIoTransport with an ioctl hook that answers SG_IO from the
 * same drive. Each parameterised test therefore checks that both paths give the same results.
 * RecordingTransport sits between the device and either path and exposes the timeout and data
 * pointer of the last request, which the sysfs tests use to observe bounce buffering and timeout
 * choice. Other tests build fake sysfs trees for bus type, alignment and IDE transfer mode, script
 * answers for media status, and check how SG_IO header status and mountinfo lookup are handled.
 */
#include "device/spti_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "device/sense_tables.h"
#include "device/sg_io_transport.h"
#include "platform/window_messages.h"
#include "tests/device/scripted_drive.h"
#include "tests/device/virtual_drive_fixture.h"

namespace arv::device {
namespace {

namespace fs = std::filesystem;
using test_support::VirtualDriveFixture;

// Records the limit of each request before passing it on.
class RecordingTransport final : public ScsiTransport {
  public:
    // Owns the wrapped transport. The device owns this recorder, and tests keep only a raw pointer
    // to it.
    explicit RecordingTransport(std::unique_ptr<ScsiTransport> inner) : inner_(std::move(inner)) {}
    ScsiOutcome Execute(const ScsiRequest& request) override {
        // Both fields are overwritten on every request, so they describe only the most recent
        // command.
        lastTimeout = request.timeout;
        // Comparing this pointer with the caller's buffer shows whether the device passed that
        // buffer straight through or copied it into one of its own.
        lastData = request.data.data();
        return inner_->Execute(request);
    }
    std::chrono::milliseconds lastTimeout{0};
    const uint8_t* lastData = nullptr;

  private:
    std::unique_ptr<ScsiTransport> inner_;
};

enum class Path { Transport, SgIo };

// The drive's transport: the virtual writer itself, or SG_IO on a descriptor
// whose ioctl the virtual writer answers.
std::unique_ptr<ScsiTransport> MakeTransport(Path path, const fs::path& folder,
                                             std::function<int64_t()> clock) {
    // Shared, so the direct wrapper or the ioctl lambda keeps the drive alive as long as the
    // transport lives. It is a separate object on the fixture's folder that reads the same clock.
    auto drive = std::make_shared<VirtualDrive>(folder, clock);
    if (path == Path::Transport) {
        // A local wrapper that only forwards each request to the shared drive, giving it the
        // ScsiTransport interface.
        struct Owned final : ScsiTransport {
            std::shared_ptr<VirtualDrive> d;
            ScsiOutcome Execute(const ScsiRequest& r) override { return d->Execute(r); }
        };
        auto t = std::make_unique<Owned>();
        t->d = drive;
        return t;
    }
    // /dev/null only supplies a real descriptor. The injected hook replaces the ioctl, so nothing
    // is sent to the file.
    platform::UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return std::make_unique<SgIoTransport>(
        std::move(fd), [drive](int, unsigned long request, void* argument) {
            // Any request other than SG_IO fails the test, since the hook casts its argument to an
            // sg_io_hdr_t.
            EXPECT_EQ(request, unsigned(SG_IO));
            return AnswerSgIo(*drive, *static_cast<sg_io_hdr_t*>(argument));
        });
}

class SptiDeviceTest : public ::testing::TestWithParam<Path> {
  protected:
    // The medium defaults to DVD-RW. The fixture clears that insertion's unit attention, so tests
    // begin with a ready drive.
    explicit SptiDeviceTest(std::optional<MediumKind> kind = MediumKind::DvdMinusRw) : f(kind) {}

    std::unique_ptr<TSptiDevice> Open(char letter = 'X') {
        auto recording = std::make_unique<RecordingTransport>(
            MakeTransport(GetParam(), f.folder(), [this] { return f.now; }));
        // Taken before ownership moves into the device; the pointer stays valid only while the
        // returned device lives.
        recorder = recording.get();
        // Address 0:3:0 is what the description strings below show. The sysfs root is an empty
        // temporary folder, so no storage descriptors are found.
        return std::make_unique<TSptiDevice>(nullptr, letter, DeviceAddress{0, 3, 0},
                                             std::move(recording), fs::path(), sysfs.path());
    }

    VirtualDriveFixture f;
    test::TempDir sysfs{"arv-sysfs"};
    RecordingTransport* recorder = nullptr;
};

TEST_P(SptiDeviceTest, IdentityAndDescriptions) {
    auto d = Open();
    ASSERT_TRUE(d->IsOpen());
    EXPECT_EQ(d->Vendor(), "ARVTEST ");
    EXPECT_EQ(d->Product(), "Virtual Writer  ");
    EXPECT_EQ(d->Revision(), "2.10");
    // The drive's unit: a digest of its folder, part of its lock's name.
    EXPECT_EQ(d->VendorSpecific(), VirtualDrive::UnitTag(f.folder()));
    // The lock name joins the full description with the unit tag, so two devices opened on one
    // folder share one lock.
    EXPECT_EQ(d->LockName(), d->GetDescription() + " " + VirtualDrive::UnitTag(f.folder()));
    EXPECT_EQ(d->PeripheralType(), 5);
    EXPECT_EQ(d->GetInquiryData()[0], 0x05);
    EXPECT_TRUE(d->TenByteMode());  // answers MODE SENSE(10) of the capabilities page
    EXPECT_EQ(d->GetCounterFrequency(), 1'000'000);
    EXPECT_EQ(d->GetAccessLayer(), nullptr);
    EXPECT_FALSE(d->QueryStorageDescriptors());  // no sysfs entry for a virtual drive
    EXPECT_EQ(d->GetBusType(), 0);
    EXPECT_EQ(d->GetShortDescription(), "[X] ARVTEST Virtual Writer 2.10");
    EXPECT_EQ(d->GetDescription(), "0:3:0 - ARVTEST Virtual Writer 2.10 [X]");
    EXPECT_EQ(d->GetInquiryString(), "ARVTEST Virtual Writer  2.10");
    // 28 bytes: the 8-byte vendor, 16-byte product and 4-byte revision fields joined with no
    // separators and their padding kept, unlike the short and long descriptions.
    EXPECT_EQ(d->GetInquiryString().size(), 28u);
    // Each part of 0:3:0 takes one byte; the middle part gives 0x000300.
    EXPECT_EQ(d->PackedAddress(), 0x000300u);
    // Letter 0 means no letter: the short form shows [-] and the long form drops its bracketed
    // suffix.
    d->SetDriveLetter(0);
    EXPECT_EQ(d->GetShortDescription(), "[-] ARVTEST Virtual Writer 2.10");
    EXPECT_EQ(d->GetDescription(), "0:3:0 - ARVTEST Virtual Writer 2.10");
    // With no storage descriptors, the transfer-mode lookup gives row 0.
    EXPECT_EQ(GetIdeTransferMode(*d).row, 0);
}

TEST_P(SptiDeviceTest, ReadinessSenseAndTray) {
    // Inserting again after the fixture's clear leaves a fresh unit attention for this test to
    // see.
    f.drive->InsertMedium(MediumKind::DvdMinusRw);  // a fresh change to report
    auto d = Open();
    uint8_t sense[18] = {};
    uint8_t key = 9, asc = 9, ascq = 9;
    // INQUIRY and MODE SENSE do not clear the unit attention; TEST UNIT READY does.
    EXPECT_FALSE(d->WaitUntilReady(0, sense));
    EXPECT_EQ(sense[2] & 0x0F, 0x06);
    EXPECT_EQ(sense[12], 0x28);
    // The previous call consumed the attention, so a retry finds the drive ready.
    EXPECT_TRUE(d->WaitUntilReady(2, sense));
    EXPECT_TRUE(d->Ready());
    EXPECT_TRUE(d->RequestSense(key, asc, sense, ascq));
    // The outputs were preset to 9, so all three reading zero proves RequestSense wrote a clean
    // sense.
    EXPECT_EQ(key | asc | ascq, 0);

    bool present = false, open = true;
    ASSERT_TRUE(d->GetMediaStatus(present, open));
    EXPECT_TRUE(present);
    EXPECT_FALSE(open);
    EXPECT_TRUE(d->SpinUp());
    EXPECT_TRUE(d->SpinDown());
    ASSERT_TRUE(d->LockTray());
    // A locked tray refuses ejection, so OpenTray reports failure.
    EXPECT_FALSE(d->OpenTray(false, 1));  // removal prevented
    ASSERT_TRUE(d->UnlockTray());
    EXPECT_TRUE(d->OpenTray(true, 2));
    ASSERT_TRUE(d->GetMediaStatus(present, open));
    EXPECT_TRUE(open);
    EXPECT_TRUE(d->OpenTray(false, 1));  // already open: nothing to do
    // With the tray open the drive is not ready, and the sense names the missing medium through
    // ASC 0x3A.
    EXPECT_FALSE(d->WaitUntilReady(0, sense));
    EXPECT_EQ(sense[12], 0x3A);
    EXPECT_TRUE(d->CloseTray(true, 2));
    ASSERT_TRUE(d->GetMediaStatus(present, open));
    EXPECT_TRUE(present);
    EXPECT_FALSE(open);
}

TEST_P(SptiDeviceTest, CommandRecordsStatusAndSense) {
    auto d = Open();
    // Sixteen 2048-byte sectors of 0x3C, matching the transfer length in byte 8 of the WRITE(10)
    // CDB.
    std::vector<uint8_t> sectors(16 * 2048, 0x3C);
    AspiCommandBlock write;
    write.flags = SRB_DIR_OUT;
    write.cdbLength = 10;
    write.cdb = {0x2A, 0, 0, 0, 0, 0, 0, 0, 16, 0};
    write.data = sectors.data();
    write.dataLength = uint32_t(sectors.size());
    ASSERT_TRUE(d->ExecuteCommand(write));
    EXPECT_EQ(write.status, SS_COMP);
    // ParseAspiSense is true after a clean completion. It is false when the block carries error
    // sense, which it then stores for SenseKey, Asc and Ascq.
    EXPECT_TRUE(d->ParseAspiSense(write));

    ASSERT_TRUE(d->ExecuteCommand(write));  // the same sectors again: refused by the medium
    EXPECT_EQ(write.status, SS_ERR);
    EXPECT_EQ(write.targetStatus, kScsiStatusCheckCondition);
    EXPECT_FALSE(d->ParseAspiSense(write));
    EXPECT_EQ(d->SenseKey(), 0x05);
    EXPECT_EQ(d->Asc(), 0x21);
    EXPECT_EQ(d->Ascq(), 0x02);
    // An additional length of 10 in byte 7 of fixed sense makes 18 bytes in all.
    EXPECT_EQ(d->SenseAdditionalLength(), 10);
    // The text puts the hex triple before the table text that FindSenseText gives for it.
    EXPECT_EQ(d->GetSenseText(), "Code 05 21 02 [Illegal request, Invalid address for Write]");

    // The read returns a positive time on success and -1 on failure. The two sectors read back
    // come from the first write.
    EXPECT_GT(d->Read10(0, 2), 0);
    EXPECT_EQ(d->LastReadData().size(), 2u * 2048);
    EXPECT_EQ(d->LastReadData()[4095], 0x3C);
    const int64_t first = d->LastReadTime();
    // The later read must report a larger time than the first.
    EXPECT_GT(d->Read12(14, 2), first);
    EXPECT_GE(d->ReadInterval(), 0);
    // Sector 16 lies past the sixteen sectors written, so the read fails and leaves its ASC for
    // Asc().
    EXPECT_EQ(d->Read10(16, 1), -1);  // never written
    EXPECT_EQ(d->Asc(), 0x21);
    EXPECT_TRUE(d->SynchronizeCache());
    // Both Rezero and ResetDevice fail against this drive.
    EXPECT_FALSE(d->Rezero());
    EXPECT_FALSE(d->ResetDevice());
    d->ReleaseDevice();
}

TEST_P(SptiDeviceTest, ModePagesAndBlockDescriptor) {
    auto d = Open();
    uint8_t page[64] = {};
    uint32_t blockLength = 0;
    uint8_t mediumType = 0xEE, density = 0;
    // Byte 0 of the page echoes the requested code. The medium type comes from the mode header and
    // overwrites the 0xEE preset.
    ASSERT_TRUE(d->ModeSense(0x05, blockLength, &mediumType, 0, sizeof page, page, density));
    EXPECT_EQ(page[0], 0x05);
    EXPECT_EQ(mediumType, 0x00);
    // Only the low nibble of byte 2 changes; the high nibble is kept as the drive reported it.
    page[2] = uint8_t((page[2] & 0xF0) | 0x01);  // track at once
    // The edited page is sent back, and the second sense shows the drive stored it.
    ASSERT_TRUE(d->ModeSelect(0, 0, page));
    uint8_t again[64] = {};
    // A null medium-type pointer is accepted and simply skips that output.
    ASSERT_TRUE(d->ModeSense(0x05, blockLength, nullptr, 0, sizeof again, again, density));
    EXPECT_EQ(again[2] & 0x0F, 0x01);
    ASSERT_TRUE(d->ModeSense(0x2A, blockLength, nullptr, 0, sizeof page, page, density));
    EXPECT_EQ(page[0], 0x2A);
    EXPECT_TRUE(d->SetBlockDescriptor(2048, 0));
    EXPECT_FALSE(d->SetBlockDescriptor(512, 0));  // the drive keeps 2048-byte blocks
    blockLength = 1234;
    // GetBlockDescriptor succeeds but leaves blockLength alone when the answer has no block
    // descriptor, so callers must preset it.
    EXPECT_TRUE(d->GetBlockDescriptor(blockLength, density));
    EXPECT_EQ(blockLength, 1234u);  // no descriptor given back: unchanged
}

TEST_P(SptiDeviceTest, BlankIsALongOperation) {
    auto d = Open();
    // Recording a sector gives the blank something to erase. The fixture writes through its own
    // drive object on the same folder as the device's.
    ASSERT_TRUE(f.Write(0, 1, 1).Succeeded());
    // Blank returns at once; the erase then runs against the drive's clock.
    ASSERT_TRUE(d->Blank(true, true));
    uint8_t sense[18];
    // While blanking, the sense reports ASC 0x04 and ASCQ 0x07, and the top bit of byte 15 marks
    // its sense-key-specific progress bytes as valid.
    EXPECT_FALSE(d->WaitUntilReady(0, sense));
    EXPECT_EQ(sense[12], 0x04);
    EXPECT_EQ(sense[13], 0x07);
    EXPECT_EQ(sense[15] & 0x80, 0x80);
    // An hour on the test clock is past any blank, so the next check finds it finished.
    f.now += 3'600'000;
    EXPECT_TRUE(d->WaitUntilReady(0, sense));
    f.drive->InsertMedium(MediumKind::DvdPlusR);
    EXPECT_FALSE(d->Blank(false, true));  // a write-once medium
    EXPECT_EQ(d->SenseKey(), 0x05);
    EXPECT_EQ(d->Asc(), 0x30);
}

TEST_P(SptiDeviceTest, VolumeLockNotificationAndDriveClaim) {
    auto d = Open();
    EXPECT_TRUE(d->DisableMediaChangeNotification());
    // A second disable also succeeds, so the call does not require notification to be on.
    EXPECT_TRUE(d->DisableMediaChangeNotification());
    EXPECT_TRUE(d->EnableMediaChangeNotification());
    EXPECT_FALSE(d->IsVolumeLocked());
    EXPECT_TRUE(d->LockVolume());
    EXPECT_TRUE(d->IsVolumeLocked());
    EXPECT_TRUE(d->UnlockVolume());
    EXPECT_FALSE(d->IsVolumeLocked());

    // A second device on the same folder has the same description and unit tag, and so the same
    // lock name.
    auto other = Open();
    ASSERT_EQ(other->GetDescription(), d->GetDescription());
    EXPECT_TRUE(d->TryLock());
    EXPECT_FALSE(other->TryLock());  // another user of the same drive
    EXPECT_TRUE(d->Unlock());
    // Unlocking a lock that is not held fails.
    EXPECT_FALSE(d->Unlock());
    EXPECT_TRUE(other->TryLock());
    EXPECT_TRUE(other->Unlock());

    // A holder that dies without letting go leaves the drive free.
    const pid_t child = fork();
    if (child == 0) {
        auto held = platform::NamedMutex::TryAcquire(d->LockName());
        // _exit skips destructors, so the mutex is never released. The parent's later TryLock
        // depends on the holder's death freeing it.
        _exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit code 0 confirms the child really held the lock before it died.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(d->TryLock());
}

TEST_P(SptiDeviceTest, WaitsStopOnQuit) {
    auto d = Open();
    // The fault makes TEST UNIT READY (opcode 0x00) answer not ready, so the wait cannot end with
    // the drive becoming ready.
    f.drive->AddFault({.opcode = 0x00, .nth = 0, .key = 2, .asc = 0x04, .ascq = 0x01});
    // The quit message is posted before the wait starts. The wait must notice it, give up well
    // within its 30 seconds, and leave it queued for TakeQuitMessage.
    platform::PostQuitMessage(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d->WaitUntilReady(30, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(platform::TakeQuitMessage());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SptiDeviceTest, ::testing::Values(Path::Transport, Path::SgIo),
                         [](const auto& info) {
                             // Names the instances Transport and SgIo in test output.
                             return info.param == Path::Transport ? "Transport" : "SgIo";
                         });

// A transport that fails is never a success, and its record carries no sense.
TEST(SptiDevice, FailedTransportIsNeverSuccess) {
    platform::UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    auto transport = std::make_unique<SgIoTransport>(std::move(fd), [](int, unsigned long, void*) {
        errno = EIO;
        return -1;
    });
    // Every ioctl fails with EIO, so identification fails and the device reports peripheral type
    // 32 while not open.
    TSptiDevice d(nullptr, 'Y', {}, std::move(transport));
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.PeripheralType(), 32);
    AspiCommandBlock block;
    block.cdbLength = 6;
    // The 0xAA fill shows that the failed command zeroed the sense bytes rather than leaving stale
    // ones.
    block.sense.fill(0xAA);
    EXPECT_FALSE(d.ExecuteCommand(block));
    EXPECT_EQ(block.status, SS_ERR);
    EXPECT_EQ(block.sense[0], 0);
    EXPECT_EQ(block.sense[31], 0);
    uint8_t key = 1, asc = 1, ascq = 1;
    uint8_t sense[18];
    // The same fill check for RequestSense's 18-byte buffer, which must come back all zero.
    std::fill(std::begin(sense), std::end(sense), 0xAA);
    EXPECT_FALSE(d.RequestSense(key, asc, sense, ascq));
    EXPECT_EQ(key | asc | ascq, 0);
    EXPECT_EQ(std::count(std::begin(sense), std::end(sense), 0), 18);
}

// SG_IO answers with a bad host or driver status are failures even with GOOD.
TEST(SptiDevice, HostAndDriverStatusMakeFailures) {
    // Host status 7 and driver status 0x06 each make a failure, while driver status 0x08 with host
    // 0 still counts as success.
    for (const auto& [host, driver, ok] :
         {std::tuple{0, 0, true}, {7, 0, false}, {0, 0x06, false}, {0, 0x08, true}}) {
        platform::UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
        SgIoTransport transport(std::move(fd), [&](int, unsigned long, void* argument) {
            auto& h = *static_cast<sg_io_hdr_t*>(argument);
            h.status = 0;
            h.host_status = uint16_t(host);
            h.driver_status = uint16_t(driver);
            return 0;
        });
        const std::array<uint8_t, 6> cdb{};
        // Only the CDB is set; the hook fills the header's status fields as each case asks.
        EXPECT_EQ(transport.Execute({.cdb = cdb}).Succeeded(), ok) << host << " " << driver;
    }
}

// A drive found in sysfs: its bus, alignment and transfer mode.
class SysfsDrive : public ::testing::Test {
  protected:
    // Builds devices/<adapterPath>, a block/sr0/device link to it, and a DMA alignment of 511. An
    // xfer_mode, when given, goes three levels above the device folder, under
    // link3/dev3.0/ata_device/dev3.0.
    void Make(const std::string& adapterPath, const std::string& xferMode) {
        const fs::path device = sysfs.path() / "devices" / adapterPath;
        fs::create_directories(device);
        fs::create_directories(sysfs.path() / "block" / "sr0" / "queue");
        fs::create_directory_symlink(device, sysfs.path() / "block" / "sr0" / "device");
        test::WriteFile(sysfs.path() / "block" / "sr0" / "queue" / "dma_alignment", "511\n");
        if (!xferMode.empty()) {
            const fs::path port = device.parent_path().parent_path().parent_path();
            const fs::path mode = port / "link3" / "dev3.0" / "ata_device" / "dev3.0";
            fs::create_directories(mode);
            test::WriteFile(mode / "xfer_mode", xferMode + "\n");
        }
    }
    std::unique_ptr<TSptiDevice> Open() {
        auto inner = MakeTransport(Path::Transport, f.folder(), [this] { return f.now; });
        auto recording = std::make_unique<RecordingTransport>(std::move(inner));
        recorder = recording.get();
        // Address 2:0:0 with letter D. The sysfs root is the fake tree, so descriptors are read
        // from it.
        return std::make_unique<TSptiDevice>(nullptr, 'D', DeviceAddress{2, 0, 0},
                                             std::move(recording), fs::path(), sysfs.path());
    }
    VirtualDriveFixture f{MediumKind::DvdRam};
    test::TempDir sysfs{"arv-sysfs"};
    RecordingTransport* recorder = nullptr;
};

TEST_F(SysfsDrive, IdeDriveAlignmentBounceAndTimeouts) {
    Make("pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", "UDMA/100");
    auto d = Open();
    ASSERT_TRUE(d->Descriptors());
    // The ata3 path gives bus type 2 and the (Ide) suffix; the usb2 path in a later test gives 7.
    EXPECT_EQ(d->GetBusType(), 2);
    // The mask is the 511 in dma_alignment, read as it stands.
    EXPECT_EQ(d->Descriptors()->alignmentMask, 511u);
    EXPECT_EQ(d->GetShortDescription(), "[D] ARVTEST Virtual Writer 2.10 (Ide)");
    const auto mode = GetIdeTransferMode(*d);
    EXPECT_EQ(IdeTransferModes()[mode.row].name, "Ultra DMA mode 5 (ATA100)");

    // A buffer off the adapter's alignment goes through a bounce buffer.
    std::vector<uint8_t> storage(3 * 2048 + 1024);
    // Advances to the next 512-byte boundary and one byte past it, so odd is misaligned and odd -
    // 1 is aligned. The extra 1024 bytes leave room for either.
    uint8_t* odd = storage.data() + ((512 - reinterpret_cast<uintptr_t>(storage.data()) % 512) + 1);
    std::fill(odd, odd + 2048, 0x77);
    AspiCommandBlock write;
    write.flags = SRB_DIR_OUT;
    write.cdbLength = 10;
    // WRITE(10) of one sector at LBA 9.
    write.cdb = {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0};
    write.data = odd;
    write.dataLength = 2048;
    ASSERT_TRUE(d->ExecuteCommand(write));
    EXPECT_EQ(write.status, SS_COMP);
    // A different pointer reaching the transport proves the data went through a bounce copy.
    EXPECT_NE(recorder->lastData, odd);
    // With no caller limit, this command ran with 5 seconds.
    EXPECT_EQ(recorder->lastTimeout, std::chrono::seconds(5));
    AspiCommandBlock read = write;
    read.flags = SRB_DIR_IN;
    read.cdb[0] = 0x28;
    // The buffer is zeroed first, so the 0x77 read back must have been copied from the bounce
    // buffer into the caller's memory.
    std::fill(odd, odd + 2048, 0);
    d->SetCommandTimeout(30'000);  // the caller's longer limit wins
    ASSERT_TRUE(d->ExecuteCommand(read));
    EXPECT_EQ(recorder->lastTimeout, std::chrono::seconds(30));
    EXPECT_EQ(odd[0], 0x77);
    EXPECT_EQ(odd[2047], 0x77);

    // An aligned buffer is used as it is, with the long default limit.
    uint8_t* aligned = odd - 1;
    read.data = aligned;
    // 0 drops the caller's limit, returning to the device's own choice.
    d->SetCommandTimeout(0);
    ASSERT_TRUE(d->ExecuteCommand(read));
    EXPECT_EQ(recorder->lastData, aligned);
    EXPECT_EQ(recorder->lastTimeout, std::chrono::seconds(120));

    // A refused command on the bounce path brings its sense back too.
    read.data = odd;
    // The LBA bytes put the read far past the medium, so the drive refuses it.
    read.cdb = {0x28, 0, 0xFF, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_TRUE(d->ExecuteCommand(read));
    EXPECT_EQ(read.status, SS_ERR);
    // The ASC at byte 12 shows the sense was carried back through the bounce path.
    EXPECT_EQ(read.sense[12], 0x21);
}

TEST_F(SysfsDrive, UsbDriveHasNoIdeMode) {
    // The empty mode writes no xfer_mode file.
    Make("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "");
    auto d = Open();
    EXPECT_EQ(d->GetBusType(), 7);
    EXPECT_EQ(IdeTransferModes()[GetIdeTransferMode(*d).row].name,
              "Not Applicable to this bus type");
}

TEST_F(SysfsDrive, IdeDriveWithoutAReportedModeIsUnspecified) {
    Make("pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", "");
    auto d = Open();
    EXPECT_EQ(IdeTransferModes()[GetIdeTransferMode(*d).row].name, "Unspecified Mode");
}

TEST(SptiDevice, MountedNodesAreBusy) {
    // The device node is read from the field after the " - " separator and the filesystem type.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "97 22 11:0 / /media/disc ro,nosuid shared:50 - udf /dev/sr0 ro,uid=1000\n";
    EXPECT_TRUE(IsNodeMounted(mountinfo, "/dev/sr0"));
    EXPECT_FALSE(IsNodeMounted(mountinfo, "/dev/sr1"));
    // A line without the separator matches nothing.
    EXPECT_FALSE(IsNodeMounted("garbage without separator\n", "/dev/sr0"));
}

// The tray and medium are only reported from an answer about them.
TEST(SptiDevice, MediaStatusNeedsAMediaEventAnswer) {
    // Only a media-class answer without the no-event flag reports. Its status byte 0x03 then sets
    // both present and open.
    const struct {
        const char* name;
        std::optional<std::vector<uint8_t>> answer;
        bool reported;
    } cases[] = {
        {"refused", std::nullopt, false},
        {"no event available", std::vector<uint8_t>{0, 6, 0x80, 0x10, 0, 0, 0, 0}, false},
        {"another class", std::vector<uint8_t>{0, 6, 0x02, 0x10, 0, 0, 0, 0}, false},
        {"media", std::vector<uint8_t>{0, 6, 0x04, 0x10, 0, 0x03, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScriptedDrive s;
        // Opcode 0x4A is GET EVENT STATUS NOTIFICATION; without a scripted answer for it the
        // command is refused.
        if (c.answer)
            (*s.answers)[0x4A] = *c.answer;
        bool present = false, open = false;
        EXPECT_EQ(s.device->GetMediaStatus(present, open), c.reported);
        // Both outputs start false, so the cases that report nothing check that they are left
        // untouched.
        EXPECT_EQ(present, c.reported);
        EXPECT_EQ(open, c.reported);
    }
}

}  // namespace
}  // namespace arv::device
