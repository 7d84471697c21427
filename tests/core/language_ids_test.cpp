/*
 * Checks the language-ID table and the functions built on it: the table's size, its first and last
 * rows and the uniqueness of its IDs and locales, TLAnguage's exact and fallback lookups, the text
 * form of an ID, the mapping of POSIX locale names to IDs, and the choice of the user's language
 * from environment variables. Only the last test changes process state, and it does so through
 * ScopedEnv guards.
 */
#include "core/language_ids.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/platform/scoped_env.h"

namespace arv {
namespace {

TEST(LanguageIds, TableShape) {
    auto table = LanguageTable();
    ASSERT_EQ(table.size(), 146u);
    EXPECT_EQ(table.front().id, 0x0000);
    EXPECT_STREQ(table.front().name, "Language Neutral");
    EXPECT_EQ(table.back().id, 0x042A);
    EXPECT_STREQ(table.back().name, "Vietnamese");
    std::set<uint16_t> ids;
    std::set<std::string> locales;
    for (const auto& row : table) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        // Rows whose locale string is empty are skipped, so only the non-empty locales must be
        // unique.
        if (*row.locale) {
            EXPECT_TRUE(locales.insert(row.locale).second) << row.locale;
        }
    }
}

TEST(LanguageIds, LookupExactAndPrimary) {
    TLAnguage lang;
    // A fresh TLAnguage holds no row, so it reports index -1 and an empty name until a lookup
    // succeeds.
    EXPECT_EQ(lang.Index(), -1);
    EXPECT_EQ(lang.Name(), "");
    ASSERT_TRUE(lang.Lookup(0x0409));
    EXPECT_TRUE(lang.Exact());
    EXPECT_EQ(lang.Name(), "English (United States)");

    // No row of its own; its low 10 bits are 0, the neutral row.
    ASSERT_TRUE(lang.Lookup(0x0800));
    EXPECT_FALSE(lang.Exact());
    EXPECT_EQ(lang.Index(), 0);
    EXPECT_EQ(lang.Name(), "Language Neutral");

    // Neither its own row nor one for its low 10 bits.
    EXPECT_FALSE(lang.Lookup(0x4809));
    EXPECT_EQ(lang.Index(), -1);
    EXPECT_FALSE(lang.Exact());
    EXPECT_EQ(lang.Name(), "");
    // The free function LanguageName gives the same empty result as a failed lookup for an ID with
    // no row.
    EXPECT_EQ(LanguageName(0x4809), "");
    EXPECT_EQ(LanguageName(0x0C07), "German (Austria)");
}

TEST(LanguageIds, LanguageText) {
    TLAnguage lang;
    EXPECT_EQ(lang.LanguageText(0x0409), "1033 (0x0409h) - English (United States)");
    // An unknown ID still yields its decimal and hexadecimal forms, with nothing after the dash.
    EXPECT_EQ(lang.LanguageText(0x4809), "18441 (0x4809h) - ");
}

// Going by the cases: a known region gives its own row, an unknown region falls back to the
// language's main row (de_XX gives German, 0x0407), codeset and @euro suffixes are ignored, @latin
// picks the Latin variant, and C, POSIX, the empty name and unknown names all give 0x0409.
TEST(LanguageIds, FromLocaleNames) {
    const struct {
        const char* locale;
        uint16_t id;
    } cases[] = {
        {"de_AT.UTF-8", 0x0C07},
        {"de_DE", 0x0407},
        {"de_XX", 0x0407},
        {"sr_RS@latin", 0x081A},
        {"sr_RS.UTF-8@latin", 0x081A},
        {"sr_RS", 0x0C1A},
        {"es_ES", 0x0C0A},
        {"es_US", 0x040A},
        {"pt", 0x0416},
        {"en_GB.ISO-8859-1", 0x0809},
        {"zh_TW.Big5", 0x0404},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
        {"xx_YY", 0x0409},
        {"fr_FR@euro", 0x040C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
}

TEST(LanguageIds, UserLanguageFromEnvironment) {
    // LC_ALL is unset, so the set LC_MESSAGES wins over LANG and German (0x0407) is chosen, not
    // French.
    test::ScopedEnv all("LC_ALL", nullptr);
    test::ScopedEnv messages("LC_MESSAGES", "de_DE.UTF-8");
    test::ScopedEnv lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(UserDefaultLanguageId(), 0x0407);
    TLAnguage l;
    EXPECT_EQ(l.GetUserLanguageText(), "1031 (0x0407h) - German (Standard)");
    // Once LC_ALL is set it outranks LC_MESSAGES, so the result becomes Russian, 0x0419.
    test::ScopedEnv all2("LC_ALL", "ru_RU.UTF-8");
    EXPECT_EQ(UserDefaultLanguageId(), 0x0419);
    // The system's language comes from its locale files or LANG; always a row.
    EXPECT_FALSE(LanguageName(SystemDefaultLanguageId()).empty());
}

}  // namespace
}  // namespace arv
