// A job's first and last moments as a client program lives them, through the
// C interface in this process: a stop or a free asked at the job's first
// event or log line (from inside the callback, or from the client's loop just
// after it), a free inside the callback while the disc is being closed, and a
// call from a thread that is not the one of Kob_Init. What the drive was sent
// is read from its command counts; every disc is read back.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "device/virtual_drive.h"
#include "engine/api/kob.h"
#include "tests/engine/virtual_writers.h"
#include "tests/support/test_support.h"
#include "tools/sleep_watch.h"

namespace {

using arv::device::MediumKind;
using arv::device::VirtualDrive;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kWrite10 = 0x2A;

// What a client keeps of its engine's callbacks, and what it does at a moment
// of the job: inside the callback (`inside`), or from its loop once the
// callback that saw the moment has returned (`fromLoop`).
struct Client {
    KobHandle engine = nullptr;
    std::vector<std::pair<int32_t, intptr_t>> events;
    std::vector<std::string> log;
    int done = 0;
    bool freed = false;
    int afterFree = 0;
    // The moment: answers true for the event (code, value, log text or empty).
    std::function<bool(int32_t, intptr_t, const std::string&)> moment;
    std::function<void(Client&)> inside, fromLoop;
    bool due = false;  // the moment came; the loop acts next

    bool Logged(std::string_view part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
    std::string LogText() const {
        std::string text;
        for (const auto& line : log)
            text += line + "\n";
        return text;
    }
    // What the engine reports while the free runs comes before it returns;
    // nothing may come after.
    void Free() {
        Kob_Free(engine);
        freed = true;
    }

    static void OnEvent(KobHandle, int32_t code, intptr_t value, void* userData) {
        auto& c = *static_cast<Client*>(userData);
        if (c.freed) {
            ++c.afterFree;
            return;
        }
        std::string text;
        if (code == KOB_EVENT_LOG) {
            text = reinterpret_cast<const char*>(value);
            c.log.push_back(text);
        } else {
            c.events.emplace_back(code, value);
            if (code == KOB_EVENT_JOB_DONE)
                ++c.done;
        }
        if (!c.moment || !c.moment(code, value, text))
            return;
        c.moment = nullptr;
        if (c.inside)
            c.inside(c);
        if (c.fromLoop)
            c.due = true;
    }
};

// The first event of a kind, or the first log line that starts so.
auto AtEvent(int32_t wanted) {
    return [wanted](int32_t code, intptr_t, const std::string&) { return code == wanted; };
}
auto AtLogLine(std::string start) {
    return [start](int32_t code, intptr_t, const std::string& text) {
        return code == KOB_EVENT_LOG && text.starts_with(start);
    };
}

// A stream of 4000 sectors, each filled with its number's low byte.
struct Stream {
    static void Read(void*, uint8_t* buffer, int32_t count, int32_t position, uint8_t*) {
        for (int32_t i = 0; i < count; ++i)
            std::fill_n(buffer + size_t(i) * 2048, 2048, uint8_t(position + i));
    }
    // The same at about 8 MB/s, so that a write of it lasts several seconds.
    static void ReadSlowly(void* userData, uint8_t* buffer, int32_t count, int32_t position,
                           uint8_t* stop) {
        g_usleep(4000);
        Read(userData, buffer, count, position, stop);
    }
};

class KobMoments : public ::testing::Test {
  protected:
    void TearDown() override {
        if (client.engine && !client.freed)
            Kob_Free(client.engine);
    }

    fs::path Drive() const { return drives.Writer(); }
    arv::device::VirtualDriveState DriveState() { return VirtualDrive(Drive()).State(); }
    uint32_t Sent(uint8_t opcode) {
        const auto counts = DriveState().commandCounts;
        const auto it = counts.find(opcode);
        return it == counts.end() ? 0 : it->second;
    }

    // A fresh client of a new engine that sees the inserted medium ready.
    void NewClient() {
        if (client.engine && !client.freed)
            Kob_Free(client.engine);
        client = Client{};
        ASSERT_EQ(Kob_Init("moments test", 0, &client.engine), KOB_LAYER_READY);
        Kob_RegisterCallback(client.engine, &Client::OnEvent, &client);
        Kob_SetDontAutoEject(client.engine, 1);
        for (int i = 0; i < 500 && Kob_GetMediaStatus(client.engine) == KOB_MEDIA_NOT_READY; ++i)
            Iterate();
        ASSERT_NE(Kob_GetMediaStatus(client.engine), KOB_MEDIA_NOT_READY);
    }
    // One iteration of the client's loop, and what it acts on afterwards.
    void Iterate() {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
        if (client.due && client.fromLoop) {
            client.due = false;
            client.fromLoop(client);
        }
    }
    // Iterates until done answers true or the limit passes; false then.
    bool LoopUntil(const std::function<bool()>& done, std::chrono::seconds limit = 300s) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            Iterate();
        }
        return true;
    }
    // Runs the job the start begins to its event 9 (or its free); the result
    // then, -1 for a freed engine.
    int32_t RunJob(const std::function<void()>& start) {
        start();
        EXPECT_TRUE(LoopUntil([&] { return client.done > 0 || client.freed; })) << client.LogText();
        // Whatever still comes (a second event 9, events after a free) shows now.
        const auto settle = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < settle)
            Iterate();
        return client.freed ? -1 : Kob_GetWriteStatus(client.engine);
    }
    void StartData(const fs::path& src) { StartDataWith(client.engine, src); }
    static void StartDataWith(KobHandle engine, const fs::path& src) {
        Kob_StartDataWriting(engine, src.c_str(), "MOMENTS");
    }
    fs::path DataFolder(size_t bigBytes = 3'000'000) {
        const auto src = work / "data";
        fs::create_directories(src / "sub");
        arv::test::WriteFile(src / "readme.txt", "hello\n");
        std::ofstream(src / "sub" / "big.bin", std::ios::binary) << std::string(bigBytes, 'b');
        return src;
    }
    fs::path Extract(const std::string& name) {
        const auto image = work / name;
        VirtualDrive(Drive()).ExtractImage(image);
        return image;
    }
    // The medium, unpacked by 7z, holds the folder as it is.
    void ExpectMediumHolds(const fs::path& src, const std::string& name) {
        arv::test::ExpectMediumHolds(Drive(), src, work / name);
    }
    // The medium's recorded sectors, byte for byte.
    std::string MediumBytes(const std::string& name) { return arv::test::ReadFile(Extract(name)); }

    arv::test::VirtualWriters drives{"Moments Writer", 300};
    arv::test::TempDir work{"arv-moments"};
    Client client;
    TStreamReaderRecord record{};
    int64_t slot = 0;
};

// Kob_AbortWrite at the job's first event or log line, inside the callback or
// from the loop right after it (a stream's first event is its write's 7, a
// blank's of a written DVD-RW its format's 5): the job ends 16 with one
// event 9, and the disc is as it was: a DVD-R stays blank, a written DVD-RW
// keeps its volume.
TEST_F(KobMoments, AStopAtTheJobsFirstMomentIsKept) {
    ARV_REQUIRE_TOOL("isoinfo");
    const auto src = DataFolder();
    enum class Job { kData, kStream, kBlank };
    const struct {
        const char* name;
        Job job;
        bool inside;
        std::function<bool(int32_t, intptr_t, const std::string&)> moment;
    } cases[] = {
        {"data job, event 0, in the callback", Job::kData, true, AtEvent(KOB_EVENT_FSBUILD_START)},
        {"data job, event 0, from the loop", Job::kData, false, AtEvent(KOB_EVENT_FSBUILD_START)},
        {"data job, first line, in the callback", Job::kData, true,
         AtLogLine("Info: Write started")},
        {"data job, first line, from the loop", Job::kData, false,
         AtLogLine("Info: Write started")},
        {"stream job, first line, in the callback", Job::kStream, true,
         AtLogLine("Info: Write started")},
        {"stream job, first line, from the loop", Job::kStream, false,
         AtLogLine("Info: Write started")},
        {"stream job, event 7, in the callback", Job::kStream, true,
         AtEvent(KOB_EVENT_WRITE_PROGRESS)},
        {"stream job, event 7, from the loop", Job::kStream, false,
         AtEvent(KOB_EVENT_WRITE_PROGRESS)},
        {"blank, first line, in the callback", Job::kBlank, true, AtLogLine("Info: Blank started")},
        {"blank, first line, from the loop", Job::kBlank, false, AtLogLine("Info: Blank started")},
        {"blank, event 5, in the callback", Job::kBlank, true, AtEvent(KOB_EVENT_FORMAT_PROGRESS)},
        {"blank, event 5, from the loop", Job::kBlank, false, AtEvent(KOB_EVENT_FORMAT_PROGRESS)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool blank = c.job == Job::kBlank;
        VirtualDrive(Drive()).InsertMedium(blank ? MediumKind::DvdMinusRw : MediumKind::DvdMinusR);
        NewClient();
        if (blank) {
            ASSERT_EQ(RunJob([&] { StartData(src); }), KOB_JR_DONE) << client.LogText();
            NewClient();
        }
        const std::string before = MediumBytes("before.iso");
        const uint32_t writes = Sent(kWrite10), blanks = Sent(kBlank), formats = Sent(kFormatUnit);
        client.moment = c.moment;
        auto stop = [](Client& cl) { Kob_AbortWrite(cl.engine); };
        (c.inside ? client.inside : client.fromLoop) = stop;
        record = TStreamReaderRecord{};
        record.total_sectors = 4000;
        record.read = &Stream::Read;
        record.slot_count = 1;
        record.slot_times = &slot;
        const int32_t result = RunJob([&] {
            if (c.job == Job::kData)
                StartData(src);
            else if (c.job == Job::kStream)
                Kob_StartStreamWriting(client.engine, &record);
            else
                Kob_Blank(client.engine, 0, 0);
        });
        EXPECT_EQ(result, KOB_JR_WRITE_FAILED) << client.LogText();
        EXPECT_EQ(client.done, 1);
        EXPECT_TRUE(client.Logged("Warning: The job was stopped before writing"))
            << client.LogText();
        EXPECT_EQ(Sent(kWrite10), writes);
        EXPECT_EQ(Sent(kBlank), blanks);
        EXPECT_EQ(Sent(kFormatUnit), formats);
        const std::string after = MediumBytes("after.iso");
        EXPECT_TRUE(after == before) << after.size() << " bytes, " << before.size() << " before";
        const auto state = DriveState();
        EXPECT_FALSE(state.medium->discClosed);
        EXPECT_FALSE(state.preventRemoval);
        if (blank)
            EXPECT_EQ(
                arv::test::Run({"isoinfo", "-d", "-i", Extract("kept.iso").string()}).exit_code, 0);
        else
            EXPECT_EQ(state.medium->written, 0u);
    }
}

// Kob_Free at event 0 of a data job on a blank DVD+RW, inside the callback or
// from the loop right after it: the drive gets no FORMAT UNIT, and the next
// client finds the medium ready at once and writes it.
TEST_F(KobMoments, AFreedJobSendsTheDriveNothingMore) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder();
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "in the callback" : "from the loop");
        VirtualDrive(Drive()).InsertMedium(MediumKind::DvdPlusRw);
        VirtualDrive(Drive()).SetOperationTimes(300, 20000, 300, 10);
        NewClient();
        const uint32_t formats = Sent(kFormatUnit);
        client.moment = AtEvent(KOB_EVENT_FSBUILD_START);
        (inside ? client.inside : client.fromLoop) = [](Client& cl) { cl.Free(); };
        EXPECT_EQ(RunJob([&] { StartData(src); }), -1);
        EXPECT_EQ(client.afterFree, 0);
        EXPECT_EQ(Sent(kFormatUnit), formats);
        const auto state = DriveState();
        EXPECT_EQ(state.longOp, arv::device::LongOpKind::None);
        EXPECT_FALSE(state.preventRemoval);

        // The next client on the drive: ready at once, and its job writes.
        NewClient();
        EXPECT_EQ(Kob_GetMediaStatus(client.engine), KOB_MEDIA_BLANK);
        VirtualDrive(Drive()).SetOperationTimes(300, 300, 300, 10);
        EXPECT_EQ(RunJob([&] { StartData(src); }), KOB_JR_DONE) << client.LogText();
        EXPECT_FALSE(client.Logged("not ready")) << client.LogText();
        ExpectMediumHolds(src, inside ? "inside.iso" : "loop.iso");
    }
}

// Kob_Free inside the callback at the close's first event: the free returns,
// and the client's loop goes on iterating while the engine closes the disc on
// its own timers (no iteration is held for a close command's time: the thread
// does not sleep that long in one, however long a loaded machine makes it);
// the disc ends closed, the drive let go, and nothing reaches the client any
// more.
TEST_F(KobMoments, AFreeAtTheCloseDoesNotHoldTheLoop) {
    ARV_REQUIRE_TOOL("7z");
    constexpr auto kCloseCommand = 5000ms;
    const auto src = DataFolder();
    VirtualDrive(Drive()).InsertMedium(MediumKind::DvdPlusR);
    VirtualDrive(Drive()).SetOperationTimes(300, 300, kCloseCommand.count(), 10);
    NewClient();
    const char letter = Kob_GetWriterDosDevice(client.engine, 0);
    client.moment = AtEvent(KOB_EVENT_FINALIZE_PROGRESS);
    client.inside = [](Client& cl) { cl.Free(); };
    // The longest time between two iterations of the loop, and the longest
    // time the thread slept in one, from the start to the close's end.
    const std::unique_ptr<SleepWatch, decltype(&SleepWatch_Stop)> watch(SleepWatch_Start(),
                                                                        SleepWatch_Stop);
    ASSERT_TRUE(watch);
    StartData(src);
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    long longestSleepMs = 0;
    const bool closed = LoopUntil([&] {
        longestSleepMs = std::max(longestSleepMs, SleepWatch_End(watch.get()));
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        const auto state = DriveState();
        SleepWatch_Begin(watch.get());
        return client.freed && state.medium->discClosed &&
               state.longOp == arv::device::LongOpKind::None && !state.preventRemoval;
    });
    ASSERT_TRUE(closed);
    EXPECT_LT(longestSleepMs, kCloseCommand.count() / 2)
        << "the longest iteration took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    EXPECT_EQ(client.afterFree, 0);
    ExpectMediumHolds(src, "closed.iso");
    // The engine let the drive go: the next client finds it free.
    client = Client{};
    ASSERT_GE(Kob_Init("next", 0, &client.engine), 0);
    EXPECT_TRUE(LoopUntil(
        [&] { return Kob_GetDriveStatus(client.engine, letter) == KOB_DRIVE_READY; }, 30s));
}

// Exports called from a thread that is not the one of Kob_Init are refused as
// an unknown handle is, each with a line in the engine's log; the job goes on
// and the disc is written whole.
TEST_F(KobMoments, ACallFromAnotherThreadIsRefused) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder(24'000'000);
    VirtualDrive(Drive()).InsertMedium(MediumKind::DvdMinusR);
    NewClient();
    struct {
        int32_t writeStatus = 0, mediaStatus = 0, layerStatus = 0;
    } answers;
    client.moment = AtLogLine("Info: Write started ");  // the transfer runs
    client.fromLoop = [&](Client& cl) {
        std::thread other([&, engine = cl.engine] {
            Kob_Free(engine);
            Kob_AbortWrite(engine);
            answers.writeStatus = Kob_GetWriteStatus(engine);
            answers.mediaStatus = Kob_GetMediaStatus(engine);
            answers.layerStatus = Kob_GetLayerStatus(engine);
        });
        other.join();
    };
    EXPECT_EQ(RunJob([&] { StartData(src); }), KOB_JR_DONE) << client.LogText();
    EXPECT_EQ(client.done, 1);
    EXPECT_EQ(answers.writeStatus, -1);
    EXPECT_EQ(answers.mediaStatus, -1);
    EXPECT_EQ(answers.layerStatus, -1);
    for (const char* call : {"Kob_Free", "Kob_AbortWrite", "Kob_GetWriteStatus"})
        EXPECT_TRUE(client.Logged(std::string("Error: ") + call +
                                  " was called on another thread than the one of Kob_Init"))
            << call << "\n"
            << client.LogText();
    EXPECT_TRUE(DriveState().medium->discClosed);
    ExpectMediumHolds(src, "written.iso");
}

// Kob_Free inside the callback at the start of a phase that changes the
// medium (a DVD+RW's format, 5; a DVD-R's write, 7): the job ends without
// touching the medium on the engine's own timers, and no iteration of the
// client's loop is held for the drive's pauses; the drive is let go.
TEST_F(KobMoments, AFreeInsideTheCallbackAtAPhasesStartDoesNotHoldTheLoop) {
    const auto src = DataFolder();
    const struct {
        const char* name;
        MediumKind kind;
        int32_t event;
    } cases[] = {{"format of a DVD+RW", MediumKind::DvdPlusRw, KOB_EVENT_FORMAT_PROGRESS},
                 {"write of a DVD-R", MediumKind::DvdMinusR, KOB_EVENT_WRITE_PROGRESS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDrive(Drive()).InsertMedium(c.kind);
        NewClient();
        const uint32_t writes = Sent(kWrite10), formats = Sent(kFormatUnit);
        client.moment = AtEvent(c.event);
        client.inside = [](Client& cl) { cl.Free(); };
        const std::unique_ptr<SleepWatch, decltype(&SleepWatch_Stop)> watch(SleepWatch_Start(),
                                                                            SleepWatch_Stop);
        ASSERT_TRUE(watch);
        StartData(src);
        long longestSleepMs = 0;
        const bool letGo = LoopUntil([&] {
            longestSleepMs = std::max(longestSleepMs, SleepWatch_End(watch.get()));
            const auto state = DriveState();
            SleepWatch_Begin(watch.get());
            return client.freed && !state.preventRemoval &&
                   state.longOp == arv::device::LongOpKind::None;
        });
        ASSERT_TRUE(letGo) << client.LogText();
        // Whatever the engine still does after the free shows in these iterations.
        const auto settle = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < settle) {
            SleepWatch_Begin(watch.get());
            Iterate();
            longestSleepMs = std::max(longestSleepMs, SleepWatch_End(watch.get()));
        }
        EXPECT_LT(longestSleepMs, 250) << client.LogText();
        EXPECT_EQ(client.afterFree, 0);
        EXPECT_EQ(Sent(kWrite10), writes);
        EXPECT_EQ(Sent(kFormatUnit), formats);
        EXPECT_FALSE(DriveState().preventRemoval);
    }
}

// Kob_Free from the loop while a DVD-R is written cuts the write: the client
// hears it before the free returns (a warning that says so, and event 9 with
// 16), and the drive is let go. An owner thread that ends without freeing its
// engine during the write leaves the same warning in the engine's log file.
TEST_F(KobMoments, AFreeDuringTheWriteSaysItCutTheWrite) {
    const std::string cut = "The engine was freed while the disc was written: the write stops";
    auto writing = [](int32_t code, intptr_t value, const std::string&) {
        return code == KOB_EVENT_WRITE_PROGRESS && value > 0;
    };
    auto startStream = [this](KobHandle engine, int32_t sectors) {
        record = TStreamReaderRecord{};
        record.total_sectors = sectors;
        record.read = &Stream::ReadSlowly;
        record.slot_count = 1;
        record.slot_times = &slot;
        Kob_StartStreamWriting(engine, &record);
    };

    VirtualDrive(Drive()).InsertMedium(MediumKind::DvdMinusR);
    NewClient();
    client.moment = writing;
    client.fromLoop = [](Client& cl) { cl.Free(); };
    EXPECT_EQ(RunJob([&] { startStream(client.engine, 20000); }), -1);
    EXPECT_TRUE(client.Logged("Warning: " + cut)) << client.LogText();
    ASSERT_FALSE(client.events.empty());
    EXPECT_EQ(client.events.back(), std::make_pair(int32_t(KOB_EVENT_JOB_DONE), intptr_t(16)));
    EXPECT_EQ(client.done, 1);
    EXPECT_EQ(client.afterFree, 0);
    EXPECT_FALSE(DriveState().preventRemoval);
    EXPECT_FALSE(DriveState().medium->discClosed);

    // The owner thread ends in the middle of the write without a free.
    VirtualDrive(Drive()).InsertMedium(MediumKind::DvdMinusR);
    const auto logFile = work / "owner-ends.log";
    std::thread owner([&] {
        Client mine;
        ASSERT_GE(Kob_Init("owner ends", 0, &mine.engine), 0);
        GMainContext* context = g_main_context_get_thread_default();
        ASSERT_NE(context, nullptr);
        Kob_RegisterCallback(mine.engine, &Client::OnEvent, &mine);
        Kob_SetLogFile(mine.engine, logFile.c_str());
        Kob_SetDontAutoEject(mine.engine, 1);
        bool wrote = false;
        mine.moment = writing;
        mine.inside = [&](Client&) { wrote = true; };
        for (int i = 0; i < 500 && Kob_GetMediaStatus(mine.engine) == KOB_MEDIA_NOT_READY; ++i)
            if (!g_main_context_iteration(context, FALSE))
                g_usleep(2000);
        startStream(mine.engine, 20000);
        const auto giveUp = std::chrono::steady_clock::now() + 300s;
        while (!wrote && mine.done == 0 && std::chrono::steady_clock::now() < giveUp)
            if (!g_main_context_iteration(context, FALSE))
                g_usleep(2000);
        EXPECT_TRUE(wrote) << mine.LogText();
        // The thread returns: its engine goes with it.
    });
    owner.join();
    const std::string saved = arv::test::ReadFile(logFile);
    EXPECT_NE(saved.find(cut), std::string::npos) << saved;
    EXPECT_FALSE(DriveState().preventRemoval);
}

// A client thread other than main that makes the engine: Kob_Init gives it a
// thread-default GLib context of its own when it has none (the one the
// thread then iterates), and keeps the one a thread pushed before; the job
// runs to its end on that context.
TEST_F(KobMoments, AWorkerThreadIteratesItsThreadDefaultContext) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder();
    for (const bool pushedFirst : {false, true}) {
        SCOPED_TRACE(pushedFirst ? "the thread pushed a context" : "the thread had none");
        VirtualDrive(Drive()).InsertMedium(MediumKind::DvdMinusR);
        int32_t result = -1;
        std::thread worker([&] {
            GMainContext* pushed = nullptr;
            if (pushedFirst) {
                pushed = g_main_context_new();
                g_main_context_push_thread_default(pushed);
            }
            Client mine;
            ASSERT_GE(Kob_Init("worker", 0, &mine.engine), 0);
            GMainContext* context = g_main_context_get_thread_default();
            ASSERT_NE(context, nullptr);
            ASSERT_NE(context, g_main_context_default());
            if (pushed) {
                EXPECT_EQ(context, pushed);
            }
            Kob_RegisterCallback(mine.engine, &Client::OnEvent, &mine);
            Kob_SetDontAutoEject(mine.engine, 1);
            Kob_StartDataWriting(mine.engine, src.c_str(), "WORKER");
            const auto giveUp = std::chrono::steady_clock::now() + 300s;
            while (mine.done == 0 && std::chrono::steady_clock::now() < giveUp)
                if (!g_main_context_iteration(context, FALSE))
                    g_usleep(2000);
            result = Kob_GetWriteStatus(mine.engine);
            Kob_Free(mine.engine);
            if (pushed) {
                g_main_context_pop_thread_default(pushed);
                g_main_context_unref(pushed);
            }
        });
        worker.join();
        EXPECT_EQ(result, KOB_JR_DONE);
        ExpectMediumHolds(src, pushedFirst ? "pushed.iso" : "made.iso");
    }
}

// A second engine of the same program asked to write on a drive the first one
// is closing a disc on: its job is refused (11), and the reason names the
// other engine of this program, not another program. The first disc is closed.
TEST_F(KobMoments, ASecondEngineOfTheProgramNamesTheEngineThatHoldsTheDrive) {
    const auto src = DataFolder();
    VirtualDrive(Drive()).InsertMedium(MediumKind::DvdPlusR);
    VirtualDrive(Drive()).SetOperationTimes(300, 300, 3000, 10);
    NewClient();
    Client second;
    client.moment = AtEvent(KOB_EVENT_FINALIZE_PROGRESS);
    client.fromLoop = [&](Client&) {
        ASSERT_GE(Kob_Init("second", 0, &second.engine), 0);
        Kob_RegisterCallback(second.engine, &Client::OnEvent, &second);
        Kob_SetDontAutoEject(second.engine, 1);
        StartDataWith(second.engine, src);
    };
    EXPECT_EQ(RunJob([&] { StartData(src); }), KOB_JR_DONE) << client.LogText();
    EXPECT_TRUE(LoopUntil([&] { return second.done > 0; }, 60s)) << second.LogText();
    EXPECT_EQ(Kob_GetWriteStatus(second.engine), KOB_JR_NOT_READY) << second.LogText();
    EXPECT_TRUE(second.Logged("The drive is in use by another engine of this program"))
        << second.LogText();
    EXPECT_FALSE(second.Logged("another program")) << second.LogText();
    Kob_Free(second.engine);
    EXPECT_TRUE(DriveState().medium->discClosed);
}

}  // namespace
