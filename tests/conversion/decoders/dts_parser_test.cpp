/*
 * Checks TDtsParser by comparing what it outputs with the frames of an ffmpeg-made DTS file, found
 * independently by stepping over each header with ParseDtsHeader. The same bytes are fed to the
 * parser in pieces of many sizes, and behind leading garbage with a cut inside the first sync
 * word, and the output must equal the file's frames every time. Parse drives the parser as a
 * demuxer would and flushes it with empty input at the end. A last test checks that the registry
 * hands out this parser only for DTS.
 */
#include "conversion/decoders/dts_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conversion/decoders/own_parts.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::decoders {
namespace {

std::vector<uint8_t> DtsFile() {
    // One second of stereo at 48 kHz, encoded at 768 kbps; -strict -2 lets ffmpeg use its
    // experimental DTS encoder.
    const auto file =
        test::MediaFixture("parser.dts", {"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "2", "-ar",
                                          "48000", "-c:a", "dca", "-strict", "-2", "-b:a", "768k"});
    const std::string text = test::ReadFile(file);
    return {text.begin(), text.end()};
}

// The file's own frames, found by stepping over their headers.
std::vector<std::vector<uint8_t>> FramesOf(const std::vector<uint8_t>& data) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    // Stops at the first position that does not parse as a header; the last frame is cut at the
    // end of the data if its stated size runs past it.
    while (pos < data.size()) {
        TDtsHeader h;
        if (!ParseDtsHeader(std::span(data).subspan(pos), h))
            break;
        const size_t end = std::min(data.size(), pos + static_cast<size_t>(h.frame_bytes));
        frames.emplace_back(data.begin() + static_cast<ptrdiff_t>(pos),
                            data.begin() + static_cast<ptrdiff_t>(end));
        pos = end;
    }
    return frames;
}

// Feeds the input in pieces of the given sizes (repeated), as a demuxer hands
// over packet payloads, and collects what the parser outputs.
std::vector<std::vector<uint8_t>> Parse(const std::vector<uint8_t>& input,
                                        const std::vector<size_t>& pieces, TDtsParser& parser) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    size_t piece = 0;
    int idle = 0;
    while (pos < input.size()) {
        // Piece sizes repeat in turn and the last piece is clipped to what remains.
        const size_t want = std::min(pieces[piece++ % pieces.size()], input.size() - pos);
        auto rest = std::span(input).subspan(pos, want);
        while (!rest.empty()) {
            std::span<const uint8_t> frame;
            const int used = parser.Parse(rest, frame, 0, 0, 0);
            if (!frame.empty())
                out.emplace_back(frame.begin(), frame.end());
            EXPECT_GE(used, 0);
            // Counts calls in a row that took no bytes and gave no frame; more than two means the
            // parser is stuck.
            idle = used == 0 && frame.empty() ? idle + 1 : 0;
            if (idle > 2) {
                ADD_FAILURE() << "parser makes no progress at " << pos;
                return out;
            }
            rest = rest.subspan(static_cast<size_t>(used));
            pos += static_cast<size_t>(used);
        }
    }
    // The end of the data: whole frames still buffered come out one per call.
    for (int i = 0; i < 64; ++i) {
        std::span<const uint8_t> frame;
        (void)parser.Parse({}, frame, 0, 0, 0);
        if (frame.empty())
            break;
        out.emplace_back(frame.begin(), frame.end());
    }
    return out;
}

TEST(DtsParser, WholeFramesWhateverThePieces) {
    ARV_REQUIRE_TOOL("ffmpeg");
    const auto data = DtsFile();
    const auto expected = FramesOf(data);
    ASSERT_GT(expected.size(), 10u);
    // Whole file, fixed sizes, mixed sizes and single bytes, so frames are cut at every kind of
    // position.
    const std::vector<std::vector<size_t>> splits = {{data.size()}, {2048}, {2025, 1000, 7}, {1006},
                                                     {5},           {1},    {13, 14, 15}};
    for (const auto& split : splits) {
        TDtsParser parser;
        const auto frames = Parse(data, split, parser);
        // Only the first piece size is shown in the message.
        EXPECT_EQ(frames.size(), expected.size()) << "pieces of " << split.front();
        EXPECT_TRUE(frames == expected) << "pieces of " << split.front();
        EXPECT_EQ(parser.Header().sample_rate, 48000);
        EXPECT_EQ(parser.Header().channels, 2);
        EXPECT_EQ(parser.Header().bit_rate_kbps, 768);
        // The header last seen must match the encoder's settings, with 512 samples per frame.
        EXPECT_EQ(parser.Header().samples_per_frame, 512);
    }
}

TEST(DtsParser, SkipsGarbageAndFindsASyncSplitOverTwoCalls) {
    ARV_REQUIRE_TOOL("ffmpeg");
    const auto data = DtsFile();
    const auto expected = FramesOf(data);
    // 100 bytes of 0xAA come before the file, and the parser must skip them.
    std::vector<uint8_t> input(100, 0xAA);
    input.insert(input.end(), data.begin(), data.end());
    // A fixed seed makes every round's piece sizes the same on each run.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        // The first cut falls inside the first sync word, then random pieces.
        std::vector<size_t> pieces = {102};
        for (int i = 0; i < 50; ++i)
            pieces.push_back(1 + random() % 3000);
        TDtsParser parser;
        const auto frames = Parse(input, pieces, parser);
        EXPECT_EQ(frames.size(), expected.size()) << "round " << round;
        EXPECT_TRUE(frames == expected) << "round " << round;
    }
}

TEST(DtsParser, ReachedThroughTheRegistry) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    auto& registry = ffmpeg::TFormatRegistry::Instance();
    // The registry is cleared before and after, so it holds only these parts here and leaves none
    // behind for other tests.
    registry.Clear();
    RegisterOwnParts(registry);
    auto parser = registry.OpenParser(AV_CODEC_ID_DTS);
    EXPECT_NE(dynamic_cast<TDtsParser*>(parser.get()), nullptr);
    auto other = registry.OpenParser(AV_CODEC_ID_AC3);
    EXPECT_EQ(dynamic_cast<TDtsParser*>(other.get()), nullptr);
    registry.Clear();
}

}  // namespace
}  // namespace arv::decoders
