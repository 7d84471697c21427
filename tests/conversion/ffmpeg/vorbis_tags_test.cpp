/*
 * Checks the Vorbis tag reader on files that ffmpeg makes. A tone encoded as Ogg Vorbis with two
 * tags is opened through a file stream; then its stream facts and comments are read, and after
 * Close it reports closed with no comments left. A WAV file with no Vorbis stream must make Open
 * throw and leave the reader closed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "conversion/ffmpeg/vorbis_tags.h"
#include "core/wfile_stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::ffmpeg {
namespace {

TEST(VorbisTags, ReadsInformationAndComments) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    auto file = test::MediaFixture(
        "tags.ogg", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5",
                     "-ac", "2", "-c:a", "libvorbis", "-metadata", "TITLE=Test tone 100%",
                     "-metadata", "ARTIST=Ærøskøbing"});
    TVorbisTags tags;
    tags.Open(std::make_unique<TWFileStream>(file, fmOpenRead), file.string());
    ASSERT_TRUE(tags.IsOpen());
    TVorbisInfo info = tags.Info();
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_NEAR(info.duration, 1.5, 0.05);
    auto comments = tags.Comments();
    // Keys are matched without regard to case, but values must match byte for byte, so the '%' and
    // the UTF-8 letters must come back unchanged.
    auto has = [&](const std::string& key, const std::string& value) {
        return std::any_of(comments.begin(), comments.end(), [&](const auto& c) {
            return strcasecmp(c.first.c_str(), key.c_str()) == 0 && c.second == value;
        });
    };
    EXPECT_TRUE(has("TITLE", "Test tone 100%"));
    EXPECT_TRUE(has("ARTIST", "Ærøskøbing"));
    tags.Close();
    EXPECT_FALSE(tags.IsOpen());
    EXPECT_TRUE(tags.Comments().empty());
}

TEST(VorbisTags, FileWithoutVorbisIsAClearError) {
    ARV_REQUIRE_TOOL("ffmpeg");
    test::LoadFFmpegForTest();
    auto file = test::MediaFixture("novorbis.wav", {"-f", "lavfi", "-i", "sine=d=0.2"});
    TVorbisTags tags;
    // Open must throw an Exception whose message names the missing Vorbis stream. Reaching
    // ADD_FAILURE means Open returned normally.
    try {
        tags.Open(std::make_unique<TWFileStream>(file, fmOpenRead), file.string());
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("no Vorbis stream"), std::string::npos);
    }
    EXPECT_FALSE(tags.IsOpen());
}

}  // namespace
}  // namespace arv::ffmpeg
