/*
 * Covers how a write-speed setting becomes one of the offered speeds, and TBurnCheck, which judges
 * an inserted medium against a required size. TBurnCheck runs a countdown, driven by Tick, until
 * the burn may start. The check's messages and status come from a text table; the tests use the
 * English table and a table with every line wrapped in marks. Inserting, removing, not-ready
 * media, writer changes and volume-name changes each move the check between waiting, rejected and
 * counting down.
 */
#include "app/jobs/burn_check.h"

#include <gtest/gtest.h>

namespace arv::app {
namespace {

// Offered speeds, fastest first; the chosen index refers to this order.
const std::vector<TNumberedText> kSpeeds = {
    {"x16", 22160}, {"x12", 16620}, {"x8", 11080}, {"x4", 5540}};

TEST(BurnSpeed, FromTheSettingToTheOfferedEntry) {
    struct Case {
        std::string_view text;
        int wanted;
        size_t chosen;
    };
    // Wanted values are 1395 per x: 8x gives 11160 and 2.4x gives 3348 (a decimal comma also
    // works). "Max", empty text and malformed text give -1. The choice is the fastest entry not
    // above the wanted value: 11160 picks x8 (11080) at index 2, and 22320 picks x16 at 0. 3348 is
    // below every entry, so the slowest (3) is taken; -1 picks index 0.
    const Case cases[] = {{"Max", -1, 0}, {"8x", 11160, 2},  {"2.4x", 3348, 3}, {"2,4x", 3348, 3},
                          {"", -1, 0},    {"1.2.3x", -1, 0}, {"16x", 22320, 0}, {"1x", 1395, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(WantedWriteSpeed(c.text), c.wanted) << c.text;
        EXPECT_EQ(ChooseWriteSpeed(kSpeeds, c.wanted), c.chosen) << c.text;
    }
    // A lone entry is chosen even when it exceeds the wanted value; an empty list yields 0.
    EXPECT_EQ(ChooseWriteSpeed({{"x1", 3324}}, 1395), 0u);
    EXPECT_EQ(ChooseWriteSpeed({}, 11160), 0u);
    // A number too large to hold gives -1, as Max does.
    EXPECT_EQ(WantedWriteSpeed("99999999999999999999x"), -1);
}

const TTextStorage kEnglish{BurnTextsEnglish()};

// A ready medium of the given free size. The last field is the list of suitable media that a
// rejection message shows as it is.
TInsertedMedium Medium(int64_t freeSectors) {
    return {true, freeSectors, "DVD-R", kSpeeds, "DVD+R DL, DVD-R DL"};
}

TEST(BurnCheck, ASuitableMediumCountsDownToTheBurn) {
    // Needs 2'500'000 free sectors and wants 8x, which later selects x8 at index 2.
    TBurnCheck check(2'500'000, WantedWriteSpeed("8x"), kEnglish);
    EXPECT_FALSE(check.BurnEnabled());
    EXPECT_EQ(check.Status().rfind("Min. Media size ", 0), 0u);
    check.VolumeNameChanged();  // no medium yet: nothing starts
    EXPECT_FALSE(check.CountdownRunning());

    EXPECT_EQ(check.MediumInserted(Medium(4'000'000)), TBurnCheck::EVerdict::Accepted);
    EXPECT_TRUE(check.CountdownRunning());
    EXPECT_TRUE(check.BurnEnabled());
    EXPECT_TRUE(check.SpeedsVisible());
    EXPECT_EQ(check.SelectedSpeed(), 2u);
    EXPECT_EQ(check.Message(), "DVD-R media inserted");
    // The count starts at kBurnCountdownSeconds (15), and each Tick(true) takes one off, so the
    // first tick shows 14 seconds.
    EXPECT_FALSE(check.Tick(true));
    EXPECT_EQ(check.Message(), "DVD-R media inserted, burning will start in 14 seconds");
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(check.Tick(true));
    // After six ticks, a volume name change puts the count back to the full kBurnCountdownSeconds.
    check.VolumeNameChanged();
    EXPECT_EQ(check.Count(), kBurnCountdownSeconds);
    EXPECT_EQ(check.Message(), "Burning will start in 15 seconds");
    int ticks = 0;
    // The Tick that brings the count to its end returns true: 14 false ticks, then true on the
    // 15th, after which the countdown is over.
    while (!check.Tick(true))
        ++ticks;
    EXPECT_EQ(ticks, kBurnCountdownSeconds - 1);
    EXPECT_FALSE(check.CountdownRunning());
}

TEST(BurnCheck, TheCountdownRunsOnlyWhileTheMediumSuits) {
    TBurnCheck check(2'500'000, -1, kEnglish);
    ASSERT_EQ(check.MediumInserted(Medium(4'000'000)), TBurnCheck::EVerdict::Accepted);
    EXPECT_FALSE(check.Tick(true));

    // A medium too small stops the count for good: ticks never burn it.
    EXPECT_EQ(check.MediumInserted(Medium(2'000'000)), TBurnCheck::EVerdict::TooSmall);
    EXPECT_EQ(check.Message(), "Incorrect media. Use one of these :\nDVD+R DL, DVD-R DL");
    EXPECT_FALSE(check.BurnEnabled());
    EXPECT_FALSE(check.CountdownRunning());
    for (int i = 0; i < 2 * kBurnCountdownSeconds; ++i)
        EXPECT_FALSE(check.Tick(true));
    // A volume name change does not restart a countdown that a rejection stopped.
    check.VolumeNameChanged();
    EXPECT_FALSE(check.CountdownRunning());

    // Taking the medium out or a medium not ready stops it as well.
    ASSERT_EQ(check.MediumInserted(Medium(4'000'000)), TBurnCheck::EVerdict::Accepted);
    // Removing the medium also drops the offered speeds.
    check.MediumRemoved();
    EXPECT_EQ(check.Status(), "No media in device");
    EXPECT_FALSE(check.CountdownRunning());
    EXPECT_TRUE(check.Speeds().empty());
    ASSERT_EQ(check.MediumInserted(Medium(4'000'000)), TBurnCheck::EVerdict::Accepted);
    // Tick(false) stops the countdown, and a later Tick(true) does not start it again; only a new
    // accepted medium does.
    EXPECT_FALSE(check.Tick(false));
    EXPECT_FALSE(check.CountdownRunning());
    EXPECT_FALSE(check.Tick(true));
    TInsertedMedium notReady = Medium(4'000'000);
    notReady.ready = false;
    EXPECT_EQ(check.MediumInserted(notReady), TBurnCheck::EVerdict::NotReady);
    EXPECT_FALSE(check.BurnEnabled());

    ASSERT_EQ(check.MediumInserted(Medium(4'000'000)), TBurnCheck::EVerdict::Accepted);
    // A writer change stops the countdown, disables burning and clears the status.
    check.WriterChanged();
    EXPECT_FALSE(check.CountdownRunning());
    EXPECT_FALSE(check.BurnEnabled());
    EXPECT_TRUE(check.Status().empty());
}

// A language pack replaces the table's lines: every text the check builds
// follows, formats included.
TEST(BurnCheck, TextsComeFromTheDialogsTable) {
    TTextStorage texts{BurnTextsEnglish()};
    // The lines are edited in place before the check is built, so the check can only show the
    // marked versions.
    std::vector<std::string>& items = texts.Items();
    for (std::string& line : items)
        line = "<" + line + ">";
    TBurnCheck check(2'500'000, -1, texts);
    // Without a medium, the message joins two lines of the table with a newline.
    EXPECT_EQ(check.Message(),
              "<Please insert a writable media in the selected device.>\n"
              "<The burning process will start automatically.>");
    EXPECT_EQ(check.Status().rfind("<Min. Media size ", 0), 0u);
    ASSERT_EQ(check.MediumInserted(Medium(4'000'000)), TBurnCheck::EVerdict::Accepted);
    EXPECT_EQ(check.Message(), "<DVD-R media inserted>");
    EXPECT_FALSE(check.Tick(true));
    EXPECT_EQ(check.Message(), "<DVD-R media inserted, burning will start in 14 seconds>");
    check.VolumeNameChanged();
    EXPECT_EQ(check.Message(), "<Burning will start in 15 seconds>");
    check.MediumRemoved();
    EXPECT_EQ(check.Status(), "<No media in device>");
    EXPECT_EQ(check.MediumInserted(Medium(2'000'000)), TBurnCheck::EVerdict::TooSmall);
    // Only the table's line is marked; the list of suitable media comes from the medium and stays
    // unmarked.
    EXPECT_EQ(check.Message(), "<Incorrect media. Use one of these :>\nDVD+R DL, DVD-R DL");
}

}  // namespace
}  // namespace arv::app
