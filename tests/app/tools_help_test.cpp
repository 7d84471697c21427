// Every command we ship answers --help with its usage on standard output and
// exit code 0; a wrong call still gets the usage on standard error and 2.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace arv {
namespace {

TEST(ToolsHelp, HelpPrintsTheUsageAndSucceeds) {
    const struct {
        const char* program;
        const char* wrong;  // an option the tool does not know
    } tools[] = {
        {ARV_VDRIVE, "--no-such-option"},          {ARV_MKIMAGE, "--no-such-option"},
        {ARV_CTL_PROGRAM, "no-such-verb"},         {ARV_BURN, "--no-such-option"},
        {ARV_CONVERT_PROGRAM, "--no-such-option"},
    };
    for (const auto& tool : tools) {
        for (const char* help : {"--help", "-h"}) {
            // Standard output only: the usage must be there, not on standard error.
            const auto asked =
                test::Run({"bash", "-c", "exec \"$@\" 2>/dev/null", "bash", tool.program, help});
            EXPECT_EQ(asked.exit_code, 0) << tool.program << " " << help;
            EXPECT_TRUE(asked.output.starts_with("usage: "))
                << tool.program << ": " << asked.output;
        }
        const auto wrong = test::Run(
            {"bash", "-c", "exec \"$@\" 2>&1 >/dev/null", "bash", tool.program, tool.wrong});
        EXPECT_EQ(wrong.exit_code, 2) << tool.program;
        EXPECT_NE(wrong.output.find("usage: "), std::string::npos) << tool.program;
    }
}

// A call a tool can't take is refused at once, naming the argument at fault,
// with the usage and exit code 2: an unknown option (also one that reads as a
// name), a value that is no number or none at all, a file name forgotten after
// its option, two jobs at once.
TEST(ToolsHelp, AWrongCallNamesTheArgumentAtFault) {
    const test::TempDir work("arv-tool-calls");
    const std::string src = work.path().string(), out = (work / "out.iso").string();
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* names;
    } calls[] = {
        {ARV_MKIMAGE, {"-x", out}, "unknown option -x"},
        {ARV_MKIMAGE, {"--date", "abc", src, out}, "--date takes seconds since 1970, not \"abc\""},
        {ARV_MKIMAGE,
         {"--date", "9223372036854775807", src, out},
         "--date 9223372036854775807 is a date no image holds"},
        {ARV_MKIMAGE, {"--date", "-2208988801", src, out}, "--date -2208988801 is a date no image"},
        {ARV_MKIMAGE, {src, out, "--label"}, "--label needs a value"},
        {ARV_MKIMAGE, {src}, "a source folder and an image file are needed, 1 is given"},
        {ARV_BURN, {"--watch", "abc"}, "--watch takes seconds, not abc"},
        {ARV_BURN, {"--linger", "zzz", "--query"}, "--linger takes milliseconds, not zzz"},
        {ARV_BURN, {"--act-after", "-5", "--query"}, "--act-after takes milliseconds, not -5"},
        {ARV_BURN, {"--drive", "abc", "--query"}, "--drive takes one drive letter, not abc"},
        {ARV_BURN,
         {"--data", src, "--dvd-video", src},
         "--data and --dvd-video: one job at a time"},
        {ARV_BURN, {"--data", "-x"}, "after --data"},
        {ARV_BURN, {"--data", "--quiet", src}, "after --data"},
        {ARV_BURN, {"--query", "--bogus"}, "unknown option --bogus"},
        {ARV_BURN, {"--query", "--log"}, "a value is needed after --log"},
        {ARV_CTL_PROGRAM, {"listen", "--timout", "1"}, "unknown option --timout"},
        {ARV_CTL_PROGRAM, {"listen", "--bogus"}, "unknown option --bogus"},
        {ARV_CTL_PROGRAM, {"listen", "--count", "x"}, "--count takes a number, not \"x\""},
        {ARV_CTL_PROGRAM, {"listen", "--timeout"}, "--timeout needs a number"},
        {ARV_CTL_PROGRAM, {"send"}, "send needs a command"},
        {ARV_CTL_PROGRAM, {"send", "pause", "resume"}, "one word too many: resume"},
        {ARV_CTL_PROGRAM,
         {"status", "--instance", "1", "--process", "2"},
         "--instance and --process: one of them at a time"},
        {ARV_CTL_PROGRAM, {"commands", "extra"}, "one word too many: extra"},
    };
    for (const auto& call : calls) {
        std::vector<std::string> argv{call.program};
        argv.insert(argv.end(), call.args.begin(), call.args.end());
        std::string shown;
        for (const auto& arg : argv)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        // Before any work: a call taken as another would run on, or wait for ever.
        const auto run = test::RunWithin(argv, std::chrono::seconds(60));
        if (!run) {
            ADD_FAILURE() << "did not end";
            continue;
        }
        EXPECT_EQ(run->exit_code, 2) << run->output;
        EXPECT_TRUE(run->output.find(call.names) != std::string::npos) << run->output;
        EXPECT_TRUE(run->output.find("usage: ") != std::string::npos) << run->output;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace arv
