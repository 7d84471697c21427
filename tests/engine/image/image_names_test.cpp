// Long names shortened for Joliet and UDF stay unique in their folder and stay
// valid UTF-16: a cut never falls inside a surrogate pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using test::WriteBytes;

// Strict decoders written apart from the image code: an unpaired surrogate or a
// malformed sequence makes the whole name invalid.
std::optional<std::u32string> DecodeUtf16BE(const std::string& bytes) {
    if (bytes.size() % 2)
        return std::nullopt;
    std::u32string out;
    for (size_t k = 0; k < bytes.size(); k += 2) {
        char32_t u = (char32_t(uint8_t(bytes[k])) << 8) | uint8_t(bytes[k + 1]);
        if (u >= 0xDC00 && u <= 0xDFFF)
            return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 3 >= bytes.size())
                return std::nullopt;
            char32_t lo = (char32_t(uint8_t(bytes[k + 2])) << 8) | uint8_t(bytes[k + 3]);
            if (lo < 0xDC00 || lo > 0xDFFF)
                return std::nullopt;
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            k += 2;
        }
        out += u;
    }
    return out;
}

bool ValidUtf8WithoutReplacement(const std::string& s) {
    for (size_t k = 0; k < s.size();) {
        auto b = uint8_t(s[k]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || k + n > s.size())
            return false;
        for (size_t j = 1; j < n; ++j)
            if ((uint8_t(s[k + j]) >> 6) != 2)
                return false;
        if (s.compare(k, n, "\xEF\xBF\xBD") == 0 || (n == 3 && b == 0xED))  // U+FFFD, surrogates
            return false;
        k += n;
    }
    return true;
}

uint32_t LE32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// The raw names of the Joliet root directory, "." and ".." left out.
std::vector<std::string> JolietRootNames(const std::string& image) {
    std::vector<std::string> names;
    for (size_t sector = 16; (sector + 1) * 2048 <= image.size(); ++sector) {
        size_t vd = sector * 2048;
        if (uint8_t(image[vd]) == 255)
            break;
        if (image[vd] != 2 || image.compare(vd + 88, 3, "%/@") != 0)
            continue;
        size_t root = vd + 156;
        size_t extent = size_t{LE32(image, root + 2)} * 2048, size = LE32(image, root + 10);
        for (size_t pos = extent; pos < extent + size;) {
            auto length = uint8_t(image[pos]);
            if (length == 0) {
                pos = (pos / 2048 + 1) * 2048;
                continue;
            }
            auto nameLength = uint8_t(image[pos + 32]);
            std::string name = image.substr(pos + 33, nameLength);
            if (nameLength > 1)
                names.push_back(name);
            pos += length;
        }
    }
    return names;
}

TEST(ImageNames, ShortenedNamesStayUniqueAndWholeInJolietAndUdf) {
    ARV_REQUIRE_TOOL("7z");
    ARV_REQUIRE_TOOL("isoinfo");
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    // Two names alike in their first 130 characters (16-bit UDF form: 127 at most).
    const std::string alike = "\xC3\xA9" + std::string(130, 'x');
    WriteBytes(src / (alike + "1.txt"), 1, '1');
    WriteBytes(src / (alike + "2.txt"), 2, '2');
    // A name whose Joliet cut (106 + ".txt") and UDF cut (123 + ".txt") fall between
    // the two halves of an emoji.
    const std::string smile = "\xF0\x9F\x98\x80";
    WriteBytes(
        src / (std::string(105, 'y') + smile + std::string(15, 'y') + smile + smile + ".txt"), 3,
        '3');
    test::SettleAccessTimes(src.path());
    fs::path image = out / "names.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, "--udf", src.path().string(), image.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    // UDF through 7-Zip: three files, whole names, each with its own content.
    fs::path x = out / "x";
    auto e = arv::test::Run({"7z", "x", "-tudf", "-y", "-o" + x.string(), image.string()});
    ASSERT_EQ(e.exit_code, 0) << e.output;
    std::multiset<std::string> contents;
    for (const auto& f : fs::directory_iterator(x)) {
        std::string name = f.path().filename().string();
        EXPECT_TRUE(ValidUtf8WithoutReplacement(name)) << name;
        contents.insert(arv::test::ReadFile(f.path()));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"1", "22", "333"}));

    // Joliet: every name decodes as UTF-16 and no two are alike.
    auto names = JolietRootNames(arv::test::ReadFile(image));
    ASSERT_EQ(names.size(), 3u);
    std::set<std::u32string> decoded;
    for (const auto& n : names) {
        auto d = DecodeUtf16BE(n);
        ASSERT_TRUE(d.has_value()) << "broken UTF-16 name of " << n.size() << " bytes";
        decoded.insert(*d);
    }
    EXPECT_EQ(decoded.size(), 3u);
    auto j = arv::test::Run({"isoinfo", "-J", "-l", "-i", image.string()});
    ASSERT_EQ(j.exit_code, 0) << j.output;
    std::istringstream lines(j.output);
    int files = 0;
    for (std::string line; std::getline(lines, line);) {
        files += line.starts_with("-");
        EXPECT_EQ(line.find(";1"), std::string::npos) << "a data image's names have no version";
    }
    EXPECT_EQ(files, 3) << j.output;
}

// Names ISO 9660 does not allow become d-characters in the primary tree, with
// their extension and no two alike (a name that needs no change keeps it; a data
// image has no ";1"); Joliet keeps every name whole but for the characters it
// does not allow (the ";" here), and a tree deeper than ISO 9660 allows is told.
TEST(ImageNames, PrimaryNamesAreDCharactersAndJolietKeepsTheNames) {
    ARV_REQUIRE_TOOL("isoinfo");
    ARV_REQUIRE_TOOL("xorriso");
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    test::MakeAwkwardNamesFolder(src.path());
    const fs::path image = out / "awkward.iso";
    const auto made = arv::test::Run({ARV_MKIMAGE, src.path().string(), image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_TRUE(test::Contains(made.output,
                               "The folder \"deep/l1/l2/l3/l4/l5/l6/l7\" lies deeper than the 8 "
                               "levels ISO 9660 allows"))
        << made.output;

    const auto listed = arv::test::Run({"isoinfo", "-f", "-i", image.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_EQ(test::NonDCharacterIsoPaths(listed.output), std::vector<std::string>{})
        << listed.output;
    for (const char* path :
         {"/SPACES_AND__SEMICOLONS__COM.TXT", "/_HASH.", "/AMP_AND.", "/PERCENT_20.",
          "/QUOTE_SINGLE.", "/A_B.TXT", "/A_B_1.TXT", "/TWO_DOTS.HERE",
          "/DIR_WITH_DOTS___MORE/INNER_FILE.TXT", "/DEEP/L1/L2/L3/L4/L5/L6/L7/L8/BOTTOM.TXT"})
        EXPECT_TRUE(test::Contains(listed.output, std::string(path) + "\n")) << path << "\n"
                                                                             << listed.output;
    // The name that needed no change is the file of that name.
    const auto plain = arv::test::Run({"isoinfo", "-i", image.string(), "-x", "/A_B.TXT"});
    EXPECT_EQ(plain.output, arv::test::ReadFile(src / "a_b.txt"));

    const fs::path x = out / "x";
    const auto extracted = arv::test::Run(
        {"xorriso", "-indev", image.string(), "-osirrox", "on", "-extract", "/", x.string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    EXPECT_EQ(arv::test::ReadFile(x / test::kAwkwardJolietName),
              arv::test::ReadFile(src / test::kAwkwardSemicolonName));
    const auto diff = arv::test::Run({"diff", "-r", "-x", test::kAwkwardSemicolonName, "-x",
                                      test::kAwkwardJolietName, src.path().string(), x.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

}  // namespace
}  // namespace arv::image
