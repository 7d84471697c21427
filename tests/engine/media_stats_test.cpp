// The statistics record: its packed form read back field by field, the
// record file with its digest, and the form post judged by the test server
// and by md5sum.
#include "engine/media_stats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/byte_order.h"
#include "device/hash_rmd.h"
#include "engine/stats_report.h"
#include "platform/registry.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"

namespace arv::engine {
namespace {

using namespace std::chrono_literals;

// Fields chosen to hit limits: the 29-character unit string is one longer than its 28-character
// field, the 16 hash bytes run 0xA0 to 0xAF, and the speed, sizes and dates are all non-zero so a
// misplaced offset shows.
TMediaStatEntry SampleEntry() {
    TMediaStatEntry e;
    e.AttemptCount = 41;
    e.SoftId = "SDK";
    e.SoftVersion = "5.0.0.1";
    e.UnitString = "ARVTEST Virtual Writer   2.10";
    e.MediaString = "ARVDISC-R01";
    for (size_t i = 0; i < e.MediaHash.size(); ++i)
        e.MediaHash[i] = uint8_t(0xA0 + i);
    e.MediaProfile = 17;
    e.WriteSpeed = 11080;
    e.BurnSize = 123456;
    e.WrittenSize = 123400;
    // BurnDate counts days, so the .5 fraction is noon; CompletionTime is a fraction of one day:
    // 1/24 hour + 2/1440 minute + 3/86400 second reads back as 01:02:03.
    e.BurnDate = 46000.5;                                    // a local date at noon
    e.CompletionTime = 1.0 / 24 + 2.0 / 1440 + 3.0 / 86400;  // 01:02:03
    e.Success = kStatError;
    e.WritingMode = "Disc-at-once";
    e.BusType = "Usb";
    // Only the first error code of a job is kept (see FirstErrorCodeOfAJobStays), so this call
    // sets it on a fresh entry.
    e.SetErrorCode(0x03, 0x0C, 0x00);
    e.BurnDVD = 1;
    return e;
}

TEST(MediaStatEntry, PackedRecordReadsBackFieldByField) {
    const TMediaStatEntry e = SampleEntry();
    const auto bytes = e.Serialize();
    // 162 bytes is the bare record; the file entry adds a 16-byte digest on top, making 178.
    ASSERT_EQ(bytes.size(), 162u);
    // A few offsets checked against the packed layout itself.
    EXPECT_EQ(GetLE32(&bytes[0]), 41u);
    // Strings are stored with a length byte first: 3, then the three characters of "SDK".
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[5]), 3), "SDK");
    EXPECT_EQ(bytes[37], 28);  // the unit string is cut to its 28 characters
    // The hash starts at 83 and fills 16 bytes, which is why the profile is read as LE16 from 99.
    EXPECT_EQ(bytes[83], 0xA0);
    EXPECT_EQ(GetLE16(&bytes[99]), 17);
    EXPECT_EQ(bytes[127], 255);
    EXPECT_EQ(bytes[159], 1);
    EXPECT_EQ(bytes[160], 0);
    EXPECT_EQ(bytes[161], 0);

    // The round trip must give back every field, except that the unit string returns already cut
    // to 28 characters.
    const TMediaStatEntry r = TMediaStatEntry::Parse(bytes);
    EXPECT_EQ(r.AttemptCount, e.AttemptCount);
    EXPECT_EQ(r.SoftId, "SDK");
    EXPECT_EQ(r.SoftVersion, e.SoftVersion);
    EXPECT_EQ(r.UnitString, e.UnitString.substr(0, 28));
    EXPECT_EQ(r.MediaString, e.MediaString);
    EXPECT_EQ(r.MediaHash, e.MediaHash);
    EXPECT_EQ(r.MediaProfile, e.MediaProfile);
    EXPECT_EQ(r.WriteSpeed, e.WriteSpeed);
    EXPECT_EQ(r.BurnSize, e.BurnSize);
    EXPECT_EQ(r.WrittenSize, e.WrittenSize);
    EXPECT_EQ(r.BurnDate, e.BurnDate);
    EXPECT_EQ(r.CompletionTime, e.CompletionTime);
    EXPECT_EQ(r.Success, e.Success);
    EXPECT_EQ(r.WritingMode, "Disc-at-once");
    EXPECT_EQ(r.BusType, "Usb");
    // The error code is kept as text: three two-digit upper-case hex bytes separated by spaces.
    EXPECT_EQ(r.ErrorCode, "03 0C 00");
    EXPECT_EQ(r.BurnDVD, 1);
}

TEST(MediaStatEntry, FirstErrorCodeOfAJobStays) {
    TMediaStatEntry e;
    // The second call is ignored because an error code is already set.
    e.SetErrorCode(0x05, 0x21, 0x02);
    e.SetErrorCode(0x03, 0x0C, 0x00);
    EXPECT_EQ(e.ErrorCode, "05 21 02");
    // An entry with no hash set prints as 32 zero digits, two per byte.
    EXPECT_EQ(e.GetMediaHashText(), std::string(32, '0'));
}

TEST(MediaStatEntry, RecordFileGrowsBy178BytesWithTheKeyedDigest) {
    test::TempDir dir;
    const auto file = dir / "SDK_media_stats.log";
    const TMediaStatEntry e = SampleEntry();
    // Each append adds one 178-byte entry; two appends must give exactly twice that.
    ASSERT_TRUE(AppendToFile(e, "key", file, dir / "fallback"));
    ASSERT_TRUE(AppendToFile(e, "key", file, dir / "fallback"));
    const std::string bytes = test::ReadFile(file);
    ASSERT_EQ(bytes.size(), 2 * kMediaStatFileEntrySize);

    // The digest is RIPEMD-128 over the key's bytes followed by the 162 record bytes, and it is
    // stored raw right after the record.
    std::vector<uint8_t> keyed = {'k', 'e', 'y'};
    keyed.insert(keyed.end(), bytes.begin(), bytes.begin() + 162);
    const auto digest = device::RipeMd128(keyed);
    EXPECT_EQ(std::string(bytes.begin() + 162, bytes.begin() + 178),
              std::string(digest.begin(), digest.end()));
    // Another key gives another digest: the key is what protects the entry.
    EXPECT_NE(MediaStatDigest("other", e.Serialize()), digest);
}

TEST(MediaStatEntry, UnwritableFileGoesToTheFallbackFolder) {
    // Root ignores the folder's mode bits, so the write would not fail and the fallback would
    // never be taken.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    test::TempDir dir;
    const auto locked = dir / "locked";
    std::filesystem::create_directories(locked);
    // 0500 leaves the folder readable but not writable, so the log file cannot be created there.
    chmod(locked.c_str(), 0500);
    ASSERT_TRUE(AppendToFile(SampleEntry(), "key", locked / "SDK_media_stats.log", dir / "Arv"));
    // Write access is restored so the temporary folder can be removed afterwards.
    chmod(locked.c_str(), 0700);
    EXPECT_FALSE(std::filesystem::exists(locked / "SDK_media_stats.log"));
    EXPECT_EQ(std::filesystem::file_size(dir / "Arv" / "SDK_media_stats.log"), 178u);
}

// md5sum prints the hex digest first; its 32 characters are upper-cased to match the case of
// KeyString.
std::string Md5sum(const std::string& text, const test::TempDir& dir) {
    const auto file = dir / "check.txt";
    test::WriteFile(file, text);
    const auto out = test::Run({"md5sum", file.string()});
    std::string hex = out.output.substr(0, 32);
    for (char& c : hex)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

TEST(StatsForm, FieldsInOrderWithACheckValueMd5sumAgreesWith) {
    ARV_REQUIRE_TOOL("md5sum");
    const auto fields = StatsFormFields(SampleEntry(), "SALT");
    std::vector<std::string> names;
    for (const auto& [name, value] : fields)
        names.push_back(name);
    // KeyString comes last, after every field it checks.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Sv", "SoftId", "SoftVersion", "UnitString", "Firmware", "MediaString",
                         "MediaHash", "MediaProfile", "WriteSpeed", "BurnSize", "WrittenSize",
                         "BurnDate", "CompletionTime", "Success", "WritingMode", "BusType",
                         "ErrorCode", "BurnDVD", "KeyString"}));
    std::map<std::string, std::string> f(fields.begin(), fields.end());
    // The form splits the 28-character unit string: its first 24 characters become UnitString and
    // its last 4 become Firmware.
    EXPECT_EQ(f["UnitString"], "ARVTEST Virtual Writer  ");
    EXPECT_EQ(f["Firmware"], " 2.1");
    EXPECT_EQ(f["MediaHash"], "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(f["CompletionTime"], "01:02:03");
    EXPECT_EQ(f["Success"], "-1");
    // BurnDate goes out as a local date and time, so only its shape is checked.
    EXPECT_TRUE(std::regex_match(f["BurnDate"], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

    test::TempDir dir;
    // The check text is the salt and then the form values in form order. Sv, Firmware and
    // KeyString are left out, and the unit string goes in whole (its 28-character cut), not as its
    // two form parts.
    const std::string check =
        "SALT" + f["SoftId"] + f["SoftVersion"] + "ARVTEST Virtual Writer   2.1" +
        f["MediaString"] + f["MediaHash"] + f["MediaProfile"] + f["WriteSpeed"] + f["BurnSize"] +
        f["WrittenSize"] + f["BurnDate"] + f["CompletionTime"] + f["Success"] + f["WritingMode"] +
        f["BusType"] + f["ErrorCode"] + f["BurnDVD"];
    EXPECT_EQ(f["KeyString"], Md5sum(check, dir));
}

TEST(StatsForm, CheckValueKeepsTheShortStringLimitsOfItsFirstPart) {
    ARV_REQUIRE_TOOL("md5sum");
    TMediaStatEntry e = SampleEntry();
    e.Success = kStatNothingWritten;
    // A 33-character salt, the same length as the default salt.
    const std::string salt(33, 'S');
    const auto fields = StatsFormFields(e, salt);
    std::map<std::string, std::string> f(fields.begin(), fields.end());
    EXPECT_EQ(f["Success"], "-2");
    // 33 + 3 = 36 fits; + "5.0.0.1" (7) = 43 <= 64; + 28 = 71 <= 92; + 11 = 82 <= 108.
    test::TempDir dir;
    // Each length stays under its limit, so nothing is cut and the first part is the plain join.
    std::string first = salt + "SDK" + "5.0.0.1" + e.UnitString.substr(0, 28) + e.MediaString;
    const std::string check = first + f["MediaHash"] + f["MediaProfile"] + f["WriteSpeed"] +
                              f["BurnSize"] + f["WrittenSize"] + f["BurnDate"] +
                              f["CompletionTime"] + f["Success"] + f["WritingMode"] + f["BusType"] +
                              f["ErrorCode"] + f["BurnDVD"];
    EXPECT_EQ(f["KeyString"], Md5sum(check, dir));

    // A long salt is cut at 36 characters before the version joins.
    const auto cut = StatsFormFields(e, std::string(40, 'L'));
    std::map<std::string, std::string> g(cut.begin(), cut.end());
    std::string longFirst = std::string(36, 'L') + "5.0.0.1";
    longFirst += e.UnitString.substr(0, 28);
    longFirst += e.MediaString;
    const std::string longCheck = longFirst + g["MediaHash"] + g["MediaProfile"] + g["WriteSpeed"] +
                                  g["BurnSize"] + g["WrittenSize"] + g["BurnDate"] +
                                  g["CompletionTime"] + g["Success"] + g["WritingMode"] +
                                  g["BusType"] + g["ErrorCode"] + g["BurnDVD"];
    EXPECT_EQ(g["KeyString"], Md5sum(longCheck, dir));
}

// The parts of a multipart/form-data body, in order.
std::vector<std::pair<std::string, std::string>> MultipartFields(const test::RecordedRequest& r) {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::string type = r.headers.at("content-type");
    const auto at = type.find("boundary=");
    if (at == std::string::npos)
        return fields;
    // The body's delimiter is the content-type's boundary with "--" in front of it.
    const std::string boundary = "--" + type.substr(at + 9);
    size_t pos = r.body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        // A delimiter followed by "--" closes the body.
        if (r.body.compare(pos, 2, "--") == 0)
            break;
        // A part's headers end at the blank line, and its value runs up to the CRLF before the
        // next delimiter.
        const size_t headersEnd = r.body.find("\r\n\r\n", pos);
        const size_t next = r.body.find("\r\n" + boundary, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos)
            break;
        const std::string headers = r.body.substr(pos, headersEnd - pos);
        std::smatch m;
        // The field name comes from the name="..." in the part's headers; if there is none, m[1]
        // is empty.
        std::regex_search(headers, m, std::regex("name=\"([^\"]*)\""));
        fields.emplace_back(m[1], r.body.substr(headersEnd + 4, next - headersEnd - 4));
        // Skipping the CRLF leaves pos on the next delimiter, which the next pass steps over.
        pos = next + 2;
    }
    return fields;
}

TEST(StatsPost, ReachesTheServerAsAMultipartFormInOrder) {
    test::HttpTestServer server;
    test::CannedAnswer ok;
    ok.body = "stored";
    server.Answer("/data/mediastat.php", ok);
    const auto fields = StatsFormFields(SampleEntry(), "SALT");
    TStatsPoster poster;
    // Post only starts the request; Wait is needed before LastResponse holds the server's answer.
    ASSERT_TRUE(poster.Post(server.Url("/data/mediastat.php"), fields));
    poster.Wait();
    EXPECT_EQ(poster.LastResponse(), "stored") << poster.LastError();
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto request = server.Requests().front();
    EXPECT_EQ(request.method, "POST");
    // The server must receive the very fields built above, with the same names, values and order.
    EXPECT_EQ(MultipartFields(request), fields);
}

TEST(StatsPost, OnlyHttpAddressesAreUsed) {
    TStatsPoster poster;
    for (const char* address :
         {"", "ftp://example.org/x", "file:///etc/passwd", "http://", "/data/mediastat.php"})
        EXPECT_FALSE(poster.Post(address, {})) << address;
    // https is accepted too, not only plain http.
    EXPECT_TRUE(IsPostableAddress("https://stats.example.org/data/mediastat.php"));
}

TEST(StatsPost, AServerThatNeverAnswersIsLeftWithinTheTimeLimit) {
    test::HttpTestServer server;
    test::CannedAnswer silent;
    silent.behaviour = test::CannedAnswer::Behaviour::kNeverAnswer;
    server.Answer("/data/mediastat.php", silent);
    TStatsPoster poster;
    const auto start = std::chrono::steady_clock::now();
    // The post is accepted at once even though the server will never answer.
    ASSERT_TRUE(poster.Post(server.Url("/data/mediastat.php"), {{"Sv", "2"}}));
    // The caller's thread does not wait for the network (which would take
    // the post's whole time limit).
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TStatsPoster::kTotalTimeoutMs / 3));
    // The request is still pending on another thread when Post returns.
    EXPECT_TRUE(poster.Busy());
    poster.Wait();
    // Wait returns once the post's time limit runs out; the extra 5000 ms is slack for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TStatsPoster::kTotalTimeoutMs + 5000));
    // A timed-out post leaves no response but does record an error.
    EXPECT_EQ(poster.LastResponse(), "");
    EXPECT_FALSE(poster.LastError().empty());
}

TEST(StatsSettings, SaltAndKeyComeFromSettingsWithTheirDefaults) {
    // With no values written, the defaults apply: no address, a 33-character salt of upper-case
    // letters and digits, and a 46-character digest key.
    const TStatsSettings defaults = ReadStatsSettings();
    EXPECT_EQ(defaults.address, "");
    EXPECT_EQ(defaults.salt.size(), 33u);
    EXPECT_EQ(defaults.digestKey.size(), 46u);
    for (char c : defaults.salt)
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) ||
                    std::isdigit(static_cast<unsigned char>(c)));

    platform::TRegistry reg(platform::RootKey::LocalMachine);
    // Values written under this key override each default.
    ASSERT_TRUE(reg.OpenKey(kScribexKey, true));
    reg.WriteString("StatsAddress", "https://stats.example.org/data/mediastat.php");
    reg.WriteString("StatsSalt", "OTHERSALT");
    reg.WriteString("StatsDigestKey", "other key");
    const TStatsSettings set = ReadStatsSettings();
    EXPECT_EQ(set.address, "https://stats.example.org/data/mediastat.php");
    EXPECT_EQ(set.salt, "OTHERSALT");
    EXPECT_EQ(set.digestKey, "other key");
    // The values are deleted so that later reads get the defaults again.
    reg.DeleteValue("StatsAddress");
    reg.DeleteValue("StatsSalt");
    reg.DeleteValue("StatsDigestKey");

    // Each call hands out the next attempt count, one higher than the last.
    const int32_t first = NextAttemptCount();
    EXPECT_EQ(NextAttemptCount(), first + 1);
}

}  // namespace
}  // namespace arv::engine
