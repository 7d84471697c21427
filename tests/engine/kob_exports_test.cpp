// The exported C interface: exactly the Kob_ names, the text and boolean
// conventions, and handles and buffers that are checked rather than trusted.
#include "engine/api/kob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "engine/headless_engine.h"
#include "tests/support/test_support.h"

namespace {

// Collects every function name the public header marks with KOB_API, so the library's real exports
// can be checked against it. The set drops duplicates. A header that cannot be opened reads as
// empty text and gives an empty set, which the count check below then rejects.
std::set<std::string> DeclaredExports() {
    std::ifstream header(ARV_KOB_HEADER);
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // The name captured is the Kob_ identifier just before the opening parenthesis, with no
    // semicolon or parenthesis between it and KOB_API. For example, "KOB_API int32_t Kob_Init("
    // yields Kob_Init, while a bare mention of KOB_API ending in ';' yields nothing.
    const std::regex declared(R"(KOB_API[^;(]*\b(Kob_\w+)\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declared);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(KobLibrary, ShowsTheDeclaredExportsAndNothingElse) {
    ARV_REQUIRE_TOOL("nm");
    const auto declared = DeclaredExports();
    // Pins the header at 52 declarations, so adding or dropping an export means changing this
    // number on purpose.
    EXPECT_EQ(declared.size(), 52u);
    // With -D and --defined-only, nm lists only the dynamic symbols the library itself defines,
    // one "address type name" line each.
    const auto nm = arv::test::Run({"nm", "-D", "--defined-only", ARV_KOB_LIBRARY});
    ASSERT_EQ(nm.exit_code, 0) << nm.output;
    std::set<std::string> defined;
    std::istringstream lines(nm.output);
    std::string address, type, name;
    // Reads three whitespace-separated fields per symbol and keeps only the name.
    while (lines >> address >> type >> name)
        defined.insert(name);
    // Comparing whole sets fails both on a stray extra export and on a declared function the
    // library lacks.
    EXPECT_EQ(defined, declared);
}

TEST(KobLibrary, NeedsNoneOfTheConverterLibraries) {
    ARV_REQUIRE_TOOL("readelf");
    // readelf -d lists the dynamic section, where each needed library appears as "[libname...]".
    // Searching for "[lib" plus a prefix catches versioned names, so "png" matches
    // "[libpng16.so.16]".
    const auto elf = arv::test::Run({"readelf", "-d", ARV_KOB_LIBRARY});
    ASSERT_EQ(elf.exit_code, 0);
    for (const char* banned : {"avcodec", "avformat", "avutil", "swscale", "freetype", "Qt6",
                               "harfbuzz", "fribidi", "fontconfig", "jpeg", "png", "pcre"})
        EXPECT_EQ(elf.output.find(std::string("[lib") + banned), std::string::npos) << banned;
}

// Each test gets its own engine from SetUp, which TearDown frees afterwards.
class KobExports : public ::testing::Test {
  protected:
    void SetUp() override {
        // With no drive configured, Kob_Init still hands out a usable engine, but its status is
        // the no-writer layer code rather than plain success.
        const int32_t status = Kob_Init("test", 0, &engine);
        ASSERT_NE(engine, nullptr);
        // No drive is configured for these tests: no writer.
        EXPECT_EQ(status, KOB_LAYER_NO_WRITER);
    }
    void TearDown() override { Kob_Free(engine); }
    // Starts as null so a test that frees the engine itself can set it back to null before
    // TearDown runs.
    KobHandle engine = nullptr;
};

TEST_F(KobExports, AnUnknownHandleIsRefusedEverywhere) {
    // Offsets the live handle by 8 bytes, giving a value the library never issued and must
    // recognise as unknown.
    auto* bogus = reinterpret_cast<KobHandle>(reinterpret_cast<intptr_t>(engine) + 8);
    char buf[8] = "keep";
    EXPECT_EQ(Kob_GetDvdWritersCount(bogus), 0);
    EXPECT_EQ(Kob_GetLayerStatus(bogus), -1);
    EXPECT_EQ(Kob_GetMediaStatus(nullptr), -1);
    EXPECT_EQ(Kob_GetWriteStatus(bogus), -1);
    EXPECT_EQ(Kob_GetDvdWriterName(bogus, 0, buf, sizeof buf), 0);
    EXPECT_EQ(Kob_GetMediaVolumeName(bogus, buf, sizeof buf), 0);
    // Kob_DmaEnabled reports an unknown handle as -2, not the -1 that the other status getters
    // use.
    EXPECT_EQ(Kob_DmaEnabled(bogus, 'Z'), -2);
    EXPECT_STREQ(buf, "keep");
    // These calls return nothing, so the only check is the real engine's status afterwards.
    Kob_StartWriting(bogus, "/nowhere", "X");
    Kob_RegisterCallback(bogus, nullptr, nullptr);
    Kob_Free(bogus);
    // The real engine is untouched by all of that.
    EXPECT_EQ(Kob_GetLayerStatus(engine), KOB_LAYER_NO_WRITER);
}

TEST(KobInit, WithoutAPlaceForTheHandleFailsAndFreeingTwiceDoesNothing) {
    EXPECT_EQ(Kob_Init("test", 0, nullptr), -1);
    KobHandle engine = nullptr;
    ASSERT_GE(Kob_Init("test", 0, &engine), 0);
    Kob_Free(engine);
    Kob_Free(engine);
    // Once freed, the old pointer value is refused like any unknown handle.
    EXPECT_EQ(Kob_GetLayerStatus(engine), -1);
}

// A failed Kob_Init gives the client no engine to ask: why it failed reaches
// standard error. A temporary folder that does not exist makes it fail.
TEST(KobInit, AFailureTellsWhyOnStandardError) {
    // The caller's TMPDIR is saved, including whether it was set at all, so it can be restored
    // exactly.
    const char* kept = std::getenv("TMPDIR");
    const std::string tmp = kept ? kept : "";
    setenv("TMPDIR", "/nonexistent/arv-no-temp", 1);
    testing::internal::CaptureStderr();
    KobHandle engine = reinterpret_cast<KobHandle>(intptr_t{1});
    const int32_t status = Kob_Init("test", 0, &engine);
    const int32_t withoutHandle = Kob_Init("test", 0, nullptr);
    const std::string told = testing::internal::GetCapturedStderr();
    if (kept)
        setenv("TMPDIR", tmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(withoutHandle, -1);
    EXPECT_NE(told.find("Kob_Init failed: Error creating writing engine instance"),
              std::string::npos)
        << told;
    // The message names the folder that could not be used.
    EXPECT_NE(told.find("/nonexistent/arv-no-temp"), std::string::npos) << told;
    // Once the folder is back, an engine is made as before.
    ASSERT_GE(Kob_Init("test", 0, &engine), 0);
    Kob_Free(engine);
}

TEST_F(KobExports, LengthExportsFollowTheBufferRules) {
    const std::string all =
        "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, DVD+R, DVD+RW, CD-R, "
        "CD-RW";
    // Nothing written without a buffer; the whole length still comes back.
    EXPECT_EQ(Kob_GetSuitableMediaList(engine, 0, nullptr, 100), int32_t(all.size()));
    char buf[200];
    std::memset(buf, 'x', sizeof buf);
    // A zero length writes nothing, even though a buffer is passed.
    EXPECT_EQ(Kob_GetSuitableMediaList(engine, 0, buf, 0), int32_t(all.size()));
    EXPECT_EQ(buf[0], 'x');
    // A one-byte buffer gets only the terminating zero.
    EXPECT_EQ(Kob_GetSuitableMediaList(engine, 0, buf, 1), int32_t(all.size()));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    // Seven bytes hold six characters plus the zero, so the text is cut to "double" rather than
    // the call failing.
    EXPECT_EQ(Kob_GetSuitableMediaList(engine, 0, buf, 7), int32_t(all.size()));
    EXPECT_STREQ(buf, "double");
    EXPECT_EQ(Kob_GetSuitableMediaList(engine, 0, buf, sizeof buf), int32_t(all.size()));
    EXPECT_EQ(std::string(buf), all);
    // No drive: an empty label is a single zero.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Kob_GetMediaVolumeName(engine, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    // A null buffer with no label just returns length 0.
    EXPECT_EQ(Kob_GetMediaVolumeName(engine, nullptr, 10), 0);
}

TEST_F(KobExports, WriterNameOutOfRangeLeavesTheBufferAlone) {
    char buf[16] = "untouched";
    const int32_t count = Kob_GetDvdWritersCount(engine);
    // The count is one past the last valid index, and -1 lies below the first, so both are out of
    // range.
    EXPECT_EQ(Kob_GetDvdWriterName(engine, count, buf, sizeof buf), 0);
    EXPECT_EQ(Kob_GetDvdWriterName(engine, -1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(Kob_GetWriterDosDevice(engine, count), 0);
    EXPECT_EQ(Kob_SetWriter(engine, count), 0);
    EXPECT_EQ(Kob_GetDualLayerWriteCapability(engine, count), 0);
}

TEST_F(KobExports, BooleansAndSettingsRoundTrip) {
    // Booleans come back as -1 for true and 0 for false. This setting starts out true.
    EXPECT_EQ(Kob_GetCheckAndFixIfo(engine), -1);
    Kob_SetCheckAndFixIfo(engine, 0);
    EXPECT_EQ(Kob_GetCheckAndFixIfo(engine), 0);
    Kob_SetDontAutoEject(engine, 7);  // any non-zero value is true
    EXPECT_EQ(Kob_GetDontAutoEject(engine), -1);
    EXPECT_EQ(Kob_GetSendWebStats(engine), -1);
    Kob_SetLayerBreak(engine, 123456);
    EXPECT_EQ(Kob_GetLayerBreak(engine), 123456);
    // A negative speed is refused with 0, while 5540 is accepted with -1 (true).
    EXPECT_EQ(Kob_SetWriteSpeed(engine, -5), 0);
    EXPECT_EQ(Kob_SetWriteSpeed(engine, 5540), -1);
    int32_t speeds[4] = {1, 2, 3, 4};
    // A null array or zero capacity reports zero speeds filled.
    EXPECT_EQ(Kob_GetWriteSpeeds(engine, nullptr, 4), 0);
    EXPECT_EQ(Kob_GetWriteSpeeds(engine, speeds, 0), 0);
    EXPECT_EQ(Kob_GetMediaWriteSpeeds(engine, nullptr, 3), 0);
    EXPECT_EQ(Kob_GetDriveStatus(engine, 'Q'), KOB_DRIVE_NONE);
    char buf[32];
    EXPECT_GT(Kob_DmaName(engine, 'Q', buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Device not present");
}

// Opens the log three times, closing the first two with nullptr. The third is closed only by
// Kob_Free, so each opening's header must appear once, and closing must not repeat it.
TEST_F(KobExports, TheLogFileHoldsEachSessionOnce) {
    arv::test::TempDir dir;
    const auto file = dir / "engine.log";
    for (int session = 0; session < 2; ++session) {
        Kob_SetLogFile(engine, file.c_str());
        Kob_SetLogFile(engine, nullptr);
    }
    Kob_SetLogFile(engine, file.c_str());
    Kob_Free(engine);
    // The engine is freed here so the log is complete before reading, and the handle is set to
    // null so TearDown does not free it again.
    engine = nullptr;
    const auto lines = arv::test::ReadLines(file);
    // Matches on line endings so that anything the logger puts before the message text does not
    // matter.
    const auto count = [&](std::string_view text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.ends_with(text); });
    };
    EXPECT_EQ(count("Report session started ********************"), 3);
    EXPECT_EQ(count("No Drive selected now"), 3);
    EXPECT_EQ(count("Using SPTI interface"), 3);
}

TEST(SuitableMediaList, LargestKindsComeFirst) {
    using arv::engine::SuitableMediaList;
    // 4590208 sectors is too large for any DVD kind listed, so only the Blu-ray kinds remain.
    // 15728640 fits no kind at all and gives an empty list.
    EXPECT_EQ(SuitableMediaList(4590208), "blu ray R, blu ray RW");
    EXPECT_EQ(SuitableMediaList(15728640), "");
    EXPECT_EQ(SuitableMediaList(1000000),
              "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, DVD+R, DVD+RW");
    // 2297887 sectors drops DVD-RAM, DVD+R and DVD+RW but keeps DVD-R and DVD-RW, so the list is
    // not cut off at one size.
    EXPECT_EQ(SuitableMediaList(2297887), "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW");
}

// A kind is offered for what it holds, to its last sector; the inserted
// medium's kind for what that medium holds.
TEST(SuitableMediaList, EachKindHoldsWhatItIsOfferedFor) {
    using arv::engine::SuitableMediaList;
    // Each row gives the sectors to write, the inserted medium's profile (0 for none), that
    // medium's size in sectors (0 if unknown), and the expected list. The rows without a medium
    // sit on both sides of each kind's last sector: 359843 for CD, 2236704 for DVD-RAM, 4173824
    // for double-layer DVD+R and 12219392 for Blu-ray.
    const struct {
        uint32_t sectors;
        int profile;
        int64_t inserted;
        std::string_view list;
    } rows[] = {
        {359843, 0, 0,
         "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, DVD+R, DVD+RW, CD-R, "
         "CD-RW"},
        {359844, 0, 0,
         "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, DVD+R, DVD+RW"},
        {2236704, 0, 0,
         "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, DVD+R, DVD+RW"},
        {2236705, 0, 0, "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD+R, DVD+RW"},
        {4173824, 0, 0, "double Layer DVD+R"},
        {4173825, 0, 0, "blu ray R, blu ray RW"},
        {12219392, 0, 0, "blu ray R, blu ray RW"},
        {12219393, 0, 0, ""},
        // A DVD-RAM smaller than the usual one, a CD-R larger.
        {2200001, 0x12, 2200000,
         "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD+R, DVD+RW"},
        {360000, 0x09, 360000,
         "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, DVD+R, DVD+RW, CD-R, "
         "CD-RW"},
        // An inserted BD holds what a DVD holds too.
        {1000000, 0x41, 12219392,
         "blu ray R, blu ray RW, double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD-RAM, "
         "DVD+R, DVD+RW"},
        // Unknown size of the inserted medium: its kind's usual one.
        {2236705, 0x12, 0, "double Layer DVD+R, double Layer DVD-R, DVD-R, DVD-RW, DVD+R, DVD+RW"},
    };
    // The failure message prints the sectors and profile so a failing row can be found.
    for (const auto& r : rows)
        EXPECT_EQ(SuitableMediaList(r.sectors, r.profile, r.inserted), r.list)
            << r.sectors << " " << r.profile;
}

}  // namespace
