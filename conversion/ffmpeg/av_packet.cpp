// The program's packet set-up and release.

#include "conversion/ffmpeg/av_packet.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "platform/exception.h"

namespace arv::ffmpeg {

// Data and size are left untouched, so a caller that borrows bytes sets them before or after this
// call.
void InitPacket(AVPacket& packet) {
    packet.pts = AV_NOPTS_VALUE;
    packet.dts = AV_NOPTS_VALUE;
    packet.pos = -1;
    packet.duration = 0;
    packet.flags = 0;
    packet.stream_index = 0;
    packet.buf = nullptr;
    packet.side_data = nullptr;
    packet.side_data_elems = 0;
    packet.opaque = nullptr;
    packet.opaque_ref = nullptr;
    packet.time_base = AVRational{0, 1};
}

void FreePacket(AVPacket& packet) {
    // av_packet_unref drops only a buffer reference; borrowed data stays.
    Av().av_packet_unref(&packet);
}

void FreePacketData(void* /*opaque*/, uint8_t* data) {
    std::free(data);
}

uint8_t* AllocPacketData(size_t size) {
    // Input padding is added because FFmpeg's bitstream readers may read past the payload. Only
    // the padding is zeroed; the size payload bytes are left for the caller to fill.
    auto* data = static_cast<uint8_t*>(std::malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr)
        throw EOutOfMemory();
    std::memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return data;
}

void AttachPacketData(AVPacket& packet, uint8_t* data, int size) {
    // The buffer's size excludes the padding. FreePacketData releases it with free, which matches
    // the malloc in AllocPacketData.
    AVBufferRef* buf = Av().av_buffer_create(data, size, FreePacketData, nullptr, 0);
    if (buf == nullptr) {
        FreePacketData(nullptr, data);
        throw EOutOfMemory();
    }
    // The old reference is dropped only once the new buffer exists, so a failure leaves the packet
    // as it was; only data is freed.
    Av().av_buffer_unref(&packet.buf);
    packet.buf = buf;
    packet.data = data;
    packet.size = size;
}

PacketPtr CopyPacket(const AVPacket& source) {
    // Besides the data, av_packet_ref also copies the source's properties and side data; any
    // failure there is reported as out of memory.
    PacketPtr copy = NewPacket();
    // Without a buffer reference av_packet_ref copies the data.
    if (Av().av_packet_ref(copy.get(), &source) < 0)
        throw EOutOfMemory();
    return copy;
}

}  // namespace arv::ffmpeg
