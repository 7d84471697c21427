#pragma once
// FFmpeg byte I/O over the program's streams (files, file clusters, memory).

#include <cstdint>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "core/stream.h"

namespace arv::ffmpeg {

// Buffer sizes the callers use: reading an input, writing an output.
inline constexpr int kAvioReadBufferSize = 32 * 1024;
inline constexpr int kAvioWriteBufferSize = 0x20000;

// The three callbacks, opaque being the TStream. Read answers AVERROR_EOF at
// the end; seek answers the size for AVSEEK_SIZE without moving. A stream
// error comes back as AVERROR(EIO), never as an exception through FFmpeg.
int AvioRead(void* opaque, uint8_t* buffer, int size);
int AvioWrite(void* opaque, uint8_t* buffer, int size);
int64_t AvioSeek(void* opaque, int64_t offset, int whence);

// An AVIOContext over a stream that outlives it. Writing contexts are flushed
// on destruction.
class TAvioContext {
  public:
    TAvioContext(TStream& stream, bool writable, int bufferSize);
    ~TAvioContext();
    TAvioContext(const TAvioContext&) = delete;
    TAvioContext& operator=(const TAvioContext&) = delete;

    AVIOContext* get() const { return context_; }

  private:
    AVIOContext* context_ = nullptr;
};

}  // namespace arv::ffmpeg
