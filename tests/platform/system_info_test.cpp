/*
 * Checks CPU feature flags, the usable processor count, the time zone bias and the machine
 * architecture against what the system itself reports through /proc/cpuinfo, nproc, date and
 * uname. A table of machine strings also fixes the mapping from machine name to architecture code
 * and width.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <set>
#include <sstream>

#include "platform/cpu_features.h"
#include "platform/system_arch.h"
#include "platform/time_zone.h"
#include "tests/platform/date_offset.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

// The kernel's own list of processor flags is the judge.
TEST(CpuFeatures, AgreeWithProcCpuinfo) {
    const std::string info = test::ReadFile("/proc/cpuinfo");
    auto flags_at = info.find("\nflags");
    if (flags_at == std::string::npos)
        GTEST_SKIP() << "no x86 flags line";
    auto colon = info.find(':', flags_at);
    // Takes the text after the colon up to the end of that line, which is the space-separated flag
    // list of the first processor listed.
    std::istringstream line(info.substr(colon + 1, info.find('\n', colon) - colon - 1));
    std::set<std::string> flags;
    for (std::string f; line >> f;)
        flags.insert(f);
    EXPECT_EQ(HasMMX(), flags.count("mmx") == 1);
    EXPECT_EQ(HasSSE2(), flags.count("sse2") == 1);
    EXPECT_EQ(HasSSE3(), flags.count("pni") == 1);  // the kernel's name for SSE3
}

// nproc (which follows the affinity mask) is the judge, with and without taskset.
TEST(CpuFeatures, UsableProcessorsFollowTheAffinityMask) {
    auto all = test::Run({"nproc"});
    ASSERT_EQ(all.exit_code, 0);
    EXPECT_EQ(UsableProcessors(), std::stoi(all.output));
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    // Finds the lowest processor in the current mask; the mask holds at least one, since this
    // thread is running.
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = UsableProcessors();
    // The saved mask is restored before the check, so a failed expectation does not leave the test
    // process pinned to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1);
}

// "date +%z" with the same TZ is the judge: +hhmm east of UTC.
TEST(TimeZone, BiasMatchesDateCommand) {
    const char* zones[] = {"UTC0",          "EST5EDT",          "<+0545>-5:45",
                           "Europe/Berlin", "America/New_York", "Asia/Kolkata"};
    for (const char* zone : zones) {
        test::ScopedEnv tz("TZ", zone);
        // tzset makes the C library read TZ again after it changes.
        tzset();
        const std::time_t now = std::time(nullptr);
        auto east = test::DateCommandMinutesEast(now);
        ASSERT_TRUE(east) << zone;
        // The bias counts minutes west, the negative of date's east offset: '<+0545>-5:45' prints
        // +0545, which is 345 minutes east, so the expected bias is -345.
        EXPECT_EQ(UtcBiasMinutesAt(now), -*east) << zone;
    }
    // Called once more after the scoped TZ is restored, so later code sees the original zone.
    tzset();
}

TEST(TimeZone, DaylightSavingCounts) {
    test::ScopedEnv tz("TZ", "EST5EDT");
    tzset();
    // 15 January and 15 July 2024, noon UTC.
    EXPECT_EQ(UtcBiasMinutesAt(1705320000), 300);
    // EST5EDT is 5 hours west in winter (300) and 4 hours west in summer (240), when daylight
    // saving applies.
    EXPECT_EQ(UtcBiasMinutesAt(1721044800), 240);
    test::ScopedEnv tz2("TZ", "<+0545>-5:45");
    tzset();
    EXPECT_EQ(UtcBiasMinutesAt(1705320000), -345);
}

TEST(SystemArch, AgreesWithUname) {
    auto judge = test::Run({"uname", "-m"});
    ASSERT_EQ(judge.exit_code, 0);
    std::string machine = judge.output.substr(0, judge.output.find('\n'));
    EXPECT_EQ(MachineName(), machine);
    EXPECT_EQ(IsProcess64Bit(), sizeof(void*) == 8);
    if (machine == "x86_64") {
        EXPECT_EQ(NativeProcessorArchitecture(), PROCESSOR_ARCHITECTURE_AMD64);
        EXPECT_TRUE(IsSystem64Bit());
    }
    // Only a 32-bit process on a 64-bit system counts as WOW64.
    EXPECT_EQ(IsWow64Process(), !IsProcess64Bit() && IsSystem64Bit());
}

TEST(SystemArch, MachineNames) {
    const struct {
        const char* machine;
        uint16_t arch;
        bool wide;
    } cases[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64, true},
        {"i686", PROCESSOR_ARCHITECTURE_INTEL, false},
        {"aarch64", PROCESSOR_ARCHITECTURE_ARM64, true},
        {"armv7l", PROCESSOR_ARCHITECTURE_ARM, false},
        {"ia64", PROCESSOR_ARCHITECTURE_IA64, true},
        {"riscv64", PROCESSOR_ARCHITECTURE_UNKNOWN, false},
        {"", PROCESSOR_ARCHITECTURE_UNKNOWN, false},
    };
    for (const auto& c : cases) {
        // Unknown and empty machine names map to PROCESSOR_ARCHITECTURE_UNKNOWN, which is not
        // counted as 64-bit.
        EXPECT_EQ(ArchitectureOfMachine(c.machine), c.arch) << c.machine;
        EXPECT_EQ(IsArchitecture64Bit(c.arch), c.wide) << c.machine;
    }
}

}  // namespace
}  // namespace arv::platform
