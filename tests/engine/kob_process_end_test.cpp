// The engine at its client's process's end, as a C program lives it (the
// library loaded with dlopen, its header only): main returning while a worker
// thread pumps the engine it made, exit() from a thread that is not the
// engine's, and a fork() child that uses the engine, just ends (also while
// the engine is being freed) or lives on beside its parent. Each race is
// run several times; the process must end once, by its own code and without a
// signal, and the disc be closed or the log say what became of it. What the
// drive was sent is read from its command counts; discs are read back.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "device/virtual_drive.h"
#include "tests/engine/virtual_writers.h"
#include "tests/support/test_support.h"

namespace arv::test {
namespace {

using device::MediumKind;
using device::VirtualDrive;
using namespace std::chrono_literals;

constexpr uint8_t kReserveTrack = 0x53, kWrite10 = 0x2A, kCloseTrackSession = 0x5B;

struct ClientRun {
    int exitCode = -1;
    std::string output;
    std::string log;  // the engine's log file

    bool Has(std::string_view part) const { return output.find(part) != std::string::npos; }
    bool Logged(std::string_view part) const { return log.find(part) != std::string::npos; }
    std::string Text() const { return output + "\n---- engine log ----\n" + log; }
};

class KobProcessEnd : public ::testing::Test {
  protected:
    std::filesystem::path Drive() const { return drives.Writer(); }
    void Insert(MediumKind kind) { VirtualDrive(Drive()).InsertMedium(kind); }
    device::VirtualDriveState State() { return VirtualDrive(Drive()).State(); }
    uint32_t Sent(uint8_t opcode) {
        const auto counts = State().commandCounts;
        const auto it = counts.find(opcode);
        return it == counts.end() ? 0 : it->second;
    }
    std::filesystem::path DataFolder(size_t bigBytes) {
        const auto src = work / "data";
        std::filesystem::create_directories(src);
        WriteFile(src / "readme.txt", "hello\n");
        std::ofstream(src / "big.bin", std::ios::binary) << std::string(bigBytes, 'b');
        return src;
    }
    // The client in a mode, to its end (killed after 5 minutes).
    ClientRun RunClient(const std::string& mode, const std::filesystem::path& src,
                        const std::vector<std::string>& more = {}) {
        const auto log = work / "engine.log";
        std::filesystem::remove(log);
        std::vector<std::string> argv{ARV_PROCESS_END_CLIENT, ARV_KOB_LIBRARY, log.string(), mode,
                                      src.string()};
        argv.insert(argv.end(), more.begin(), more.end());
        const auto r = RunWithin(argv, 300s);
        ClientRun run;
        if (r) {
            run.exitCode = r->exit_code;
            run.output = r->output;
        }
        if (std::filesystem::exists(log))
            run.log = ReadFile(log);
        return run;
    }
    void ExpectDiscHolds(const std::filesystem::path& src) {
        ExpectMediumHolds(Drive(), src, work / "disc.iso");
    }

    VirtualWriters drives{"End Writer", 200};
    TempDir work{"arv-process-end"};
};

// A worker thread makes the engine, pumps it and starts a DVD-R data job;
// main returns without joining it, at the job's first event or in the middle
// of the write (an application quitting). The process's end stops the
// worker's job on the worker's own thread before the library goes: it ends
// with main's code and no signal, the log says what became of the job (ended
// before anything was written, the write cut short, or the disc closed), and
// the drive is let go. The moments race, so each runs several times.
TEST_F(KobProcessEnd, MainReturnsWhileAWorkerThreadPumpsItsEngine) {
    const auto src = DataFolder(24'000'000);
    const struct {
        const char* mode;
        int runs;
    } cases[] = {{"worker-start", 6}, {"worker-write", 6}};
    for (const auto& c : cases) {
        for (int n = 0; n < c.runs; ++n) {
            SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(n));
            Insert(MediumKind::DvdMinusR);
            const uint32_t reserves = Sent(kReserveTrack), writes = Sent(kWrite10);
            const ClientRun run = RunClient(c.mode, src);
            ASSERT_EQ(run.exitCode, 0) << run.Text();
            EXPECT_TRUE(run.Has("main returns")) << run.Text();
            EXPECT_TRUE(run.Logged("The process ends while the engine's thread still runs"))
                << run.Text();
            const bool stopped = run.Logged("nothing was written to the medium");
            const bool cut = run.Logged("The engine was let go while the disc was written");
            const bool closed = run.Logged("Finalization Time");
            EXPECT_TRUE(stopped || cut || closed) << run.Text();
            const auto state = State();
            EXPECT_FALSE(state.preventRemoval);
            if (stopped) {
                EXPECT_EQ(Sent(kReserveTrack), reserves);
                EXPECT_EQ(Sent(kWrite10), writes);
                EXPECT_EQ(state.medium->written, 0u);
                EXPECT_EQ(state.medium->reserved, 0u);
            }
            if (closed) {
                EXPECT_TRUE(state.medium->discClosed);
            }
        }
    }
}

// A worker thread that made an engine and then waits on something else than
// its loop (no job) cannot answer the process's end: the exit does not wait
// for it the long while a job's close may need, and the process ends with
// main's code.
TEST_F(KobProcessEnd, AnIdleEngineOfAThreadThatDoesNotPumpHoldsTheExitAMomentOnly) {
    const auto src = DataFolder(1000);
    Insert(MediumKind::DvdMinusR);
    const ClientRun run = RunClient("worker-idle", src);
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    const auto at = run.output.find("exit held ");
    ASSERT_NE(at, std::string::npos) << run.Text();
    // The wait for a thread with a job is 20 s; an idle one's is a moment.
    EXPECT_LT(std::stoi(run.output.substr(at + 10)), 10'000) << run.Text();
    EXPECT_FALSE(State().preventRemoval);
}

// A second thread calls exit(6) while the disc is being closed and main goes
// on pumping: the exit waits for the close, which runs on main's own thread
// (main's client hears nothing more), and the process then ends once, with
// the exit's code; the disc is closed and holds the folder.
TEST_F(KobProcessEnd, ExitFromAnotherThreadAtTheClose) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder(3'000'000);
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE("run " + std::to_string(n));
        Insert(MediumKind::DvdPlusR);
        VirtualDrive(Drive()).SetOperationTimes(200, 200, 2000, 10);
        const uint32_t closes = Sent(kCloseTrackSession);
        const ClientRun run = RunClient("exit-at-close", src);
        ASSERT_EQ(run.exitCode, 6) << run.Text();
        EXPECT_TRUE(run.Has("exit called")) << run.Text();
        EXPECT_FALSE(run.Has("main returns")) << run.Text();
        EXPECT_FALSE(run.Has("event 9 ")) << run.Text();
        EXPECT_TRUE(run.Logged("Finalization Time")) << run.Text();
        EXPECT_FALSE(run.Logged("the close was abandoned")) << run.Text();
        EXPECT_GT(Sent(kCloseTrackSession), closes);
        const auto state = State();
        EXPECT_TRUE(state.medium->discClosed);
        EXPECT_FALSE(state.preventRemoval);
    }
    ExpectDiscHolds(src);
}

// A child of fork() made after Kob_Init ends whatever it does with the engine
// it inherited: it starts a job and frees it, exits at once (as after a failed
// exec), frees it without a job, or makes one of its own. The child is told
// it cannot use the engine and sends the drive nothing; the parent's engine
// goes on and writes the disc.
TEST_F(KobProcessEnd, AForkChildCanEndAndIsToldItCannotUseTheEngine) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder(3'000'000);
    const struct {
        const char* mode;
        int childCode;
        const char* told;  // what the child hears, if it calls the engine
    } cases[] = {
        {"fork-job", 7, "Kob_StartDataWriting: this engine was made before fork()"},
        {"fork-exit", 3, nullptr},
        {"fork-free", 4, nullptr},
        {"fork-init", 5, "Kob_Init failed: this process is a child of fork()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Insert(MediumKind::DvdMinusR);
        const uint32_t reserves = Sent(kReserveTrack), writes = Sent(kWrite10),
                       closes = Sent(kCloseTrackSession);
        const ClientRun run = RunClient(c.mode, src);
        ASSERT_EQ(run.exitCode, 0) << run.Text();
        EXPECT_TRUE(run.Has("child ended " + std::to_string(c.childCode) + "\n")) << run.Text();
        if (c.told) {
            EXPECT_TRUE(run.Has(c.told)) << run.Text();
        }
        if (std::string(c.mode) == "fork-job") {
            EXPECT_TRUE(run.Has("child events 0 status -1\n")) << run.Text();
        }
        if (std::string(c.mode) == "fork-init") {
            EXPECT_TRUE(run.Has("child init -1\n")) << run.Text();
        }
        // One job wrote the disc: the parent's.
        EXPECT_TRUE(run.Has("result 17\n")) << run.Text();
        EXPECT_EQ(Sent(kReserveTrack), reserves + 1);
        EXPECT_GT(Sent(kWrite10), writes);
        EXPECT_GT(Sent(kCloseTrackSession), closes);
        EXPECT_TRUE(State().medium->discClosed);
        ExpectDiscHolds(src);
    }
}

// Another thread forks while the engine is being freed and its disc closed
// (a close of several seconds): main waits in Kob_Free, or a worker's thread end
// finishes the close of the engine it never freed. The child ends at once,
// long before the close does, and cannot make an engine of its own (Kob_Init
// answers -1); the parent's disc is closed.
TEST_F(KobProcessEnd, AForkChildEndsAtOnceWhileItsParentsEngineIsFreed) {
    const auto src = DataFolder(3'000'000);
    const struct {
        const char* mode;
        const char* freed;  // what the parent prints once its free has returned
        bool childInits;
    } cases[] = {
        {"free-fork", "free returned\n", false},
        {"free-fork-init", "free returned\n", true},
        {"thread-end-fork", "worker ended\n", true},
    };
    for (const auto& c : cases) {
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(n));
            Insert(MediumKind::DvdPlusR);
            VirtualDrive(Drive()).SetOperationTimes(200, 200, 4000, 10);
            const ClientRun run = RunClient(c.mode, src);
            ASSERT_EQ(run.exitCode, 0) << run.Text();
            const auto childEnded = run.output.find("child ended 0\n");
            const auto freed = run.output.find(c.freed);
            ASSERT_NE(childEnded, std::string::npos) << run.Text();
            ASSERT_NE(freed, std::string::npos) << run.Text();
            EXPECT_LT(childEnded, freed) << run.Text();
            if (c.childInits) {
                EXPECT_TRUE(run.Has("child init -1\n")) << run.Text();
            }
            EXPECT_TRUE(State().medium->discClosed) << run.Text();
        }
    }
}

// Children of fork() made during a write (one every 50 ms) that call nothing
// and sleep on: the parent's write goes on, its next job on the drive too,
// and once the parent has ended another program writes the drive, all while
// the children live. A child keeps none of the locks its parent held at the
// fork: the drive's command lock, its claim, its named mutex, the engine's
// running marker.
TEST_F(KobProcessEnd, AForkChildThatLivesOnHoldsNoneOfTheParentsLocks) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder(24'000'000);
    Insert(MediumKind::DvdPlusRw);
    const ClientRun run = RunClient("fork-sleep", src, {"120"});
    std::vector<pid_t> children;
    const std::regex pid("child pid ([0-9]+)");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), pid), end; it != end; ++it)
        children.push_back(pid_t(std::stol((*it)[1])));
    struct Reaper {
        std::vector<pid_t>& pids;
        ~Reaper() {
            for (pid_t p : pids)
                ::kill(p, SIGKILL);
        }
    } reaper{children};
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    ASSERT_FALSE(children.empty()) << run.Text();
    EXPECT_EQ(run.output.find("result 11"), std::string::npos) << run.Text();
    size_t results = 0;
    for (auto at = run.output.find("result 17\n"); at != std::string::npos;
         at = run.output.find("result 17\n", at + 1))
        ++results;
    EXPECT_EQ(results, 2u) << run.Text();
    const std::string allAlive = "children alive " + std::to_string(children.size()) + " of " +
                                 std::to_string(children.size()) + "\n";
    EXPECT_EQ(run.output.find("children alive 0 "), std::string::npos) << run.Text();
    EXPECT_NE(run.output.find(allAlive), std::string::npos) << run.Text();

    // Another program, after the parent ended, while the children still live.
    for (pid_t p : children)
        ASSERT_EQ(::kill(p, 0), 0) << "child " << p << " ended before the other program's job";
    const auto other =
        RunWithin({ARV_BURN, "--lib", ARV_KOB_LIBRARY, "--data", src.string()}, 300s);
    ASSERT_TRUE(other.has_value()) << "the other program's job did not end";
    EXPECT_NE(other->output.find("result 17\n"), std::string::npos) << other->output;
    for (pid_t p : children)
        EXPECT_EQ(::kill(p, 0), 0) << "child " << p << " ended before the other program's job";
    ExpectDiscHolds(src);
}

}  // namespace
}  // namespace arv::test
