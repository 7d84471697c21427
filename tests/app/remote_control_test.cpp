#include "app/startup/remote_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/param_holder.h"
#include "app/settings/window_layout.h"
#include "app/startup/start_up.h"
#include "platform/instance_slots.h"
#include "platform/registry.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace pf = arv::platform;
using Posted = std::vector<std::pair<pf::WPARAM, pf::LPARAM>>;

class RemoteControl : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts without the instances an earlier test of this
        // process published.
        pf::TRegistry reg;
        (void)reg.DeleteKey("\\" + std::string(app::kProgramKey) + "\\Instances");
        store_.SetBaseKey(app::kProgramKey);
        store_.SetActive(true);
        ASSERT_TRUE(store_.Active());
    }
    std::string Status() const { return store_.ReadString(kCompletionStatusValue, "-"); }

    TParamHolder store_;
    Posted posted_;
    pf::Message Command(pf::WPARAM w, pf::LPARAM l) const {
        pf::Message m;
        m.message = pf::RegisterWindowMessage(kRemoteCommandMessage);
        m.wParam = w;
        m.lParam = l;
        return m;
    }
};

TEST_F(RemoteControl, CommandsReachOnlyTheirInstance) {
    TRemoteControl first(0, store_, [](auto, auto) {});
    TRemoteControl second(1, store_, [](auto, auto) {});
    bool converting = false;
    std::vector<ERemoteCommand> ran;
    const TRemoteCommandTarget target{[&](ERemoteCommand c) { ran.push_back(c); },
                                      [&] { return converting; }};
    struct Case {
        const TRemoteControl& to;
        pf::WPARAM w;
        pf::LPARAM l;
        bool handled;
        std::vector<ERemoteCommand> ran;
    };
    const Case cases[] = {
        {second, 257, 8, true, {ERemoteCommand::Close}},
        {first, 257, 8, false, {}},
        {first, 1, 6, true, {}},  // pause while idle
        {first, 1, 0x0105, true, {ERemoteCommand::HideLog}},
        {first, 1, 17, true, {}},
        {first, 1, 16, true, {ERemoteCommand::LeaveTray}},
        {first, 3, 12345, false, {}},  // its own progress broadcast
        {first, 0x10001, 0, false, {}},
    };
    for (const Case& c : cases) {
        ran.clear();
        EXPECT_EQ(c.to.HandleMessage(Command(c.w, c.l), target), c.handled) << c.w << " " << c.l;
        EXPECT_EQ(ran, c.ran) << c.w << " " << c.l;
    }
    converting = true;
    ran.clear();
    EXPECT_TRUE(first.HandleMessage(Command(1, 6), target));
    EXPECT_EQ(ran, std::vector<ERemoteCommand>{ERemoteCommand::Pause});
    pf::Message other = Command(1, 0);
    other.message = pf::RegisterWindowMessage("Some_Other_Message");
    EXPECT_FALSE(first.HandleMessage(other, target));
}

TEST_F(RemoteControl, JobsMoveTheStatusAndBroadcast) {
    TRemoteControl remote(2, store_, [&](pf::WPARAM w, pf::LPARAM l) {
        posted_.push_back({w, l});
    });
    remote.Activated();
    EXPECT_EQ(Status(), "idle");
    remote.SetDvdFolder("/home/me/DVD/");
    EXPECT_EQ(store_.ReadString(kDvdFolderValue, "-"), "/home/me/DVD/");
    remote.ConversionStarted();
    EXPECT_EQ(Status(), "converting");
    remote.ConversionProgress(1, 2);
    remote.ConversionEnded(true);
    EXPECT_EQ(Status(), "ok");
    remote.CopyStarted();
    EXPECT_EQ(Status(), "filecopy");
    remote.CopyProgress(5, 0);
    remote.CopyEnded(true, true);
    EXPECT_EQ(Status(), "filecopy");
    remote.BurnStarted();
    EXPECT_EQ(Status(), "burning");
    remote.BurnProgress(3, 4);
    EXPECT_FALSE(remote.BurnEnded(0));  // only started
    EXPECT_EQ(Status(), "burning");
    EXPECT_TRUE(remote.BurnEnded(17));
    EXPECT_EQ(Status(), "ok");
    const Posted expected = {{514, 0}, {515, 32767}, {516, 1},     {517, 0}, {518, 0},
                             {519, 1}, {520, 0},     {521, 49151}, {522, 1}};
    EXPECT_EQ(posted_, expected);

    // Every failed write ends the burn for the others, never "burning".
    for (int status : {1, 5, 6, 9, 12, 15, 16, 19, -1}) {
        posted_.clear();
        remote.BurnStarted();
        EXPECT_TRUE(remote.BurnEnded(status)) << status;
        EXPECT_EQ(Status(), "failed") << status;
        EXPECT_EQ(posted_.back(), (std::pair<pf::WPARAM, pf::LPARAM>{522, 0})) << status;
    }
    remote.CopyStarted();
    remote.CopyEnded(true, false);
    EXPECT_EQ(Status(), "ok");
    // A copy that failed or was cancelled ends the job as failed, burn or not.
    for (bool burn_follows : {false, true}) {
        posted_.clear();
        remote.CopyStarted();
        remote.CopyEnded(false, burn_follows);
        EXPECT_EQ(Status(), "failed");
        EXPECT_EQ(posted_.back(), (std::pair<pf::WPARAM, pf::LPARAM>{519, 0}));
    }
}

// "ok" means the whole job is done: a conversion that a burn follows leaves
// the status to the burn, and a burn that never starts ends the job as
// failed: nothing was burnt.
TEST_F(RemoteControl, ABurnThatFollowsAConversionKeepsOkForTheEnd) {
    TRemoteControl remote(0, store_, [&](pf::WPARAM w, pf::LPARAM l) {
        posted_.push_back({w, l});
    });
    remote.ConversionStarted();
    remote.ConversionEnded(true, true);
    EXPECT_EQ(Status(), "converting");
    EXPECT_EQ(posted_.back(), (std::pair<pf::WPARAM, pf::LPARAM>{4, 1}));
    remote.JobEnded(false);
    EXPECT_EQ(Status(), "failed");
    remote.ConversionStarted();
    remote.ConversionEnded(true, true);
    remote.JobEnded(true);
    EXPECT_EQ(Status(), "ok");
    remote.ConversionStarted();
    remote.ConversionEnded(false, true);
    EXPECT_EQ(Status(), "failed");
    EXPECT_EQ(posted_.back(), (std::pair<pf::WPARAM, pf::LPARAM>{4, 0}));
}

// While the burn dialog waits (for a medium, its countdown or an answer) the
// job neither converts nor burns: its status says that it waits to burn, as a
// job that runs (another instance leaves the values under the program's key
// to it; a program that ends meanwhile leaves it failed), until the burn
// starts or the job ends. The wait is no broadcast.
TEST_F(RemoteControl, AJobWaitingToBurnSaysSo) {
    TRemoteControl remote(0, store_, [&](pf::WPARAM w, pf::LPARAM l) {
        posted_.push_back({w, l});
    });
    TRemoteControl other(1, store_, [](pf::WPARAM, pf::LPARAM) {});
    remote.Activated();
    other.Activated();
    remote.ConversionStarted();
    remote.ConversionEnded(true, true);
    const size_t broadcasts = posted_.size();
    remote.WaitingToBurn();
    EXPECT_EQ(Status(), "waiting");
    EXPECT_EQ(posted_.size(), broadcasts);
    const auto own = ReadInstanceStatus(app::kProgramKey, 0);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->status, "waiting");
    EXPECT_TRUE(own->JobRunning());
    other.JobBegun();
    other.ConversionEnded(false);  // refused before it ran
    EXPECT_EQ(Status(), "waiting");
    remote.BurnStarted();
    EXPECT_EQ(Status(), "burning");
    EXPECT_TRUE(remote.BurnEnded(17));
    EXPECT_EQ(Status(), "ok");

    // A folder the user chose: its job starts with the dialog, and a program
    // that ends while it waits ends the job as failed.
    remote.JobBegun();
    remote.WaitingToBurn();
    EXPECT_EQ(Status(), "waiting");
    remote.JobInterrupted();
    EXPECT_EQ(Status(), "failed");
}

// Two instances at once: each keeps its own job's values (its own key, with
// its process), arv-ctl reads either. An instance whose job has not started
// (its activation's "idle", a job refused before it ran) leaves the values
// under the program's key to the job that runs; a job of its own that starts
// takes them. A new job never shows the last one's folder.
TEST_F(RemoteControl, EachInstanceKeepsItsOwnJobsValues) {
    const auto quiet = [](pf::WPARAM, pf::LPARAM) {};
    TRemoteControl first(0, store_, quiet);
    TRemoteControl second(1, store_, quiet);
    auto folder = [] {
        pf::TRegistry reg;
        return reg.OpenKeyReadOnly("\\" + std::string(app::kProgramKey))
                   ? reg.ReadString(kDvdFolderValue)
                   : std::string("-");
    };
    auto own = [](int index) {
        const auto read = ReadInstanceStatus(app::kProgramKey, index);
        return read ? read->status + " " + read->dvdFolder : std::string("none");
    };
    first.Activated();
    first.JobBegun();
    first.SetDvdFolder("/videos/Film/");
    first.ConversionStarted();
    second.Activated();
    EXPECT_EQ(Status(), "converting");
    EXPECT_EQ(own(1), "idle ");
    second.JobBegun();
    second.ConversionEnded(false);  // refused before it ran
    EXPECT_EQ(Status(), "converting");
    EXPECT_EQ(folder(), "/videos/Film/");
    EXPECT_EQ(own(0), "converting /videos/Film/");
    EXPECT_EQ(own(1), "failed ");
    const auto record = ReadInstanceStatus(app::kProgramKey, 1);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->Running());
    EXPECT_EQ(record->process->pid, ::getpid());

    const test::CommandResult all = test::Run({ARV_CTL_PROGRAM, "status"});
    EXPECT_EQ(all.exit_code, 0);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(all.output,
              "Completion_Status=converting\nDvd_Folder=/videos/Film/\n"
              "instance 0 (process " +
                  pid +
                  "): converting /videos/Film/\n"
                  "instance 1 (process " +
                  pid + "): failed\n");
    const test::CommandResult one = test::Run({ARV_CTL_PROGRAM, "status", "--instance", "1"});
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.output, "Completion_Status=failed\nDvd_Folder=\n");
    const test::CommandResult none = test::Run({ARV_CTL_PROGRAM, "status", "--instance", "3"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.output.find("instance 3 has published no job"), std::string::npos)
        << none.output;
    EXPECT_EQ(test::Run({ARV_CTL_PROGRAM, "status", "--instance"}).exit_code, 2);

    // A job of the second that starts is the last job for other programs;
    // the first's own values stay its own.
    second.JobBegun();
    second.SetDvdFolder("/videos/Other/");
    second.ConversionStarted();
    second.ConversionEnded(true);
    EXPECT_EQ(Status(), "ok");
    EXPECT_EQ(folder(), "/videos/Other/");
    EXPECT_EQ(own(0), "converting /videos/Film/");
    // A failed job without a folder of its own, once nothing else runs.
    first.JobInterrupted();
    second.JobBegun();
    second.ConversionEnded(false);
    EXPECT_EQ(Status(), "failed");
    EXPECT_EQ(folder(), "");
    // The other tests of this process see no instance of this one.
    pf::TRegistry reg;
    EXPECT_TRUE(reg.DeleteKey("\\" + std::string(app::kProgramKey) + "\\Instances"));
}

TEST(RemoteProgress, IsClampedAndGuarded) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::tuple<int64_t, int64_t, uint16_t> cases[] = {
        {0, 100, 0}, {50, 100, 32767}, {100, 100, 65535},       {150, 100, 65535},  {-5, 100, 0},
        {5, 0, 0},   {5, -1, 0},       {kMax / 2, kMax, 32767}, {kMax, kMax, 65535}};
    for (const auto& [position, total, expected] : cases)
        EXPECT_EQ(RemoteProgress(position, total), expected) << position << "/" << total;
}

TEST(WriteStatusText, FollowsTheEngineResults) {
    EXPECT_NE(WriteStatusText(9).find("IFO"), std::string_view::npos);
    EXPECT_NE(WriteStatusText(5).find("too big"), std::string_view::npos);
    EXPECT_EQ(WriteStatusText(17), "Writing sucessfully completed");
    EXPECT_EQ(WriteStatusText(42), "Unknown write completion status");
}

// arv-ctl against a controller of this process: broadcasts out, commands in,
// the registry values read back.
TEST_F(RemoteControl, ArvCtlListensSendsAndReadsTheStatus) {
    test::SpawnedProcess listener({ARV_CTL_PROGRAM, "listen", "--count", "3", "--timeout", "30"});
    ASSERT_EQ(listener.ReadLine(), "ready");

    TRemoteControl remote(0, store_);
    std::vector<ERemoteCommand> ran;
    const TRemoteCommandTarget target{[&](ERemoteCommand c) { ran.push_back(c); },
                                      [] { return false; }};
    pf::HWND window = pf::CreateHiddenWindow([&](pf::Message& msg) -> pf::LRESULT {
        remote.HandleMessage(msg, target);
        return 0;
    });
    ASSERT_TRUE(remote.Listen(window));

    remote.BurnStarted();
    remote.BurnProgress(1, 4);
    remote.BurnEnded(9);
    EXPECT_EQ(listener.ReadLine(), "0 burn-start 0");
    EXPECT_EQ(listener.ReadLine(), "0 burn-progress 16383");
    EXPECT_EQ(listener.ReadLine(), "0 burn-end 0");
    EXPECT_EQ(listener.Wait(), 0);

    // Commands: arv-ctl says whether the instance took them; this process is
    // instance 0 and answers while arv-ctl waits.
    const std::optional<pf::InstanceSlot> slot =
        pf::InstanceSlot::Claim(app::kInstanceSlotName, app::kMaxInstances);
    ASSERT_TRUE(slot.has_value());
    ASSERT_EQ(slot->Index(), 0);
    auto send = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {ARV_CTL_PROGRAM, "send"});
        const test::ServedRun sent = test::RunWhilePumping(
            args, [] { pf::WaitPumpingMessages(std::chrono::milliseconds(10)); });
        return std::pair{sent.exit_code, sent.output};
    };
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"hide-log"}, 0, ""},
        {{"--instance", "1", "close"}, 1, "no converter instance 1 runs"},
        {{"pause"}, 1, "is not converting"},
        {{"resume"}, 1, "is not converting"},
        {{"no-such-command"}, 2, "unknown command"},
    };
    for (const auto& c : cases) {
        const auto [code, said] = send(c.args);
        EXPECT_EQ(code, c.exit_code) << c.args.back() << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.args.back() << ": " << said;
    }
    EXPECT_EQ(ran, std::vector<ERemoteCommand>{ERemoteCommand::HideLog});

    remote.SetDvdFolder("/media/dvd/");
    const test::CommandResult status = test::Run({ARV_CTL_PROGRAM, "status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.output, "Completion_Status=failed\nDvd_Folder=/media/dvd/\n");
    pf::DestroyWindow(window);
}

// arv-ctl whose runtime folder is not private looks for the converters in
// another folder than the one they run in: it says so, and why, instead of
// claiming that no converter runs while this process runs as instance 0.
TEST_F(RemoteControl, ArvCtlSaysWhyItDoesNotReachARunningInstance) {
    TRemoteControl remote(0, store_);
    const TRemoteCommandTarget target{[](ERemoteCommand) {}, [] { return false; }};
    pf::HWND window = pf::CreateHiddenWindow([&](pf::Message& msg) -> pf::LRESULT {
        remote.HandleMessage(msg, target);
        return 0;
    });
    ASSERT_TRUE(remote.Listen(window));
    const std::optional<pf::InstanceSlot> slot =
        pf::InstanceSlot::Claim(app::kInstanceSlotName, app::kMaxInstances);
    ASSERT_TRUE(slot.has_value());
    ASSERT_EQ(slot->Index(), 0);

    const std::filesystem::path runtime = getenv("XDG_RUNTIME_DIR");
    test::TempDir temp{"arv-ctl-temp"};
    const auto usual = temp / ("arv-runtime-" + std::to_string(::geteuid()));
    std::filesystem::create_directories(usual);
    // The runtime folder opened to others while the instance runs in it.
    struct OpenFolder {
        std::filesystem::path at;
        explicit OpenFolder(std::filesystem::path folder) : at(std::move(folder)) {
            std::filesystem::permissions(at, std::filesystem::perms::all);
        }
        ~OpenFolder() { std::filesystem::permissions(at, std::filesystem::perms::owner_all); }
    } opened{runtime};
    const struct {
        const char* name;
        std::filesystem::perms usualFolder;  // of arv-runtime-UID in TMPDIR
        std::vector<std::string> says;
    } cases[] = {
        {"the usual folder in its place",
         std::filesystem::perms::owner_all,
         {"no converter instance 0 runs in " + usual.string(), runtime.string(),
          "open to other users"}},
        {"a folder of its own",
         std::filesystem::perms::all,
         {"can't reach the converters", usual.string(), "open to other users",
          "a folder of its own"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::permissions(usual, c.usualFolder);
        const test::ServedRun sent = test::RunWhilePumping(
            {"env", "TMPDIR=" + temp.path().string(), ARV_CTL_PROGRAM, "send", "hide-log"},
            [] { pf::WaitPumpingMessages(std::chrono::milliseconds(10)); });
        EXPECT_EQ(sent.exit_code, 1) << sent.output;
        for (const auto& part : c.says)
            EXPECT_NE(sent.output.find(part), std::string::npos) << part << "\n" << sent.output;
    }
    // Listening in a folder of its own would hear nobody.
    const auto listened = test::RunWithin(
        {"env", "TMPDIR=" + temp.path().string(), ARV_CTL_PROGRAM, "listen", "--timeout", "5"},
        std::chrono::seconds(60));
    ASSERT_TRUE(listened.has_value());
    EXPECT_EQ(listened->exit_code, 1) << listened->output;
    EXPECT_EQ(listened->output.find("ready"), std::string::npos) << listened->output;
    EXPECT_NE(listened->output.find("can't reach the converters"), std::string::npos)
        << listened->output;
    pf::DestroyWindow(window);
}

// arv-ctl status before a converter has written its status for this user:
// nothing is known, so it ends 1 as before, and says why beside the empty
// fields. Once a converter has written it, the status is printed and it ends 0.
TEST(ArvCtlStatus, SaysWhyNothingIsKnownBeforeAConverterRan) {
    const struct {
        const char* name;
        std::function<void()> setUp;
        const char* says;
    } cases[] = {
        {"no key", [] {}, "Software\\Arv\\VidmorphToDVD does not exist"},
        {"a key without the status",
         [] {
             pf::TRegistry reg;
             ASSERT_TRUE(reg.OpenKey(app::kProgramKey, true));
             reg.WriteString("Gen_Workingfolder", "/media/work");
         },
         "Software\\Arv\\VidmorphToDVD holds no value Completion_Status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root{"arv-ctl-registry"};
        const test::ScopedEnv moved("ARV_REGISTRY_ROOT", root.path().c_str());
        c.setUp();
        const test::CommandResult status = test::Run({ARV_CTL_PROGRAM, "status"});
        EXPECT_EQ(status.exit_code, 1) << status.output;
        for (const std::string& part :
             {std::string("Completion_Status=\nDvd_Folder=\n"),
              std::string("arv-ctl: no converter has run for this user yet: the registry key "),
              std::string(c.says), root.path().string()})
            EXPECT_NE(status.output.find(part), std::string::npos) << part << "\n" << status.output;

        // A converter that starts writes its status.
        TParamHolder store;
        store.SetBaseKey(app::kProgramKey);
        store.SetActive(true);
        TRemoteControl(0, store).Activated();
        const test::CommandResult known = test::Run({ARV_CTL_PROGRAM, "status"});
        EXPECT_EQ(known.exit_code, 0) << known.output;
        EXPECT_TRUE(known.output.starts_with("Completion_Status=idle\nDvd_Folder=\n"))
            << known.output;
    }
}

}  // namespace
}  // namespace arv
