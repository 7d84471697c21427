// Bitstream parsers behind one interface.

#include "conversion/ffmpeg/av_parser.h"

#include <new>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "core/stream.h"

namespace arv::ffmpeg {

TFFmpegParser::TFFmpegParser(AVCodecID codec) {
    RequireFFmpeg();
    parser_ = Av().av_parser_init(codec);
    if (parser_ == nullptr)
        throw Exception(std::string("No parser for ") + Av().avcodec_get_name(codec));
    // av_parser_parse2 needs a codec context, and a bare one that carries only codec_id is enough.
    // If allocating it fails, the parser is closed first so it does not leak.
    context_ = Av().avcodec_alloc_context3(nullptr);
    if (context_ == nullptr) {
        Av().av_parser_close(parser_);
        throw EOutOfMemory();
    }
    context_->codec_id = codec;
}

TFFmpegParser::~TFFmpegParser() {
    Av().av_parser_close(parser_);
    Av().avcodec_free_context(&context_);
}

std::string TFFmpegParser::Name() const {
    // A parser can serve several codec ids, so the name comes from its first id and may differ
    // from the codec passed to the constructor.
    return Av().avcodec_get_name(static_cast<AVCodecID>(parser_->parser->codec_ids[0]));
}

int TFFmpegParser::Parse(std::span<const uint8_t> input, std::span<const uint8_t>& frame,
                         int64_t pts, int64_t dts, int64_t pos) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // used may be smaller than input.size(); the caller passes the remaining bytes again. frame is
    // empty when out is null, meaning no frame is ready yet.
    int used = Av().av_parser_parse2(parser_, context_, &out, &outSize, input.data(),
                                     static_cast<int>(input.size()), pts, dts, pos);
    frame = std::span<const uint8_t>(out, out ? static_cast<size_t>(outSize) : 0);
    return used;
}

}  // namespace arv::ffmpeg
