#include "subtitles/spu_packet.h"

#include <cstring>
#include <vector>

#include "conversion/ffmpeg/av_packet.h"
#include "subtitles/spu_resize.h"

namespace arv {

namespace {

void OwnUnit(AVPacket& packet, std::span<const uint8_t> unit) {
    uint8_t* data = ffmpeg::AllocPacketData(unit.size());
    std::memcpy(data, unit.data(), unit.size());
    ffmpeg::AttachPacketData(packet, data, static_cast<int>(unit.size()));
}

bool Replace(AVPacket& packet, const std::vector<uint8_t>& unit) {
    if (unit.empty())
        return false;
    OwnUnit(packet, unit);  // drops the old buffer reference, if any
    return true;
}

std::span<const uint8_t> PacketUnit(const AVPacket& packet) {
    if (!packet.data || packet.size <= 0)
        return {};
    return {packet.data, static_cast<size_t>(packet.size)};
}

}  // namespace

void FillOwnedSpuPacket(AVPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                        int64_t duration_ms, int stream_index) {
    ffmpeg::InitPacket(packet);
    packet.pts = packet.dts = start_ms * 90;
    packet.duration = duration_ms * 90;
    packet.stream_index = stream_index;
    OwnUnit(packet, unit);
}

void FillBorrowedSpuPacket(AVPacket& packet, std::span<const uint8_t> unit, int64_t start_ms,
                           int64_t duration_ms, int stream_index, int64_t position) {
    ffmpeg::InitPacket(packet);
    packet.data = const_cast<uint8_t*>(unit.data());
    packet.size = static_cast<int>(unit.size());
    packet.flags = AV_PKT_FLAG_KEY;
    packet.pts = packet.dts = start_ms * 90;
    packet.duration = duration_ms * 90;
    packet.stream_index = stream_index;
    packet.pos = position;
}

bool ResizeSpuPacket(AVPacket& packet, int source_height, int target_height,
                     const TLogMessageEvent& on_log) {
    return Replace(packet, ResizeSpuUnit(PacketUnit(packet), packet.pts, source_height,
                                         target_height, on_log));
}

bool ResizeSpuPacketByStandard(AVPacket& packet, bool target_above_480,
                               const TLogMessageEvent& on_log) {
    return Replace(
        packet, ResizeSpuUnitByStandard(PacketUnit(packet), packet.pts, target_above_480, on_log));
}

}  // namespace arv
