#pragma once
// The settings as a conversion run sees them: one place where the program and
// the command-line driver turn the user's settings into the converter's
// options, the menu, and the choices of each source stream.

#include <cstdint>

#include "app/reelforge_settings.h"
#include "conversion/av_converter.h"

namespace arv {

// Audio a DVD player takes as it is (AC3, DTS): copied, never through the
// gain stage.
bool AudioCopiedAsIs(AVCodecID codec);

// Disc, menu, encoding and job options of the run.
void ApplySettingsToConverter(const TReelforgeSettings& settings, AvConverter& converter);

// Seconds between automatic chapter marks of a source of that duration
// (microseconds); 0 when it gets none.
double AutoChapterSeconds(const TReelforgeSettings& settings, int64_t duration_us);

// Per-stream choices of a titleset whose files were added: automatic gain
// for audio that is re-encoded, the default language of audio streams that
// name none, and, unless chapter_seconds overrides them (above 0), the
// automatic chapter marks of each file.
void ApplySettingsToTitleset(const TReelforgeSettings& settings, Tav_titleset& titleset,
                             double chapter_seconds = 0);

}  // namespace arv
