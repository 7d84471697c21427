// The program's own input formats, parsers and decoders beside FFmpeg's.

#include "conversion/ffmpeg/format_registry.h"

#include <algorithm>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"

namespace arv::ffmpeg {
namespace {

// As many bytes as FFmpeg's own probing looks at first.
constexpr size_t kProbeSize = 2048;

}  // namespace

// Function-local static: created on first use, with its construction guarded by the language
// against concurrent first calls.
TFormatRegistry& TFormatRegistry::Instance() {
    static TFormatRegistry registry;
    return registry;
}

// Name() is read before the move; all three kinds append to the one order_ list, so Names()
// interleaves them in call order.
void TFormatRegistry::RegisterInputFormat(std::unique_ptr<TInputFormat> format) {
    std::lock_guard lock(mutex_);
    order_.push_back(format->Name());
    formats_.push_back(std::move(format));
}

void TFormatRegistry::RegisterDecoder(std::unique_ptr<TDecoderFactory> decoder) {
    std::lock_guard lock(mutex_);
    order_.push_back(decoder->Name());
    decoders_.push_back(std::move(decoder));
}

void TFormatRegistry::RegisterParser(std::unique_ptr<TParserFactory> parser) {
    std::lock_guard lock(mutex_);
    order_.push_back(parser->Name());
    parsers_.push_back(std::move(parser));
}

// Returns a copy taken under the lock.
std::vector<std::string> TFormatRegistry::Names() const {
    std::lock_guard lock(mutex_);
    return order_;
}

void TFormatRegistry::Clear() {
    std::lock_guard lock(mutex_);
    formats_.clear();
    decoders_.clear();
    parsers_.clear();
    order_.clear();
}

std::unique_ptr<TDemuxer> TFormatRegistry::OpenInput(std::unique_ptr<TStream> stream,
                                                     const std::filesystem::path& path) const {
    // Checked before the stream is touched, so a missing library raises without consuming any
    // input.
    RequireFFmpeg();
    const TInputFormat* best = nullptr;
    {
        // Reads up to kProbeSize bytes and shrinks head to what was read, so a 100-byte file
        // probes with 100 bytes; the seek back gives Open the stream at its start, as
        // TInputFormat::Open expects.
        std::vector<uint8_t> head(kProbeSize);
        head.resize(stream->Read(head));
        stream->Seek(0, SeekOrigin::Begin);
        TProbeData probe{path, head};
        // A format must score above 0 to win, and on a tie the earlier registered one stays,
        // because the comparison is strict.
        int bestScore = 0;
        std::lock_guard lock(mutex_);
        for (const auto& format : formats_) {
            int score = format->Probe(probe);
            if (score > bestScore) {
                bestScore = score;
                best = format.get();
            }
        }
    }
    // Open runs after the lock is released, so a format's Open may itself use the registry.
    if (best != nullptr)
        return best->Open(std::move(stream), path);
    return std::make_unique<TFFmpegDemuxer>(std::move(stream), path.string());
}

// The first factory in registration order that accepts wins; threads reaches only FFmpeg's
// decoder, since Create takes no thread count.
std::unique_ptr<TDecoder> TFormatRegistry::OpenDecoder(const AVCodecParameters& parameters,
                                                       int threads) const {
    RequireFFmpeg();
    {
        std::lock_guard lock(mutex_);
        for (const auto& decoder : decoders_)
            if (decoder->Accepts(parameters))
                return decoder->Create(parameters);
    }
    return std::make_unique<TFFmpegDecoder>(parameters, threads);
}

std::unique_ptr<TParser> TFormatRegistry::OpenParser(AVCodecID codec) const {
    RequireFFmpeg();
    {
        std::lock_guard lock(mutex_);
        // Same first-accepting-wins order as the decoders; otherwise FFmpeg's parser for the
        // codec.
        for (const auto& parser : parsers_)
            if (parser->Accepts(codec))
                return parser->Create();
    }
    return std::make_unique<TFFmpegParser>(codec);
}

}  // namespace arv::ffmpeg
