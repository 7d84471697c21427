#pragma once
// Pieces the program's text tables share. Every text a window shows or the
// program logs is looked up by its English wording in a table (TTextStorage)
// that language packs translate; each module keeps the English lines of its
// table in one list, to which new texts are added at the end.
//
// How a text reaches a pack:
// - a caption, label, hint or list set once when the window is built: the
//   control gets an object name, and the pack addresses it as Window.Name;
// - a text the code sets or changes: the control is marked TextsFromCode (or
//   HintFromCode), the English line goes into the module's table, the code
//   sets it through Lookup or Format, and the window's retext callback (given
//   to TQtApplicationNode::AddWindow) sets it again after a language switch;
// - a message box: ShowMessageBox with the module's table, whose list holds
//   MessageBoxWords;
// - a log line: the table's Format; a module that logs through a
//   TLogMessageEvent gets TranslatedLogSink, or TranslatedLogSinkCopy when it
//   logs from a thread of its own.
// Lines that carry a line break are two lines of the table.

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
