// The virtual drive judged by tools that are not ours: sg3-utils decodes its
// sense data, and the arv-vdrive command handles its media from outside.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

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

// The drive's own failures decode as the faults they are: sectors its image
// cannot take (a file grown past what the system allows it) are a medium
// write error at the first of them, and an image put in place of the medium's
// while a job holds the drive a hardware failure of the drive.
TEST(VirtualDriveJudged, FailuresOfTheImageDecodeAsMediumAndHardwareErrors) {
    ARV_REQUIRE_TOOL("sg_decode_sense");
    VirtualDriveFixture f(MediumKind::DvdMinusR);
    ASSERT_TRUE(f.Write(0, 16, 0x11).Succeeded());
    {
        // Files of this process may grow to 48 KiB: sector 24 on is refused.
        struct LimitFileSize {
            rlimit before{};
            void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
            LimitFileSize() {
                ::getrlimit(RLIMIT_FSIZE, &before);
                rlimit small = before;
                small.rlim_cur = 48 * 1024;
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            ~LimitFileSize() {
                ::setrlimit(RLIMIT_FSIZE, &before);
                ::signal(SIGXFSZ, handler);
            }
        } limit;
        const auto outcome = f.Write(16, 16, 0x22);
        EXPECT_SENSE(outcome, 0x03, 0x0C, 0x00);
        EXPECT_EQ(outcome.hostStatus, 0);  // the drive itself is still there
        const auto text = DecodeSense(outcome);
        for (const char* phrase : {"Medium Error", "Write error", "0x10"})
            EXPECT_NE(text.find(phrase), std::string::npos) << phrase << " in\n" << text;
        EXPECT_TRUE(f.Send({0x00, 0, 0, 0, 0, 0}).Succeeded());
    }
    EXPECT_EQ(f.drive->State().medium->written, 16u);  // nothing more was recorded
    ASSERT_TRUE(f.Write(16, 16, 0x22).Succeeded());    // and is, once there is room

    ASSERT_TRUE(f.drive->ClaimVolume());
    const auto copy = f.dir / "copy.img";
    std::filesystem::copy_file(f.drive->ImagePath(), copy);
    std::filesystem::rename(copy, f.drive->ImagePath());
    const auto text = DecodeSense(f.Send({0x00, 0, 0, 0, 0, 0}));
    for (const char* phrase : {"Hardware Error", "Logical unit failure"})
        EXPECT_NE(text.find(phrase), std::string::npos) << phrase << " in\n" << text;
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

// What arv-vdrive cannot do as asked it refuses with what is wrong, and
// leaves the drives as they were: numbers that are no numbers of
// milliseconds, options without their value, words too many, names a drive
// cannot have, texts a drive cannot answer, and media it cannot take out or
// press whole.
TEST(VirtualDriveTool, RefusesWhatItCannotDoAsAsked) {
    test::TempDir root("arv-vdrive-tool");
    ASSERT_EQ(Tool(root.path(), {"create", "burner"}).exitCode, 0);
    ASSERT_EQ(Tool(root.path(), {"timing", "burner", "10", "20", "30", "40"}).exitCode, 0);
    const auto out = root / "out.iso";
    const auto partial = root / "partial.iso";
    test::WriteFile(partial, std::string(2047, 'p'));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"timing", "burner", "1e9", "0", "0", "0"}, 1, "\"1e9\" is not a number of milliseconds"},
        {{"timing", "burner", "5", "99999999999999999999", "0", "0"},
         1,
         "\"99999999999999999999\" is not a number of milliseconds"},
        {{"timing", "burner", "5", "5", "-1", "0"}, 1, "\"-1\" is not a number of milliseconds"},
        {{"timing", "burner", "5", "5", "5", "31536000001"}, 1, "from 0 to 31536000000"},
        {{"timing", "burner", "5", "5", "5", ""}, 1, "is not a number of milliseconds"},
        {{"create", "new", "--vendor"}, 2, "usage"},
        {{"create", "new", "--vendor", "V", "extra"}, 2, "usage"},
        {{"create", "new", "--colour", "red"}, 2, "usage"},
        {{"create", "new", "--vendor", "VENDOR123"}, 1, "at most 8"},
        {{"create", "new", "--product", "two\nlines"}, 1, "printable"},
        {{"create", "new", "--revision", "1.0\t"}, 1, "printable"},
        {{"create", "two\nlines"}, 1, "is not a drive name"},
        {{"create", "-x"}, 1, "is not a drive name"},
        {{"create", "--vendor"}, 1, "is not a drive name"},
        {{"list", "extra"}, 2, "usage"},
        {{"kinds", "extra"}, 2, "usage"},
        {{"extract", "burner", out.string()}, 1, "holds no medium"},
        {{"insert", "burner", "DVD-ROM", partial.string()},
         1,
         "2047 bytes, not a whole number of 2048-byte sectors"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args)
            line += "[" + arg + "]";
        SCOPED_TRACE(line);
        const auto result = Tool(root.path(), c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("stoll"), std::string::npos) << result.output;
    }
    EXPECT_EQ(Tool(root.path(), {"list"}).output, "burner\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    const auto state = VirtualDrive(root.path() / "burner").State();
    EXPECT_EQ(state.blankMs, 10);
    EXPECT_EQ(state.formatMs, 20);
    EXPECT_EQ(state.closeMs, 30);
    EXPECT_EQ(state.syncMs, 40);
    EXPECT_FALSE(state.medium.has_value());

    // A blank medium has nothing to take out; one being written (claimed by a
    // writing program) has only part of it.
    ASSERT_EQ(Tool(root.path(), {"insert", "burner", "DVD-R"}).exitCode, 0);
    auto r = Tool(root.path(), {"extract", "burner", out.string()});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("blank"), std::string::npos) << r.output;
    VirtualDrive writer(root.path() / "burner");
    const std::vector<uint8_t> cdb = {0x2A, 0, 0, 0, 0, 0, 0, 0, 4, 0};
    std::vector<uint8_t> sectors(4 * 2048, 0x44);
    ASSERT_TRUE(writer.ClaimVolume());
    ASSERT_TRUE(
        writer.Execute({.cdb = cdb, .direction = DataDirection::Out, .data = sectors}).Succeeded());
    r = Tool(root.path(), {"extract", "burner", out.string()});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("being written by another program"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
    writer.ReleaseVolume();
    r = Tool(root.path(), {"extract", "burner", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::ReadFile(out), std::string(sectors.begin(), sectors.end()));
}

// A drives folder that is missing, or a file, lists nothing because there is
// nothing to list: arv-vdrive says so, naming it and why, and ends 1.
TEST(VirtualDriveTool, ADrivesFolderThatIsNoFolderIsNamed) {
    test::TempDir dir("arv-vdrive-tool");
    test::WriteFile(dir / "a-file", "not drives\n");
    const struct {
        std::filesystem::path root;
        const char* says;
    } cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "a-file", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.string());
        const auto result = Tool(c.root, {"list"});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(c.root.string()), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    }
}

TEST(VirtualDriveTool, NeedsAFolderOfDrives) {
    unsetenv("ARV_VIRTUAL_DRIVES");
    const auto result = test::Run({ARV_VDRIVE_TOOL, "list"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.output.find("ARV_VIRTUAL_DRIVES"), std::string::npos);
}

}  // namespace
}  // namespace arv::device
