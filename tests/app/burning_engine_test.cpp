/*
 * Tests the binding to the burning engine's shared library. They cover loading through a test
 * override path, the fixed answers every call gives when the library is missing, not ready or
 * lacks an export, how engine events and log lines reach the owner, and unloading once the last
 * binding goes. Tests point the binding at a fake library with SetEngineLibraryForTests and drive
 * it through the fake's exported control functions and Raise. TearDown clears the override and
 * requires the library to be unloaded, so every binding must be destroyed by the end of the test
 * body.
 */
#include "app/engine_binding/burning_engine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/app/fake_kob_control.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

// One log line as the Recorder sink received it, with the text copied out of the view.
struct LoggedLine {
    TSeverity severity;
    std::string text;
};

class EngineBinding : public ::testing::Test {
  protected:
    // Runs after the test body's locals are destroyed, so a binding that still holds the library
    // makes the check fail.
    void TearDown() override {
        SetEngineLibraryForTests(std::nullopt);
        EXPECT_FALSE(EngineLibraryLoaded());
    }
    // The returned sink captures this and appends to lines_, so it must not outlive the fixture;
    // the sender and format arguments are ignored.
    TLogMessageEvent Recorder() {
        return [this](const void*, TSeverity severity, std::string_view text, FormatArgs) {
            lines_.push_back({severity, std::string(text)});
        };
    }
    std::vector<LoggedLine> lines_;
};

// Every operation's answer when the binding is unusable.
void ExpectUnusableAnswers(TBurningEngine& engine) {
    EXPECT_FALSE(engine.Usable());
    EXPECT_EQ(engine.GetLayerBreak(), -1);
    EXPECT_EQ(engine.GetMediaStatus(), -1);
    EXPECT_EQ(engine.GetDvdWritersCount(), -1);
    EXPECT_EQ(engine.GetDvdReadersCount(), -1);
    EXPECT_EQ(engine.GetWriteStatus(), -1);
    EXPECT_EQ(engine.GetLayerStatus(), -1);
    EXPECT_EQ(engine.GetMediaType(), 0xFFFF);
    // Outputs are seeded with "old" and "stale" entries so each getter is shown to clear its
    // output rather than leave it untouched.
    std::string text = "old";
    engine.GetDvdWriterName(0, text);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(engine.GetEnablePolling());
    EXPECT_FALSE(engine.GetCheckAndFixIfo());
    std::vector<TNumberedText> list{{"stale", 1}};
    engine.GetDvdWriterEntries(list);
    EXPECT_TRUE(list.empty());
    engine.GetDriveEntries(list);
    EXPECT_TRUE(list.empty());
    std::vector<std::string> names{"stale"};
    engine.GetDriveList(&names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(engine.OpenTray());
    EXPECT_FALSE(engine.LockTray());
    EXPECT_EQ(engine.EmptyMediaSize(), 0);
    EXPECT_EQ(engine.GetWriterMode(true), 0);
    EXPECT_FALSE(engine.SetWriterMode(true, false));
    EXPECT_FALSE(engine.SetMediaToRom(true));
    // The drive status and the media type above have unusable answers of their own, unlike the -1
    // of the counters.
    EXPECT_EQ(engine.GetDriveStatus('E'), 10);
    EXPECT_FALSE(engine.SetWriterBydosDevice('E'));
    EXPECT_EQ(engine.GetWriterDosDevice(0), 0);
    EXPECT_EQ(engine.DmaEnabled('E'), -1);
    engine.GetWriterSupportedMediaList(text);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(engine.IsDvdWriter());
    engine.GetWriteSpeeds(list);
    EXPECT_TRUE(list.empty());
    // Neither call is checked directly; the JobRunning check below shows that neither left a job
    // running.
    engine.StartIsoWriting("/tmp/x.iso");  // nothing happens
    engine.Blank(true, true);
    EXPECT_FALSE(engine.JobRunning());
}

TEST_F(EngineBinding, AMissingLibraryLeavesAnUnusableBinding) {
    // A path inside an empty temporary folder, so loading the library fails.
    SetEngineLibraryForTests(test::TempDir().path() / "libarv_kob.so");
    TBurningEngine engine("", 0, Recorder());
    EXPECT_FALSE(EngineLibraryLoaded());
    ExpectUnusableAnswers(engine);
    // Told, not shouted: the window shows no warning for a missing engine.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].severity, EVT_INFO);
}

TEST_F(EngineBinding, AnEngineThatIsNotReadyLeavesTheLibraryLoadedUntilTheEnd) {
    FakeKob fake(ARV_FAKE_KOB);
    // The init status is set before the binding is built, so its constructor sees it.
    fake.Call<void (*)(int32_t)>("FakeKob_SetInitStatus")(2);  // no writer
    SetEngineLibraryForTests(ARV_FAKE_KOB);
    {
        TBurningEngine engine("", 0, Recorder());
        EXPECT_TRUE(EngineLibraryLoaded());
        ExpectUnusableAnswers(engine);
    }
    EXPECT_FALSE(EngineLibraryLoaded());
    // An engine that never became ready is never freed, while each ready binding in the tests
    // below counts one free.
    EXPECT_EQ(fake.Call<int (*)()>("FakeKob_Frees")(), 0);
}

TEST_F(EngineBinding, AMissingExportAnswersItsUnusableValue) {
    // The partial fake lacks some exports; the binding stays usable and each missing call gives
    // its unusable answer.
    FakeKob fake(ARV_FAKE_KOB_PARTIAL);
    SetEngineLibraryForTests(ARV_FAKE_KOB_PARTIAL);
    TBurningEngine engine("", 0);
    ASSERT_TRUE(engine.Usable());
    EXPECT_EQ(engine.GetMediaStatus(), -1);  // not exported
    EXPECT_EQ(engine.GetDvdWritersCount(), 2);
    EXPECT_EQ(engine.GetLayerBreak(), -1);
    EXPECT_FALSE(engine.IsDvdWriter());
    // A medium event still reaches the owner, and the status stays unknown.
    int events = 0;
    engine.SetOnEvent(
        [&](TAbstractHeadlessEngine&, uint8_t code, intptr_t) { events += code == 2; });
    fake.Raise(2, 1);
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(engine.MediaReady());
}

TEST_F(EngineBinding, ListsWritersDrivesSpeedsAndCutsTexts) {
    FakeKob fake(ARV_FAKE_KOB);
    SetEngineLibraryForTests(ARV_FAKE_KOB);
    TBurningEngine engine("", 0);
    ASSERT_TRUE(engine.Usable());
    std::vector<TNumberedText> list;
    engine.GetDvdWriterEntries(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, "VIRTUAL WRITER 0");
    // The number field carries the drive letter as a character code.
    EXPECT_EQ(list[0].number, 'E');
    EXPECT_EQ(list[1].number, 'F');
    // "C" has a name, but drive letters start at "D".
    engine.GetDriveEntries(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text, "drive E");
    // Speed factors 4.0, 2.4, then 0: two entries.
    engine.GetWriteSpeeds(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, "x4");
    EXPECT_EQ(list[0].number, 5540);
    EXPECT_EQ(list[1].text, "x2.4");
    std::string name;
    engine.GetMediaVolumeName(name);
    EXPECT_EQ(name, "A_VOLUME_NAME_LONGER_THAN_THE_BUFFER");
    engine.StartIsoWriting("/images/film.iso");
    EXPECT_STREQ(fake.Call<const char* (*)()>("FakeKob_LastPath")(), "/images/film.iso");
    EXPECT_TRUE(engine.JobRunning());
    // Event 9 from the fake ends the running job.
    fake.Raise(9, 17);
    EXPECT_FALSE(engine.JobRunning());
}

TEST_F(EngineBinding, EventsAndLogLinesReachTheOwner) {
    FakeKob fake(ARV_FAKE_KOB);
    SetEngineLibraryForTests(ARV_FAKE_KOB);
    TBurningEngine engine("", 0);
    ASSERT_TRUE(engine.Usable());
    std::vector<std::pair<uint8_t, intptr_t>> events;
    engine.SetOnEvent([&](TAbstractHeadlessEngine&, uint8_t code, intptr_t value) {
        events.emplace_back(code, value);
    });

    // Medium status 0 or 1 makes it ready, 2 to 4 not, a removal never.
    auto set_status = fake.Call<void (*)(int32_t)>("FakeKob_SetMediaStatus");
    set_status(1);
    fake.Raise(2, 1);
    EXPECT_TRUE(engine.MediaReady());
    set_status(3);
    fake.Raise(2, 2);
    EXPECT_FALSE(engine.MediaReady());
    set_status(0);
    fake.Raise(2, 3);
    // The removal, code 3, clears readiness even though status 0 alone would make the medium
    // ready; all four events still reach the handler.
    fake.Raise(3, 3);
    EXPECT_FALSE(engine.MediaReady());
    EXPECT_EQ(events.size(), 4u);

    // Without a log sink a log line is an ordinary event.
    const char line[] = "Warning: disc low";
    // The line's address travels as the event value.
    fake.Raise(10, reinterpret_cast<intptr_t>(line));
    EXPECT_EQ(events.back().first, 10);
    engine.SetOnLog(Recorder());
    // Once a sink is set, code 10 goes only to the sink, so the event count stays at 4 plus the
    // earlier line, and the text keeps the space after the prefix.
    fake.Raise(10, reinterpret_cast<intptr_t>(line));
    EXPECT_EQ(events.size(), 5u);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].severity, EVT_WARNING);
    EXPECT_EQ(lines_[0].text, " disc low");

    // A handler that throws does not reach the engine.
    engine.SetOnEvent(
        [](TAbstractHeadlessEngine&, uint8_t, intptr_t) { throw std::runtime_error("bad"); });
    // The test passes only if the exception stays inside the binding; an escaping throw would fail
    // it.
    fake.Raise(7, 100);
    SUCCEED();
}

TEST_F(EngineBinding, LogPrefixesBecomeSeverities) {
    struct Case {
        const char* line;
        TSeverity severity;
        const char* text;
    } cases[] = {
        {"Error: no medium", EVT_ERROR, " no medium"},
        {"Warning: disc low", EVT_WARNING, " disc low"},
        {"Info: started", EVT_INFO, " started"},
        {"Critical error: drive lost", EVT_CRITICAL, " drive lost"},
        {"Writing 10%", EVT_INFO, "Writing 10%"},
        {"Error:no blank", EVT_INFO, "Error:no blank"},
    };
    // A prefix splits only when its colon is followed by a space; "Error:no blank" stays at info
    // with its text unchanged.
    for (const auto& c : cases) {
        const auto [severity, text] = SplitEngineLogLine(c.line);
        EXPECT_EQ(severity, c.severity) << c.line;
        EXPECT_EQ(text, c.text);
    }
    // Speed factors print without trailing zeros: 8.0 gives "x8" and 16.25 gives "x16.25".
    EXPECT_EQ(SpeedFactorText(8.0f), "x8");
    EXPECT_EQ(SpeedFactorText(2.4f), "x2.4");
    EXPECT_EQ(SpeedFactorText(16.25f), "x16.25");
    EXPECT_EQ(MediaProfileName(0x2B), "Dual Layer DVD+R");
    EXPECT_EQ(MediaProfileName(0x11), "DVD-R");
    // An unknown profile gives an empty name.
    EXPECT_EQ(MediaProfileName(0x99), "");
}

TEST_F(EngineBinding, TwoBindingsShareOneLoadOfTheLibrary) {
    FakeKob fake(ARV_FAKE_KOB);
    SetEngineLibraryForTests(ARV_FAKE_KOB);
    auto first = std::make_unique<TBurningEngine>("", 0);
    auto second = std::make_unique<TBurningEngine>("", 0);
    // The library stays loaded until the last binding is destroyed, and the fake counts one free
    // per binding.
    first.reset();
    EXPECT_TRUE(EngineLibraryLoaded());
    EXPECT_EQ(second->GetDvdWritersCount(), 2);
    second.reset();
    EXPECT_FALSE(EngineLibraryLoaded());
    EXPECT_EQ(fake.Call<int (*)()>("FakeKob_Frees")(), 2);
}

// Closing during a burn aborts it and waits for the engine's end before the
// library goes; an engine that never ends is waited for only so long.
TEST_F(EngineBinding, ClosingDuringABurnWaitsForTheEndWithALimit) {
    FakeKob fake(ARV_FAKE_KOB);
    SetEngineLibraryForTests(ARV_FAKE_KOB);
    {
        TBurningEngine engine("", 0);
        engine.StartIsoWriting("/images/a.iso");
        ASSERT_TRUE(engine.JobRunning());
    }
    // Destroying the binding during a burn aborted it once and freed it once.
    EXPECT_EQ(fake.Call<int (*)()>("FakeKob_Aborts")(), 1);
    EXPECT_EQ(fake.Call<int (*)()>("FakeKob_Frees")(), 1);

    // With 0, the fake no longer ends on abort, so closing must give up after the 300 ms set
    // below; the 5 s bound shows it did not wait indefinitely.
    fake.Call<void (*)(int)>("FakeKob_SetEndOnAbort")(0);
    const auto start = std::chrono::steady_clock::now();
    {
        TBurningEngine engine("", 0);
        engine.SetCloseWait(std::chrono::milliseconds(300));
        engine.StartIsoWriting("/images/b.iso");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The free still happens after the wait times out, bringing the count to 2.
    EXPECT_EQ(fake.Call<int (*)()>("FakeKob_Frees")(), 2);
}

}  // namespace
}  // namespace arv::app
