#pragma once
// Pieces the program's text tables share. Every text a window shows or the
// program logs is looked up by its English wording in a table (TTextStorage)
// that language packs translate; each module keeps the English lines of its
// table in one list, to which new texts are added at the end.

#include <string>
#include <vector>

#include "core/log_consts.h"

namespace arv {
class TLog;
class TTextStorage;
}  // namespace arv

namespace arv::app {

// The words of a message box's buttons ("OK", "Cancel", "Yes", "No"): every
// table whose window shows boxes holds them.
const std::vector<std::string>& MessageBoxWords();
// A table's English lines followed by the message box words.
std::vector<std::string> WithMessageBoxWords(std::vector<std::string> lines);

// A log sink that logs a module's English formats in the table's words. For
// modules that log on the window's thread (the table may change with a
// language switch there).
TLogMessageEvent TranslatedLogSink(const TTextStorage& texts, TLog& log);
// The same for modules that log from threads of their own: they get a copy of
// the table's words as they are now.
TLogMessageEvent TranslatedLogSinkCopy(const TTextStorage& texts, TLog& log);

}  // namespace arv::app
