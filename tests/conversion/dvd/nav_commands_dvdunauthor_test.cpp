// The decompiler of the dvdauthor package reads our navigation commands back
// as the statements they were built for.

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "conversion/dvd/ifo_commands.h"
#include "dvd_folder_fixture.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// Strips leading spaces and tabs and trailing spaces, tabs and carriage returns, so CRLF output
// compares like LF output. A blank or all-whitespace line has no first non-blank character (npos),
// so it becomes the empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Builds thirteen eight-byte commands, writes them as one title's pre commands and runs
// dvdunauthor on the folder. The lines of its first <pre> block must equal the expected statements
// in order.
TEST(NavCommandsJudgedByDvdunauthor, TitlePreCommandsDecompile) {
    ARV_REQUIRE_TOOL("dvdunauthor");
    std::vector<std::array<uint8_t, 8>> c(13);
    CmdSetGprm(c[0], 1, 3, 1);
    CmdSetGprmFromRegister(c[1], 0x84, 0, 1);
    CmdGotoIf(c[2], 3, 0, 1, 3);
    CmdLinkPgcnIf(c[3], 5, 1, 1, 4);
    CmdLinkPgcnIf(c[4], 1, 0, 0, 0);
    CmdExit(c[5], 0, 0);
    CmdJumpTT(c[6], 1, 0, 0);
    CmdJumpSsVmgmPgc(c[7], 2, 0, 0);
    CmdCallSsFirstPlay(c[8], 1, 0, 0);
    CmdCallSsVmgmPgc(c[9], 2, 1, 0, 0);
    CmdSetStn(c[10], false, true, 0, 0, 0, 2, 0, false, true);
    CmdSetGprmMode(c[11], 1, 1, 0, 0, false);
    CmdSetHlBtnnLinkPgcn(c[12], 2, 1024);
    test::DvdFolderSpec spec;
    // Concatenation keeps order, so command i takes bytes 8*i to 8*i+7 of the pre-command block.
    for (const auto& cmd : c)
        spec.title_pre_commands.insert(spec.title_pre_commands.end(), cmd.begin(), cmd.end());

    test::TempDir dir("arv-unauthor");
    const auto folder = test::WriteDvdFolder(dir.path() / "disc", spec);
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(out);
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the run;
    // later tests resolve their relative paths against it.
    std::filesystem::current_path(out);  // the decompiler writes into the current folder
    auto r = test::Run({"dvdunauthor", folder.string()});
    std::filesystem::current_path(cwd);
    ASSERT_EQ(r.exit_code, 0) << r.output;

    std::istringstream xml(test::ReadFile(out / "dvdauthor.xml"));
    std::vector<std::string> pre;
    bool inside = false;
    for (std::string line; std::getline(xml, line);) {
        line = Trim(line);
        // Collection starts at the first <pre> line and stops at its </pre>. Lines before <pre>
        // are ignored, and any later <pre> blocks are never read.
        if (line == "<pre>")
            inside = true;
        else if (line == "</pre>")
            break;
        else if (inside && line != "}")
            pre.push_back(line);
    }
    const std::vector<std::string> expected = {
        "g3 = 1;",
        "g0 = s4;",
        "l3:",
        "if (g0 != 1) {",
        "goto l3;",
        "if (g1 ge 1) {",
        "jump pgc 5;",
        "jump pgc 1;",
        "exit;",
        "jump title 1;",
        "jump vmgm menu 2;",
        "call fpc resume 1;",
        "call vmgm menu 2 resume 1;",
        "subtitle = 0x42;",
        "register g1 = 1;",
        "button = 1k; <!-- button no 1 -->",
        "jump pgc 2;",
    };
    // Vector equality checks both the count and the order, so a missing, extra or reordered
    // statement fails.
    EXPECT_EQ(pre, expected);
}

}  // namespace
}  // namespace arv
