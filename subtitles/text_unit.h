#pragma once
// One subpicture unit showing text subtitles that are due at the same time:
// the first at its own place, each later one moved off those before it (above
// them at the bottom of the picture, below them elsewhere), as players that
// draw SRT and ASS do. A unit has one set of four colours: the first
// subtitle's.

#include <cstdint>
#include <span>

#include "subtitles/spu_packet.h"
#include "subtitles/type_setting.h"

namespace arv {

class TTextSubtitleFrame;

struct TTextUnitPart {
    TTextSubtitleFrame* frame = nullptr;
    const TTypeSettingEntry* style = nullptr;
};

// Draws the parts and encodes them, shown from start_ms for duration_ms, into
// the packet for the stream → the unit's size (0: none could be made). Each
// part's frame counts as provided the first time it is shown.
int BuildTextUnit(std::span<const TTextUnitPart> parts, int64_t start_ms, int64_t duration_ms,
                  int stream_index, TSpuPacket& packet);

}  // namespace arv
