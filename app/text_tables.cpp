/*
 * Holds the button words once in a static list and appends them after a table's own lines, so they
 * always land at the table's end.
 */
#include "app/text_tables.h"

namespace arv::app {

const std::vector<std::string>& MessageBoxWords() {
    static const std::vector<std::string> words = {"OK", "Cancel", "Yes", "No"};
    return words;
}

std::vector<std::string> WithMessageBoxWords(std::vector<std::string> lines) {
    const auto& words = MessageBoxWords();
    lines.insert(lines.end(), words.begin(), words.end());
    return lines;
}

}  // namespace arv::app
