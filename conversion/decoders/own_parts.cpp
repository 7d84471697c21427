// Start-up registration of the program's own formats, parser and decoders.

#include "conversion/decoders/own_parts.h"

#include <memory>

#include "conversion/decoders/dts_parser.h"
#include "conversion/decoders/flac_demuxer.h"
#include "conversion/decoders/ifo_demuxer.h"
#include "conversion/decoders/real_video_decoder.h"
#include "conversion/decoders/wm_bridge_decoder.h"
#include "conversion/ffmpeg/format_registry.h"

namespace arv::decoders {

// Hands the registry two input formats, one parser and six decoder factories, each as a unique_ptr
// it gives up; the order of the calls is the order in which they reach the registry.
void RegisterOwnParts(ffmpeg::TFormatRegistry& registry) {
    registry.RegisterInputFormat(std::make_unique<TIfoInputFormat>());
    registry.RegisterInputFormat(std::make_unique<TFlacInputFormat>());
    registry.RegisterParser(std::make_unique<TDtsParserFactory>());
    // WMA version 2 stays with FFmpeg's own decoder.
    for (const TWmCodecRecord* record : {&kWmv3Record, &kWma3Record, &kWvp2Record})
        registry.RegisterDecoder(std::make_unique<TWmBridgeDecoderFactory>(*record));
    // Each factory keeps a reference to its record, which is valid because the records are
    // constexpr globals; the record supplies the codec id the factory accepts and the library file
    // name its decoder loads.
    for (const TRealVideoRecord* record : {&kRealVideo8, &kRealVideo9, &kRealVideo10})
        registry.RegisterDecoder(std::make_unique<TRealVideoDecoderFactory>(*record));
}

}  // namespace arv::decoders
