/*
 * Tests loading the ffmpeg shared libraries and binding their entry points into the Av() table.
 * Loading is checked for its success text, the avcodec major version 59, a repeated call and
 * unloading that clears the pointers. Missing libraries and missing entry points must fail with a
 * message and a known set of libraries left loaded. InitFFmpeg and ShutdownFFmpeg are tested, and
 * so are openings attempted without libraries. TearDown unloads after every test.
 */
#include <gtest/gtest.h>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/stream.h"

namespace arv::ffmpeg {
namespace {

class LoaderTest : public ::testing::Test {
  protected:
    void TearDown() override { UnloadFFmpegDlls(); }
};

TEST_F(LoaderTest, LoadsEveryLibraryAndBindsTheTable) {
    std::string text;
    ASSERT_TRUE(LoadFFmpegDlls(text)) << text;
    EXPECT_EQ(text, "All DLL Loaded");
    EXPECT_TRUE(FFmpegLoaded());
    EXPECT_TRUE(PostProcLoaded());
    // The bound table is checked against avcodec major version 59.
    EXPECT_EQ(AV_VERSION_MAJOR(Av().avcodec_version()), 59u);
    EXPECT_NE(Av().avcodec_send_packet, nullptr);
    EXPECT_NE(Av().swr_convert, nullptr);
    EXPECT_NE(Av().pp_postprocess, nullptr);
    // A second call keeps what is loaded.
    ASSERT_TRUE(LoadFFmpegDlls(text));
    // Unloading clears the bound pointers as well as the loaded state.
    EXPECT_TRUE(UnloadFFmpegDlls());
    EXPECT_FALSE(FFmpegLoaded());
    EXPECT_EQ(Av().avcodec_send_packet, nullptr);
}

// One failure case: the library names to load, the expected start of the message, and whether the
// avutil and avformat pointers are set afterwards.
struct MissingCase {
    const char* what;
    TFFmpegSonames names;
    const char* prefix;
    bool avutil_stays;
    bool avformat_loaded;
};

TEST_F(LoaderTest, MissingLibraryOrEntryPointIsACleanFailure) {
    TFFmpegSonames noUtil;
    noUtil.avutil = "libavutil.so.0-missing";
    TFFmpegSonames noCodec;
    noCodec.avcodec = "libavcodec.so.0-missing";
    TFFmpegSonames codecIsUtil;  // loads, but lacks avcodec's entry points
    codecIsUtil.avcodec = "libavutil.so.57";
    TFFmpegSonames noSwr;
    noSwr.swresample = "libswresample.so.0-missing";
    // The cases show the loading order: avutil, then avcodec, then avformat, with swresample after
    // avformat, since only its failure leaves avformat bound.
    const MissingCase cases[] = {
        {"avutil missing", noUtil, "avutils.dll failed to load - ", false, false},
        {"avcodec missing", noCodec, "AVCODEC.dll failed to load - ", true, false},
        {"avcodec lacks names", codecIsUtil, "AVCODEC.dll failed to load - ", true, false},
        {"swresample missing", noSwr, "SWRESAMPLE.dll failed to load - ", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        EXPECT_FALSE(LoadFFmpegDlls(text, c.names));
        // rfind with position 0 succeeds only when the text starts with the prefix.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), std::string(c.prefix).size());  // the system's reason follows
        EXPECT_FALSE(FFmpegLoaded());
        // Earlier libraries stay loaded; later ones are not tried.
        EXPECT_EQ(Av().avutil_version != nullptr, c.avutil_stays);
        EXPECT_EQ(Av().avformat_version != nullptr, c.avformat_loaded);
        // swr_convert stays null in every case, because swresample either failed or was never
        // reached.
        EXPECT_EQ(Av().swr_convert, nullptr);
        UnloadFFmpegDlls();
    }
}

TEST_F(LoaderTest, MissingEntryPointNamesIt) {
    TFFmpegSonames names;
    names.avcodec = "libavutil.so.57";
    std::string text;
    EXPECT_FALSE(LoadFFmpegDlls(text, names));
    EXPECT_NE(text.find("avcodec_version"), std::string::npos) << text;
}

TEST_F(LoaderTest, InitRegistersOwnPartsOnlyWhenLoaded) {
    // Shutting down first makes InitFFmpeg load from nothing. Its callback must run exactly once.
    ShutdownFFmpeg();
    int calls = 0;
    InitFFmpeg([&](TFormatRegistry&) { ++calls; });
    EXPECT_TRUE(FFmpegReady());
    EXPECT_EQ(FFmpegLoadText(), "All DLL Loaded");
    EXPECT_EQ(calls, 1);
    ShutdownFFmpeg();
    EXPECT_FALSE(FFmpegReady());
    // Shutdown also clears the stored load text.
    EXPECT_EQ(FFmpegLoadText(), "");
}

// Without the libraries every way into the binding ends in a clear error.
TEST_F(LoaderTest, WithoutLibrariesOpeningFailsCleanly) {
    // Unloading makes every opening below meet missing libraries.
    UnloadFFmpegDlls();
    TFormatRegistry registry;
    // Runs one opening. It passes only if that opening throws an Exception with exactly this
    // message; returning normally is a failure.
    auto expectNotAvailable = [](auto&& open) {
        try {
            open();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "FFmpeg is not available");
        }
    };
    expectNotAvailable([&] {
        registry.OpenInput(std::make_unique<TMemoryStream>(std::vector<uint8_t>(100)), "a.mp4");
    });
    expectNotAvailable([&] { registry.OpenDecoder(AVCodecParameters{}); });
    expectNotAvailable([&] { registry.OpenParser(AV_CODEC_ID_AC3); });
    expectNotAvailable([&] { TFFmpegEncoder("ac3", nullptr); });
}

}  // namespace
}  // namespace arv::ffmpeg
