// The driver and ASPI back ends beside pass-through, each chosen by the
// access layer, doing the device-level work of a writing job against the
// virtual writer; then each back end's own faults.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <thread>

#include "core/engine_utils.h"
#include "device/access_layer.h"
#include "device/aspi_device.h"
#include "device/drv_device.h"
#include "device/media_identifier.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"
#include "device/spti_device.h"
#include "device/virtual_drive.h"
#include "device/virtual_driver_front.h"
#include "platform/window_messages.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ScopedEnv;

// Only used while an OwnDrives, or another setting of the variable, is in scope.
fs::path DriveRoot() {
    return getenv("ARV_VIRTUAL_DRIVES");
}

// A folder of virtual drives for one test alone.
struct OwnDrives {
    // dir is declared before env, so the folder exists when the variable points at it. Members are
    // destroyed in reverse order, so the variable is restored before the folder is removed.
    test::TempDir dir{"arv-drives"};
    ScopedEnv env{"ARV_VIRTUAL_DRIVES", dir.path().c_str()};
};

// One virtual writer with a medium, the only drive of the test.
fs::path AddWriter(MediumKind kind = MediumKind::DvdMinusR, const std::string& name = "w0") {
    const fs::path folder = DriveRoot() / name;
    VirtualDrive::Create(folder, "ARVTEST", "Writer " + name, "1.00");
    VirtualDrive(folder).InsertMedium(kind);
    return folder;
}

// 64 sectors, each byte made from its position.
std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> data(64 * 2048);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + i / 2048);
    return data;
}

// A drive holding a pressed disc of the pattern.
fs::path AddReader(const std::string& name) {
    const fs::path folder = DriveRoot() / name;
    VirtualDrive::Create(folder, "ARVTEST", "Reader " + name, "1.00");
    const auto data = Pattern();
    // The image is written beside the drive folder and named after the drive, then inserted as the
    // pressed disc.
    test::WriteFile(DriveRoot() / (name + ".iso"), std::string(data.begin(), data.end()));
    VirtualDrive(folder).InsertMedium(MediumKind::DvdRom, DriveRoot() / (name + ".iso"));
    return folder;
}

struct Layer {
    // The three variables are set in member order before aspi is built, because they are declared
    // ahead of it. synchronous becomes TAspi's second constructor argument.
    explicit Layer(const char* forced, const char* driverVersion = "29", bool synchronous = false)
        : kind("ARV_ACCESS_LAYER", forced),
          version("ARV_VIRTUAL_DRIVER_VERSION", driverVersion),
          library("ARV_ASPI_LIBRARY_PATH", ARV_ASPI_LIB),
          aspi(true, synchronous) {
        aspi.SetWatchDriveChanges(false);
    }
    // Returns the first device with the ARVTEST vendor, or null if there is none.
    TAbstractDevice* Writer() {
        for (int i = 0; i < aspi.GetDeviceCount(); ++i)
            if (aspi.GetDevice(i)->Vendor().starts_with("ARVTEST"))
                return aspi.GetDevice(i);
        return nullptr;
    }
    ScopedEnv kind, version, library;
    TAspi aspi;
};

// ParseAspiSense comes first in the &&, so it runs even when ExecuteCommand failed. Otherwise
// short-circuiting would skip it, and SenseKey and Asc would not reflect the refused command.
bool Execute(TAbstractDevice& d, std::vector<uint8_t> cdb, uint8_t flags, std::span<uint8_t> data) {
    AspiCommandBlock block;
    block.flags = flags;
    block.cdbLength = uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.cdb.begin());
    // An empty span is sent as a null data pointer with length 0.
    block.data = data.empty() ? nullptr : data.data();
    block.dataLength = uint32_t(data.size());
    const bool carried = d.ExecuteCommand(block);
    return d.ParseAspiSense(block) && carried;
}

// forced is the value given to ARV_ACCESS_LAYER. kind and description are what the opened layer
// must report, description as a prefix only.
struct BackEnd {
    const char* forced;
    TAspi::Kind kind;
    bool synchronous;
    const char* description;
};

class BackEnds : public ::testing::TestWithParam<BackEnd> {
  protected:
    // The parameter's access layer opened over one virtual writer, the
    // test's only drive.
    TAspi& OpenOverAWriter() {
        AddWriter();
        layer_.emplace(GetParam().forced, "29", GetParam().synchronous);
        EXPECT_TRUE(layer_->aspi.OpenBestAccessLayer());
        return layer_->aspi;
    }

    OwnDrives drives_;
    std::optional<Layer> layer_;
};

// Identity, capacity, media identification, a small write read back, the
// sense of a refused command and the media status: what a writing job asks.
TEST_P(BackEnds, DeviceWorkOfAWritingJob) {
    const BackEnd& b = GetParam();
    TAspi& aspi = OpenOverAWriter();
    EXPECT_EQ(aspi.AccessKind(), b.kind);
    EXPECT_TRUE(aspi.GetAccessLayerDescription().starts_with(b.description))
        << aspi.GetAccessLayerDescription();
    ASSERT_EQ(aspi.GetDeviceCount(), 1);
    TAbstractDevice& d = *aspi.GetDevice(0);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.GetInquiryString(), "ARVTEST Writer w0       1.00");
    // Peripheral device type 5 is the SCSI type for CD/DVD devices.
    EXPECT_EQ(d.PeripheralType(), 5);
    // The only virtual drive takes the first letter, Z.
    EXPECT_EQ(d.DriveLetter(), 'Z');
    ASSERT_TRUE(d.WaitUntilReady(5, nullptr)) << d.GetSenseText();

    TProfileList profiles(d);
    ASSERT_TRUE(profiles.Read());
    EXPECT_EQ(profiles.CurrentProfile(), 0x11);  // DVD-R sequential
    TMediaIdentifier id(d);
    id.SetProfile(profiles.CurrentProfile());
    EXPECT_TRUE(id.Identified());
    // Only the first 11 characters of the identification are compared.
    EXPECT_EQ(id.Identification().substr(0, 11), "ARVMEDIAR01");

    const auto pattern = Pattern();
    const std::vector<uint8_t> sectors(pattern.begin(), pattern.begin() + 16 * 2048);
    auto written = sectors;
    // WRITE(10) of 16 sectors at LBA 0. The transfer length sits in CDB byte 8.
    ASSERT_TRUE(Execute(d, {0x2A, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SRB_DIR_OUT, written))
        << d.GetSenseText();
    ASSERT_TRUE(d.SynchronizeCache()) << d.GetSenseText();
    std::vector<uint8_t> capacity(8);
    // READ CAPACITY(10): bytes 4–7 hold the block length, and bytes 0–3 the last LBA. After 16
    // sectors are written at LBA 0, that last LBA is at least 15.
    ASSERT_TRUE(Execute(d, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SRB_DIR_IN, capacity));
    EXPECT_EQ(GetBigEndian32(&capacity[4]), 2048u);
    EXPECT_GE(GetBigEndian32(&capacity[0]), 15u);
    // Read10 reports failure as a negative value.
    EXPECT_GE(d.Read10(0, 16), 0) << d.GetSenseText();
    std::vector<uint8_t> back(16 * 2048);
    ASSERT_TRUE(Execute(d, {0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SRB_DIR_IN, back));
    EXPECT_EQ(back, sectors);

    // A command the drive refuses comes back with its status and sense.
    std::vector<uint8_t> none(8);
    // Opcode 0xFF is refused. Sense key 5 with ASC 0x20 is the SCSI ILLEGAL REQUEST, invalid
    // command operation code.
    EXPECT_FALSE(Execute(d, {0xFF, 0, 0, 0, 0, 0}, SRB_DIR_IN, none));
    EXPECT_EQ(d.SenseKey(), 0x05);
    EXPECT_EQ(d.Asc(), 0x20);

    bool present = false, open = true;
    ASSERT_TRUE(d.GetMediaStatus(present, open));
    EXPECT_TRUE(present);
    EXPECT_FALSE(open);
    uint8_t key = 9, asc = 9, ascq = 9;
    EXPECT_TRUE(d.RequestSense(key, asc, nullptr, ascq));
    EXPECT_TRUE(d.LockVolume());
    EXPECT_TRUE(d.UnlockVolume());
}

// Each back end waits for the tray through the shared poll: it sees the tray
// arrive, and gives up at its limit when the tray is held.
TEST_P(BackEnds, TrayWaitsSeeTheTrayOrGiveUpAtTheLimit) {
    TAspi& aspi = OpenOverAWriter();
    ASSERT_EQ(aspi.GetDeviceCount(), 1);
    TAbstractDevice& d = *aspi.GetDevice(0);
    (void)d.WaitUntilReady(5, nullptr);

    bool present = false, open = false;
    ASSERT_TRUE(d.LockTray());
    // With the tray locked, the open gives up at its limit and the tray stays closed.
    EXPECT_FALSE(d.OpenTray(true, 1));
    ASSERT_TRUE(d.GetMediaStatus(present, open));
    EXPECT_FALSE(open);
    ASSERT_TRUE(d.UnlockTray());

    // Once unlocked, the tray opens, and closing it again shows the medium present.
    EXPECT_TRUE(d.OpenTray(true, 2));
    ASSERT_TRUE(d.GetMediaStatus(present, open));
    EXPECT_TRUE(open);
    EXPECT_TRUE(d.CloseTray(true, 2));
    ASSERT_TRUE(d.GetMediaStatus(present, open));
    EXPECT_FALSE(open);
    EXPECT_TRUE(present);
}

// Two driver runs, one asynchronous and one synchronous, plus pass-through and ASPI. Names are the
// forced value, with "Sync" added for the synchronous run, so all four are distinct.
INSTANTIATE_TEST_SUITE_P(
    Forced, BackEnds,
    ::testing::Values(BackEnd{"driver", TAspi::kDriver, false,
                              "Using Quill-Moor driver Version 29"},
                      BackEnd{"driver", TAspi::kDriver, true, "Using Quill-Moor driver"},
                      BackEnd{"spti", TAspi::kPassThrough, false, "Using SPTI interface"},
                      BackEnd{"aspi", TAspi::kAspi, false, "Using ASPI from"}),
    [](const auto& info) {
        return std::string(info.param.forced) + (info.param.synchronous ? "Sync" : "");
    });

// Without forcing, driver version 29 or above picks the driver, and a lower or absent version
// picks pass-through. A forced value overrides the version. With no driver, DriverVersion reports
// -1.
TEST(AccessLayerChoice, DriverFromVersion29PassThroughOtherwiseAspiWhenForced) {
    OwnDrives drives;
    AddWriter();
    struct Case {
        const char* version;
        const char* forced;
        TAspi::Kind kind;
    };
    for (const Case& c :
         {Case{"28", nullptr, TAspi::kPassThrough}, Case{"29", nullptr, TAspi::kDriver},
          Case{"30", nullptr, TAspi::kDriver}, Case{nullptr, nullptr, TAspi::kPassThrough},
          Case{"29", "aspi", TAspi::kAspi}, Case{"29", "spti", TAspi::kPassThrough}}) {
        SCOPED_TRACE(std::string(c.version ? c.version : "no driver") + " " +
                     (c.forced ? c.forced : ""));
        Layer layer(c.forced, c.version);
        EXPECT_EQ(layer.aspi.DriverVersion(), c.version ? std::atoi(c.version) : -1);
        ASSERT_TRUE(layer.aspi.OpenBestAccessLayer());
        EXPECT_EQ(layer.aspi.AccessKind(), c.kind);
        EXPECT_NE(layer.Writer(), nullptr);
    }
    // Forced to a driver that is too old: no access layer at all.
    Layer old("driver", "28");
    EXPECT_FALSE(old.aspi.OpenBestAccessLayer());
    // An ASPI library that cannot be loaded leaves the layer closed.
    Layer aspi("aspi");
    ScopedEnv missing("ARV_ASPI_LIBRARY_PATH", "/nonexistent/libarv-aspi.so");
    EXPECT_FALSE(aspi.aspi.OpenBestAccessLayer());
}

// The count only goes from 1 to 2 after EnumerateDevices is called again.
TEST(AccessLayerChoice, SecondAspiEnumerationFindsANewDrive) {
    OwnDrives drives;
    AddWriter();
    Layer layer("aspi");
    ASSERT_TRUE(layer.aspi.OpenBestAccessLayer());
    EXPECT_EQ(layer.aspi.GetDeviceCount(), 1);
    AddWriter(MediumKind::DvdMinusR, "w1");
    layer.aspi.EnumerateDevices();
    EXPECT_EQ(layer.aspi.GetDeviceCount(), 2);
}

// The driver signals its change event; the layer's window hears of it.
TEST(AccessLayerChoice, DriverChangeEventReachesTheWindow) {
    OwnDrives drives;
    AddWriter();
    TVirtualDriverFront* front = nullptr;
    // The opener is replaced so the test can keep a raw pointer to the front the layer opens. The
    // pointer is only used while the layer still holds the front.
    SetDriverOpener([&front]() -> std::unique_ptr<TDriverChannel> {
        auto opened = OpenConfiguredDriverFront();
        front = opened.get();
        return opened;
    });
    // The default opener is put back in Restore's destructor, so it also runs when an ASSERT
    // returns early.
    struct Restore {
        ~Restore() {
            SetDriverOpener([] { return OpenConfiguredDriverFront(); });
        }
    } restore;
    Layer layer(nullptr);
    layer.aspi.SetWatchDriveChanges(true);
    int changes = 0;
    layer.aspi.OnDeviceChange = [&changes](TAbstractAspi&) { ++changes; };
    ASSERT_TRUE(layer.aspi.OpenBestAccessLayer());
    ASSERT_NE(front, nullptr);
    EXPECT_TRUE(front->ChangeEventRegistered());
    front->SignalChange();
    // Waits at most 100 × 20 ms = 2 s, and stops as soon as a change arrives.
    for (int i = 0; i < 100 && changes == 0; ++i)
        (void)platform::WaitPumpingMessages(20ms);
    EXPECT_EQ(changes, 1);
    layer.aspi.Close();
    // Close unregisters the change event from the driver.
    EXPECT_FALSE(front->ChangeEventRegistered());
}

// A driver front over one virtual writer, with the device on it.
struct DriverFixture {
    // The static counter gives each fixture its own reader folder (d1, d2, …), so the two fixtures
    // made in one test's loop do not collide. The device talks to drive index 0 of the front. The
    // ready wait's result is ignored.
    explicit DriverFixture(bool synchronous, char letter = 'Q') {
        folder = AddReader("d" + std::to_string(++made));
        std::vector<TVirtualDriverFront::Drive> drives;
        drives.push_back({letter, std::make_unique<VirtualDrive>(folder), 0});
        front = std::make_unique<TVirtualDriverFront>(29, std::move(drives));
        device = std::make_unique<TDrvDevice>(nullptr, *front, 0, synchronous);
        (void)device->WaitUntilReady(2, nullptr);
    }
    static inline int made = 0;
    fs::path folder;
    std::unique_ptr<TVirtualDriverFront> front;
    std::unique_ptr<TDrvDevice> device;
};

TEST(DriverBackEnd, ReadsAreBoundByTheDriversDataArea) {
    OwnDrives drives;
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        DriverFixture f(synchronous);
        // 32 sectors fill the area.
        EXPECT_GT(f.device->Read10(0, 32), 0) << f.device->GetSenseText();
        const auto data = f.device->LastReadData();
        ASSERT_EQ(data.size(), 32u * 2048);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), Pattern().begin()));
        // 33 sectors, or a READ(12) of 200, exceed the area and return -1.
        EXPECT_EQ(f.device->Read10(0, 33), -1);
        EXPECT_EQ(f.device->Read12(0, 200), -1);
        // Synchronous data beyond the record is refused, not cut short.
        std::vector<uint8_t> big(kDrvMaxData + 2048);
        AspiCommandBlock block;
        block.flags = SRB_DIR_IN;
        block.cdbLength = 10;
        block.cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 33, 0};
        block.data = big.data();
        block.dataLength = uint32_t(big.size());
        // In asynchronous mode the same oversized block is carried, which is why the expectation
        // is !synchronous.
        EXPECT_EQ(f.device->ExecuteCommand(block), !synchronous);
    }
}

TEST(DriverBackEnd, SenseAndMediaStatusAnswerWhatHappened) {
    OwnDrives drives;
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        DriverFixture f(synchronous);
        VirtualDrive drive(f.folder);
        drive.ClearFaults();
        // The first REQUEST SENSE (opcode 0x03) fails with sense 4/44/00. RequestSense then
        // returns false, zeroes key and clears the caller's buffer.
        drive.AddFault({.opcode = 0x03,
                        .nth = 1,
                        .action = FaultRule::Action::Sense,
                        .key = 0x04,
                        .asc = 0x44,
                        .ascq = 0x00});
        uint8_t key = 7, asc = 7, ascq = 7;
        std::array<uint8_t, 18> sense{};
        // The 0xEE fill shows that the buffer was cleared, not merely left as it was.
        sense.fill(0xEE);
        EXPECT_FALSE(f.device->RequestSense(key, asc, sense.data(), ascq));
        EXPECT_EQ(key, 0);
        EXPECT_EQ(sense, (std::array<uint8_t, 18>{}));
        // The fault now hits the first 0x4A command that GetMediaStatus sends. That call fails and
        // leaves its outputs alone, and the next call succeeds.
        drive.AddFault({.opcode = 0x4A,
                        .nth = 1,
                        .action = FaultRule::Action::Sense,
                        .key = 0x04,
                        .asc = 0x44,
                        .ascq = 0x00});
        bool present = false, open = true;
        EXPECT_FALSE(f.device->GetMediaStatus(present, open));
        EXPECT_FALSE(present);
        EXPECT_TRUE(open);  // untouched
        EXPECT_TRUE(f.device->GetMediaStatus(present, open));
        EXPECT_TRUE(present);
    }
}

// A driver that, once silenced, starts overlapped commands and never
// finishes them.
class SilentDriver final : public TDriverChannel {
  public:
    explicit SilentDriver(TDriverChannel& inner) : inner_(inner) {}
    bool Control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                 uint32_t& returned) override {
        return inner_.Control(code, in, out, returned);
    }
    std::unique_ptr<TPendingControl> StartControl(uint32_t code,
                                                  std::span<uint8_t> record) override {
        if (!silent)
            return inner_.StartControl(code, record);
        struct Never final : TPendingControl {
            bool Wait(std::chrono::milliseconds limit) override {
                std::this_thread::sleep_for(limit);
                return false;
            }
            bool Result(uint32_t&) override { return false; }
            void Abandon() override { ++abandoned; }
            int abandoned = 0;
        };
        return std::make_unique<Never>();
    }
    bool silent = false;

  private:
    TDriverChannel& inner_;
};

TEST(DriverBackEnd, OverlappedWaitEndsAtTheCommandsLimit) {
    OwnDrives drives;
    DriverFixture f(false);
    SilentDriver silent(*f.front);
    TDrvDevice d(nullptr, silent, 0, false);
    // The small margin and the 200 timeout keep the overlapped wait short.
    d.SetWaitMargin(100ms);
    d.SetCommandTimeout(200);
    // Silenced only after the device is built, so anything it sends while being built still goes
    // through.
    silent.silent = true;
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> capacity(8);
    EXPECT_FALSE(Execute(d, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SRB_DIR_IN, capacity));
    // Made-up sense: logical unit timeout.
    EXPECT_EQ(d.SenseKey(), 0x04);
    EXPECT_EQ(d.Asc(), 0x3E);
    EXPECT_EQ(d.Ascq(), 0x02);
    // The wait ends at its limit, and the drive then gets its 15 seconds to
    // become ready: no wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(DriverBackEnd, AbandonedCommandsLeaveTheCallersMemoryAlone) {
    OwnDrives drives;
    DriverFixture f(false);
    VirtualDrive drive(f.folder);
    drive.ClearFaults();
    // Only the first READ(10) stalls, with a value of 300.
    drive.AddFault({.opcode = 0x28, .nth = 1, .action = FaultRule::Action::Stall, .value = 300});
    // Record and data on the heap, freed while the drive still stalls: the
    // sanitizers see any late write.
    auto record = std::make_unique<DrvAsyncRecord>();
    auto data = std::make_unique<std::vector<uint8_t>>(2048);
    record->timeoutMs = 5000;
    record->flags = kDrvFlagIn;
    record->dataLength = 2048;
    // The record carries the data buffer's address as an integer, so freeing the buffer is not
    // seen by the record.
    record->dataAddress = uint64_t(reinterpret_cast<uintptr_t>(data->data()));
    record->cdbLength = 10;
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    std::copy(std::begin(cdb), std::end(cdb), record->cdb);
    auto pending = f.front->StartControl(IOCTL_DRV_COMMAND_ASYNC, BytesOf(*record));
    ASSERT_NE(pending, nullptr);
    // The 10 ms wait ends before the stall does, so the command is still running when it is
    // abandoned.
    EXPECT_FALSE(pending->Wait(10ms));
    pending->Abandon();
    record.reset();
    data.reset();
    f.device.reset();
    f.front.reset();  // waits for the stalled command to end
}

TEST(DriverBackEnd, IdentityLockAndTimeStamps) {
    OwnDrives drives;
    // Drive letter 0 is shown as '-'.
    DriverFixture f(false, 0);
    EXPECT_EQ(f.device->DriveLetter(), '-');
    EXPECT_NE(f.device->GetDescription().find("[-]"), std::string::npos)
        << f.device->GetDescription();
    EXPECT_EQ(f.device->DriverFrequency(), TVirtualDriverFront::kFrequency);
    EXPECT_TRUE(f.device->ResetDevice());

    // Another owner's lock makes the drive busy; nothing else is closed.
    DrvLockRecord other{0, 0xFF, {}, DriverLockOwner() + 1};
    uint32_t returned = 0;
    ASSERT_TRUE(f.front->Control(IOCTL_DRV_LOCK, BytesOf(other), BytesOf(other), returned));
    EXPECT_FALSE(f.device->LockVolume());
    other.request = 0;
    ASSERT_TRUE(f.front->Control(IOCTL_DRV_LOCK, BytesOf(other), BytesOf(other), returned));
    EXPECT_TRUE(f.device->LockVolume());
    EXPECT_TRUE(f.device->UnlockVolume());

    // Counters of a GHz clock after days convert without overflow.
    const uint64_t ghz = 3'000'000'000;
    EXPECT_EQ(CounterToMicroseconds(ghz * 86'400 * 10 + ghz / 2, ghz),
              int64_t(86'400) * 10 * 1'000'000 + 500'000);
    constexpr uint64_t kMax = UINT64_MAX;
    EXPECT_EQ(CounterToMicroseconds(kMax, 1'000'000),
              int64_t(kMax / 1'000'000 * 1'000'000 + kMax % 1'000'000));
}

// Stalls of 1500 on opcodes 0x00 and 0x03 make WaitUntilReady and RequestSense throw EAspiTimeout
// with their own texts. A stalled read under a 300 command timeout makes ExecuteCommand return
// false instead, and a reset still succeeds afterwards.
TEST(AspiBackEnd, ShortCommandsThatTimeOutRaiseTheirText) {
    OwnDrives drives;
    AddWriter();
    Layer layer("aspi");
    ASSERT_TRUE(layer.aspi.OpenBestAccessLayer());
    TAbstractDevice* d = layer.Writer();
    ASSERT_NE(d, nullptr);
    VirtualDrive drive(DriveRoot() / "w0");
    drive.ClearFaults();
    drive.AddFault({.opcode = 0x00, .nth = 1, .action = FaultRule::Action::Stall, .value = 1500});
    try {
        (void)d->WaitUntilReady(0, nullptr);
        FAIL() << "no exception";
    } catch (const EAspiTimeout& e) {
        EXPECT_STREQ(e.what(), "Ready command timeout");
    }
    drive.AddFault({.opcode = 0x03, .nth = 1, .action = FaultRule::Action::Stall, .value = 1500});
    uint8_t key = 0, asc = 0, ascq = 0;
    try {
        (void)d->RequestSense(key, asc, nullptr, ascq);
        FAIL() << "no exception";
    } catch (const EAspiTimeout& e) {
        EXPECT_STREQ(e.what(), "Request_sense timed out");
    }
    // ExecuteCommand answers false instead.
    drive.AddFault({.opcode = 0x28, .nth = 1, .action = FaultRule::Action::Stall, .value = 1500});
    d->SetCommandTimeout(300);
    std::vector<uint8_t> data(2048);
    EXPECT_FALSE(Execute(*d, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_DIR_IN, data));
    EXPECT_TRUE(d->ResetDevice());
    // The library's abandoned commands end with their stalls, before the
    // drive folder goes away with the test.
    std::this_thread::sleep_for(1600ms);
}

}  // namespace
}  // namespace arv::device
