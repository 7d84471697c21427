/*
 * Checks the navigation command builders against fixed eight-byte encodings. Each case pairs a
 * readable description with a builder call and the exact bytes it must produce. A second test
 * reuses one buffer across several builders to check flag masking and full overwrites.
 */
#include "conversion/dvd/ifo_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace arv {
namespace {

using Cmd = std::array<uint8_t, 8>;

// what names the case in failure messages; build writes into the command it is given.
struct CommandCase {
    const char* what;
    std::function<void(Cmd&)> build;
    Cmd bytes;
};

// Each builder against the virtual machine's encoding.
std::vector<CommandCase> Cases() {
    return {
        {"GPRM3 = 1", [](Cmd& c) { CmdSetGprm(c, 1, 3, 1); }, {0x71, 0, 0, 3, 0, 1, 0, 0}},
        {"GPRM0 = SPRM4",
         [](Cmd& c) { CmdSetGprmFromRegister(c, 0x84, 0, 1); },
         {0x61, 0, 0, 0, 0, 0x84, 0, 0}},
        {"if GPRM0 != 1 goto 3",
         [](Cmd& c) { CmdGotoIf(c, 3, 0, 1, 3); },
         {0x00, 0xB1, 0, 0, 0, 1, 0, 3}},
        {"if GPRM1 >= 1 link PGC 5",
         [](Cmd& c) { CmdLinkPgcnIf(c, 5, 1, 1, 4); },
         {0x20, 0xC4, 0, 1, 0, 1, 0, 5}},
        {"link PGC 1",
         [](Cmd& c) { CmdLinkPgcnIf(c, 1, 0, 0, 0); },
         {0x20, 0x84, 0, 0, 0, 0, 0, 1}},
        {"exit", [](Cmd& c) { CmdExit(c, 0, 0); }, {0x30, 0x01, 0, 0, 0, 0, 0, 0}},
        {"jump title 1", [](Cmd& c) { CmdJumpTT(c, 1, 0, 0); }, {0x30, 0x02, 0, 0, 0, 1, 0, 0}},
        {"jump VMGM PGC 2",
         [](Cmd& c) { EXPECT_EQ(CmdJumpSsVmgmPgc(c, 2, 0, 0), c.data()); },
         {0x30, 0x06, 0, 2, 0, 0xC0, 0, 0}},
        {"call first play resume 1",
         [](Cmd& c) { CmdCallSsFirstPlay(c, 1, 0, 0); },
         {0x30, 0x08, 0, 0, 1, 0, 0, 0}},
        {"call VMGM PGC 2 resume 1",
         [](Cmd& c) { CmdCallSsVmgmPgc(c, 2, 1, 0, 0); },
         {0x30, 0x08, 0, 2, 1, 0xC0, 0, 0}},
        {"subpicture 2 shown",
         [](Cmd& c) { CmdSetStn(c, false, true, 0, 0, 0, 2, 0, false, true); },
         {0x51, 0, 0, 0, 0xC2, 0, 0, 0}},
        {"GPRM1 = 1 (register mode)",
         [](Cmd& c) { CmdSetGprmMode(c, 1, 1, 0, 0, false); },
         {0x53, 0, 0, 1, 0, 1, 0, 0}},
        {"button 1, link PGC 2",
         [](Cmd& c) { CmdSetHlBtnnLinkPgcn(c, 2, 1024); },
         {0x56, 0x04, 0, 0, 0x04, 0, 0, 2}},
    };
}

TEST(NavCommands, EachBuilderWritesAllEightBytes) {
    for (const auto& c : Cases()) {
        Cmd cmd;
        // The buffer is filled with 0xEE first, so any byte a builder leaves untouched shows up as
        // a mismatch.
        cmd.fill(0xEE);
        c.build(cmd);
        EXPECT_EQ(cmd, c.bytes) << c.what;
    }
}

TEST(NavCommands, StreamAndCounterFlags) {
    // cmd is not refilled between calls, so each expectation also shows that the builder overwrote
    // every byte the previous call set.
    Cmd cmd;
    CmdSetStn(cmd, true, false, 0, 2, 3, 0, 9, true, false);
    EXPECT_EQ(cmd, (Cmd{0x51, 0x20, 0, 0x81, 0, 0x83, 0, 0}));  // audio masked to 3 bits
    // 0x1234 lands big-endian in bytes 2 and 3 here, and 0xABCD below lands in bytes 4 and 5.
    CmdSetGprmMode(cmd, 17, 0x1234, 0, 0, true);
    EXPECT_EQ(cmd, (Cmd{0x53, 0, 0x12, 0x34, 0, 0x81, 0, 0}));
    CmdSetGprm(cmd, 0xABCD, 2, 2);
    EXPECT_EQ(cmd, (Cmd{0x72, 0, 0, 2, 0xAB, 0xCD, 0, 0}));
}

}  // namespace
}  // namespace arv
