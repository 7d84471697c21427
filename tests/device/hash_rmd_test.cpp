#include "device/hash_rmd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/format.h"
#include "tests/support/test_support.h"

namespace arv::device {
namespace {

using Buffering = THash_RMD::Buffering;

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& digest) {
    return HexBytes(digest);
}

std::span<const uint8_t> Bytes(const std::string& s) {
    return test::AsBytes(s);
}

// Published test vectors of both algorithms, all shorter than 56 bytes, where
// the engine's buffering and the published one agree.
TEST(RipeMd, PublishedVectorsUnder56Bytes) {
    const struct {
        std::string message, rmd128, rmd160;
    } cases[] = {
        {"", "cdf26213a150dc3ecb610f18f6b38b46", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "86be7afa339d0fc7cfc785e72f578d33", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "c14a12199c66e4ba84636b0f69144c77", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "9e327b3d6e523062afc1132d7df9d1b8",
         "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e",
         "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
    };
    for (const auto& c : cases) {
        for (auto buffering : {Buffering::Stored, Buffering::Published}) {
            EXPECT_EQ(Hex(RipeMd128(Bytes(c.message), buffering)), c.rmd128) << c.message;
            EXPECT_EQ(Hex(RipeMd160(Bytes(c.message), buffering)), c.rmd160) << c.message;
        }
    }
}

// Longer published vectors hold for the published buffering only.
TEST(RipeMd, PublishedBufferingMatchesLongVectors) {
    const std::string quad = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string digits;
    for (int i = 0; i < 8; ++i)
        digits += "1234567890";
    const std::string million(1000000, 'a');
    const struct {
        const std::string& message;
        const char* rmd128;
        const char* rmd160;
    } cases[] = {
        {quad, "a1aa0689d0fafa2ddc22e88b49133a06", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {alnum, "d1e959eb179c911faea4624c60c5c702", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {digits, "3f45ef194732c2dbb2c4a2c769795fa3", "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {million, "4a7f5723f954eba1216c9d8f6320431f", "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(RipeMd128(Bytes(c.message), Buffering::Published)), c.rmd128)
            << c.message.size();
        EXPECT_EQ(Hex(RipeMd160(Bytes(c.message), Buffering::Published)), c.rmd160)
            << c.message.size();
        EXPECT_NE(Hex(RipeMd160(Bytes(c.message), Buffering::Stored)), c.rmd160)
            << c.message.size();
    }
    // Fed in uneven pieces, the published buffering still agrees.
    THash_RMD pieces(Buffering::Published);
    for (size_t at = 0, step = 1; at < digits.size(); at += step, step = step * 2 + 1)
        pieces.Update(Bytes(digits.substr(at, step)));
    std::array<uint8_t, 20> digest{};
    pieces.Final(digest);
    EXPECT_EQ(Hex(digest), "9b752e45573d4b39f4dbd3323cab82bf63326bfb");
}

std::string OpensslRmd160(const std::filesystem::path& file) {
    auto result = test::Run({"openssl", "dgst", "-rmd160", "-r", file.string()});
    if (result.exit_code != 0)  // OpenSSL 3 keeps RIPEMD-160 in its legacy provider
        result = test::Run({"openssl", "dgst", "-rmd160", "-provider", "legacy", "-provider",
                            "default", "-r", file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output.substr(0, 40);
}

// The engine's buffering keeps earlier block bytes where the published one
// pads with zeros. Messages whose stale positions are zero anyway therefore
// hash like the published algorithm (judged by openssl), and changing only
// those positions changes only the engine's digest.
TEST(RipeMd, StoredBufferingDiffersOnlyThroughStaleBlockBytes) {
    ARV_REQUIRE_TOOL("openssl");
    test::TempDir dir;
    auto check = [&](std::string message, bool expectEqual, const char* what) {
        test::WriteFile(dir / "m", message);
        const std::string judged = OpensslRmd160(dir / "m");
        EXPECT_EQ(Hex(RipeMd160(Bytes(message), Buffering::Published)), judged) << what;
        if (expectEqual)
            EXPECT_EQ(Hex(RipeMd160(Bytes(message), Buffering::Stored)), judged) << what;
        else
            EXPECT_NE(Hex(RipeMd160(Bytes(message), Buffering::Stored)), judged) << what;
    };
    // 100 bytes: the tail overwrites block positions 0-35; 37-55 keep the first
    // block's bytes 37-55 into the last compression.
    std::string hundred(100, '\0');
    for (int i = 0; i < 100; ++i)
        hundred[i] = (i >= 37 && i <= 55) ? '\0' : char('A' + i % 26);
    check(hundred, true, "100 bytes, positions 37-55 zero");
    hundred[40] = 'x';
    check(hundred, false, "100 bytes, position 40 set");

    // 60 bytes: padding needs a second block, whose positions 0-55 keep the
    // message instead of zeros.
    std::string sixty(60, '\0');
    sixty[56] = 'a';
    sixty[59] = 'z';
    check(sixty, true, "60 bytes, first 56 zero");
    sixty[0] = '1';
    check(sixty, false, "60 bytes, byte 0 set");
    // 55 bytes still fit one block: identical whatever they hold.
    check(std::string(55, 'q'), true, "55 bytes");
}

// A message split across a block boundary at an odd position goes on filling
// from that position after the compression; the digest is pinned so the
// behaviour stored fingerprints rely on cannot drift.
TEST(RipeMd, StoredBufferingOfSplitInputIsPinned) {
    THash_RMD hash;
    hash.SetHashSize(128);
    hash.UpdateStr("0123456789");
    std::string rest(100, '\0');
    for (int i = 0; i < 100; ++i)
        rest[i] = char(i * 7 + 3);
    hash.Update(Bytes(rest));
    std::array<uint8_t, 16> split{};
    hash.Final(split);
    EXPECT_NE(Hex(split), Hex(RipeMd128(Bytes("0123456789" + rest), Buffering::Published)));
    EXPECT_EQ(Hex(split), "2c2a5b9a4b8d3a118fcb41ecb7c03c68");
}

TEST(RipeMd, LifecycleAndSize) {
    THash_RMD hash;
    EXPECT_EQ(hash.HashSize(), 160);
    hash.SetHashSize(129);
    EXPECT_EQ(hash.HashSize(), 160);
    hash.SetHashSize(100);
    EXPECT_EQ(hash.HashSize(), 128);
    hash.SetHashSize(160);
    hash.UpdateStr("abc");
    std::array<uint8_t, 20> digest{};
    hash.Final(digest);
    EXPECT_FALSE(hash.Initialized());
    try {
        hash.UpdateStr("more");
        FAIL() << "Update after Final must raise";
    } catch (const ERipeMdError& e) {
        EXPECT_STREQ(e.what(), "RipeMD : not initialized");
    }
    EXPECT_THROW(hash.Final(digest), ERipeMdError);
    hash.Init();
    hash.UpdateStr("abc");
    hash.Final(digest);
    EXPECT_EQ(Hex(digest), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

}  // namespace
}  // namespace arv::device
