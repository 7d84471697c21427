#pragma once
// A text table as a language pack of marks translates it: every line wrapped
// in "[!" and "!]", its format conversions kept, so a text that comes from
// the table shows it.

#include <string>
#include <vector>

#include "core/text_storage.h"

namespace arv::test {

inline TTextStorage MarkedTable(const std::vector<std::string>& english) {
    TTextStorage table(english);
    for (std::string& line : table.Items())
        line = "[!" + line + "!]";
    return table;
}

}  // namespace arv::test
