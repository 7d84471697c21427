// Encoded MPEG-2 video packets as the multiplexer takes them.

#include "conversion/dvd/mpeg2_video_packets.h"

namespace arv {

namespace {

// Static storage, so the span SequenceEnd hands out stays valid for the life of the program.
constexpr uint8_t kSequenceEndCode[] = {0, 0, 1, 0xB7};

}  // namespace

// The loop bound keeps data[i + 5] in range. Example: 00 00 01 00 01 4F gives temporal reference 5
// and type 1; data with no start code gives type 0.
TMpeg2PictureHeader ReadPictureHeader(std::span<const uint8_t> data) {
    // Picture start code 00 00 01 00, then 10 bits of temporal reference and 3 of type.
    for (size_t i = 0; i + 5 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
            return {static_cast<uint8_t>((data[i + 5] >> 3) & 7),
                    (data[i + 4] << 2) | (data[i + 5] >> 6)};
    return {};
}

TMuxPacket TMpeg2VideoPackets::Picture(std::span<const uint8_t> data, int64_t pts, int64_t dts,
                                       int64_t duration) {
    const TMpeg2PictureHeader header = ReadPictureHeader(data);
    TMuxPacket p;
    p.pts = pts;
    p.dts = dts;
    p.duration = duration;
    p.data = data;
    p.stream_index = 0;
    p.side.kind = TPacketKind::Video;
    p.side.stream_id = kMuxVideoStreamId;
    p.side.picture_type = header.type;
    // Only the low eight bits of the 10-bit reference are kept, so 300 is stored as 44.
    p.side.temporal_reference = static_cast<uint8_t>(header.temporal_reference & 0xFF);
    // This is the distance from the previous key frame's dts, or 0 until one is seen; the dts is
    // recorded only when StartsGop holds, so each such frame carries the length of the group
    // before it.
    p.side.gop_duration = last_key_dts_ < 0 ? 0 : dts - last_key_dts_;
    if (p.side.StartsGop())
        last_key_dts_ = dts;
    return p;
}

TMuxPacket TMpeg2VideoPackets::SequenceEnd(int64_t time, int64_t duration) const {
    TMuxPacket p;
    p.pts = p.dts = time;
    p.duration = duration;
    p.data = kSequenceEndCode;
    p.side.kind = TPacketKind::Video;
    p.side.stream_id = kMuxVideoStreamId;
    // Const: the recorded key dts is left as it is.
    p.side.gop_duration = last_key_dts_ < 0 ? 0 : time - last_key_dts_;
    return p;
}

}  // namespace arv
