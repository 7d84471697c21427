/*
 * Exercises the network update checker from its pure parts up to whole checks. The pure parts are
 * parsing a control file's first version line, joining a base address with the control file's
 * path, and deciding when a scheduled check is due. Whole checks run against a local HTTP test
 * server. The UpdateCheck fixture points a TNetUpdater at a registry key named after the running
 * test, starts a check, polls Running() until the worker ends, and copies what its three events
 * reported into an Outcome. UnassignedEvents clears those events, so the updater falls back on its
 * question, error and open-page prompts, which the fixture records instead.
 */
#include "app/update/net_updater.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/date_time.h"
#include "core/version_info.h"
#include "platform/registry.h"
#include "platform/user_folders.h"
#include "tests/support/http_test_server.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using arv::test::CannedAnswer;
using arv::test::HttpTestServer;

// Each body is judged by its first non-blank line alone. Surrounding spaces and CR are ignored,
// and a tab ends the version. Text after the tab or on later lines is not read, so a version on
// the second line of an HTML page does not count.
TEST(UpdateControlFile, OnlyAVersionLineCounts) {
    struct Case {
        const char* body;
        const char* version;  // nullptr: no version
    };
    const Case cases[] = {
        {"2.1.4.33\t2006/05/04 10:00:00\r\nignored\n", "2.1.4.33"},
        {"\n  \r\n  1.2.3.4  \n", "1.2.3.4"},
        {"0201100A=anything", "2.1.4.10"},
        {"\n\n\n", nullptr},
        {"", nullptr},
        {"<!DOCTYPE html>\n<html><body>Not here</body></html>", nullptr},
        {"<html>\n1.2.3.4\n</html>", nullptr},  // later lines are not read
        {"zz=1", nullptr},
        {"1.2.x.4", nullptr},
        {"1..2", nullptr},
        {"123456789=too long for a packed version", nullptr},
    };
    for (const Case& c : cases) {
        const auto entry = ParseUpdateControlFile(c.body);
        if (c.version == nullptr) {
            EXPECT_FALSE(entry.has_value()) << c.body;
        } else {
            ASSERT_TRUE(entry.has_value()) << c.body;
            EXPECT_EQ(entry->version, c.version);
        }
    }
    // Text after the tab is the check's date, compared with the same moment built by
    // EncodeDateTime.
    const auto dated = ParseUpdateControlFile("2.1.4.33\t2006/05/04 10:00:00");
    ASSERT_TRUE(dated && dated->date);
    EXPECT_DOUBLE_EQ(*dated->date, EncodeDateTime(2006, 5, 4, 10, 0, 0));
}

// A scheme is prefixed only when the address does not start with one. Exactly one slash joins base
// and path, whether or not the base already ends in one.
TEST(UpdateControlFile, AddressGetsASchemeOnlyWhenItHasNone) {
    EXPECT_EQ(UpdateAddress("example.invalid", "u/f.htm"), "http://example.invalid/u/f.htm");
    EXPECT_EQ(UpdateAddress("example.invalid/", "f.htm"), "http://example.invalid/f.htm");
    EXPECT_EQ(UpdateAddress("https://example.invalid", "f.htm"), "https://example.invalid/f.htm");
    // "http://" elsewhere in the address does not count as its scheme.
    EXPECT_EQ(UpdateAddress("example.invalid/?from=http://x", "f"),
              "http://example.invalid/?from=http://x/f");
}

// With schedule {true, true, 5} and no saved record, a check is due; with the first flag off it
// never is. A record from four days ago with the same version waits, unless the last argument is
// true. A changed version makes it due only while the second flag is on. Five days counts as
// reached, and a record 30 days in the future, from a clock set back, is due too.
TEST(UpdateSchedule, DueWhenDaysPassedVersionChangedOrClockWentBack) {
    const TUpdateSchedule schedule{true, true, 5};
    const TDateTime now = EncodeDateTime(2026, 6, 10, 12);
    EXPECT_TRUE(IsUpdateCheckDue({}, schedule, "1.0.0.1", now, false));
    EXPECT_FALSE(IsUpdateCheckDue({}, {false, true, 5}, "1.0.0.1", now, false));
    EXPECT_FALSE(IsUpdateCheckDue({now - 4, "1.0.0.1"}, schedule, "1.0.0.1", now, false));
    EXPECT_TRUE(IsUpdateCheckDue({now - 4, "1.0.0.1"}, schedule, "1.0.0.1", now, true));
    EXPECT_TRUE(IsUpdateCheckDue({now - 4, "1.0.0.1"}, schedule, "1.0.0.2", now, false));
    EXPECT_FALSE(IsUpdateCheckDue({now - 4, "1.0.0.1"}, {true, false, 5}, "1.0.0.2", now, false));
    EXPECT_TRUE(IsUpdateCheckDue({now - 5, "1.0.0.1"}, schedule, "1.0.0.1", now, false));
    EXPECT_TRUE(IsUpdateCheckDue({now + 30, "1.0.0.1"}, schedule, "1.0.0.1", now, false));
}

// What one check reported: how often the first event ran, the newer-or-not answer, and a failure's
// reason with its code. Each optional stays empty when its event never fired.
struct Outcome {
    int requests = 0;
    std::optional<bool> report;
    std::optional<std::pair<std::string, int>> failure;
};

// Runs one forced check to its end and collects what the events said.
class UpdateCheck : public ::testing::Test {
  protected:
    // Points an updater at base with a registry key of its own, so no test finds a last-check
    // record another test left. It also sets no start delay and short connect and total limits,
    // and wires the events into outcome_. The first event counts its calls and returns true.
    void SetUpUpdater(TNetUpdater& updater, const std::string& base) {
        updater.WebBaseForUpdateFiles = base;
        updater.ControlFile = "update/vidmorphtodvd.htm";
        updater.SaveKey =
            "Software\\Arv\\UpdateTest\\" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        updater.CurrentVersion = "2.1.4.9";
        updater.StartDelay = 0ms;
        updater.Limits.connect = 2s;
        updater.Limits.total = 5s;
        updater.SetEvents({[this] {
                               ++outcome_.requests;
                               return true;
                           },
                           [this](bool newer) { outcome_.report = newer; },
                           [this](const std::string& reason, int code) {
                               outcome_.failure = std::make_pair(reason, code);
                           }});
    }
    // Starts a check and waits up to 1000 polls of 10 ms, about ten seconds, for the worker to
    // end, then keeps the latest version it saw. A worker still running after that fails the
    // following expectation.
    Outcome Run(const std::string& base, bool force = true) {
        TNetUpdater updater;
        SetUpUpdater(updater, base);
        EXPECT_TRUE(updater.CheckNow(force));
        for (int i = 0; i < 1000 && updater.Running(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(updater.Running());
        latest_ = updater.LatestVersion();
        return outcome_;
    }
    // True only when the key the updater saved under exists and holds a NetUpdate_LastCheck value,
    // meaning a finished check recorded itself. It rebuilds the same key name that SetUpUpdater
    // gave.
    bool LastCheck() {
        platform::TRegistry reg;
        const std::string key =
            "Software\\Arv\\UpdateTest\\" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists("NetUpdate_LastCheck"))
            return false;
        return true;
    }
    HttpTestServer server_;
    Outcome outcome_;
    std::string latest_;
};

// Url("") is the server's bare address, to which the control file's path is joined. Exactly one
// GET for that path must arrive.
TEST_F(UpdateCheck, NewerVersionIsReportedAndRemembered) {
    server_.Answer("/update/vidmorphtodvd.htm", {200, "2.1.4.33\t2006/05/04 10:00:00\r\n"});
    const Outcome o = Run(server_.Url(""));
    EXPECT_EQ(o.requests, 1);
    ASSERT_TRUE(o.report.has_value());
    EXPECT_TRUE(*o.report);
    EXPECT_FALSE(o.failure);
    EXPECT_EQ(latest_, "2.1.4.33");
    EXPECT_TRUE(LastCheck());
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/update/vidmorphtodvd.htm");
}

TEST_F(UpdateCheck, SameVersionIsUpToDateAndTheNextStartWaits) {
    server_.Answer("/update/vidmorphtodvd.htm", {200, "2.1.4.9\n"});
    // The address without a scheme gets "http://".
    const std::string base = "127.0.0.1:" + std::to_string(server_.port()) + "/";
    const Outcome o = Run(base);
    ASSERT_TRUE(o.report.has_value());
    EXPECT_FALSE(*o.report);
    EXPECT_TRUE(LastCheck());
    // A scheduled check right after is not due: no request, no connection.
    outcome_ = {};
    // A second updater on the same key reads the record just saved. CheckNow(false) still returns
    // true, yet the first event never runs and the server sees no second request.
    TNetUpdater again;
    SetUpUpdater(again, base);
    ASSERT_TRUE(again.CheckNow(false));
    for (int i = 0; i < 500 && again.Running(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(outcome_.requests, 0);
    EXPECT_EQ(server_.Requests().size(), 1u);
}

// A 200 answer whose first line is no version is a failure, with reason "Tx error: Irrelevant
// update data" and code 100, instead of a report. No record is saved.
TEST_F(UpdateCheck, HtmlPageIsIrrelevantDataAndNothingIsRemembered) {
    server_.Answer(
        "/update/vidmorphtodvd.htm",
        {200, "<!DOCTYPE html>\n<html><body>Parked domain</body></html>\n", "text/html"});
    const Outcome o = Run(server_.Url(""));
    EXPECT_FALSE(o.report);
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->first, "Tx error: Irrelevant update data");
    EXPECT_EQ(o.failure->second, 100);
    EXPECT_FALSE(LastCheck());
}

// No answer is registered for this path, so the server's 404 arrives as the failure code.
TEST_F(UpdateCheck, NotFoundGivesTheServersCode) {
    const Outcome o = Run(server_.Url("/"));
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->second, 404);
    EXPECT_FALSE(o.report);
    EXPECT_FALSE(LastCheck());
}

// The first line is a valid, newer version, yet 128 KiB of padding makes the whole answer fail
// with code 0 and no report.
TEST_F(UpdateCheck, OversizedAnswerFails) {
    server_.Answer("/update/vidmorphtodvd.htm", {200, "9.9.9.9\n" + std::string(128 * 1024, 'x')});
    const Outcome o = Run(server_.Url(""));
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->second, 0);
    EXPECT_FALSE(o.report);
}

// A port that was free a moment ago: nothing listens there.
uint16_t ClosedPort() {
    // The zeroed address leaves port 0, so bind lets the kernel pick a free loopback port.
    // getsockname reads that port back, and closing the socket leaves nothing listening on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A refused connection has no HTTP status, so the code is 0 while the reason text is still filled
// in.
TEST_F(UpdateCheck, ClosedPortFailsWithCodeZero) {
    const Outcome o = Run("http://127.0.0.1:" + std::to_string(ClosedPort()));
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->second, 0);
    EXPECT_FALSE(o.failure->first.empty());
    EXPECT_FALSE(LastCheck());
}

TEST_F(UpdateCheck, SilentServerIsAbortedWhenTheOwnerCloses) {
    CannedAnswer silent;
    silent.behaviour = CannedAnswer::Behaviour::kNeverAnswer;
    server_.Answer("/update/vidmorphtodvd.htm", silent);
    std::chrono::steady_clock::duration closing{};
    {
        // Held in an optional so that reset() destroys it at a chosen moment, and that moment can
        // be timed.
        std::optional<TNetUpdater> updater(std::in_place);
        SetUpUpdater(*updater, server_.Url(""));
        // The transfer would run this long unless stopped.
        updater->Limits.total = 300s;
        ASSERT_TRUE(updater->CheckNow(true));
        // Waiting for the request and a further 100 ms puts the worker inside the transfer, not
        // the start wait, when destruction begins.
        ASSERT_TRUE(server_.WaitForRequests(1));
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(updater->Running());
        const auto start = std::chrono::steady_clock::now();
        // Destruction aborts the transfer and waits for the worker.
        updater.reset();
        closing = std::chrono::steady_clock::now() - start;
    }
    // Well within the transfer's limit, however slow the machine.
    EXPECT_LT(closing, 30s);
    // An aborted check fires neither the report nor the failure event.
    EXPECT_FALSE(outcome_.report);
    EXPECT_FALSE(outcome_.failure);
}

// An empty base address refuses the check at once. With an address, the first CheckNow starts a
// worker that sits in its ten-second start wait, and a second call while that worker runs is
// refused.
TEST_F(UpdateCheck, NoAddressNoCheckAndOneCheckAtATime) {
    TNetUpdater updater;
    SetUpUpdater(updater, "");
    EXPECT_FALSE(updater.CheckNow(true));
    updater.WebBaseForUpdateFiles = server_.Url("");
    updater.StartDelay = 10s;
    EXPECT_TRUE(updater.CheckNow(true));
    EXPECT_FALSE(updater.CheckNow(true));
    // Closing during the start wait ends the check at once, without a connection.
}

// Without events the updater asks and tells through the owner's boxes: a
// question before the check, the download page offered for a newer version,
// and the error box with the code for a failure.
class UnassignedEvents : public UpdateCheck {
  protected:
    struct Said {
        std::vector<std::string> questions;
        std::vector<std::string> errors;
        std::vector<std::string> opened;
    };
    // Runs one forced check with events cleared and prompts that give answer to every question and
    // approve every page opening. It records what was asked, shown and opened.
    Said RunWithoutEvents(const std::string& base, bool answer) {
        Said said;
        TNetUpdater updater;
        SetUpUpdater(updater, base);
        updater.SetEvents({});
        updater.DownloadPage = "http://127.0.0.1/download";
        updater.SetPrompts({[&](const std::string& q) {
                                said.questions.push_back(q);
                                return answer;
                            },
                            [&](const std::string& e) { said.errors.push_back(e); },
                            [&](const std::string& a) {
                                said.opened.push_back(a);
                                return true;
                            }});
        EXPECT_TRUE(updater.CheckNow(true));
        for (int i = 0; i < 1000 && updater.Running(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(updater.Running());
        return said;
    }
};

// With yes answered, exactly two questions are asked: one before the check and one offering the
// page after a newer version. The download page is opened once.
TEST_F(UnassignedEvents, AsksFirstThenOffersTheDownloadPage) {
    server_.Answer("/update/vidmorphtodvd.htm", {200, "2.1.4.33\t2006/05/04 10:00:00\r\n"});
    const Said said = RunWithoutEvents(server_.Url(""), true);
    ASSERT_EQ(said.questions.size(), 2u);
    EXPECT_EQ(said.questions[0], "Do you want to check Internet for an updated version ? ");
    EXPECT_EQ(said.questions[1],
              "An updated version is available on Internet. \nDo you want to open the download "
              "page ?");
    EXPECT_EQ(said.opened, std::vector<std::string>{"http://127.0.0.1/download"});
    EXPECT_TRUE(said.errors.empty());
}

// Answering no to the first question ends the check before any request reaches the server.
TEST_F(UnassignedEvents, ANoBeforeTheCheckMakesNoConnection) {
    server_.Answer("/update/vidmorphtodvd.htm", {200, "2.1.4.33\n"});
    const Said said = RunWithoutEvents(server_.Url(""), false);
    EXPECT_EQ(said.questions.size(), 1u);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(said.opened.empty());
}

TEST_F(UnassignedEvents, AFailureShowsTheCodeAndReason) {
    const Said said = RunWithoutEvents(server_.Url("/"), true);
    ASSERT_EQ(said.errors.size(), 1u);
    // rfind at position 0 tests for a prefix. The error text starts with the fixed sentence, a
    // newline and the code 404, followed by the reason.
    EXPECT_EQ(said.errors[0].rfind("Unable to reach the Internet update site.\n404 : ", 0), 0u)
        << said.errors[0];
    EXPECT_TRUE(said.opened.empty());
}

// SetVersionFileName accepts a full path, or a bare name looked up in the program's folder. A name
// found in neither place leaves CurrentVersion empty.
TEST(NetUpdater, VersionFileNameFindsTheFileHereOrBesideTheProgram) {
    TNetUpdater updater;
    // A new updater takes the running program's own version.
    TVersionInfo own;
    own.UseApplicationFile();
    EXPECT_EQ(updater.CurrentVersion, own.FileVersion());
    // By path, or by name in the program's folder.
    const fs::path program = platform::ExecutablePath();
    updater.SetVersionFileName(program.string());
    EXPECT_EQ(updater.CurrentVersion, own.FileVersion());
    updater.SetVersionFileName(program.filename().string());
    EXPECT_EQ(updater.CurrentVersion, own.FileVersion());
    // Nowhere: no version.
    updater.SetVersionFileName("no-such-program.exe");
    EXPECT_EQ(updater.CurrentVersion, "");
}

}  // namespace
}  // namespace arv::app
