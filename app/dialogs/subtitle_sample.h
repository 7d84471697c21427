#pragma once
// Text of a subtitle stream to show the user: the first text frame of one
// stream of an external subtitle file, or an excerpt of its first frames,
// decoded with a style's code page.

#include <string>

#include "app/project/project_subtitles.h"

namespace arv::app {

// The lines of the stream's first text frame, joined by "\n"; empty when the
// file can't be read or the stream has no text frame.
std::string FirstFrameText(const TExternal_Subt& file, int source_id,
                           const TTypeSettingEntry& style);

// The stream's text frames in order, each as "***[Entry #n]***" (n its number
// in the file, from 0), its lines and an empty line, until more than
// kExcerptLines lines are gathered; empty as FirstFrameText.
inline constexpr int kExcerptLines = 29;
std::string SubtitleExcerpt(const TExternal_Subt& file, int source_id,
                            const TTypeSettingEntry& style);

}  // namespace arv::app
