// The test HTTP server, judged by the curl command line.
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace arv::test {
namespace {

using namespace std::chrono_literals;
using Behaviour = CannedAnswer::Behaviour;

// The fixed options come first, and the tests then pass their own --max-time after them and rely
// on that later value being the one used.
CommandResult Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "--silent", "--show-error", "--max-time", "3"});
    return Run(args);
}

TEST(HttpTestServer, ServesCannedAnswersAndRecordsRequests) {
    ARV_REQUIRE_TOOL("curl");
    HttpTestServer server;
    CannedAnswer version;
    version.body = "5.0.0.2\n";
    version.headers["X-Test"] = "yes";
    server.Answer("/version.txt", version);

    auto got =
        Curl({"--include", "-H", "User-Agent: VidmorphToDVD 5.0", server.Url("/version.txt?x=1")});
    ASSERT_EQ(got.exit_code, 0) << got.output;
    EXPECT_NE(got.output.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got.output;
    EXPECT_NE(got.output.find("X-Test: yes\r\n"), std::string::npos);
    // The body must follow the blank line directly, which checks that the Content-Length and
    // header layout are correct.
    EXPECT_TRUE(got.output.ends_with("\r\n\r\n5.0.0.2\n")) << got.output;

    auto missing =
        Curl({"--write-out", "%{http_code}", "--output", "/dev/null", server.Url("/nothing")});
    EXPECT_EQ(missing.output, "404");

    // Both curl runs have finished by now, so the records are in call order: index 0 is
    // /version.txt and index 1 is /nothing.
    ASSERT_TRUE(server.WaitForRequests(2));
    auto requests = server.Requests();
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/version.txt?x=1");
    EXPECT_EQ(requests[0].path, "/version.txt");
    EXPECT_EQ(requests[0].headers["user-agent"], "VidmorphToDVD 5.0");
    EXPECT_EQ(requests[0].form["x"], "1");
    EXPECT_EQ(requests[1].path, "/nothing");
}

TEST(HttpTestServer, RecordsPostedFormFields) {
    ARV_REQUIRE_TOOL("curl");
    HttpTestServer server;
    server.Answer("/stats", {.status = 204});
    // --data-urlencode encodes only what follows '=', so "a b&c" goes out as a+b%26c, and curl
    // joins the three parts with '&'.
    auto got = Curl({"--write-out", "%{http_code}", "--data-urlencode", "name=a b&c", "--data",
                     "md5=0123abcd", "--data", "empty=", server.Url("/stats?src=q")});
    EXPECT_EQ(got.output, "204");
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto request = server.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "name=a+b%26c&md5=0123abcd&empty=");
    // The form holds the decoded body fields plus src from the query string.
    EXPECT_EQ(request.form,
              (std::map<std::string, std::string>{
                  {"name", "a b&c"}, {"md5", "0123abcd"}, {"empty", ""}, {"src", "q"}}));
}

TEST(HttpTestServer, MisbehavesOnRequest) {
    ARV_REQUIRE_TOOL("curl");
    HttpTestServer server;
    // The 2 s delay is longer than the 1 s limit below but shorter than the 10 s one, so the same
    // path both times out and succeeds.
    server.Answer("/slow", {.body = "late", .delay = 2s});
    server.Answer("/silent", {.behaviour = Behaviour::kNeverAnswer});
    server.Answer("/cut", {.body = std::string(1000, 'x'), .behaviour = Behaviour::kCloseEarly});

    // curl's exit codes: 28 time-out, 18 partial transfer.
    EXPECT_EQ(Curl({"--max-time", "1", server.Url("/slow")}).exit_code, 28);
    EXPECT_EQ(Curl({"--max-time", "1", server.Url("/silent")}).exit_code, 28);
    // /cut announces 1000 bytes and sends 500 before closing, which curl reports as a partial
    // transfer.
    EXPECT_EQ(Curl({server.Url("/cut")}).exit_code, 18);
    auto patient = Curl({"--max-time", "10", server.Url("/slow")});
    EXPECT_EQ(patient.exit_code, 0);
    EXPECT_EQ(patient.output, "late");
    // The 4 requests are slow, silent, cut and slow again. Each is recorded before its answer
    // starts, so no wait is needed even for the two that timed out.
    EXPECT_EQ(server.Requests().size(), 4u);
}

// Covers the edge cases: the empty pair from "&&" is skipped, "c" without '=' gets an empty value,
// and "%zz" and a trailing "%4" stay literal.
TEST(HttpTestServer, FormFieldDecoding) {
    EXPECT_EQ(
        ParseFormFields("a=1&b=x+y%21&&c&d=%zz%4"),
        (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"d", "%zz%4"}}));
}

}  // namespace
}  // namespace arv::test
