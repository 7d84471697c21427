// The settings: defaults for a fresh user, a round trip through a temporary
// registry root, values kept within their ranges, and the style list.
#include "app/settings/reelforge_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/property_limits.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Rooted path of the settings key, with the same leading backslash the registry calls take; the
// tests open, fill and delete it directly.
const std::string kKey = "\\Software\\Arv\\VidmorphToDVD\\settings";

// The settings key's folder in the test's registry.
fs::path SettingsFolder();

// Nothing is stored for this user, so every value read back is a constructor default.
TEST(Settings, AFreshUserGetsTheDefaults) {
    TReelforgeSettings s("/opt/vidmorph");
    s.LoadFromRegistry();
    // Pins the size of the property table, so adding or removing a setting shows up here.
    EXPECT_EQ(TReelforgeSettings::Properties().size(), 43u);
    EXPECT_EQ(s.Menu_Default_title, "My DVD");
    // The default background is built from the folder given to the constructor: "/opt/vidmorph"
    // plus "/background/arv.jpg".
    EXPECT_EQ(s.Menu_Default_Background, "/opt/vidmorph/background/arv.jpg");
    EXPECT_EQ(s.Chap_Duration_Ms, 300000);
    EXPECT_EQ(s.Chap_Minimum_Segment_Duration_Ms, 900000);
    EXPECT_EQ(s.Enc_target_size, 4400);
    EXPECT_EQ(s.Aud_Compressor_MaxGain, 18);
    EXPECT_EQ(s.Enc_Conversion_priority, tpNormal);
    EXPECT_TRUE(s.Auth_Loop_Playback);
    EXPECT_EQ(s.Menu_Title_Font.Name(), "Arial");
    EXPECT_EQ(s.Menu_Title_Font.Size(), 24);
    EXPECT_EQ(s.Menu_Title_Font.Style(), fsBold | fsUnderline);
    EXPECT_EQ(s.Menu_Font.Size(), 16);
    EXPECT_EQ(s.Menu_Font.Color(), 0x00FFFFFF);
    EXPECT_EQ(s.Stt_TypeSettings.Count(), 1);
    EXPECT_EQ(fs::path(s.Gen_Workingfolder).filename(), "VidmorphToDVD");
    EXPECT_EQ(s.Aud_default_language, s.Stt_default_language);
    platform::TRegistry reg;
    // Loading must not create the key as a side effect.
    EXPECT_FALSE(reg.KeyExists(kKey));  // loading writes nothing
}

// Every setting changed away from its default comes back from the registry.
TEST(Settings, RoundTripThroughTheRegistry) {
    // Each setting moves away from its default, so a value that is not saved would come back
    // different.
    TReelforgeSettings s("/opt/vidmorph");
    s.Gen_Workingfolder = "/media/dvd work=1";
    s.Gen_CheckForUpdate = false;
    // 6'000'000'000 exceeds the 32-bit maximum of 2147483647, and the values file check below
    // expects it stored as text.
    s.Chap_Duration_Ms = 6'000'000'000;  // beyond 32 bits
    s.Menu_Default_title = "Vacances d'été";
    s.Menu_Entries_Per_Pages = 7;
    s.Menu_Font.SetName("DejaVu Sans");
    s.Menu_Font.SetSize(30);
    s.Menu_Title_Font.SetStyle(fsItalic);
    s.TvFmt_Video_Standard = vs_forcentsc;
    s.TvFmt_Resize = r_panscan;
    s.Burn_Writer = 'E';
    s.Burn_Speed = "8x";
    s.Aud_format = af_pcm;
    s.Enc_Conversion_priority = tpIdle;
    s.Enc_video_qmin = 3;
    s.enc_Log_Engine_Messages = true;
    s.Stt_TypeSettings.GetItem(0).SetName("Main");
    s.Stt_TypeSettings.Add().SetName("Second");
    s.Stt_TypeSettings.Add().SetName("Third");
    s.Stt_TypeSettings.GetItem(2).Font().SetName("Liberation Serif");
    s.SaveToRegistry();

    // A different constructor folder gives other defaults: s keeps
    // "/opt/vidmorph/background/arv.jpg" while back would default to
    // "/elsewhere/background/arv.jpg", so the loop passes only if the saved value is loaded.
    TReelforgeSettings back("/elsewhere");
    back.LoadFromRegistry();
    for (const auto& d : TReelforgeSettings::Properties()) {
        // Properties without a getter are skipped; the fonts and the style list are compared
        // directly below.
        if (d.Get) {
            EXPECT_EQ(d.Get(back), d.Get(s)) << d.Name;
        }
    }
    EXPECT_EQ(back.Menu_Font, s.Menu_Font);
    EXPECT_EQ(back.Menu_Title_Font, s.Menu_Title_Font);
    ASSERT_EQ(back.Stt_TypeSettings.Count(), 3);
    EXPECT_EQ(back.Stt_TypeSettings.GetItem(1).Name(), "Second");
    EXPECT_EQ(back.Stt_TypeSettings.GetItem(2).Font().Name(), "Liberation Serif");

    // The store is plain text other programs can read: one line per value.
    const std::string values =
        test::ReadFile(platform::RegistryRoot(platform::RootKey::CurrentUser) / "Software" / "Arv" /
                       "VidmorphToDVD" / "settings" / ".values");
    // Each line is "name=kind:value"; an enum is stored as its identifier text, and the
    // out-of-range integer as a string.
    EXPECT_NE(values.find("TvFmt_Video_Standard=string:vs_forcentsc"), std::string::npos) << values;
    EXPECT_NE(values.find("Chap_Duration_Ms=string:6000000000"), std::string::npos);

    // Fewer styles saved later leave no stale ones behind; defaults keep the count.
    s.Stt_TypeSettings.Delete(2);
    // Saving two styles where three were stored must drop Item2, or the load below would count 3.
    s.SaveToRegistry();
    back.LoadFromRegistry();
    EXPECT_EQ(back.Stt_TypeSettings.Count(), 2);
    // LoadDefaults keeps the style count: item 0 loses the name "Main" while item 1 keeps
    // "Second".
    back.LoadDefaults();
    EXPECT_EQ(back.Stt_TypeSettings.Count(), 2);
    EXPECT_NE(back.Stt_TypeSettings.GetItem(0).Name(), "Main");
    EXPECT_EQ(back.Stt_TypeSettings.GetItem(1).Name(), "Second");
    EXPECT_EQ(back.Menu_Default_title, "My DVD");
}

// Each case stores one raw integer and expects it clamped on load, e.g. Menu_Entries_Per_Pages 0
// gives 1 and 25 gives 10; an enum number outside its type gives its default.
TEST(Settings, StoredValuesAreKeptWithinTheirRanges) {
    const struct {
        const char* name;
        int32_t stored;
        int64_t loaded;
    } cases[] = {
        {"Menu_Entries_Per_Pages", 0, 1},
        {"Menu_Entries_Per_Pages", 25, 10},
        {"Chap_Duration_Ms", 5000, 15000},
        {"Enc_target_size", 100, 330},
        {"Enc_target_size", 9000, 8500},
        {"Enc_video_qmin", 0, 1},
        {"Enc_video_qmin", 7, 3},
        {"Aud_Compressor_MaxGain", 1, 3},
        {"Aud_Compressor_MaxGain", 99, 40},
        {"TvFmt_TV_Screen", 9, tvs_automatic},
        {"Enc_Conversion_priority", -1, tpNormal},
    };
    for (const auto& c : cases) {
        platform::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteInteger(c.name, c.stored);
        TReelforgeSettings s("/opt");
        s.LoadFromRegistry();
        // The descriptor's Get returns a variant whose int64_t alternative holds integers and
        // enums alike.
        const auto* d = FindProperty(TReelforgeSettings::Properties(), c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::get<int64_t>(d->Get(s)), c.loaded) << c.name << " " << c.stored;
        // Deleting the key keeps one case's value from reaching the next.
        ASSERT_TRUE(reg.DeleteKey(kKey));
    }
    // Texts that name no identifier or no number keep the default too.
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    // "af_dts" names no known format, so Aud_format keeps af_automatic.
    reg.WriteString("Aud_format", "af_dts");
    reg.WriteString("Enc_target_size", "lots");
    reg.WriteString("Auth_Loop_Playback", "maybe");
    reg.WriteString("Aud_Compressor", "True");
    TReelforgeSettings s("/opt");
    s.LoadFromRegistry();
    EXPECT_EQ(s.Aud_format, af_automatic);
    EXPECT_EQ(s.Enc_target_size, 4400);
    EXPECT_TRUE(s.Auth_Loop_Playback);
    EXPECT_TRUE(s.Aud_Compressor);
}

// Values stored but unreadable (a damaged line, a word where a number
// belongs, a number where text belongs) get their defaults and are named;
// the readable values beside them are taken.
TEST(Settings, DamagedValuesAreResetAndNamed) {
    {
        // This registry object goes out of scope before the values file is appended to directly.
        platform::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteString("Gen_Theme", "Fusion");
        reg.WriteInteger("Enc_target_size", 4000);
        reg.WriteString("Chap_Duration_Ms", "lots");
        reg.WriteInteger("Menu_Default_title", 5);
        reg.WriteString("Aud_format", "af_dts");
        reg.WriteInteger("TvFmt_Resize", 9);
        ASSERT_TRUE(reg.OpenKey(kKey + "\\Menu_Font", true));
        reg.WriteString("Height", "big");
        ASSERT_TRUE(reg.OpenKey(kKey + "\\Stt_TypeSettings\\Item0", true));
        reg.WriteString("Name", "Main");
        reg.WriteBinaryData("LineBreak", std::vector<uint8_t>{1, 2});
    }
    // A value that cannot be parsed is reset and named; a line for an unknown setting only counts
    // as unreadable.
    std::ofstream(SettingsFolder() / ".values", std::ios::app)
        << "Enc_video_qmin=integer:notanumber\nNoSuchSetting=integer:x\n";
    TReelforgeSettings s("/opt");
    const TSettingsDamage damage = s.LoadFromRegistry();
    EXPECT_EQ(damage.unreadable_lines, 1u);  // NoSuchSetting's
    // Subkey values are named with their path below the settings key, and the order of names is
    // part of the expectation.
    EXPECT_EQ(damage.reset,
              (std::vector<std::string>{
                  "Chap_Duration_Ms", "Menu_Default_title", "Menu_Font\\Height", "TvFmt_Resize",
                  "Stt_TypeSettings\\Item0\\LineBreak", "Aud_format", "Enc_video_qmin"}));
    const TReelforgeSettings defaults("/opt");
    EXPECT_EQ(s.Chap_Duration_Ms, defaults.Chap_Duration_Ms);
    EXPECT_EQ(s.Menu_Default_title, "My DVD");
    EXPECT_EQ(s.Menu_Font.Height(), defaults.Menu_Font.Height());
    EXPECT_EQ(s.TvFmt_Resize, defaults.TvFmt_Resize);
    EXPECT_EQ(s.Aud_format, af_automatic);
    EXPECT_EQ(s.Enc_video_qmin, 1);
    // The readable string and integer beside the damaged ones are kept.
    EXPECT_EQ(s.Gen_Theme, "Fusion");
    EXPECT_EQ(s.Enc_target_size, 4000);
    ASSERT_EQ(s.Stt_TypeSettings.Count(), 1);
    EXPECT_EQ(s.Stt_TypeSettings.GetItem(0).Name(), "Main");
    // Names are joined with ", " inside parentheses after the message.
    EXPECT_EQ(ResetValuesWarning("Load settings error. Reset to defaults.", {"A", "B\\C"}),
              "Load settings error. Reset to defaults. (A, B\\C)");
    platform::TRegistry reg;
    ASSERT_TRUE(reg.DeleteKey(kKey));
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// The settings key's folder and values file in the test's registry.
fs::path SettingsFolder() {
    // Without the variable the path points at "/nonexistent", never at a real user's settings.
    const char* root = std::getenv("ARV_REGISTRY_ROOT");
    return fs::path(root ? root : "/nonexistent") / "user" / "Software" / "Arv" / "VidmorphToDVD" /
           "settings";
}

// Loads the settings in a child process with a minute of time and, outside
// the sanitizers (whose shadow memory needs the whole address space), 1 GiB of
// address space; true when it ended by itself within both.
bool LoadsWithinBounds() {
    // The load runs in a forked child, so exhausting memory or time ends only the child.
    const pid_t child = fork();
    if (child == 0) {
        if (!test::kSanitizedBuild) {
            // Both the soft and the hard limit are 1<<30 bytes, 1 GiB.
            const rlimit memory{1ULL << 30, 1ULL << 30};
            setrlimit(RLIMIT_AS, &memory);
        }
        // The alarm's default action kills the child, so WIFEXITED is false and the result is
        // false.
        alarm(60);
        TReelforgeSettings s("/opt");
        try {
            s.LoadFromRegistry();
        } catch (...) {
            // _exit skips the test framework's teardown inherited from the parent; an exception
            // counts as failure through status 2.
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    // child > 0 rejects a failed fork (-1) before waiting on it.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(Settings, HostileStoredValuesLoadBoundedInTimeAndMemory) {
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<void(const TReelforgeSettings&)> check;
    };
    const auto write = [](const std::function<void(platform::TRegistry&)>& fill) {
        return [fill] {
            platform::TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(kKey, true));
            fill(reg);
        };
    };
    // 512 << 10 is 524288 characters.
    const std::string long_title(512 << 10, 'T');
    const Case cases[] = {
        {"a 512 KiB menu title",
         write([&](platform::TRegistry& r) { r.WriteString("Menu_Default_title", long_title); }),
         [](const TReelforgeSettings& s) {
             // An overlong title stored through the registry is cut to kMaxStoredTitle, keeping
             // its start.
             EXPECT_LE(s.Menu_Default_title.size(), kMaxStoredTitle);
             EXPECT_EQ(s.Menu_Default_title.substr(0, 3), "TTT");
         }},
        {"numbers past every range", write([](platform::TRegistry& r) {
             // INT64 max milliseconds clamps to INT32_MAX * 1000 and the negative one to 0;
             // Burn_Writer is capped at 255.
             r.WriteString("Chap_Duration_Ms", "9223372036854775807");
             r.WriteString("Chap_Minimum_Segment_Duration_Ms", "-9223372036854775807");
             r.WriteInteger("Burn_Writer", INT32_MAX);
         }),
         [](const TReelforgeSettings& s) {
             EXPECT_EQ(s.Chap_Duration_Ms, int64_t{INT32_MAX} * 1000);
             EXPECT_EQ(s.Chap_Minimum_Segment_Duration_Ms, 0);
             EXPECT_EQ(s.Burn_Writer, 255);
         }},
        {"a font 100000 high and a style past its limits",
         [] {
             platform::TRegistry reg;
             ASSERT_TRUE(reg.OpenKey(kKey + "\\Menu_Title_Font", true));
             reg.WriteInteger("Height", 100000);
             reg.WriteString("Name", std::string(100000, 'F'));
             ASSERT_TRUE(reg.OpenKey(kKey + "\\Stt_TypeSettings\\Item0", true));
             reg.WriteInteger("LineBreak", 5000);
             reg.WriteInteger("RenderResX", 0);
             reg.WriteInteger("ScaleY", INT32_MAX);
         },
         [](const TReelforgeSettings& s) {
             // The font height is kept within ±1000; the style's values clamp to LineBreak 999,
             // RenderResX 16 and ScaleY 1000.
             EXPECT_LE(std::abs(s.Menu_Title_Font.Height()), 1000);
             EXPECT_LE(s.Menu_Title_Font.Name().size(), kMaxStoredName);
             ASSERT_EQ(s.Stt_TypeSettings.Count(), 1);
             EXPECT_EQ(s.Stt_TypeSettings.GetItem(0).LineBreak(), 999);
             EXPECT_EQ(s.Stt_TypeSettings.GetItem(0).RenderResX(), 16);
             EXPECT_EQ(s.Stt_TypeSettings.GetItem(0).ScaleY(), 1000);
         }},
        {"a 65 MB value",
         [] {
             fs::create_directories(SettingsFolder());
             // 65 << 20 is 68157440 bytes; unlike the 512 KiB title, this one is not cut, and the
             // title keeps its default.
             std::string text = "Menu_Default_title=string:" + std::string(65 << 20, 'x') + "\n";
             test::WriteFile(SettingsFolder() / ".values", text);
         },
         [](const TReelforgeSettings& s) { EXPECT_EQ(s.Menu_Default_title, "My DVD"); }},
        {"a million lines",
         [] {
             fs::create_directories(SettingsFolder());
             std::string text;
             // The valid Enc_target_size line comes after a million others, and the expected 4400
             // shows it is not taken.
             for (int i = 0; i < 1000000; ++i)
                 text += "V" + std::to_string(i) + "=integer:" + std::to_string(i) + "\n";
             text += "Enc_target_size=integer:5000\n";
             test::WriteFile(SettingsFolder() / ".values", text);
         },
         [](const TReelforgeSettings& s) { EXPECT_EQ(s.Enc_target_size, 4400); }},
        {"a link to /dev/zero",
         [] {
             fs::create_directories(SettingsFolder());
             // /dev/zero never ends and a FIFO without a writer can block its reader; both must
             // still leave the defaults within the time and memory bounds.
             fs::create_symlink("/dev/zero", SettingsFolder() / ".values");
         },
         [](const TReelforgeSettings& s) { EXPECT_EQ(s.Enc_target_size, 4400); }},
        {"a FIFO",
         [] {
             fs::create_directories(SettingsFolder());
             ASSERT_EQ(mkfifo((SettingsFolder() / ".values").c_str(), 0600), 0);
         },
         [](const TReelforgeSettings& s) { EXPECT_EQ(s.Enc_target_size, 4400); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error_code form means a folder that is already gone throws nothing.
        fs::remove_all(SettingsFolder(), ec);
        c.store();
        // The child's run catches runaway time or memory before this process loads the same store
        // for the checks.
        EXPECT_TRUE(LoadsWithinBounds());
        TReelforgeSettings s("/opt");
        s.LoadFromRegistry();
        c.check(s);
    }
    // Leaves no hostile store, such as the FIFO or the link, for the tests that follow.
    std::error_code ec;
    fs::remove_all(SettingsFolder(), ec);
}

}  // namespace
}  // namespace arv
