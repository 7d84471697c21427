// FFmpeg byte I/O over the program's streams.

#include "conversion/ffmpeg/av_io.h"

#include <cerrno>
#include <exception>
#include <new>
#include <span>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "platform/exception.h"

namespace arv::ffmpeg {

// A stream that reads nothing is taken as its end. Exceptions become AVERROR(EIO) so they never
// unwind through FFmpeg's C code.
int AvioRead(void* opaque, uint8_t* buffer, int size) {
    auto* stream = static_cast<TStream*>(opaque);
    if (size <= 0)
        return 0;
    try {
        size_t n = stream->Read(std::span<uint8_t>(buffer, static_cast<size_t>(size)));
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    } catch (const std::exception&) {
        return AVERROR(EIO);
    }
}

int AvioWrite(void* opaque, uint8_t* buffer, int size) {
    auto* stream = static_cast<TStream*>(opaque);
    if (size <= 0)
        return 0;
    try {
        size_t n = stream->Write(std::span<const uint8_t>(buffer, static_cast<size_t>(size)));
        // A write that takes no bytes is reported as an I/O error.
        return n == 0 ? AVERROR(EIO) : static_cast<int>(n);
    } catch (const std::exception&) {
        return AVERROR(EIO);
    }
}

int64_t AvioSeek(void* opaque, int64_t offset, int whence) {
    auto* stream = static_cast<TStream*>(opaque);
    try {
        // AVSEEK_SIZE asks only for the size, and the position does not move. A stream of unknown
        // size (negative) answers ENOSYS.
        if (whence & AVSEEK_SIZE) {
            int64_t size = stream->Size();
            return size < 0 ? AVERROR(ENOSYS) : size;
        }
        SeekOrigin origin;
        // AVSEEK_FORCE is masked off so it does not hide the origin; any other origin is refused
        // with EINVAL.
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                origin = SeekOrigin::Begin;
                break;
            case SEEK_CUR:
                origin = SeekOrigin::Current;
                break;
            case SEEK_END:
                origin = SeekOrigin::End;
                break;
            default:
                return AVERROR(EINVAL);
        }
        int64_t pos = stream->Seek(offset, origin);
        return pos < 0 ? AVERROR(EIO) : pos;
    } catch (const std::exception&) {
        return AVERROR(EIO);
    }
}

TAvioContext::TAvioContext(TStream& stream, bool writable, int bufferSize) {
    // The buffer comes from av_malloc because the context takes it over and may replace it. It is
    // freed here only when the context cannot be made.
    auto* buffer = static_cast<unsigned char*>(Av().av_malloc(bufferSize));
    if (buffer == nullptr)
        throw EOutOfMemory();
    // A reading context gets only the read callback, a writing one only the write callback; both
    // can seek.
    context_ = Av().avio_alloc_context(buffer, bufferSize, writable ? 1 : 0, &stream,
                                       writable ? nullptr : AvioRead,
                                       writable ? AvioWrite : nullptr, AvioSeek);
    if (context_ == nullptr) {
        Av().av_free(buffer);
        throw EOutOfMemory();
    }
}

TAvioContext::~TAvioContext() {
    if (context_ == nullptr)
        return;
    if (context_->write_flag)
        Av().avio_flush(context_);
    // The context may have replaced its buffer; free the current one.
    Av().av_freep(&context_->buffer);
    Av().avio_context_free(&context_);
}

}  // namespace arv::ffmpeg
