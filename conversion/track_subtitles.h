#pragma once
// Text subtitle tracks inside a video file: what a decoded event says, and the
// styles a track's own script header brings.

#include <memory>
#include <string>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "subtitles/type_setting.h"

namespace arv {

// One decoded text event: its lines (with their override tags for our
// renderer) and the name of the style it asks for (empty: the first style).
struct TTrackTextEvent {
    std::vector<std::string> lines;
    std::string style;
};

// The text of a decoded subtitle. An ASS event line ("ReadOrder, Layer,
// Style, Name, MarginL, MarginR, MarginV, Effect, Text") gives its Style and
// Text fields.
TTrackTextEvent TrackTextEvent(const AVSubtitle& sub);

// The styles a track's events are drawn with: the user's styles, over which
// the track's own (an ASS or SSA script header) take their names' places, as
// the styles of a subtitle file do, all sized for a frame of width x height.
// None when the track brings no styles of its own (its events then use the
// titleset's styles).
std::shared_ptr<TTypeSettingList> TrackStyles(const AVCodecParameters& track,
                                              const TTypeSettingList& user, int width, int height);

}  // namespace arv
