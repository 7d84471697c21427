/*
 * Tests packing version texts into 32 bits and reading version records from executable files.
 * PackVersionText and PackVersion place four parts into fields that the cases show to be 8, 8, 6
 * and 10 bits wide, and the packed order is checked against sort -V. TVersionInfo is checked on
 * the running test program, on a module built with a chosen record, on a missing file, and on a
 * file with no record. Loaded texts and numbers stay empty or zero until a record has been read.
 */
#include "core/version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/user_folders.h"
#include "tests/platform/scoped_env.h"
#include "tests/platform/version_record_builder.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

TEST(PackedVersion, PacksTextByPartWidths) {
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"2.0.0.95", 0x0200005F},
        {"1.2.3.4", 0x01020C04},
        {"10.300.70.2000", (10u << 24) | (44u << 16) | (6u << 10) | 976u},
        {"1.2", 0x01020000},
        {"", 0},
        {"v1,2,3,4", 0x01020C04},       // letters skipped, commas separate
        {"1..3", 0x01000C00},           // empty part is 0
        {"1.2.3.4.5", 0x01020C04},      // fifth part read, not packed
        {"5.0 (build 7)", 0x05070000},  // the 7 joins the second part: "07"
        {"99999999999.1", 0x00010000},  // a part beyond the integer range is 0
    };
    // Each part keeps only its low bits: in "10.300.70.2000", 300 & 0xFF = 44, 70 & 0x3F = 6 and
    // 2000 & 0x3FF = 976.
    for (const auto& c : cases)
        EXPECT_EQ(PackVersionText(c.text), c.packed) << c.text;
}

TEST(PackedVersion, TextRoundTrip) {
    EXPECT_EQ(PackedVersionToText(0x0200005F), "2.0.0.95");
    EXPECT_EQ(PackedVersionToText(PackVersion(255, 255, 63, 1023)), "255.255.63.1023");
    // Each value is one past its field's maximum and wraps to 0, so the whole word becomes 0.
    EXPECT_EQ(PackVersion(256, 0, 64, 1024), 0u);
}

// The packed order is the version order that "sort -V" gives.
TEST(PackedVersion, OrderMatchesSortV) {
    ARV_REQUIRE_TOOL("sort");
    const std::vector<std::string> versions = {"1.2.3.4",  "1.10.0.0",  "1.2.10.1", "0.9.63.1023",
                                               "2.0.0.95", "2.0.0.100", "1.2.3.40", "10.0.0.0",
                                               "1.0.0.0",  "3.1.4.15"};
    test::TempDir dir;
    std::string list;
    for (const auto& v : versions)
        list += v + "\n";
    test::WriteFile(dir / "list", list);
    auto judge = test::Run({"sort", "-V", (dir / "list").string()});
    ASSERT_EQ(judge.exit_code, 0);
    std::istringstream in(judge.output);
    std::string line;
    // Starting from 0 works because every listed version packs above 0, and each line must
    // strictly exceed the one before it.
    uint32_t previous = 0;
    int n = 0;
    while (std::getline(in, line)) {
        uint32_t packed = PackVersionText(line);
        EXPECT_GT(packed, previous) << line;
        previous = packed;
        ++n;
    }
    // Counting the lines catches output that lost or merged entries.
    EXPECT_EQ(n, static_cast<int>(versions.size()));
}

TEST(PackedVersion, FloatForm) {
    const struct {
        const char* text;
        char sep;
        double value;
    } cases[] = {
        {"1.0 build 5", '.', 1.05}, {"1.0 build 5", ',', 1.05},
        {"2.5", '.', 2.5},          {"2,5", ',', 2.5},
        {"1,5", '.', 1.5},          {"3.", '.', 3.0},
        {"1.2.3.4", '.', 1.234},    {"", '.', 0.0},
        {"abc", '.', 0.0},          {" 7 ", '.', 7.0},
        {"1e2", '.', 100.0},        {"-", '.', 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(VersionTextToFloat(c.text, c.sep), c.value) << c.text << " " << c.sep;
}

TEST(VersionInfo, OwnProgram) {
    TVersionInfo info;
    EXPECT_FALSE(info.InfoLoaded());
    info.UseApplicationFile();
    ASSERT_TRUE(info.InfoLoaded());
    EXPECT_EQ(info.FileName(), platform::ExecutablePath());
    EXPECT_EQ(info.CompanyName(), "Arv");
    EXPECT_EQ(info.ProductName(), "VidmorphToDVD");
    EXPECT_EQ(info.OriginalFilename(), platform::ExecutablePath().filename().string());
    EXPECT_EQ(info.FileSize(), static_cast<int64_t>(fs::file_size(platform::ExecutablePath())));
    EXPECT_EQ(info.TranslationValue(), 0x04B00409u);
    EXPECT_EQ(info.LanguageCount(), 1);
    EXPECT_EQ(info.LanguageName(), "English (United States)");
    EXPECT_EQ(info.StringTablePrefix(), "StringFileInfo\\040904b0\\");
    EXPECT_EQ(info.FileType(), 1u);
    const uint32_t ms = info.FileMajorVersion(), ls = info.FileMinorVersion();
    // The packed version is rebuilt from the two 32-bit words, each holding two 16-bit parts with
    // the high half first, so the record and the packed form must agree.
    EXPECT_EQ(info.FileVersionInt(), PackVersion(ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF));
    EXPECT_EQ(PackedVersionToText(info.FileVersionInt()), info.FileVersion());
    EXPECT_FALSE(info.LegalCopyright().empty());
}

TEST(VersionInfo, ParenthesesDroppedAndFloatForm) {
    ARV_REQUIRE_TOOL("objcopy");
    test::TempDir dir;
    // The record holds only the listed string entries, and it is embedded in a file; an empty path
    // means the embedding failed.
    auto record = test::BuildRecord(false, {{"FileVersion", "1.0 (build 5)"},
                                            {"ProductVersion", "(7)"},
                                            {"Comments", "x"},
                                            {"LegalTrademarks", "TM"}});
    fs::path module = test::WriteModuleWithRecord(dir.path(), record);
    ASSERT_FALSE(module.empty());
    // Sets the numeric locale to C for the float parsing below.
    test::ScopedEnv numeric("LC_ALL", "C");
    TVersionInfo info(module);
    ASSERT_TRUE(info.InfoLoaded());
    // Parentheses are removed from the version texts: "1.0 (build 5)" becomes "1.0 build 5" and
    // "(7)" becomes "7".
    EXPECT_EQ(info.FileVersion(), "1.0 build 5");
    EXPECT_DOUBLE_EQ(info.FileVersionFloat(), 1.05);
    EXPECT_EQ(info.ProductVersion(), "7");
    EXPECT_DOUBLE_EQ(info.ProductVersionFloat(), 7.0);
    EXPECT_EQ(info.Comments(), "x");
    EXPECT_EQ(info.LegalTrademark(), "TM");
    // An entry absent from the record reads as empty text.
    EXPECT_EQ(info.CompanyName(), "");
    EXPECT_EQ(info.FileType(), 2u);
    EXPECT_EQ(info.FileMajorVersion(), 0x00020000u);
}

TEST(VersionInfo, MissingFileLeavesEverythingEmpty) {
    TVersionInfo info("/no/such/file");
    EXPECT_FALSE(info.InfoLoaded());
    EXPECT_EQ(info.FileVersion(), "");
    EXPECT_EQ(info.CompanyName(), "");
    // A missing file gives empty text and zeros from each of these accessors rather than an error.
    EXPECT_EQ(info.FileSize(), 0);
    EXPECT_EQ(info.FileVersionInt(), 0u);
    EXPECT_EQ(info.FileVersionFloat(), 0.0);
    EXPECT_EQ(info.TranslationValue(), 0u);
}

TEST(VersionInfo, FileWithoutRecordHasSizeOnly) {
    test::TempDir dir;
    test::WriteFile(dir / "plain.bin", "abcdef");
    TVersionInfo info(dir / "plain.bin");
    EXPECT_FALSE(info.InfoLoaded());
    // The size is read even when no version record is found.
    EXPECT_EQ(info.FileSize(), 6);
    EXPECT_EQ(info.FileVersion(), "");
    // Changing the file name clears what was there.
    info.UseApplicationFile();
    EXPECT_TRUE(info.InfoLoaded());
    info.SetFileName(dir / "missing");
    EXPECT_EQ(info.FileSize(), 0);
    EXPECT_EQ(info.CompanyName(), "");
}

}  // namespace
}  // namespace arv
