/*
 * Tests the AC-3, DTS and LPCM header parsers and the DTS sync search. Fixture files are encoded
 * with ffmpeg through test::MediaFixture, and the parsed fields are compared with what ffprobe
 * reports for the first audio stream. WalkFrames steps through a fixture by each header's
 * frame_bytes, which must add up to the exact file length and to ffprobe's packet count.
 * Hand-built headers check single bit fields, reserved codes and rejected syncs without external
 * tools.
 */
#include "conversion/decoders/audio_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::decoders {
namespace {

// The file is read as text and copied byte for byte, so the parsers can take spans of it.
std::vector<uint8_t> Bytes(const std::filesystem::path& file) {
    const std::string text = test::ReadFile(file);
    return {text.begin(), text.end()};
}

// Gives -1 when ffprobe prints no value for the key, so the comparison fails instead of reading an
// empty list.
int ProbeInt(const std::filesystem::path& file, const std::string& key) {
    auto values = test::ProbeValues(file, {"-show_streams", "-select_streams", "a:0"}, key);
    return values.empty() ? -1 : std::stoi(values.front());
}

// Steps from frame to frame by the sizes the headers give; the frame count, or
// -1 when a header does not parse.
template <class Header, class ParseFn>
int WalkFrames(const std::vector<uint8_t>& data, ParseFn parse, size_t& end) {
    // On failure, end is left at the offset of the frame that did not parse; on success it is just
    // past the last frame.
    end = 0;
    int frames = 0;
    while (end < data.size()) {
        Header h;
        // A reserved code yields frame_bytes 0 (see FrameSizeCodeAndLfeBit), and without this
        // check the loop would never advance.
        if (!parse(std::span(data).subspan(end), h) || h.frame_bytes <= 0)
            return -1;
        end += static_cast<size_t>(h.frame_bytes);
        ++frames;
    }
    return frames;
}

// ffprobe prints one size entry per packet, so the count of values is the packet count.
int ProbePacketCount(const std::filesystem::path& file) {
    return static_cast<int>(test::ProbeValues(file, {"-show_packets"}, "size").size());
}

// name is both the fixture file name and, without its extension, the test name; layout and
// bit_rate are passed to ffmpeg as given.
struct Ac3Case {
    const char* name;
    const char* layout;
    int rate;
    const char* bit_rate;
};

class Ac3Headers : public testing::TestWithParam<Ac3Case> {};

// Every frame of an encoded file parses; the first one says what ffprobe says,
// and stepping by the frame size lands exactly on each next frame.
TEST_P(Ac3Headers, AgreeWithFfprobe) {
    ARV_REQUIRE_TOOL("ffprobe");
    const Ac3Case& c = GetParam();
    // A one-second 440 Hz sine is encoded, so each case gives a short file of many frames.
    const auto file =
        test::MediaFixture(c.name, {"-f", "lavfi", "-i", "sine=f=440:d=1", "-af",
                                    std::string("aformat=channel_layouts=") + c.layout, "-ar",
                                    std::to_string(c.rate), "-c:a", "ac3", "-b:a", c.bit_rate});
    const auto data = Bytes(file);
    TAc3Header first;
    ASSERT_TRUE(ParseAc3Header(data, first));
    EXPECT_EQ(first.sample_rate, ProbeInt(file, "sample_rate"));
    EXPECT_EQ(first.channels, ProbeInt(file, "channels"));
    // ffprobe reports bits per second and the header reports kbps.
    EXPECT_EQ(first.bit_rate_kbps * 1000, ProbeInt(file, "bit_rate"));
    // AC-3 frames hold 1536 samples, so this is the 16-bit PCM size of one frame; for 5.1, 6 *
    // 1536 * 2 = 18432.
    EXPECT_EQ(first.decoded_bytes, first.channels * 1536 * 2);

    size_t end = 0;
    EXPECT_EQ(WalkFrames<TAc3Header>(data, ParseAc3Header, end), ProbePacketCount(file));
    EXPECT_EQ(end, data.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ac3Headers,
                         testing::Values(Ac3Case{"stereo448.ac3", "stereo", 48000, "448k"},
                                         Ac3Case{"surround448.ac3", "5.1", 48000, "448k"},
                                         Ac3Case{"surround640.ac3", "5.1", 48000, "640k"},
                                         Ac3Case{"stereo192_44k.ac3", "stereo", 44100, "192k"},
                                         Ac3Case{"mono96_32k.ac3", "mono", 32000, "96k"},
                                         Ac3Case{"three.ac3", "3.0", 48000, "384k"},
                                         Ac3Case{"quad.ac3", "quad", 48000, "384k"}),
                         [](const auto& info) {
                             // gtest names cannot contain dots, so "stereo192_44k.ac3" becomes
                             // "stereo192_44k".
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST(Ac3Header, RefusesZeroCrcAndOtherSyncs) {
    std::vector<uint8_t> frame = {0x0B, 0x77, 0x00, 0x00, 0x1E, 0x40, 0xE0, 0x00};
    TAc3Header h;
    EXPECT_FALSE(ParseAc3Header(frame, h));
    // Only the fourth byte changes, and the parse then succeeds, so the zero word in bytes 2 and 3
    // is what made it fail.
    frame[3] = 0x12;
    EXPECT_TRUE(ParseAc3Header(frame, h));
    frame[0] = 0x0C;
    EXPECT_FALSE(ParseAc3Header(frame, h));
    // The same valid header cut to five bytes is refused, because it is too short.
    EXPECT_FALSE(ParseAc3Header(std::span(frame).first(5), h));
}

TEST(Ac3Header, FrameSizeCodeAndLfeBit) {
    // 48 kHz, frmsizecod 30; acmod 7 has both mix levels, so the LFE flag is bit 0.
    std::vector<uint8_t> frame = {0x0B, 0x77, 0x12, 0x34, 0x1E, 0x40, 0xE1, 0x00};
    TAc3Header h;
    ASSERT_TRUE(ParseAc3Header(frame, h));
    // 448 kbps over 1536 samples at 48 kHz is 448000 * 1536 / 48000 / 8 = 1792 bytes; acmod 7
    // (3/2) plus LFE gives 6 channels.
    EXPECT_EQ(h.frame_bytes, 1792);
    EXPECT_EQ(h.bit_rate_kbps, 448);
    EXPECT_EQ(h.channels, 6);
    EXPECT_EQ(h.decoded_bytes, 18432);
    // A reserved frame size code gives no rate and no size, a reserved rate no size.
    frame[4] = 0x26;
    ASSERT_TRUE(ParseAc3Header(frame, h));
    EXPECT_EQ(h.bit_rate_kbps, 0);
    EXPECT_EQ(h.frame_bytes, 0);
    frame[4] = 0xC0;
    ASSERT_TRUE(ParseAc3Header(frame, h));
    EXPECT_EQ(h.sample_rate, 0);
    EXPECT_EQ(h.frame_bytes, 0);
    // acmod 2 (stereo) carries the surround mode: LFE is bit 2 of byte 6.
    frame = {0x0B, 0x77, 0x12, 0x34, 0x1E, 0x40, 0x44, 0x00};
    ASSERT_TRUE(ParseAc3Header(frame, h));
    // Two channels plus LFE.
    EXPECT_EQ(h.channels, 3);
    // acmod 6 (2/2) has only the surround level: LFE is bit 2 as well; acmod 5
    // (3/1) has both levels and so bit 0; acmod 1 (mono) none, bit 4.
    frame[6] = 0xC4;
    ASSERT_TRUE(ParseAc3Header(frame, h));
    // 2/2 plus LFE.
    EXPECT_EQ(h.channels, 5);
    frame[6] = 0xA1;
    ASSERT_TRUE(ParseAc3Header(frame, h));
    // 3/1 plus LFE.
    EXPECT_EQ(h.channels, 5);
    frame[6] = 0x30;
    ASSERT_TRUE(ParseAc3Header(frame, h));
    // Mono plus LFE.
    EXPECT_EQ(h.channels, 2);
}

TEST(DtsHeader, AgreesWithFfprobeAtBothDvdRates) {
    ARV_REQUIRE_TOOL("ffprobe");
    // The rate is part of the file name, so each rate gets its own fixture; -strict -2 is needed
    // because ffmpeg's dca encoder is experimental.
    for (const char* rate : {"768k", "1509k"}) {
        const auto file =
            test::MediaFixture(std::string("dts") + rate + ".dts",
                               {"-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "2", "-ar", "48000",
                                "-c:a", "dca", "-strict", "-2", "-b:a", rate});
        const auto data = Bytes(file);
        TDtsHeader h;
        ASSERT_TRUE(ParseDtsHeader(data, h));
        EXPECT_EQ(h.sample_rate, ProbeInt(file, "sample_rate"));
        EXPECT_EQ(h.channels, ProbeInt(file, "channels"));
        EXPECT_EQ(h.bit_rate_kbps * 1000, ProbeInt(file, "bit_rate"));
        EXPECT_EQ(h.samples_per_frame, 512);
        size_t end = 0;
        EXPECT_EQ(WalkFrames<TDtsHeader>(data, ParseDtsHeader, end), ProbePacketCount(file));
        EXPECT_EQ(end, data.size());
    }
}

TEST(DtsHeader, FieldsAcrossByteBoundaries) {
    // NBLKS 15, FSIZE 1005, AMODE 9 (3/2), SFREQ 13 (48 kHz), RATE 15, LFE 1.
    std::vector<uint8_t> f = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3E, 0xD2, 0x75, 0xE0, 0x02};
    TDtsHeader h;
    ASSERT_TRUE(ParseDtsHeader(f, h));
    EXPECT_EQ(h.samples_per_frame, 512);
    // FSIZE stores the frame size minus one, and NBLKS 15 gives (15 + 1) * 32 = 512 samples; 3/2
    // plus LFE gives 6 channels.
    EXPECT_EQ(h.frame_bytes, 1006);
    EXPECT_EQ(h.channels, 6);
    EXPECT_EQ(h.sample_rate, 48000);
    EXPECT_EQ(h.bit_rate_kbps, 768);
    f[9] = 0x00;  // RATE 16: a rate a DVD does not use
    f[8] = 0x76;
    ASSERT_TRUE(ParseDtsHeader(f, h));
    // An unknown rate still parses, with the rate reported as 0.
    EXPECT_EQ(h.bit_rate_kbps, 0);
    // Changing the last sync byte makes the header unrecognised.
    f[3] = 0x02;
    EXPECT_FALSE(ParseDtsHeader(f, h));
}

TEST(LpcmHeader, WordLengthsRatesAndChannels) {
    struct {
        uint8_t byte;
        int bits, rate, channels, kbps;
    } cases[] = {{0x01, 16, 48000, 2, 1536}, {0x41, 20, 48000, 2, 1920}, {0x81, 24, 48000, 2, 2304},
                 {0x91, 24, 96000, 2, 4608}, {0xC5, 32, 48000, 6, 9216}, {0x37, 16, 44100, 8, 5644},
                 {0x20, 16, 192000, 1, 3072}};
    for (const auto& c : cases) {
        TLpcmHeader h = ParseLpcmHeader(c.byte);
        // The byte is printed as an int, because a uint8_t would be streamed as a character.
        EXPECT_EQ(h.bits_per_sample, c.bits) << int(c.byte);
        EXPECT_EQ(h.sample_rate, c.rate) << int(c.byte);
        EXPECT_EQ(h.channels, c.channels) << int(c.byte);
        EXPECT_EQ(h.bit_rate_kbps, c.kbps) << int(c.byte);
        // units is kbps / 48 with integer division, for example 1536 / 48 = 32.
        EXPECT_EQ(h.units, c.kbps / 48) << int(c.byte);
    }
}

TEST(DtsSync, FoundAnywhereOnlyInLongEnoughData) {
    std::vector<uint8_t> data(40, 0x55);
    // Filler bytes alone contain no sync.
    EXPECT_EQ(FindDtsSync(data), -1);
    data[20] = 0x7F, data[21] = 0xFE, data[22] = 0x80, data[23] = 0x01;
    EXPECT_EQ(FindDtsSync(data), 20);
    EXPECT_EQ(FindDtsSync(std::span(data).subspan(20, 12)), -1);
    // With the sync at the start, a 12-byte span is not enough and a 13-byte span is.
    EXPECT_EQ(FindDtsSync(std::span(data).subspan(20, 13)), 0);
    // The span ends before the fourth sync byte, so the sync is incomplete.
    EXPECT_EQ(FindDtsSync(std::span(data).first(23)), -1);
}

}  // namespace
}  // namespace arv::decoders
