/*
 * Checks the reading of version records from ELF files. It covers the record of the test binary
 * itself, the probe library's record, records that objcopy wraps in ELF objects of both classes
 * and byte orders, and files that are damaged or carry no record. ReadVersionRecord takes a path;
 * ParseVersionRecord takes the record bytes plus a byte order; ReadElfSection returns a raw
 * section along with its byte order. Each returns a result that tests false when nothing valid is
 * found. String looks up a key in a record's string table.
 */
#include "platform/version_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/elf_sections.h"
#include "platform/user_folders.h"
#include "tests/platform/version_record_builder.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;
using test::BuildRecord;

TEST(VersionRecord, OwnBinaryCarriesTheBuildRecord) {
    // The running test binary must carry the record that the build puts in it.
    auto rec = ReadVersionRecord(ExecutablePath());
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->fixed.signature, kFixedFileInfoSignature);
    EXPECT_EQ(rec->fixed.file_type, 1u);
    EXPECT_EQ(rec->String("CompanyName"), "Arv");
    EXPECT_EQ(rec->String("ProductName"), "VidmorphToDVD");
    EXPECT_EQ(rec->String("OriginalFilename"), ExecutablePath().filename().string());
    ASSERT_TRUE(rec->String("FileVersion"));
    // The text and the fixed numbers tell the same version.
    const auto& f = rec->fixed;
    std::string numbers = std::to_string(f.file_version_ms >> 16) + "." +
                          std::to_string(f.file_version_ms & 0xFFFF) + "." +
                          std::to_string(f.file_version_ls >> 16) + "." +
                          std::to_string(f.file_version_ls & 0xFFFF);
    EXPECT_EQ(*rec->String("FileVersion"), numbers);
    ASSERT_EQ(rec->translations.size(), 1u);
    EXPECT_EQ(rec->translations[0], 0x04B00409u);
    // An unknown key gives a result that tests false, not an empty string.
    EXPECT_FALSE(rec->String("NoSuchKey"));
}

TEST(VersionRecord, SharedLibraryCarriesItsOwnRecord) {
    // ARV_VERSION_PROBE is used as the library's path; its record differs from the program's in
    // file type and strings.
    auto rec = ReadVersionRecord(ARV_VERSION_PROBE);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->fixed.file_type, 2u);
    EXPECT_EQ(rec->String("FileDescription"), "Version probe");
    EXPECT_EQ(rec->String("ProductName"), "Probe");
    EXPECT_EQ(rec->String("Comments"), "for tests");
    EXPECT_EQ(rec->String("OriginalFilename"), fs::path(ARV_VERSION_PROBE).filename().string());
    EXPECT_EQ(rec->String("CompanyName"), "Arv");
    // The program's record and the library's agree on the version.
    auto own = ReadVersionRecord(ExecutablePath());
    ASSERT_TRUE(own);
    // Both records must hold the same FileVersion text.
    EXPECT_EQ(rec->String("FileVersion"), own->String("FileVersion"));
}

TEST(VersionRecord, SectionBytesMatchObjcopy) {
    ARV_REQUIRE_TOOL("objcopy");
    test::TempDir dir;
    // objcopy's copy of just this section is the reference for the bytes that ReadElfSection
    // returns.
    auto judge = test::Run({"objcopy", "-O", "binary", "--only-section=.arv_version",
                            ExecutablePath().string(), (dir / "section.bin").string()});
    ASSERT_EQ(judge.exit_code, 0) << judge.output;
    std::string expected = test::ReadFile(dir / "section.bin");
    auto section = ReadElfSection(ExecutablePath(), kVersionSection);
    ASSERT_TRUE(section);
    EXPECT_FALSE(section->big_endian);
    EXPECT_EQ(std::string(section->data.begin(), section->data.end()), expected);
}

// ELF files of both classes and byte orders, made by objcopy around a record.
TEST(VersionRecord, AllElfClassesAndByteOrders) {
    ARV_REQUIRE_TOOL("objcopy");
    test::TempDir dir;
    const struct {
        const char* target;
        bool big;
    } cases[] = {
        {"elf32-i386", false}, {"elf64-x86-64", false}, {"elf32-big", true}, {"elf64-big", true}};
    for (const auto& c : cases) {
        // The same record is built for each target in that target's byte order, so only the ELF
        // wrapping differs.
        auto bytes = BuildRecord(c.big, {{"FileVersion", "2.0.0.95"}, {"CompanyName", "Arv"}});
        fs::path obj = test::WriteModuleWithRecord(dir.path(), bytes, c.target);
        // An empty path means objcopy could not write this target.
        ASSERT_FALSE(obj.empty()) << c.target;
        auto rec = ReadVersionRecord(obj);
        ASSERT_TRUE(rec) << c.target;
        EXPECT_EQ(rec->fixed.file_version_ms, 0x00020000u) << c.target;
        EXPECT_EQ(rec->fixed.file_version_ls, 0x5Fu) << c.target;
        // Seven is the product_version_ls value in BuildRecord's fixed table, so this checks a
        // field in the middle of the fixed table.
        EXPECT_EQ(rec->fixed.product_version_ls, 7u) << c.target;
        EXPECT_EQ(rec->String("FileVersion"), "2.0.0.95") << c.target;
        EXPECT_EQ(rec->String("CompanyName"), "Arv") << c.target;
    }
}

TEST(VersionRecord, FilesWithoutRecord) {
    test::TempDir dir;
    test::WriteFile(dir / "empty", "");
    test::WriteFile(dir / "text", std::string(200, 'x'));
    test::WriteFile(dir / "elf-magic-only",
                    "\x7F"
                    "ELF");
    // A missing file, an empty one, plain text, a bare ELF magic, a folder and a system ELF
    // without the section must all give no record.
    for (const fs::path& p : {dir / "missing", dir / "empty", dir / "text", dir / "elf-magic-only",
                              dir.path(), fs::path("/bin/sh")})
        EXPECT_FALSE(ReadVersionRecord(p)) << p;
}

// Every cut and every single-byte change of a small ELF file ends in an answer
// (found or not), never a crash or a read outside the file.
TEST(VersionRecord, DamagedElfFilesAreRefusedSafely) {
    ARV_REQUIRE_TOOL("objcopy");
    test::TempDir dir;
    auto bytes = BuildRecord(false, {{"FileVersion", "1.0"}});
    fs::path ok = test::WriteModuleWithRecord(dir.path(), bytes);
    ASSERT_FALSE(ok.empty());
    const std::string good = test::ReadFile(ok);
    ASSERT_TRUE(ReadVersionRecord(ok));
    fs::path bad = dir / "bad.o";
    // The cuts run in steps of 7 from an empty file up to the last byte. Every prefix shorter than
    // the whole file must be refused.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        test::WriteFile(bad, good.substr(0, cut));
        EXPECT_FALSE(ReadVersionRecord(bad)) << "cut at " << cut;
    }
    // Each byte is set once to 0x00 and once to 0xFF. The result is ignored: the read only has to
    // return.
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}}) {
            std::string changed = good;
            changed[i] = static_cast<char>(v);
            test::WriteFile(bad, changed);
            (void)ReadVersionRecord(bad);
        }
    }
}

TEST(VersionRecord, DamagedRecordsAreRefused) {
    auto good = BuildRecord(false, {{"A", "1"}});
    ASSERT_TRUE(ParseVersionRecord(good, false));
    // Read big-endian, the small size becomes a huge number that exceeds the data.
    EXPECT_FALSE(ParseVersionRecord(good, true));  // size read in the wrong order
    auto bad_magic = good;
    bad_magic[0] = 'X';
    EXPECT_FALSE(ParseVersionRecord(bad_magic, false));
    auto bad_signature = good;
    // Byte 12 is the first byte of the fixed table's signature, after the 8 magic bytes and the 4
    // size bytes.
    bad_signature[12] ^= 1;
    EXPECT_FALSE(ParseVersionRecord(bad_signature, false));
    auto too_large = good;
    // Byte 8 is the low byte of the little-endian size. This record is 77 bytes long, so a size of
    // 255 claims more than there is.
    too_large[8] = 0xFF;
    EXPECT_FALSE(ParseVersionRecord(too_large, false));
    auto unterminated = good;
    unterminated.resize(unterminated.size() - 2);  // drops the last NUL and the end mark
    // The size is patched to match the shortened data, so only the missing terminators make the
    // record invalid.
    unterminated[8] = static_cast<uint8_t>(unterminated.size());
    EXPECT_FALSE(ParseVersionRecord(unterminated, false));
    // Every proper prefix, from an empty span up, must be refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(ParseVersionRecord(std::span(good).first(n), false)) << n;
}

}  // namespace
}  // namespace arv::platform
