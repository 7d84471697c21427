#pragma once
// Start-up registration of the program's own input formats, parser and
// decoders, handed to InitFFmpeg.

namespace arv::ffmpeg {
class TFormatRegistry;
}

namespace arv::decoders {

// Registers, in this order: the DVD folder input, the FLAC input, the DTS
// parser, the Windows Media bridges (wmv3, wma3, wvp2) and the RealVideo
// bridges (RealVideo 8, 9, 10).
void RegisterOwnParts(ffmpeg::TFormatRegistry& registry);

}  // namespace arv::decoders
