/*
 * Checks the shared code page list. Entry 0 is the "(No code page)" placeholder with code page 0,
 * and the entries after it are sorted by text. A page that is not in the list gives -1, and each
 * entry's character set name must appear in the output of iconv -l.
 */
#include "core/code_page_list.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace arv {
namespace {

TEST(CodePageList, NoCodePageFirstThenSortedByText) {
    const TCodePageList& list = CodePageList();
    ASSERT_GT(list.Count(), 1);
    EXPECT_EQ(list.Text(0), "(No code page)");
    EXPECT_EQ(list.CodePage(0), 0u);
    EXPECT_EQ(list.IndexOfCodePage(0), 0);
    // The loop compares pairs starting with entries 1 and 2, so the placeholder at index 0 is left
    // out of the sort check.
    for (int i = 2; i < list.Count(); ++i)
        EXPECT_LE(list.Text(i - 1), list.Text(i)) << i;
    EXPECT_EQ(list.IndexOfCodePage(4242), -1);
    // Two calls return the same address, which shows CodePageList hands out one shared instance
    // rather than building a new list each time.
    EXPECT_EQ(&list, &CodePageList());
}

TEST(CodePageList, EveryPageIsOneIconvKnows) {
    ARV_REQUIRE_TOOL("iconv");
    auto judge = test::Run({"iconv", "-l"});
    ASSERT_EQ(judge.exit_code, 0);
    std::string known = judge.output;
    const TCodePageList& list = CodePageList();
    int index = list.IndexOfCodePage(1252);
    ASSERT_GE(index, 1);
    EXPECT_EQ(list.Text(index), "CP1252 (1252)");
    for (int i = 1; i < list.Count(); ++i) {
        // The text starts with the character set name.
        std::string name = list.Text(i).substr(0, list.Text(i).find(' '));
        // Searching for the name followed by "//" matches a whole entry in the iconv listing, not
        // just the start of a longer name.
        EXPECT_NE(known.find(name + "//"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace arv
