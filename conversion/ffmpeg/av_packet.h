#pragma once
// The program's packet set-up and release.
//
// A packet either owns its data through a buffer reference (pkt->buf) or only
// borrows it (pkt->buf empty). Whoever queues a borrowing packet past the life
// of the borrowed data copies it first (CopyPacket).

#include <cstddef>
#include <cstdint>

#include "conversion/ffmpeg/av_base.h"

namespace arv::ffmpeg {

// Time stamps missing, position -1, duration, flags and stream index 0, no
// buffer reference and no side data; data and size are left as they are.
void InitPacket(AVPacket& packet);

// Releases what the packet owns (buffer reference, side data) and clears it;
// borrowed data is left alone.
void FreePacket(AVPacket& packet);

// Free callback of buffers made by AllocPacketData: frees with the program's
// allocator. Given to av_buffer_create.
void FreePacketData(void* opaque, uint8_t* data);

// Data for a packet that will own it (subpicture units): size bytes plus
// FFmpeg's zeroed input padding, from the program's allocator.
uint8_t* AllocPacketData(size_t size);

// Makes packet own data (from AllocPacketData) of size bytes; on failure the
// data is freed and EOutOfMemory raised.
void AttachPacketData(AVPacket& packet, uint8_t* data, int size);

// A new packet with its own reference or copy of the source's data and all its
// properties: the form to queue.
PacketPtr CopyPacket(const AVPacket& source);

}  // namespace arv::ffmpeg
