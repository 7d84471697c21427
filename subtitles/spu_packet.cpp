// A subpicture unit on its way to the multiplexer, with its timing.

#include "subtitles/spu_packet.h"

#include "subtitles/spu_resize.h"

namespace arv {

void TSpuPacket::Own(std::vector<uint8_t> unit) {
    owned_ = std::move(unit);
    // Data() prefers owned_ when it is non-empty, so owning an empty vector leaves the packet with
    // no data.
    borrowed_ = {};
}

void TSpuPacket::Borrow(std::span<const uint8_t> unit) {
    // The owned copy must be dropped, or Data() would keep returning it instead of the borrowed
    // range.
    owned_.clear();
    borrowed_ = unit;
}

// Resets every field to its default, including key false and position -1, so a refilled packet
// keeps nothing from its last unit.
void TSpuPacket::Clear() {
    *this = TSpuPacket{};
}

namespace {

void SetTiming(TSpuPacket& packet, int64_t start_ms, int64_t duration_ms, int stream_index) {
    // Milliseconds times 90 give 90 kHz ticks: 1500 ms becomes 135000.
    packet.pts = packet.dts = start_ms * 90;
    packet.duration = duration_ms * 90;
    packet.stream_index = stream_index;
}

bool Replace(TSpuPacket& packet, std::vector<uint8_t> unit) {
    // An empty result means the unit could not be re-laid; the packet keeps its old unit.
    if (unit.empty())
        return false;
    packet.Own(std::move(unit));
    return true;
}

}  // namespace

void FillOwnedSpuPacket(TSpuPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                        int64_t duration_ms, int stream_index) {
    packet.Clear();
    SetTiming(packet, start_ms, duration_ms, stream_index);
    packet.Own({unit.begin(), unit.end()});
}

void FillBorrowedSpuPacket(TSpuPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                           int64_t duration_ms, int stream_index, int64_t position) {
    packet.Clear();
    SetTiming(packet, start_ms, duration_ms, stream_index);
    packet.Borrow(unit);
    packet.key = true;
    packet.position = position;
}

bool ResizeSpuPacket(TSpuPacket& packet, int source_height, int target_height,
                     const TLogMessageEvent& on_log) {
    // The resize reads the old unit through Data() while it builds the new one, which Replace
    // swaps in only afterwards.
    return Replace(packet,
                   ResizeSpuUnit(packet.Data(), packet.pts, source_height, target_height, on_log));
}

bool ResizeSpuPacketByStandard(TSpuPacket& packet, bool target_above_480,
                               const TLogMessageEvent& on_log) {
    return Replace(packet,
                   ResizeSpuUnitByStandard(packet.Data(), packet.pts, target_above_480, on_log));
}

}  // namespace arv
