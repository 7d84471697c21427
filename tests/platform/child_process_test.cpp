/*
 * Tests RunAndCapture, which runs a program from an argument vector and returns its exit code and
 * captured standard output. It returns nothing when the program cannot start, when the vector is
 * empty, or when the program is killed on timeout. ChildOptions adds a timeout, a byte cap on
 * output and merging of standard error.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace arv::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, OutputAndExitCode) {
    auto r = RunAndCapture({"printf", "a\\nb"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->output, "a\nb");
    auto f = RunAndCapture({"false"});
    ASSERT_TRUE(f);
    // A nonzero exit still yields a result; only a failure to run yields none.
    EXPECT_EQ(f->exit_code, 1);
    // Arguments are data: no shell sees them.
    auto e = RunAndCapture({"echo", "$HOME;", "`id`"});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->output, "$HOME; `id`\n");
}

TEST(ChildProcess, MissingProgramAndEmptyVector) {
    EXPECT_FALSE(RunAndCapture({"/no/such/program"}));
    EXPECT_FALSE(RunAndCapture({}));
}

TEST(ChildProcess, StuckHelperIsKilled) {
    ChildOptions options;
    options.timeout = 100ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunAndCapture({"sleep", "30"}, options));
    // The 100 ms timeout must kill sleep long before its 30 s are up; the 15 s limit leaves room
    // for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // well before sleep's end
}

TEST(ChildProcess, OutputIsCapped) {
    ChildOptions options;
    options.max_output = 1000;
    // head writes 200000 zero bytes. The output stops at the 1000-byte cap while the exit code
    // stays 0, so the capping is not reported as a failure.
    auto r = RunAndCapture({"head", "-c", "200000", "/dev/zero"}, options);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->output.size(), 1000u);
}

TEST(ChildProcess, StandardErrorDroppedOrMerged) {
    auto dropped = RunAndCapture({"ls", "/no/such/file"});
    ASSERT_TRUE(dropped);
    EXPECT_NE(dropped->exit_code, 0);
    // By default standard error is not captured, so the message from ls leaves the output empty.
    EXPECT_EQ(dropped->output, "");
    ChildOptions options;
    options.merge_stderr = true;
    auto merged = RunAndCapture({"ls", "/no/such/file"}, options);
    ASSERT_TRUE(merged);
    EXPECT_NE(merged->output.find("/no/such/file"), std::string::npos);
}

}  // namespace
}  // namespace arv::platform
