// The binding over the real engine library and virtual drives.
#include <gtest/gtest.h>

#include <chrono>

#include "app/engine_binding/burning_engine.h"
#include "platform/window_messages.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

// Each test gets a fresh virtual writer holding a blank DVD-R, made with the arv-vdrive tool
// before the test body builds its own TBurningEngine over the library named by ARV_KOB_LIBRARY.
class RealEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library is chosen here so that it is already set when the test body constructs the
        // engine.
        SetEngineLibraryForTests(ARV_KOB_LIBRARY);
        Vdrive({"create", "WRITER1"});
        Vdrive({"insert", "WRITER1", "DVD-R"});
    }
    // Clears the library choice made in SetUp.
    void TearDown() override { SetEngineLibraryForTests(std::nullopt); }
    static void Vdrive(std::vector<std::string> args) {
        args.insert(args.begin(), ARV_VDRIVE);
        const auto result = test::Run(args);
        // ASSERT_EQ inside a void helper only leaves this helper on failure, so SetUp goes on to
        // its next step even if a drive command failed.
        ASSERT_EQ(result.exit_code, 0) << result.output;
    }
};

TEST_F(RealEngine, ListsTheVirtualWriterAndItsMedium) {
    std::vector<std::string> log;
    // Each logged text is kept so that a failed Usable check can report the first message.
    TBurningEngine engine("", 0, [&](const void*, TSeverity, std::string_view text, FormatArgs) {
        log.emplace_back(text);
    });
    // With nothing logged, the failure message is an empty string.
    ASSERT_TRUE(engine.Usable()) << (log.empty() ? "" : log.front());
    EXPECT_EQ(EngineLibraryFile(), std::filesystem::path(ARV_KOB_LIBRARY));
    EXPECT_EQ(engine.GetLayerStatus(), 0);
    ASSERT_EQ(engine.GetDvdWritersCount(), 1);
    std::vector<TNumberedText> writers;
    engine.GetDvdWriterEntries(writers);
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_FALSE(writers[0].text.empty());
    std::vector<std::string> names;
    engine.GetDvdWriterList(names);
    // The name list must hold the same texts as the numbered entries, in the same order.
    EXPECT_EQ(names, std::vector<std::string>{writers[0].text});
    engine.SetWriter(0);
    // The medium may take a moment to be seen after the drive list is made.
    platform::WaitPumpingMessages(std::chrono::seconds(5),
                                  [&] { return engine.GetMediaType() == 0x11; });
    EXPECT_EQ(MediaProfileName(engine.GetMediaType()), "DVD-R");
    EXPECT_EQ(engine.GetMediaStatus(), 0);  // blank
    EXPECT_GT(engine.EmptyMediaSize(), 2'000'000);
    engine.SetCheckAndFixIfo(true);
    EXPECT_TRUE(engine.GetCheckAndFixIfo());
}

// Closing while a job runs aborts it and waits for its end before the
// library is unloaded.
TEST_F(RealEngine, ClosingDuringAJobWaitsForItsEnd) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "src");
    test::WriteFile(dir / "src" / "data.bin", std::string(4 << 20, 'd'));
    const auto image = test::Run({ARV_MKIMAGE, (dir / "src").string(), (dir / "out.iso").string()});
    ASSERT_EQ(image.exit_code, 0) << image.output;
    {
        TBurningEngine engine("", 0);
        ASSERT_TRUE(engine.Usable());
        engine.SetWriter(0);
        engine.StartIsoWriting((dir / "out.iso").string());
        EXPECT_TRUE(engine.JobRunning());
    }
    // The engine is destroyed at the closing brace while its job still runs, and only after that
    // destructor returns is the library expected to be unloaded.
    EXPECT_FALSE(EngineLibraryLoaded());
}

}  // namespace
}  // namespace arv::app
