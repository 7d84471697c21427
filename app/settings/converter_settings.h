#pragma once
// The settings as a conversion run sees them: one place where the program and
// the command-line driver turn the user's settings into the converter's
// options, the menu, and the choices of each source stream.

#include <cstdint>
#include <vector>

#include "app/settings/reelforge_settings.h"
#include "conversion/av_converter.h"

namespace arv {
class TMenuStorage;
class TVideoSegmentstorage;
}  // namespace arv

namespace arv {

// Audio a DVD player takes as it is (AC3, DTS): copied, never through the
// gain stage.
bool AudioCopiedAsIs(AVCodecID codec);

// Disc, menu, encoding and job options of the run. A project's menu choices,
// when given, stand in place of the settings' menu defaults.
void ApplySettingsToConverter(const TReelforgeSettings& settings, AvConverter& converter,
                              const TMenuStorage* project_menu = nullptr);

// The project's title, background, entries per page and fonts into the menu
// drawing (the window's menu preview draws with the same choices).
void ApplyProjectMenu(const TMenuStorage& menu, TDVD_Menu_collection& menus);

// Seconds between automatic chapter marks of a source of that duration
// (microseconds); 0 when it gets none.
double AutoChapterSeconds(const TReelforgeSettings& settings, int64_t duration_us);

// Per-stream choices of a titleset whose files were added: automatic gain
// for audio that is re-encoded, the default language of audio streams that
// name none, and, unless chapter_seconds overrides them (above 0), the
// automatic chapter marks of each file.
// With the project segment the titleset was made from, the segment's own
// choices come first: which streams are kept, their delays and offsets, audio
// gain and languages; no automatic chapters (the project made those when the
// source was added: AddSegmentChapters). Streams of the segment's first
// source are matched by their index in the file.
void ApplySettingsToTitleset(const TReelforgeSettings& settings, Tav_titleset& titleset,
                             double chapter_seconds = 0,
                             const TVideoSegmentstorage* segment = nullptr);

// The segment's chapter marks on the input of its first source. A mark the
// title has no room for (past its end, or in its last second) is left out:
// the starts left out, in milliseconds.
[[nodiscard]] std::vector<int64_t> AddSegmentChapters(const TVideoSegmentstorage& segment,
                                                      TAv_input_file& input);

}  // namespace arv
