// The virtual drive judged by tools that are not ours: sg3-utils decodes its
// sense data, and the arv-vdrive command handles its media from outside.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/device/virtual_drive_fixture.h"

namespace arv::device {
namespace {

using test_support::VirtualDriveFixture;

std::string DecodeSense(const ScsiOutcome& outcome) {
    std::vector<std::string> argv = {"sg_decode_sense"};
    for (size_t i = 0; i < outcome.senseLength; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", outcome.sense[i]);
        argv.push_back(hex);
    }
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

TEST(VirtualDriveJudged, SenseDataDecodesAsIntended) {
    ARV_REQUIRE_TOOL("sg_decode_sense");
    VirtualDriveFixture f(MediumKind::DvdMinusRw);
    ASSERT_TRUE(f.Write(0, 16, 1).Succeeded());

    const struct {
        std::vector<uint8_t> cdb;
        std::vector<std::string> phrases;
    } cases[] = {
        {{0x2A, 0, 0, 0, 0, 99, 0, 0, 1, 0}, {"Illegal Request", "Invalid address for write"}},
        {{0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0},
         {"Illegal Request", "Logical block address out of range"}},
        {{0xEE, 0, 0, 0, 0, 0}, {"Illegal Request", "Invalid command operation code"}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(2048);
        const auto outcome =
            f.Send(c.cdb, c.cdb[0] == 0x2A ? DataDirection::Out : DataDirection::In, data);
        const auto text = DecodeSense(outcome);
        for (const auto& phrase : c.phrases)
            EXPECT_NE(text.find(phrase), std::string::npos) << phrase << " in\n" << text;
    }

    // A running blank: not ready, operation in progress, with its progress.
    ASSERT_TRUE(f.Send({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Succeeded());
    f.now += f.drive->State().blankMs / 6 / 4;  // a quarter of a minimal blank
    auto text = DecodeSense(f.Send({0x00, 0, 0, 0, 0, 0}));
    EXPECT_NE(text.find("Not Ready"), std::string::npos) << text;
    EXPECT_NE(text.find("operation in progress"), std::string::npos) << text;
    EXPECT_NE(text.find("Progress indication: 25"), std::string::npos) << text;

    f.now += 3'600'000;
    ASSERT_TRUE(f.Send({0x1B, 0, 0, 0, 0x02, 0}).Succeeded());
    text = DecodeSense(f.Send({0x00, 0, 0, 0, 0, 0}));
    EXPECT_NE(text.find("Medium not present - tray open"), std::string::npos) << text;
    ASSERT_TRUE(f.Send({0x1B, 0, 0, 0, 0x03, 0}).Succeeded());
    text = DecodeSense(f.Send({0x00, 0, 0, 0, 0, 0}));
    EXPECT_NE(text.find("Unit Attention"), std::string::npos) << text;
    EXPECT_NE(text.find("medium may have changed"), std::string::npos) << text;
}

struct ToolResult {
    int exitCode;
    std::string output;
};

ToolResult Tool(const std::filesystem::path& root, std::vector<std::string> args) {
    args.insert(args.begin(), {ARV_VDRIVE_TOOL, "--root", root.string()});
    const auto result = test::Run(args);
    return {result.exit_code, result.output};
}

TEST(VirtualDriveTool, CreateInsertShowExtractEject) {
    test::TempDir root("arv-vdrive-tool");
    ASSERT_EQ(Tool(root.path(), {"create", "burner", "--vendor", "ACME", "--product", "Writer 9"})
                  .exitCode,
              0);
    EXPECT_EQ(Tool(root.path(), {"create", "burner"}).exitCode, 1);
    EXPECT_EQ(Tool(root.path(), {"list"}).output, "burner\n");
    EXPECT_EQ(Tool(root.path(), {"insert", "burner", "DVD-Floppy"}).exitCode, 1);
    ASSERT_EQ(Tool(root.path(), {"insert", "burner", "dvd+r"}).exitCode, 0);

    // The host writes an ISO 9660 volume descriptor and some data.
    {
        VirtualDrive drive(root.path() / "burner");
        std::vector<uint8_t> sectors(20 * 2048);
        for (size_t i = 0; i < sectors.size(); ++i)
            sectors[i] = uint8_t(i * 31 + 7);
        uint8_t* pvd = &sectors[16 * 2048];
        std::fill(pvd, pvd + 2048, 0);
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        std::memset(pvd + 40, ' ', 32);
        std::memcpy(pvd + 40, "HOLIDAY_2026", 12);
        const std::vector<uint8_t> cdb = {0x2A, 0, 0, 0, 0, 0, 0, 0, 20, 0};
        ASSERT_TRUE(drive.Execute({.cdb = cdb, .direction = DataDirection::Out, .data = sectors})
                        .Succeeded());
        test::WriteFile(root / "expected.iso", std::string(sectors.begin(), sectors.end()));
    }
    const auto show = Tool(root.path(), {"show", "burner"});
    EXPECT_EQ(show.exitCode, 0);
    for (const char* line : {"identity: ACME | Writer 9 | 1.00", "medium: DVD+R (profile 001Bh)",
                             "recorded: 20 sectors", "volume label: HOLIDAY_2026"})
        EXPECT_NE(show.output.find(line), std::string::npos) << line << " in\n" << show.output;

    ASSERT_EQ(Tool(root.path(), {"extract", "burner", (root / "out.iso").string()}).exitCode, 0);
    EXPECT_EQ(
        test::Run({"cmp", (root / "out.iso").string(), (root / "expected.iso").string()}).exit_code,
        0);

    ASSERT_EQ(Tool(root.path(), {"fault", "burner", "2a", "1", "sense", "03", "0c", "00"}).exitCode,
              0);
    EXPECT_NE(Tool(root.path(), {"show", "burner"}).output.find("fault: 2a 1 sense 03 0c 00"),
              std::string::npos);
    EXPECT_EQ(Tool(root.path(), {"fault", "burner", "2a", "1", "sense", "13", "0c", "00"}).exitCode,
              1);
    ASSERT_EQ(Tool(root.path(), {"timing", "burner", "10", "20", "30", "40"}).exitCode, 0);
    EXPECT_EQ(VirtualDrive(root.path() / "burner").State().closeMs, 30);
    ASSERT_EQ(Tool(root.path(), {"eject", "burner"}).exitCode, 0);
    EXPECT_NE(Tool(root.path(), {"show", "burner"}).output.find("medium: none"), std::string::npos);
}

TEST(VirtualDriveTool, NeedsAFolderOfDrives) {
    unsetenv("ARV_VIRTUAL_DRIVES");
    const auto result = test::Run({ARV_VDRIVE_TOOL, "list"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.output.find("ARV_VIRTUAL_DRIVES"), std::string::npos);
}

}  // namespace
}  // namespace arv::device
