/*
 * Checks the DVD language table and its lookups: the record count, order and known duplicates,
 * lookup by two- or three-letter code in either case, and the choice between a stream's language
 * and a default. It also checks the user default taken from locale variables, the sorted list
 * without repeats offered for selection, and the mapping of replaced two-letter codes to current
 * ones.
 */
#include "conversion/dvd/dvd_languages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <map>
#include <set>

namespace arv {
namespace {

TEST(DvdLanguages, TableHasItsRecordsInOrderWithTheDuplicates) {
    auto table = DvdLanguageTable();
    ASSERT_EQ(table.size(), 165u);
    EXPECT_EQ(table[0].Name, "Unspecified");
    EXPECT_EQ(table[0].Lcid, 0);
    EXPECT_EQ(table[0].Code2, "");
    EXPECT_EQ(table[1].Code3, "aar");
    EXPECT_EQ(table[1].Lcid, 1);
    EXPECT_EQ(table[164].Code3, "zho");
    EXPECT_EQ(table[164].Lcid, 0x804);
    std::map<std::string_view, int> twice;
    for (const auto& l : table) {
        // Names are at most 16 letters, which can take up to 19 bytes in UTF-8.
        EXPECT_LE(l.Name.size(), 16u + 3u) << l.Name;  // accented letters take two bytes
        ++twice[l.Code2];
    }
    // Counting by two-letter code shows that de and bo each appear in two records, while the
    // replaced codes in, iw and jw still find their languages.
    EXPECT_EQ(twice["de"], 2);
    EXPECT_EQ(twice["bo"], 2);
    EXPECT_EQ(FindLanguageByCode("in").Code3, "ind");
    EXPECT_EQ(FindLanguageByCode("iw").Name, "Hebrew");
    EXPECT_EQ(FindLanguageByCode("jw").Code3, "jav");
}

TEST(DvdLanguages, LookUps) {
    // An unknown code or a single letter yields Unspecified, while "fraXYZ" still finds the record
    // with LCID 0x40C.
    EXPECT_EQ(FindLanguageByCode("xx").Name, "Unspecified");
    EXPECT_EQ(FindLanguageByCode("DE").Code3, "deu");
    EXPECT_EQ(FindLanguageByCode("ger").Code2, "de");
    EXPECT_EQ(FindLanguageByCode("fraXYZ").Lcid, 0x40C);
    EXPECT_EQ(FindLanguageByCode("f").Name, "Unspecified");
    // Accented capitals fold to lower-case letters.
    EXPECT_EQ(CompareTextIgnoreCase("FRANÇAIS (fr)", "français (fr)"), 0);
    EXPECT_EQ(CompareTextIgnoreCase("CATALÀ", "català"), 0);
    // Ñ and n stay different, so folding case does not strip accents.
    EXPECT_NE(CompareTextIgnoreCase("ESPAÑOL", "espanol"), 0);
    std::string code;
    EXPECT_TRUE(ConvertLanguageCode2To3("EN", code));
    EXPECT_EQ(code, "eng");
    EXPECT_TRUE(ConvertLanguageCode3To2("dut", code));
    EXPECT_EQ(code, "nl");
    EXPECT_FALSE(ConvertLanguageCode3To2("", code));
    EXPECT_FALSE(ConvertLanguageCode2To3("qq", code));
}

// A stream's tag gives its language when the table knows it; otherwise the
// default stands (the converter and the project follow the same rule).
TEST(DvdLanguages, StreamLanguageOrDefault) {
    // Table codes of two or three letters, in either case, give the two-letter code. Empty, und,
    // unknown and over-long tags keep the default "it", yet "engl" still gives en.
    const std::pair<const char*, const char*> cases[] = {
        {"eng", "en"}, {"fre", "fr"},  {"fra", "fr"},     {"DE", "de"}, {"ger", "de"},
        {"", "it"},    {"und", "it"},  {"qqq", "it"},     {"xx", "it"}, {"zxx", "it"},
        {"a", "it"},   {"engl", "en"}, {"english", "it"},
    };
    for (const auto& [tag, language] : cases)
        EXPECT_EQ(StreamLanguageOrDefault(tag, "it"), language) << tag;
}

TEST(DvdLanguages, UserDefaultFromLocaleVariables) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        std::string_view code3;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty LC_MESSAGES is passed over.
    // C or POSIX in the winning variable gives English even when LANG names a language.
    for (const Case& c :
         {Case{nullptr, nullptr, "de_DE.UTF-8", "deu"},
          Case{nullptr, "fr_CA", "de_DE.UTF-8", "fre"}, Case{"sv_SE@euro", "fr_CA", "de_DE", "swe"},
          // A locale that names no language of the table gives English.
          Case{nullptr, nullptr, "C", "eng"}, Case{nullptr, nullptr, "C.UTF-8", "eng"},
          Case{nullptr, nullptr, "POSIX", "eng"}, Case{"C", nullptr, "fr_FR.UTF-8", "eng"},
          Case{nullptr, nullptr, "xx_YY", "eng"}, Case{nullptr, nullptr, nullptr, "eng"},
          Case{nullptr, "", "fr_FR.UTF-8", "fre"}}) {
        // The variables keep the last case's values after the test.
        auto set = [](const char* name, const char* v) {
            if (v)
                setenv(name, v, 1);
            else
                unsetenv(name);
        };
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(GetUserDefaultLanguage().Code3, c.code3) << (c.lang ? c.lang : "-");
    }
}

TEST(DvdLanguages, ListItemsAndSortedUniqueList) {
    auto all = FillLanguageList(false);
    ASSERT_EQ(all.size(), 165u);
    // The full list keeps table order, with English at index 30.
    EXPECT_EQ(all[30].first, "English (en)");
    auto unique = FillLanguageList(true);
    EXPECT_LT(unique.size(), all.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < unique.size(); ++i) {
        EXPECT_TRUE(seen.insert(unique[i].first).second) << unique[i].first;
        if (i > 0) {
            // Requiring each text to sort strictly after the one before proves both the order and
            // that no two texts are equal.
            EXPECT_LT(CompareTextIgnoreCase(unique[i - 1].first, unique[i].first), 0);
        }
    }
}

// A language whose code was replaced is offered once, under its current
// code; the old code still reads and selects it.
TEST(DvdLanguages, AReplacedCodeIsListedOnceAndStillRead) {
    const auto unique = FillLanguageList(true);
    const struct {
        const char* name;
        const char* old_code;
        const char* code;
    } cases[] = {
        {"Hebrew", "iw", "he"},
        {"Indonesian", "in", "id"},
        {"Yiddish", "ji", "yi"},
        {"Javanese", "jw", "jv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> listed;
        for (const auto& [text, language] : unique)
            if (language->Name == c.name)
                listed.push_back(text);
        // The name must appear exactly once, with its current code in brackets.
        EXPECT_EQ(listed, std::vector<std::string>{std::string(c.name) + " (" + c.code + ")"});
        EXPECT_EQ(FindLanguageByCode(c.old_code).Name, c.name);
        EXPECT_EQ(CurrentLanguageCode2(c.old_code), c.code);
        // Upper-casing only the first letter, e.g. "Iw", must still give the current code.
        EXPECT_EQ(
            CurrentLanguageCode2(std::string(1, char(std::toupper(c.old_code[0]))) + c.old_code[1]),
            c.code);
        EXPECT_EQ(CurrentLanguageCode2(c.code), c.code);
    }
    EXPECT_EQ(CurrentLanguageCode2("en"), "en");
    // An empty code stays empty.
    EXPECT_EQ(CurrentLanguageCode2(""), "");
}

}  // namespace
}  // namespace arv
