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

}  // namespace
}  // namespace arv
