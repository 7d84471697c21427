#pragma once
// Subpicture units on their way to the multiplexer, in FFmpeg packets (times
// in 90 kHz units). A packet either owns its unit (text subtitles, re-laid
// units) or borrows it from the frame that keeps it (VobSub units, menus).

#include <cstdint>
#include <span>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "core/log_consts.h"

namespace arv {

// The packet owns a copy of the unit: pts = dts = start ms x 90, duration ms x 90.
void FillOwnedSpuPacket(AVPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                        int64_t duration_ms, int stream_index);

// The packet borrows the unit (no release routine): key flag, pts = dts =
// start ms x 90, duration ms x 90, position = the unit's place in its file.
void FillBorrowedSpuPacket(AVPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                           int64_t duration_ms, int stream_index, int64_t position);

// Re-lays the packet's unit for another frame height; the packet's old buffer
// is released (when it owned one) and the packet owns the new unit. False,
// with the packet unchanged, when the unit cannot be re-laid (logged).
bool ResizeSpuPacket(AVPacket& packet, int source_height, int target_height,
                     const TLogMessageEvent& on_log = {});
bool ResizeSpuPacketByStandard(AVPacket& packet, bool target_above_480,
                               const TLogMessageEvent& on_log = {});

}  // namespace arv
