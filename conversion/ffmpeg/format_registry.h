#pragma once
// The program's own input formats, parsers and decoders, kept beside FFmpeg's
// (which accepts no registrations). Opening an input probes our formats first
// and FFmpeg's after; looking up a decoder or parser asks our table first.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_demuxer.h"
#include "conversion/ffmpeg/av_parser.h"

namespace arv::ffmpeg {

struct TProbeData {
    std::filesystem::path path;
    std::span<const uint8_t> head;  // the first bytes of the stream
};

class TInputFormat {
  public:
    virtual ~TInputFormat() = default;
    virtual std::string Name() const = 0;
    virtual std::string LongName() const = 0;
    // 0 (not ours) to AVPROBE_SCORE_MAX (certain).
    virtual int Probe(const TProbeData& probe) const = 0;
    // The stream is positioned at its start; the path names it (formats that
    // span several files open the others beside it).
    virtual std::unique_ptr<TDemuxer> Open(std::unique_ptr<TStream> stream,
                                           const std::filesystem::path& path) const = 0;
};

class TDecoderFactory {
  public:
    virtual ~TDecoderFactory() = default;
    virtual std::string Name() const = 0;
    virtual bool Accepts(const AVCodecParameters& parameters) const = 0;
    virtual std::unique_ptr<TDecoder> Create(const AVCodecParameters& parameters) const = 0;
};

class TParserFactory {
  public:
    virtual ~TParserFactory() = default;
    virtual std::string Name() const = 0;
    virtual bool Accepts(AVCodecID codec) const = 0;
    virtual std::unique_ptr<TParser> Create() const = 0;
};

class TFormatRegistry {
  public:
    // The process's registry, filled at start-up.
    static TFormatRegistry& Instance();

    void RegisterInputFormat(std::unique_ptr<TInputFormat> format);
    void RegisterDecoder(std::unique_ptr<TDecoderFactory> decoder);
    void RegisterParser(std::unique_ptr<TParserFactory> parser);
    // Names in registration order, for each kind.
    std::vector<std::string> Names() const;

    // Probes our formats first (highest score wins), then FFmpeg's. Raises
    // arv::Exception with a clear text when nothing can read the input.
    std::unique_ptr<TDemuxer> OpenInput(std::unique_ptr<TStream> stream,
                                        const std::filesystem::path& path) const;
    // Our decoders first, then FFmpeg's. Raises arv::Exception when none.
    std::unique_ptr<TDecoder> OpenDecoder(const AVCodecParameters& parameters,
                                          int threads = 1) const;
    std::unique_ptr<TParser> OpenParser(AVCodecID codec) const;

    // Removes every registration (tests).
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TInputFormat>> formats_;
    std::vector<std::unique_ptr<TDecoderFactory>> decoders_;
    std::vector<std::unique_ptr<TParserFactory>> parsers_;
    std::vector<std::string> order_;
};

}  // namespace arv::ffmpeg
