// The engine's jobs against a virtual writer: each job ends with exactly one
// event 9 and its result, the drive is let go on every path, and the faults
// of sources, readers and write sides end with failure codes, never "done".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "device/abstract_device.h"
#include "device/virtual_drive.h"
#include "engine/engine_job_writer.h"
#include "engine/headless_engine.h"
#include "platform/named_mutex.h"
#include "platform/window_messages.h"
#include "tests/engine/virtual_writers.h"
#include "tests/support/test_support.h"

namespace arv::engine {
namespace {

using namespace std::chrono_literals;
using device::MediumKind;
using device::VirtualDrive;

// The real write side with faults a test switches on.
class FaultyWriter final : public TJobWriter, private TSectorSink {
  public:
    TEngineJobWriter real;
    bool throwInSetup = false;
    bool refuseFinalization = false;
    bool failFinalization = false;
    std::function<void()> onFirstWrite;
    std::atomic<int> writes{0};
    int capacityCalls = 0;

    void SetDrive(device::TAbstractDevice* drive) override { real.SetDrive(drive); }
    void SetOnLog(TLogMessageEvent log) override { real.SetOnLog(std::move(log)); }
    void SetPreferDvdRSao(bool on) override {}
    void SetFormatHooks(TLongOpHooks hooks) override { real.SetFormatHooks(std::move(hooks)); }
    std::chrono::milliseconds SettleAfterFormat() const override {
        return real.SettleAfterFormat();
    }
    void SetSpeedRequest(uint16_t kbps) override { real.SetSpeedRequest(kbps); }
    int profileOverride = 0;  // the medium as another kind (10: a CD-RW, blanked)
    int GetCurrentProfile() override {
        const int profile = real.GetCurrentProfile();
        return profileOverride && profile ? profileOverride : profile;
    }
    int64_t GetCapacity() override {
        ++capacityCalls;
        return real.GetCapacity();
    }
    bool FormatNeeded() override { return real.FormatNeeded(); }
    bool StartFormatIfNeeded() override { return real.StartFormatIfNeeded(); }
    bool SetupForMedia(uint32_t sectors, uint32_t layerBreak) override {
        if (throwInSetup)
            throw std::runtime_error("set-up exploded");
        return real.SetupForMedia(sectors, layerBreak);
    }
    bool CommitSetup() override { return real.CommitSetup(); }
    uint32_t FirstSector() const override { return real.FirstSector(); }
    uint32_t EndSector() const override { return real.EndSector(); }
    uint32_t SectorSize() const override { return real.SectorSize(); }
    uint16_t EffectiveSpeed() const override { return real.EffectiveSpeed(); }
    std::string WriteModeName() const override { return real.WriteModeName(); }
    TSectorSink& Sink() override { return *this; }
    bool LastError(uint8_t& k, uint8_t& a, uint8_t& q) const override {
        return real.LastError(k, a, q);
    }
    bool StartFinalization(TLongOpHooks hooks) override {
        if (refuseFinalization)
            return false;
        if (failFinalization) {
            hooks.started();
            hooks.finished(false);
            return true;
        }
        return real.StartFinalization(std::move(hooks));
    }
    bool StartBlank(TLongOpHooks hooks) override { return real.StartBlank(std::move(hooks)); }
    bool OverwriteLeadingSectors(uint32_t sectors,
                                 std::function<void(uint16_t)> progress) override {
        return real.OverwriteLeadingSectors(sectors, std::move(progress));
    }
    std::string FinalizationFailure() const override { return real.FinalizationFailure(); }
    void ReplaceSink() override { real.ReplaceSink(); }
    bool StopBackgroundFormat() override { return real.StopBackgroundFormat(); }

  private:
    void SetStopRequested(bool requested) override { real.Sink().SetStopRequested(requested); }
    bool WriteSectors(uint32_t position, std::span<const uint8_t> sectors) override {
        if (writes++ == 0 && onFirstWrite)
            onFirstWrite();
        return real.Sink().WriteSectors(position, sectors);
    }
};

class EngineJobs : public ::testing::Test {
  protected:
    std::filesystem::path DriveFolder() const { return drives.Writer(); }
    void Insert(MediumKind kind) { VirtualDrive(DriveFolder()).InsertMedium(kind); }

    // The engine with the faulty writer; waits until the drive is ready.
    FaultyWriter& MakeEngine() {
        engine = std::make_unique<THeadlessEngine>();
        auto owned = std::make_unique<FaultyWriter>();
        FaultyWriter& writer = *owned;
        engine->SetJobWriter(std::move(owned));
        engine->SetDontAutoEject(true);
        engine->SetEnablePolling(false);
        engine->SetStatsFile(data / "stats.log");
        engine->RegisterCallback(
            [this](int32_t code, intptr_t value, void*) {
                if (code == 10)
                    log.emplace_back(reinterpret_cast<const char*>(value));
                else
                    events.emplace_back(code, value);
            },
            nullptr);
        platform::WaitPumpingMessages(5s, [&] { return engine->GetMediaStatus() < 2; });
        return writer;
    }

    // Runs the pending job on the timer's routine and pumps until event 9.
    int32_t RunJob() {
        engine->RunPendingJob();
        platform::WaitPumpingMessages(60s, [&] { return DoneCount() > 0; });
        // Whatever still arrives (a second event 9) would show up now.
        platform::WaitPumpingMessages(300ms);
        return engine->GetWriteStatus();
    }
    int DoneCount() const {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.first == 9; }));
    }
    bool Logged(std::string_view part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // The drive is free again: another claimant gets its lock.
    bool DriveFree() const {
        device::TAbstractDevice* drive = engine->SelectedDrive();
        return drive && platform::NamedMutex::TryAcquire(drive->LockName()).has_value();
    }
    std::filesystem::path DataFolder(size_t bigBytes = 2'000'000) {
        const auto src = data / "src";
        std::filesystem::create_directories(src / "sub");
        test::WriteFile(src / "a.txt", "hello\n");
        std::ofstream(src / "sub" / "big.bin", std::ios::binary) << std::string(bigBytes, 'b');
        return src;
    }

    // The engine, freed when the scope that made this ends: a test whose job
    // reads its locals (a stream record, a folder it changes) ends that job
    // before they go, also when a failed check leaves the test body early.
    struct FreedOnLeaving {
        std::unique_ptr<THeadlessEngine>& engine;
        ~FreedOnLeaving() { engine.reset(); }
    };
    [[nodiscard]] FreedOnLeaving FreeEngineOnLeaving() { return FreedOnLeaving{engine}; }

    // The medium of the drive, unpacked by 7z, is the folder as it was written.
    void ExpectMediumHolds(const std::filesystem::path& src) {
        const auto image = data / "disc.iso";
        VirtualDrive(DriveFolder()).ExtractImage(image);
        const auto unpacked = data / "unpacked";
        std::filesystem::remove_all(unpacked);
        const auto x = test::Run({"7z", "x", "-y", "-o" + unpacked.string(), image.string()});
        ASSERT_EQ(x.exit_code, 0) << x.output;
        const auto diff = test::Run({"diff", "-r", src.string(), unpacked.string()});
        EXPECT_EQ(diff.exit_code, 0) << diff.output;
    }

    test::VirtualWriters drives{"Job Writer", 300};
    test::TempDir data{"arv-job"};
    std::vector<std::pair<int32_t, intptr_t>> events;
    std::vector<std::string> log;
    // Last, so that it goes first: what it reports while it goes still has
    // somewhere to land.
    std::unique_ptr<THeadlessEngine> engine;
};

TEST_F(EngineJobs, DataFolderOnDvdRIsDoneWithOneEventNineAndTheDriveFree) {
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_DONE);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(DriveFree());
    // 0 at the scan, 7 reaching 65535, 8 from 0, 9 last.
    EXPECT_EQ(events.front().first, 0);
    EXPECT_NE(std::find(events.begin(), events.end(), std::pair<int32_t, intptr_t>{7, 65535}),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), std::pair<int32_t, intptr_t>{8, 0}),
              events.end());
    EXPECT_EQ(events.back(), (std::pair<int32_t, intptr_t>{9, JR_DONE}));
    EXPECT_EQ(std::filesystem::file_size(data / "stats.log"), 178u);
    EXPECT_EQ(engine->LastStatistics().Success, kStatComplete);
}

TEST_F(EngineJobs, AnExceptionInsideAJobEndsItOnceWithTheDriveReleased) {
    Insert(MediumKind::DvdMinusR);
    FaultyWriter& writer = MakeEngine();
    writer.throwInSetup = true;
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_START_FAILED);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(Logged("set-up exploded"));
    EXPECT_TRUE(DriveFree());
    EXPECT_FALSE(engine->Busy());
    // The engine takes the next job.
    writer.throwInSetup = false;
    events.clear();
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_DONE);
    EXPECT_EQ(DoneCount(), 1);
}

// A drive slow to answer its readiness check: the ASPI back end gives up
// after 200 ms and raises; the status question asks once more, and a drive
// that leaves that check unanswered as well is not ready. The other back ends
// wait the stalls out. The question never raises.
TEST_F(EngineJobs, ADriveSlowToAnswerItsReadinessCheckIsNotReady) {
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    VirtualDrive drive(DriveFolder());
    drive.ClearFaults();  // counts commands afresh
    for (uint32_t nth : {1u, 2u})
        drive.AddFault({.opcode = 0x00,
                        .nth = nth,
                        .action = device::FaultRule::Action::Stall,
                        .value = 1500});
    const char* layer = std::getenv("ARV_ACCESS_LAYER");
    const bool gives_up = layer != nullptr && std::string_view(layer) == "aspi";
    EXPECT_EQ(engine->GetMediaStatus(), gives_up ? 2 : 0);
    drive.ClearFaults();
    EXPECT_TRUE(platform::WaitPumpingMessages(5s, [&] { return engine->GetMediaStatus() < 2; }));
}

// A drive that leaves its readiness checks unanswered for a while once the
// disc is being closed: the ASPI back end gives up on each after 200 ms and
// raises; the close asks again on its next tick, as it does of a busy drive,
// and the job ends closed. Nothing reaches the loop that pumps the engine.
TEST_F(EngineJobs, ReadinessChecksUnansweredDuringTheCloseAreAskedAgain) {
    ARV_REQUIRE_TOOL("7z");
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    const auto src = DataFolder();
    VirtualDrive drive(DriveFolder());
    drive.ClearFaults();
    const auto freed = FreeEngineOnLeaving();
    engine->SetOnEvent([&](TAbstractHeadlessEngine&, uint8_t code, intptr_t value) {
        if (code == 8 && value == 0)
            test::StallNextReadinessChecks(drive, 12);
    });
    engine->StartDataWriting(src.string(), "DATA");
    EXPECT_EQ(RunJob(), JR_DONE) << testing::PrintToString(log);
    drive.ClearFaults();
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(VirtualDrive(DriveFolder()).State().medium->discClosed);
    ExpectMediumHolds(src);
}

TEST_F(EngineJobs, FinalizationThatCannotStartOrFailsIsNotDone) {
    Insert(MediumKind::DvdMinusR);
    FaultyWriter& writer = MakeEngine();
    writer.refuseFinalization = true;
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_NOT_FINALIZED);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(DriveFree());

    Insert(MediumKind::DvdMinusR);
    platform::WaitPumpingMessages(5s, [&] { return engine->GetMediaStatus() < 2; });
    writer.refuseFinalization = false;
    writer.failFinalization = true;
    events.clear();
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_NOT_FINALIZED);
    EXPECT_EQ(DoneCount(), 1);
}

TEST_F(EngineJobs, ASourceRemovedBeforeTheTransferStopsTheJobBeforeWriting) {
    Insert(MediumKind::DvdMinusR);
    FaultyWriter& writer = MakeEngine();
    const auto src = DataFolder();
    const auto freed = FreeEngineOnLeaving();
    // Event 1 with 0: the layout is built, the transfer not started yet.
    engine->SetOnEvent([&](TAbstractHeadlessEngine&, uint8_t code, intptr_t value) {
        if (code == 1 && value == 0)
            std::filesystem::remove(src / "sub" / "big.bin");
    });
    engine->StartDataWriting(src.string(), "DATA");
    EXPECT_EQ(RunJob(), JR_START_FAILED);
    EXPECT_EQ(writer.writes, 0);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(DriveFree());
}

TEST_F(EngineJobs, AFileThatShrinksDuringTheTransferEndsAsFailedNotDone) {
    Insert(MediumKind::DvdMinusR);
    FaultyWriter& writer = MakeEngine();
    const auto src = DataFolder(24'000'000);
    const auto freed = FreeEngineOnLeaving();
    writer.onFirstWrite = [&] { std::filesystem::resize_file(src / "sub" / "big.bin", 4096); };
    engine->StartDataWriting(src.string(), "DATA");
    EXPECT_EQ(RunJob(), JR_WRITE_FAILED);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(DriveFree());
    EXPECT_NE(engine->LastStatistics().Success, kStatComplete);
}

TEST_F(EngineJobs, ADriveHeldByAnotherClaimantIsNotReady) {
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    auto held = platform::NamedMutex::TryAcquire(engine->SelectedDrive()->LockName());
    ASSERT_TRUE(held);
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_NOT_READY);
    EXPECT_EQ(DoneCount(), 1);
}

TEST_F(EngineJobs, NoMediumAndTooSmallAMediumFailBeforeWriting) {
    MakeEngine();
    engine->StartDataWriting(DataFolder().string(), "DATA");
    EXPECT_EQ(RunJob(), JR_NO_MEDIA);

    // An image larger than a CD-R.
    Insert(MediumKind::CdR);
    platform::WaitPumpingMessages(5s, [&] { return engine->GetMediaStatus() < 2; });
    const auto image = data / "big.iso";
    std::filesystem::create_directories(data.path());
    { std::ofstream(image, std::ios::binary); }
    std::filesystem::resize_file(image, 800ull * 1024 * 1024);
    events.clear();
    engine->StartIsoWriting(image.string());
    EXPECT_EQ(RunJob(), JR_TOO_BIG);
    EXPECT_TRUE(Logged("suitable media(s): "));
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_TRUE(DriveFree());
}

TEST_F(EngineJobs, AnEmptyFolderHasNoFiles) {
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    std::filesystem::create_directories(data / "empty" / "only" / "folders");
    engine->StartDataWriting((data / "empty").string(), "X");
    EXPECT_EQ(RunJob(), JR_NO_FILES);
    EXPECT_TRUE(Logged("No files in the submitted path"));
}

TEST_F(EngineJobs, ABlankJobDoesNotLayOutTheTreeOfTheWriteBeforeIt) {
    Insert(MediumKind::DvdMinusRw);
    FaultyWriter& writer = MakeEngine();
    engine->StartDataWriting(DataFolder().string(), "DATA");
    ASSERT_EQ(RunJob(), JR_DONE);
    const int capacityCalls = writer.capacityCalls;
    events.clear();
    log.clear();
    writer.profileOverride = 10;
    engine->Blank(false, false);
    EXPECT_EQ(RunJob(), JR_ERASE_STARTED);
    platform::WaitPumpingMessages(5s, [&] { return Logged("Erase completed"); });
    platform::WaitPumpingMessages(500ms);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_EQ(writer.capacityCalls, capacityCalls);
    EXPECT_FALSE(Logged("Erase completed and media is ready to write"));
    EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                             [](const auto& e) { return e.first == 0 || e.first == 1; }));
    EXPECT_TRUE(Logged("Erase completed")) << testing::PrintToString(log);
    writer.profileOverride = 0;
    EXPECT_EQ(engine->GetMediaStatus(), 0) << testing::PrintToString(log);  // blank again
}

TEST_F(EngineJobs, AStartWhileAJobRunsIsIgnoredAndTheFirstJobEnds) {
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    engine->StartDataWriting(DataFolder(8'000'000).string(), "DATA");
    EXPECT_TRUE(engine->Busy());
    engine->StartWriting("/nowhere", "OTHER");
    engine->RunPendingJob();
    engine->StartWriting("/nowhere", "OTHER");
    platform::WaitPumpingMessages(60s, [&] { return DoneCount() > 0; });
    platform::WaitPumpingMessages(2500ms);  // a tick that would run a queued job
    EXPECT_EQ(engine->GetWriteStatus(), JR_DONE);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_FALSE(Logged("/nowhere"));
}

struct ClientStream {
    static void Read(void* self, uint8_t* buffer, int32_t count, int32_t position, uint8_t*) {
        auto* s = static_cast<ClientStream*>(self);
        for (int32_t i = 0; i < count; ++i)
            std::memset(buffer + size_t(i) * 2048, uint8_t(position + i), 2048);
        s->reads++;
    }
    std::atomic<int> reads{0};
};

TEST_F(EngineJobs, TheStreamRecordOfARunningJobStaysAndItsSlotsAreTimed) {
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    ClientStream stream;
    std::vector<int64_t> slots(8, 0);
    TStreamReaderRecord record{};
    record.user_data = &stream;
    record.total_sectors = 5000;
    record.read = &ClientStream::Read;
    record.write_timing = 1;
    record.slot_count = 8;
    record.slot_times = slots.data();
    const auto freed = FreeEngineOnLeaving();
    ASSERT_TRUE(engine->SetStreamReader(&record));
    EXPECT_EQ(record.sectors_per_slot, 625);
    EXPECT_EQ(record.last_slot, -1);
    EXPECT_EQ(record.counter_frequency, 1000000000);
    engine->StartIsoWriting("");
    // What the start exports do first: refused while the job holds the record.
    EXPECT_FALSE(engine->SetStreamReader(nullptr));
    engine->RunPendingJob();
    EXPECT_FALSE(engine->SetStreamReader(nullptr));
    platform::WaitPumpingMessages(60s, [&] { return DoneCount() > 0; });
    EXPECT_EQ(engine->GetWriteStatus(), JR_DONE);
    EXPECT_GT(stream.reads, 0);
    EXPECT_EQ(record.last_slot, 7);
    for (int64_t t : slots)
        EXPECT_GT(t, 0);
    // The disc holds the stream (rounded up to whole blocks of 16 sectors).
    const auto image = data / "disc.img";
    VirtualDrive(DriveFolder()).ExtractImage(image);
    const std::string bytes = test::ReadFile(image);
    ASSERT_GE(bytes.size(), 5000u * 2048);
    EXPECT_EQ(uint8_t(bytes[4999 * 2048]), uint8_t(4999));
    EXPECT_TRUE(engine->SetStreamReader(nullptr));
}

// Freeing the engine while the disc is closed waits for the close, for a while;
// a close that takes longer is abandoned with a word and event 9 with 15.
TEST_F(EngineJobs, FreeingWhileClosingWaitsThenSaysItAbandonedTheClose) {
    VirtualDrive(DriveFolder()).SetOperationTimes(300, 300, 60000, 10);
    Insert(MediumKind::DvdMinusR);
    MakeEngine();
    engine->SetCloseWaitOnFree(500ms);
    engine->StartDataWriting(DataFolder().string(), "DATA");
    engine->RunPendingJob();
    ASSERT_TRUE(platform::WaitPumpingMessages(60s, [&] {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return e.first == 8 && e.second == 0; });
    }));
    const auto freeing = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - freeing, 30s);
    EXPECT_EQ(DoneCount(), 1);
    EXPECT_EQ(events.back(), (std::pair<int32_t, intptr_t>{9, 15}));
    EXPECT_TRUE(Logged("the close was abandoned")) << log.back();
    EXPECT_FALSE(VirtualDrive(DriveFolder()).State().medium->discClosed);
}

}  // namespace
}  // namespace arv::engine
