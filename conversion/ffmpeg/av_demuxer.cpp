// Reading an input: FFmpeg's demuxers and the program's own formats.

#include "conversion/ffmpeg/av_demuxer.h"

#include <new>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "platform/exception.h"

namespace arv::ffmpeg {

// FFmpeg must be loaded before any Av() call. The context is only allocated and never opened, so
// it holds streams and no input.
TOwnDemuxer::TOwnDemuxer() {
    RequireFFmpeg();
    context_ = Av().avformat_alloc_context();
    if (context_ == nullptr)
        throw EOutOfMemory();
}

// avformat_free_context also frees the streams AddStream added.
TOwnDemuxer::~TOwnDemuxer() {
    Av().avformat_free_context(context_);
}

// Only type, codec and time base are set; the format fills the rest of the codec parameters.
AVStream* TOwnDemuxer::AddStream(AVMediaType type, AVCodecID codec, AVRational timeBase) {
    AVStream* stream = Av().avformat_new_stream(context_, nullptr);
    if (stream == nullptr)
        throw EOutOfMemory();
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = codec;
    stream->time_base = timeBase;
    return stream;
}

// stream_ is declared before io_, which reads through *stream_, so it is destroyed after it.
// AVFMT_FLAG_CUSTOM_IO keeps FFmpeg from closing pb, which io_ frees.
TFFmpegDemuxer::TFFmpegDemuxer(std::unique_ptr<TStream> stream, const std::string& name,
                               const AVInputFormat* format)
    : stream_(std::move(stream)) {
    RequireFFmpeg();
    io_ = std::make_unique<TAvioContext>(*stream_, false, kAvioReadBufferSize);
    context_ = Av().avformat_alloc_context();
    if (context_ == nullptr)
        throw EOutOfMemory();
    context_->pb = io_->get();
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context on failure.
    int err = Av().avformat_open_input(&context_, name.c_str(), format, nullptr);
    if (err < 0) {
        context_ = nullptr;
        throw Exception(name + ": " + AvErrorText(err));
    }
    err = Av().avformat_find_stream_info(context_, nullptr);
    if (err < 0) {
        // The input is closed here because a constructor that throws gets no destructor call.
        Av().avformat_close_input(&context_);
        throw Exception(name + ": " + AvErrorText(err));
    }
}

TFFmpegDemuxer::~TFFmpegDemuxer() {
    // avformat_close_input also sets context_ to null.
    if (context_ != nullptr)
        Av().avformat_close_input(&context_);
}

std::string TFFmpegDemuxer::FormatName() const {
    return context_->iformat->name;
}

// The packet is the caller's to unreference.
int TFFmpegDemuxer::ReadPacket(AVPacket& packet) {
    return Av().av_read_frame(context_, &packet);
}

int TFFmpegDemuxer::Seek(int streamIndex, int64_t timestamp, int flags) {
    return Av().av_seek_frame(context_, streamIndex, timestamp, flags);
}

}  // namespace arv::ffmpeg
