// Writing an output: FFmpeg's muxers and the program's own multiplexer.

#include "conversion/ffmpeg/av_muxer.h"

#include <new>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "platform/exception.h"

namespace arv::ffmpeg {

// Throws before any I/O object exists when the name is unknown, so nothing needs cleaning up.
TFFmpegMuxer::TFFmpegMuxer(const std::string& formatName, TStream& output) {
    RequireFFmpeg();
    int err = Av().avformat_alloc_output_context2(&context_, nullptr, formatName.c_str(), nullptr);
    if (err < 0 || context_ == nullptr)
        throw Exception("No output format " + formatName + ": " + AvErrorText(err));
    // AVFMT_FLAG_CUSTOM_IO marks pb as the caller's, so avformat_free_context does not close it.
    // io_ is a member and is destroyed only after the destructor body has freed context_.
    io_ = std::make_unique<TAvioContext>(output, true, kAvioWriteBufferSize);
    context_->pb = io_->get();
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
}

TFFmpegMuxer::~TFFmpegMuxer() {
    Av().avformat_free_context(context_);  // leaves the custom pb alone
}

int TFFmpegMuxer::AddStream(const AVCodecParameters& parameters, AVRational timeBase) {
    AVStream* stream = Av().avformat_new_stream(context_, nullptr);
    if (stream == nullptr)
        throw EOutOfMemory();
    int err = Av().avcodec_parameters_copy(stream->codecpar, &parameters);
    if (err < 0)
        throw Exception("Cannot add stream: " + AvErrorText(err));
    // A cleared tag lets the muxer choose its own tag for the codec instead of keeping the source
    // container's.
    stream->codecpar->codec_tag = 0;
    stream->time_base = timeBase;
    // time_bases_[i] matches stream i only while streams are added through AddStream alone.
    // WritePacket rescales from this stored base, because avformat_write_header may replace
    // stream->time_base.
    time_bases_.push_back(timeBase);
    return stream->index;
}

int TFFmpegMuxer::WriteHeader() {
    return Av().avformat_write_header(context_, nullptr);
}

// An out-of-range index returns EINVAL rather than reading past time_bases_.
int TFFmpegMuxer::WritePacket(AVPacket& packet) {
    if (packet.stream_index < 0 || packet.stream_index >= static_cast<int>(time_bases_.size()))
        return AVERROR(EINVAL);
    // The muxer may have chosen another time base in its header.
    Av().av_packet_rescale_ts(&packet, time_bases_[packet.stream_index],
                              context_->streams[packet.stream_index]->time_base);
    return Av().av_interleaved_write_frame(context_, &packet);
}

int TFFmpegMuxer::WriteTrailer() {
    int err = Av().av_write_trailer(context_);
    // Flushing runs even when the trailer failed; the trailer's result is still what gets
    // returned.
    Av().avio_flush(context_->pb);
    return err;
}

}  // namespace arv::ffmpeg
