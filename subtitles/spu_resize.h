#pragma once
// Re-laying subpicture units for a frame of another height (576 <-> 480 lines).

#include <cstdint>
#include <span>
#include <vector>

#include "core/log_consts.h"
#include "subtitles/spu_image.h"

namespace arv {

// Copies the rows of src into dst (which owns Stride x Height bytes), stretched
// or squeezed to dst's height by repeating or skipping rows. Both rectangles
// must have the same width; otherwise nothing is copied (false).
bool ResampleRows(const TSubPRect& src, TSubPRect& dst);

// The unit re-laid with its rows scaled by factor (each rectangle keeps x and
// width; y and height are scaled) and timed for PAL or NTSC. Without `always`
// a factor within 0.9..1.1 keeps the rectangles as they are. pts is in 90 kHz
// units. Empty when the unit cannot be parsed or re-encoded (logged through on_log).
std::vector<uint8_t> ResizeSpuUnit(std::span<const uint8_t> unit, int64_t pts, float factor,
                                   bool always, bool pal, const TLogMessageEvent& on_log = {});

// From one frame height to another.
std::vector<uint8_t> ResizeSpuUnit(std::span<const uint8_t> unit, int64_t pts, int source_height,
                                   int target_height, const TLogMessageEvent& on_log = {});
// Between the standards: factor 1.2 to a frame above 480 lines, 5/6 otherwise.
std::vector<uint8_t> ResizeSpuUnitByStandard(std::span<const uint8_t> unit, int64_t pts,
                                             bool target_above_480,
                                             const TLogMessageEvent& on_log = {});

}  // namespace arv
