#include "conversion/decoders/own_parts.h"

#include <memory>

#include "conversion/decoders/dts_parser.h"
#include "conversion/decoders/flac_demuxer.h"
#include "conversion/decoders/ifo_demuxer.h"
#include "conversion/ffmpeg/format_registry.h"

namespace arv::decoders {

void RegisterOwnParts(ffmpeg::TFormatRegistry& registry) {
    registry.RegisterInputFormat(std::make_unique<TIfoInputFormat>());
    registry.RegisterInputFormat(std::make_unique<TFlacInputFormat>());
    registry.RegisterParser(std::make_unique<TDtsParserFactory>());
}

}  // namespace arv::decoders
