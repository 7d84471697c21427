/*
 * Checks how the user_locale functions shorten locale names and pick them from the environment. A
 * normalized name drops the encoding after the dot but keeps any @ modifier, and C, C.UTF-8, POSIX
 * and empty names become empty. UserLocaleName and UserCtypeLocaleName take LC_ALL first, then
 * their own category variable, then LANG, and skip an empty variable.
 */
#include "platform/user_locale.h"

#include <gtest/gtest.h>

#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

using test::ScopedEnv;

TEST(UserLocale, NormalizedNames) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"de_DE.UTF-8@euro", "de_DE@euro"},
        {"sr_RS@latin", "sr_RS@latin"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"ja", "ja"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeLocaleName(c.in), c.out) << c.in;
}

TEST(UserLocale, EnvironmentPrecedence) {
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", "fr_FR.UTF-8");
    ScopedEnv ctype("LC_CTYPE", "ru_RU.KOI8-R");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(UserLocaleName(), "fr_FR");
    EXPECT_EQ(UserCtypeLocaleName(), "ru_RU");
    {
        ScopedEnv empty_messages("LC_MESSAGES", "");
        // The empty LC_MESSAGES is skipped, so the name falls through to LANG.
        EXPECT_EQ(UserLocaleName(), "de_DE");
    }
    ScopedEnv all2("LC_ALL", "it_IT.UTF-8");
    EXPECT_EQ(UserLocaleName(), "it_IT");
    EXPECT_EQ(UserCtypeLocaleName(), "it_IT");
}

// The decimal separator comes from the locale's own data; a German locale is
// compiled for the test with localedef.
TEST(UserLocale, DecimalSeparator) {
    {
        ScopedEnv all("LC_ALL", "C");
        EXPECT_EQ(UserDecimalSeparator(), '.');
    }
    {
        // A locale that cannot be loaded gives a dot, as C does.
        ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
        EXPECT_EQ(UserDecimalSeparator(), '.');
    }
    test::TempDir dir;
    ARV_REQUIRE_COMPILED_LOCALE(dir.path(), "de_DE.UTF-8");
    ScopedEnv path("LOCPATH", dir.path().c_str());
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(UserDecimalSeparator(), ',');
}

}  // namespace
}  // namespace arv::platform
