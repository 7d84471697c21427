#pragma once
// The text of a subtitle stream to show as a sample: the first text frame of
// one stream of an external subtitle file, decoded with a style's code page.

#include <string>

#include "app/project_subtitles.h"

namespace arv::app {

// The lines of the stream's first text frame, joined by "\n"; empty when the
// file can't be read or the stream has no text frame.
std::string FirstFrameText(const TExternal_Subt& file, int source_id,
                           const TTypeSettingEntry& style);

}  // namespace arv::app
