#pragma once
// Start-up registration of the program's own input formats, parser and
// decoders, handed to InitFFmpeg.

namespace arv::ffmpeg {
class TFormatRegistry;
}

namespace arv::decoders {

// Registers, in this order: the DVD folder input, the FLAC input, the DTS
// parser.
void RegisterOwnParts(ffmpeg::TFormatRegistry& registry);

}  // namespace arv::decoders
