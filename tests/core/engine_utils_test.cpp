/*
 * Checks the engine helpers against outside references. Byte-order fields are compared with ntohl
 * and ntohs, CD minute:second:frame times with their frame addresses, and range tests with
 * half-open limits. The data folder is compared with XDG_DATA_HOME, the time-zone bias with the
 * date command, and the 64-bit status with uname -m.
 */
#include "core/engine_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/platform/date_offset.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

TEST(EngineUtils, BigEndianFieldsMatchNetworkOrder) {
    uint8_t buf[8] = {};
    for (uint32_t v : {0u, 1u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
        // Writing at buf + 1 exercises an address that is not aligned to four bytes.
        PutBigEndian32(v, buf + 1);
        uint32_t net;
        std::memcpy(&net, buf + 1, 4);
        EXPECT_EQ(ntohl(net), v);
        EXPECT_EQ(GetBigEndian32(buf + 1), v);
    }
    for (uint16_t v : {uint16_t{0}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
        PutBigEndian16(v, buf);
        uint16_t net;
        std::memcpy(&net, buf, 2);
        EXPECT_EQ(ntohs(net), v);
        EXPECT_EQ(GetBigEndian16(buf), v);
    }
    std::memset(buf, 0xEE, sizeof buf);
    // Only the low three bytes are written, most significant first, so byte 3 keeps its 0xEE fill.
    PutBigEndian24(0xAB123456, buf);  // the top byte is not written
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0x56);
    EXPECT_EQ(buf[3], 0xEE);
    EXPECT_EQ(GetBigEndian24(buf), 0x123456u);
}

TEST(EngineUtils, CdTimeToAddress) {
    const struct {
        uint8_t m, s, f;
        int32_t address;
    } cases[] = {
        {0, 2, 0, 150},
        {0, 0, 0, 0},
        {97, 24, 0, -11700},
        {0xFF, 0xFF, 0xFF, -1},
        {90, 0, 0, 405000},
        {90, 0, 1, -44999},
        {79, 59, 74, 359999},
        {99, 59, 74, -1},
        {0xFF, 0xFF, 0, 0xFF * 4500 + 0xFF * 75 - 450000},
    };
    // The address is m*4500 + s*75 + f, and past 90:00:00 it has 450000 taken off. For example,
    // 90:00:01 gives 405001 - 450000 = -44999. All-0xFF gives -1, while 0xFF:0xFF:00 still goes
    // through the formula.
    for (const auto& c : cases)
        EXPECT_EQ(CdTimeToAddress(c.m, c.s, c.f), c.address)
            << int(c.m) << ":" << int(c.s) << ":" << int(c.f);
}

TEST(EngineUtils, RangeChecks) {
    // Both checks treat the upper limit as excluded. The unsigned one sees -1 as 0xFFFFFFFF, which
    // is above 10, and an empty range such as 3..3 holds nothing.
    EXPECT_TRUE(IsInRangeUnsigned(5, 5, 6));
    EXPECT_FALSE(IsInRangeUnsigned(6, 5, 6));
    EXPECT_FALSE(IsInRangeUnsigned(static_cast<uint32_t>(-1), 0, 10));  // unsigned compare
    EXPECT_TRUE(IsIndexInRange(-1, -5, 0));
    EXPECT_FALSE(IsIndexInRange(0, -5, 0));
    EXPECT_FALSE(IsIndexInRange(3, 3, 3));
}

TEST(EngineUtils, AppDataFolderIsXdgDataHome) {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The test requires XDG_DATA_HOME to be set and expects the folder string to equal it exactly.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetAppDataFolder(), data);
}

TEST(EngineUtils, LocalUtcConversion) {
    auto east = test::DateCommandMinutesEast(std::time(nullptr));
    ASSERT_TRUE(east);
    // The bias is minus the minutes east divided by 1440; for UTC+2 that is -120 / 1440, about
    // -0.0833 days.
    EXPECT_DOUBLE_EQ(TimeZoneBiasDays(), -*east / 1440.0);

    // A zero TDateTime comes back unchanged in both directions, whatever the bias.
    EXPECT_EQ(LocalToUtcTime(0), 0);
    EXPECT_EQ(UtcToLocalTime(0), 0);
    const TDateTime t = 45000.5;
    EXPECT_DOUBLE_EQ(LocalToUtcTime(t), t + TimeZoneBiasDays());
    EXPECT_NEAR(UtcToLocalTime(LocalToUtcTime(t)), t, 1e-9);
}

TEST(EngineUtils, SixtyFourBitStatus) {
    auto judge = test::Run({"uname", "-m"});
    ASSERT_EQ(judge.exit_code, 0);
    // Only on 64-bit machines, where IsWow64 must be true exactly when this build has 4-byte
    // pointers.
    if (judge.output == "x86_64\n" || judge.output == "aarch64\n") {
        EXPECT_TRUE(IsWindows64Bit());
        EXPECT_EQ(IsWow64(), sizeof(void*) == 4);
    }
    EXPECT_NE(NativeProcessorArchitecture(), 0xFFFF);
}

}  // namespace
}  // namespace arv
