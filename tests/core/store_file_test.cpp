/*
 * Tests TStorefile, a file of tagged records behind a signature, read and written through a record
 * cursor. SetSignature, SetFilename and SetOpen(true) open or create a file for writing, while
 * OpenReadOnly opens an existing file for reading only. Reads return the current record's tag and
 * move forward when their flag is true, and writes append only when the cursor is at the end.
 * Fixtures come from an independent script; damaged and randomly changed copies check that a
 * broken record ends the walk in both directions and that reading never changes the file.
 */
#include "core/store_file.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/core/pack_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
    return test::ReadFile(p);
}

TEST(Storefile, NewContainerAndOneStringRecordHaveTheDocumentedBytes) {
    test::TempDir dir;
    TStorefile f;
    f.SetSignature("ABC");
    f.SetFilename(dir / "sub" / "new.rec");  // the folder is made on open
    f.SetOpen(true);
    ASSERT_TRUE(f.Active());
    f.SetOpen(false);
    // Closing an empty container still leaves a file with the signature and no records.
    EXPECT_EQ(Bytes(dir / "sub" / "new.rec"), std::string("ABC\0\0\0\0", 7));
    f.SetOpen(true);
    f.Last();
    ASSERT_TRUE(f.AtEnd());
    // At the end the write appends the record and returns 1.
    EXPECT_EQ(f.WriteString(5, "xy"), 1);
    f.SetOpen(false);
    EXPECT_EQ(Bytes(dir / "sub" / "new.rec"),
              std::string("ABC\1\0\0\0\x0A\0\0\0\5\0\0\0xy\x0E\0\0\0", 21));
}

TEST(Storefile, ReadsRecordsWrittenByAnIndependentScript) {
    test::TempDir dir;
    ASSERT_TRUE(MakePackFixtures(dir.path()));
    TStorefile f;
    f.OpenReadOnly(dir / "plain.rec", "ABC");
    ASSERT_TRUE(f.Active());
    EXPECT_EQ(f.Count(), 3);
    std::string s;
    // ReadString returns the record's tag, 5 here, and with true moves on to the next record.
    EXPECT_EQ(f.ReadString(s, true), 5);
    EXPECT_EQ(s, "xy");
    int32_t v = 0;
    EXPECT_EQ(f.ReadInteger(v, true), 7);
    EXPECT_EQ(v, 42);
    // A size above the payload reads the payload and reports its length.
    uint8_t buf[16] = {};
    int32_t size = 16;
    // ReadBuffer returns tag 9 and lowers size from 16 to the payload's 3 bytes; false leaves the
    // cursor in place, so Next moves it on.
    EXPECT_EQ(f.ReadBuffer(buf, size, false), 9);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(buf[2], 2);
    EXPECT_TRUE(f.Next());
    EXPECT_TRUE(f.AtEnd());
    // At the end a read returns 0 and clears the string.
    EXPECT_EQ(f.ReadString(s, true), 0);
    EXPECT_EQ(s, "");
    EXPECT_FALSE(f.Next());

    // Backwards from the last record visits all of them; Prior on record 0 stops.
    ASSERT_TRUE(f.Last());
    std::vector<int32_t> tags;
    do {
        int32_t n = 0;
        // An empty buffer with size 0 reads only the tag, giving 9, 7 and 5 from the last record
        // back to the first.
        tags.push_back(f.ReadBuffer({}, n, false));
    } while (f.Prior());
    EXPECT_EQ(tags, (std::vector<int32_t>{9, 7, 5}));
    EXPECT_EQ(f.RecNo(), 0);
    f.Seek(2);
    // NextSize reports the current record's payload size: 3 for record 2 and 4 for the integer in
    // record 1.
    EXPECT_EQ(f.NextSize(), 3);
    f.Seek(1);
    EXPECT_EQ(f.NextSize(), 4);
    f.Seek(7);  // out of range: stays
    EXPECT_EQ(f.RecNo(), 1);

    // Writes and Erase throw EStoreReadOnly on a read-only open instead of returning 0.
    EXPECT_THROW(static_cast<void>(f.WriteInteger(1, 1)), EStoreReadOnly);
    EXPECT_THROW(f.Erase(), EStoreReadOnly);
}

TEST(Storefile, WritingAwayFromTheEndAndReadOnlyOpensChangeNothing) {
    test::TempDir dir;
    ASSERT_TRUE(MakePackFixtures(dir.path()));
    const std::string before = Bytes(dir / "plain.rec");
    {
        TStorefile f;
        f.SetSignature("ABC");
        f.SetFilename(dir / "plain.rec");
        f.SetOpen(true);
        ASSERT_TRUE(f.First());
        // After First the cursor is not at the end, so the write returns 0 and appends nothing.
        EXPECT_EQ(f.WriteInteger(1, 1), 0);  // not at the end
    }
    EXPECT_EQ(Bytes(dir / "plain.rec"), before);  // nothing appended: no count written either

    // Read-only opens of a missing file create neither the file nor its folder.
    TStorefile missing;
    missing.SetReadOnly(true);
    missing.SetFilename(dir / "absent" / "x.rec");
    missing.SetOpen(true);
    EXPECT_FALSE(missing.Active());
    EXPECT_FALSE(fs::exists(dir / "absent"));

    TStorefile wrong;
    wrong.SetSignature("XYZ");
    wrong.SetFilename(dir / "plain.rec");
    wrong.SetOpen(true);
    // A signature mismatch leaves the file closed, with a count of 0 and the cursor at the end.
    EXPECT_FALSE(wrong.Active());
    EXPECT_EQ(wrong.Count(), 0);
    EXPECT_TRUE(wrong.AtEnd());
}

TEST(Storefile, AppendsAfterExistingRecordsAndErases) {
    test::TempDir dir;
    ASSERT_TRUE(MakePackFixtures(dir.path()));
    TStorefile f;
    f.SetSignature("ABC");
    f.SetFilename(dir / "plain.rec");
    f.SetOpen(true);
    f.Last();
    // Last followed by Next moves the cursor past the third record, so the write appends a fourth.
    f.Next();
    // The write returns 4, the same value RecNo then reports.
    EXPECT_EQ(f.WriteInteger(11, -1), 4);
    EXPECT_EQ(f.RecNo(), 4);
    f.SetOpen(false);
    // Reopening reads the stored count, which is now 4.
    f.SetOpen(true);
    EXPECT_EQ(f.Count(), 4);
    f.Seek(3);
    int32_t v = 0;
    EXPECT_EQ(f.ReadInteger(v, false), 11);
    EXPECT_EQ(v, -1);
    // Erase empties the container but keeps it open; closing then leaves the same bytes as a new
    // empty container.
    f.Erase();
    EXPECT_TRUE(f.Active());
    EXPECT_EQ(f.Count(), 0);
    f.SetOpen(false);
    EXPECT_EQ(Bytes(dir / "plain.rec"), std::string("ABC\0\0\0\0", 7));
}

// Each damage to the framing ends the walk at the damaged record.
TEST(Storefile, DamagedRecordsEndTheWalk) {
    test::TempDir dir;
    ASSERT_TRUE(MakePackFixtures(dir.path()));
    const std::string good = Bytes(dir / "plain.rec");
    // Overwrites four bytes at offset at with v, least significant byte first.
    auto put32 = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = static_cast<char>(v >> (8 * i));
    };
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        // -1 means the open itself must fail.
        int readable;  // records read before the walk ends
    } cases[] = {
        {"length below 8", [&](std::string& s) { put32(s, 7 + 14, 4); }, 1},
        {"negative length", [&](std::string& s) { put32(s, 7 + 14, 0x80000000u); }, 1},
        {"length past the end", [&](std::string& s) { put32(s, 7 + 14, 5000); }, 1},
        {"trailer differs", [&](std::string& s) { put32(s, 7 + 8 + 2, 15); }, 0},
        {"cut inside the last record", [&](std::string& s) { s.resize(s.size() - 2); }, 2},
        {"count says more than there are", [&](std::string& s) { put32(s, 3, 99); }, 3},
        {"only the signature", [&](std::string& s) { s.resize(3); }, -1},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        test::WriteFile(dir / "bad.rec", bytes);
        TStorefile f;
        f.OpenReadOnly(dir / "bad.rec", "ABC");
        if (c.readable < 0) {
            EXPECT_FALSE(f.Active()) << c.what;
            continue;
        }
        int n = 0;
        std::string s;
        // The cap of 10 stops a walk that never reaches the end and lies above every expected
        // count, so a hang shows up as a wrong n.
        while (!f.AtEnd() && n < 10) {
            f.ReadString(s, true);
            ++n;
        }
        EXPECT_EQ(n, c.readable) << c.what;
        // The backward walk from the last record must end as well.
        f.Last();
        while (f.Prior()) {
        }
        // A read-only open never writes, so the damaged bytes stay as they were.
        EXPECT_EQ(Bytes(dir / "bad.rec"), bytes) << c.what;
    }
}

// Random damage never crashes or hangs a reader (run under the sanitizers in CI).
TEST(Storefile, RandomDamageIsHandled) {
    test::TempDir dir;
    ASSERT_TRUE(MakePackFixtures(dir.path()));
    const std::string good = Bytes(dir / "rev4.SPK");
    // The fixed seed makes all 3000 rounds repeat exactly on every run.
    std::mt19937 rng(22);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        // Each round overwrites one to four random bytes, and in about one round in four it also
        // cuts the file to a random shorter length.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        if (rng() % 4 == 0)
            bytes.resize(rng() % bytes.size());
        test::WriteFile(dir / "r.SPK", bytes);
        TStorefile f;
        f.OpenReadOnly(dir / "r.SPK", "ARV LANGUAGE FILE");
        int steps = 0;
        std::string s;
        // steps bounds the forward walk at 1000 reads and, counting on from there, the backward
        // walk at 2000; reaching either bound fails the test as a hang.
        while (!f.AtEnd() && steps++ < 1000)
            f.ReadString(s, true);
        ASSERT_LT(steps, 1000);
        f.Last();
        while (f.Prior() && steps++ < 2000) {
        }
        ASSERT_LT(steps, 2000);
        // Seeking into the middle must also cope with damage; with a count of 0 this is Seek(0).
        f.Seek(f.Count() / 2);
    }
}

}  // namespace
}  // namespace arv
