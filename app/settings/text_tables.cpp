// Pieces the program's text tables share.
#include "app/settings/text_tables.h"

#include <memory>

#include "core/logger.h"
#include "core/text_storage.h"

namespace arv::app {

// The list is built on the first call and the same vector is returned on every later one, so
// callers may keep the reference.
const std::vector<std::string>& MessageBoxWords() {
    static const std::vector<std::string> words = {"OK", "Cancel", "Yes", "No"};
    return words;
}

// The table's own lines keep their positions and the four words are appended after them.
std::vector<std::string> WithMessageBoxWords(std::vector<std::string> lines) {
    const auto& words = MessageBoxWords();
    lines.insert(lines.end(), words.begin(), words.end());
    return lines;
}

// The table and the log are captured by reference and must outlive the sink; each line takes the
// table's words as they are when it is logged.
TLogMessageEvent TranslatedLogSink(const TTextStorage& texts, TLog& log) {
    return [&texts, &log](const void* sender, TSeverity severity, std::string_view fmt,
                          FormatArgs args) { log.Add(sender, severity, texts.Format(fmt, args)); };
}

// The lambda owns its own immutable copy of the table, so a later change to the original does not
// reach it.
TLogMessageEvent TranslatedLogSinkCopy(const TTextStorage& texts, TLog& log) {
    auto words = std::make_shared<const TTextStorage>(texts);
    return [words, &log](const void* sender, TSeverity severity, std::string_view fmt,
                         FormatArgs args) { log.Add(sender, severity, words->Format(fmt, args)); };
}

}  // namespace arv::app
