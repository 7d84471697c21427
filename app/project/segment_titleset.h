#pragma once
// A project segment turned into one titleset of the converter: its first
// source opened with the timing the project found, then the user's choices
// applied by the same function the command-line driver uses.

#include <cstdint>
#include <vector>

#include "app/settings/reelforge_settings.h"
#include "conversion/av_converter.h"

namespace arv {

class TVideoSegmentstorage;

// Adds the segment's titleset; false (the converter's log says why) when its
// source does not open. The segment's first source keeps the opened input
// (TAvFileCluster::Input) so that a following source of its group continues it.
// chapters_left_out gets the starts (milliseconds) of the segment's chapters
// that the title has no room for.
[[nodiscard]] bool AddSegmentTitleset(AvConverter& converter, TVideoSegmentstorage& segment,
                                      const TReelforgeSettings& settings,
                                      std::vector<int64_t>& chapters_left_out);

}  // namespace arv
