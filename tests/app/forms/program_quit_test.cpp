// The program told to end in the middle of its job, as other programs and the
// system tell it: arv-ctl's "terminate", SIGTERM, SIGINT and SIGHUP, at
// several moments of a conversion over an earlier disc and in the burn
// dialog that follows one. Whatever the way and the moment, it ends as a
// signal ends it: no crash, the job cut short published as "failed" (in the
// registry and in arv-ctl's status, also once the process has gone), exit
// code 1, nothing left beside the DVD folder and the earlier disc byte for
// byte as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/remote_control.h"
#include "platform/user_folders.h"
#include "tests/app/forms/burn_fixtures.h"
#include "tests/app/forms/program_fixtures.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_burn::CompletionStatus;

// Generous: the machine may be busy; a run that hangs fails the test.
constexpr std::chrono::seconds kRunLimit{420};

// The program's own log of its sessions.
fs::path ProgramLog() {
    return platform::AppDataFolder() / "Arv" / "vidmorphtodvd.log";
}

test::CommandResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), ARV_CTL_PROGRAM);
    return test::Run(args);
}

// One way of telling the program to end: another program's command or a signal.
struct Way {
    const char* name;
    int signal;       // 0: arv-ctl send terminate
    const char* why;  // how the log names it
};
constexpr Way kTerminate{"terminate", 0, "remote command terminate"};
constexpr Way kSignals[] = {{"SIGTERM", SIGTERM, "Terminated"},
                            {"SIGINT", SIGINT, "Interrupt"},
                            {"SIGHUP", SIGHUP, "Hangup"}};

// The program at work on clip into work, with arv-ctl hearing its broadcasts.
class ProgramAtWork {
  public:
    ProgramAtWork(const fs::path& clip, const fs::path& work)
        : listener_({ARV_CTL_PROGRAM, "listen", "--timeout", "400"}),
          ready_(listener_.ReadLine() == "ready"),
          program_({ARV_PROGRAM, "-file=" + clip.string(), "-auto=true", "-overwrite=true",
                    "-close", "-out=" + work.string()}) {}

    test::SpawnedProcess& Program() { return program_; }
    bool Ready() const { return ready_; }
    bool Ended() { return ended_ || (ended_ = program_.Wait(0ms)).has_value(); }

    // Waits while the program runs until done says so; false when it ended first or too late.
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            if (Ended() || (ended_ = program_.Wait(20ms)).has_value())
                return false;
        }
        return false;
    }
    // The next broadcast starting with prefix whose value is at least least.
    bool Heard(const std::string& prefix, int least = 0) {
        return Until([&] {
            const auto line = listener_.ReadLine(20ms);
            if (line)
                heard_.push_back(*line);
            return line && line->starts_with(prefix) &&
                   std::stoi(line->substr(prefix.size())) >= least;
        });
    }
    const std::vector<std::string>& Broadcasts() const { return heard_; }

    void Tell(const Way& way) {
        if (way.signal != 0) {
            program_.Signal(way.signal);
            return;
        }
        const auto sent = Ctl({"send", "terminate"});
        EXPECT_EQ(sent.exit_code, 0) << sent.output;
    }
    std::optional<int> End() {
        if (!ended_)
            ended_ = program_.Wait(kRunLimit);
        while (const auto line = listener_.ReadLine(200ms))
            heard_.push_back(*line);
        return ended_;
    }

  private:
    test::SpawnedProcess listener_;
    bool ready_;
    test::SpawnedProcess program_;
    std::optional<int> ended_;
    std::vector<std::string> heard_;
};

class ProgramQuit : public ::testing::Test {
  protected:
    // Nothing is answered for the program: what is open stays open until it is told to end.
    test::ScopedEnv answers_{"ARV_AUTO_ANSWER_SECONDS", "600"};
    test::TempDir dir_{"arv-program-quit"};
    fs::path work_ = dir_ / "work";
    fs::path disc_ = work_ / "Holiday";
};

// The converting program told to end at several moments, each more than once
// for "terminate" (its crash came in some runs only), and by each signal.
TEST_F(ProgramQuit, EndingAConversionLeavesTheEarlierDiscAndAFailedJob) {
    const fs::path clip = test_program::ClipWithSubtitles(dir_ / "videos", 120);
    // An earlier disc of the same name, with a file of the user's own in it.
    fs::create_directories(disc_ / "VIDEO_TS");
    test::WriteFile(disc_ / "VIDEO_TS" / "VIDEO_TS.IFO", "the earlier disc");
    test::WriteFile(disc_ / "notes.txt", "the user's own file");
    const std::map<std::string, std::string> earlier = test::FolderSnapshot(work_);

    // Each moment is reached once the conversion has started and has made
    // its work folder beside the disc.
    const std::function<bool(ProgramAtWork&)> started = [](ProgramAtWork&) { return true; };
    const std::function<bool(ProgramAtWork&)> halfway = [](ProgramAtWork& run) {
        return run.Heard("0 convert-progress ", 20000);
    };
    const auto after = [](const char* command) {
        return std::function<bool(ProgramAtWork&)>([command](ProgramAtWork&) {
            const auto sent = Ctl({"send", command});
            EXPECT_EQ(sent.exit_code, 0) << command << ": " << sent.output;
            return sent.exit_code == 0;
        });
    };
    const struct {
        const char* moment;
        std::function<bool(ProgramAtWork&)> reach;
        std::vector<Way> ways;
    } cases[] = {
        {"as it converts", started, {kTerminate, kTerminate, kTerminate, kSignals[1]}},
        {"halfway", halfway, {kTerminate, kTerminate, kSignals[0]}},
        {"paused", after("pause"), {kTerminate}},
        // "close" asks whether to cancel the conversion; the question stays open.
        {"with the cancel question open",
         after("close"),
         {kTerminate, kTerminate, kSignals[0], kSignals[1], kSignals[2]}},
        {"hidden", after("hide"), {kTerminate}},
    };
    for (const auto& c : cases)
        for (const Way& way : c.ways) {
            SCOPED_TRACE(std::string(way.name) + " " + c.moment);
            fs::remove(ProgramLog());
            ProgramAtWork run(clip, work_);
            ASSERT_TRUE(run.Ready());
            ASSERT_TRUE(run.Until([&] {
                return CompletionStatus() == "converting" &&
                       !test_program::HiddenNames(work_).empty();
            })) << "the conversion did not start";
            ASSERT_TRUE(c.reach(run)) << "the moment was not reached";
            run.Tell(way);
            const std::optional<int> code = run.End();
            ASSERT_TRUE(code.has_value()) << "the program did not end";
            EXPECT_EQ(*code, 1);
            // Also for programs that ask after the process has gone.
            EXPECT_EQ(CompletionStatus(), "failed");
            const auto own = Ctl({"status", "--process", std::to_string(run.Program().pid())});
            EXPECT_EQ(own.output, "Completion_Status=failed\nDvd_Folder=" + disc_.string() + "/\n");
            const auto last = Ctl({"status"});
            EXPECT_TRUE(last.output.starts_with("Completion_Status=failed\n")) << last.output;
            EXPECT_TRUE(test_program::HiddenNames(work_).empty())
                << testing::PrintToString(test_program::HiddenNames(work_));
            EXPECT_TRUE(test::FolderSnapshot(work_) == earlier) << "the earlier disc changed";
            const std::string log = test::ReadFile(ProgramLog());
            EXPECT_NE(log.find("The program is asked to end (" + std::string(way.why) + ")"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("User cancellation requested"), std::string::npos) << log;
        }
}

// The burn dialog that follows a conversion waits for a medium: told to end
// then, whichever way, the job asked to burn burnt nothing and ends as
// failed with exit code 1; the converted folder stays where "Dvd_Folder" says.
TEST_F(ProgramQuit, EndingInTheBurnDialogEndsTheJobAsFailedWhicheverWay) {
    const fs::path clip = test_program::ClipWithSubtitles(dir_ / "videos", 2);
    fs::remove_all(std::getenv("ARV_VIRTUAL_DRIVES"));
    test_burn::Vdrive({"create", "writer"});
    std::vector<Way> ways = {kTerminate, kTerminate};
    ways.insert(ways.end(), std::begin(kSignals), std::end(kSignals));
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        fs::remove(ProgramLog());
        ProgramAtWork run(clip, work_);
        ASSERT_TRUE(run.Ready());
        // The dialog opens as the conversion's end is published, before the
        // program takes another message.
        ASSERT_TRUE(run.Heard("0 convert-end ", 1)) << testing::PrintToString(run.Broadcasts());
        // The job goes on to its burn: it waits for a medium.
        EXPECT_TRUE(run.Until([] { return CompletionStatus() == "waiting"; }))
            << CompletionStatus();
        run.Tell(way);
        const std::optional<int> code = run.End();
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 1);
        EXPECT_EQ(CompletionStatus(), "failed");
        for (const std::string& line : run.Broadcasts())
            EXPECT_FALSE(line.starts_with("0 burn-")) << line;
        EXPECT_NE(test_burn::DriveState().find("medium: none"), std::string::npos)
            << test_burn::DriveState();
        EXPECT_EQ(test_burn::ProgramValue(kDvdFolderValue), disc_.string() + "/");
        test_program::ExpectOneTitleWithSubtitles(disc_);
        EXPECT_TRUE(test_program::HiddenNames(work_).empty());
        const std::string log = test::ReadFile(ProgramLog());
        EXPECT_NE(log.find("The program is asked to end (" + std::string(way.why) + ")"),
                  std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace arv::app
