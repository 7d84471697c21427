// Windows Media decoders that bridge to media objects.

#include "conversion/decoders/wm_bridge_decoder.h"

#include <cstring>

#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/byte_order.h"
#include "core/stream.h"

namespace arv::decoders {

using ffmpeg::Av;

// Every step throws through Fail, so a decoder that is built has a live object that took both
// types. The order matters: the sizes are stored before InputType and OutputType read them, and
// the output type is built from the input type.
TWmBridgeDecoder::TWmBridgeDecoder(const TWmCodecRecord& record,
                                   const AVCodecParameters& parameters)
    : record_(record), audio_(parameters.codec_type == AVMEDIA_TYPE_AUDIO) {
    // The extradata check runs before any library is loaded, so a stream with none fails without
    // touching the decoder object.
    if (parameters.extradata == nullptr || parameters.extradata_size <= 0)
        Fail("Demux problem: Some extradata are required for Wmv decoding");
    library_ = LoadMediaObjectLibrary(record.library);
    if (!library_)
        Fail("Wmxdmod.dll can't be loaded");
    object_ = library_->CreateObject(record.class_id);
    if (!object_)
        Fail("WMV decoder class factory can't be instanciated");
    // These four copies feed InputType, OutputType and the frame builders; audio streams leave
    // width and height as the parameters give them and video streams do the same for channels and
    // rate.
    width_ = parameters.width;
    height_ = parameters.height;
    channels_ = parameters.ch_layout.nb_channels;
    sample_rate_ = parameters.sample_rate;
    const TDmoMediaType input = InputType(parameters);
    // The output type copies part of the input type, so the input type has to be set and accepted
    // first.
    if (object_->SetInputType(input) != THResult::Ok)
        Fail("WM decoder has rejected the input format");
    if (object_->SetOutputType(OutputType(input, parameters)) != THResult::Ok)
        Fail("WMV decoder has rejected the output format (BGR24)");
    uint32_t size = 0, lookahead = 0, alignment = 0;
    if (object_->GetInputSizeInfo(&size, &lookahead, &alignment) != THResult::Ok)
        Fail("WMV decoder can't determine input size");
    // A zero output size is rejected because it sizes each output buffer: once for video here, and
    // on every ReceiveFrame call for audio.
    if (object_->GetOutputSizeInfo(&output_size_, &alignment) != THResult::Ok || output_size_ == 0)
        Fail("WMV decoder can't determine Output size");
    // Video pictures always land in this one buffer, which is reused on each ProcessOutput call
    // and read back by MakeVideoFrame; audio takes a fresh buffer per call.
    if (!audio_)
        video_output_.resize(output_size_);
}

// The reason goes to the log without a prefix, and the thrown message carries the codec record's
// name in front, such as "wmv3: ...".
void TWmBridgeDecoder::Fail(std::string_view text) const {
    ffmpeg::AvLogText(nullptr, 0, std::string(text) + "\n");
    throw Exception(std::string(record_.name) + ": " + std::string(text));
}

// Builds the format block the object expects: a wave format header for audio, or a video info
// header with a 40-byte bitmap header at offset 48 for video, followed in both cases by the
// stream's extradata.
TDmoMediaType TWmBridgeDecoder::InputType(const AVCodecParameters& p) const {
    TDmoMediaType type;
    type.audio = audio_;
    type.subtype = record_.subtype;
    type.temporal_compression = true;
    // The constructor has already rejected missing or empty extradata, so this span is never null.
    const std::span<const uint8_t> extra(p.extradata, static_cast<size_t>(p.extradata_size));
    if (audio_) {
        type.fixed_size_samples = true;
        type.format.resize(kWaveFormatSize);
        uint8_t* w = type.format.data();
        // Wave header fields in order: format tag, channels, samples per second, bytes per second,
        // block align, bits per sample and the count of extra bytes that follow.
        PutLE16(w, static_cast<uint16_t>(record_.subtype));
        PutLE16(w + 2, static_cast<uint16_t>(channels_));
        PutLE32(w + 4, static_cast<uint32_t>(sample_rate_));
        // The field counts bytes per second; decoders read the bit rate back from it.
        PutLE32(w + 8, static_cast<uint32_t>(p.bit_rate / 8));
        PutLE16(w + 12, static_cast<uint16_t>(p.block_align));
        PutLE16(w + 14, static_cast<uint16_t>(p.bits_per_coded_sample));
        // This count must match the extradata appended at the end of the function.
        PutLE16(w + 16, static_cast<uint16_t>(extra.size()));
    } else {
        type.format.resize(kVideoInfoHeaderSize);
        uint8_t* v = type.format.data();
        // Each rectangle is left, top, right, bottom; only right and bottom are written, so both
        // rectangles span 0,0 to width,height.
        for (size_t rect : {0, 16}) {  // source and target rectangles
            PutLE32(v + rect + 8, static_cast<uint32_t>(width_));
            PutLE32(v + rect + 12, static_cast<uint32_t>(height_));
        }
        uint8_t* bitmap = v + 48;
        // The bitmap header's size field counts the extradata too, because the codec data follows
        // the header directly.
        PutLE32(bitmap, static_cast<uint32_t>(40 + extra.size()));
        PutLE32(bitmap + 4, static_cast<uint32_t>(width_));
        PutLE32(bitmap + 8, static_cast<uint32_t>(height_));
        // One plane, 24 bits, and the four-character code as the compression field.
        PutLE16(bitmap + 12, static_cast<uint16_t>(1));
        PutLE16(bitmap + 14, static_cast<uint16_t>(24));
        PutLE32(bitmap + 16, record_.subtype);
    }
    // Appended after the fixed header for both kinds, so the format block is the header size plus
    // the extradata size.
    type.format.insert(type.format.end(), extra.begin(), extra.end());
    return type;
}

// Audio output is 16-bit PCM at the input's channels and rate; for stereo at 44100 Hz that gives
// 44100 x 2 x 2 = 176400 bytes a second and a block align of 4.
TDmoMediaType TWmBridgeDecoder::OutputType(const TDmoMediaType& input,
                                           const AVCodecParameters&) const {
    TDmoMediaType type;
    type.audio = audio_;
    type.fixed_size_samples = true;
    if (audio_) {
        type.subtype = kWaveFormatPcm;
        type.format.resize(kWaveFormatSize);
        uint8_t* w = type.format.data();
        PutLE16(w, static_cast<uint16_t>(kWaveFormatPcm));
        PutLE16(w + 2, static_cast<uint16_t>(channels_));
        PutLE32(w + 4, static_cast<uint32_t>(sample_rate_));
        PutLE32(w + 8, static_cast<uint32_t>(sample_rate_ * channels_ * 2));
        PutLE16(w + 12, static_cast<uint16_t>(channels_ * 2));
        PutLE16(w + 14, static_cast<uint16_t>(16));
        return type;
    }
    // Top-down 24-bit pictures: the rectangles and timing of the input.
    type.subtype = kSubtypeRgb24;
    // Only the fixed header of the input is copied, which drops the extradata; the width at bitmap
    // offset 4 is kept from the input.
    type.format.assign(input.format.begin(), input.format.begin() + kVideoInfoHeaderSize);
    uint8_t* bitmap = type.format.data() + 48;
    // Three bytes a pixel with no row padding written in; for 320 x 240 this is 230400 bytes.
    const uint32_t image = static_cast<uint32_t>(width_ * height_ * 3);
    PutLE32(bitmap, 40);
    // A negative height asks for top-down rows, and compression 0 means uncompressed RGB.
    PutLE32(bitmap + 8, static_cast<uint32_t>(-height_));
    PutLE32(bitmap + 16, 0);
    PutLE32(bitmap + 20, image);
    type.sample_size = image;
    return type;
}

// A null packet starts draining: the object is told the input ended, and ReceiveFrame then reports
// EOF once no output is left. Empty packets are dropped and not counted.
int TWmBridgeDecoder::SendPacket(const AVPacket* packet) {
    if (packet == nullptr) {
        draining_ = true;
        return object_->Discontinuity() == THResult::Ok ? 0 : AVERROR_EXTERNAL;
    }
    if (packet->size <= 0)
        return 0;
    uint32_t flags = 0;
    // A failed status query is a hard error, unlike a full object, which returns EAGAIN so the
    // caller pulls frames first.
    if (object_->GetInputStatus(&flags) != THResult::Ok) {
        ffmpeg::AvLogText(nullptr, 0, "Error Error getting status\n");
        return AVERROR_EXTERNAL;
    }
    // The object holds output: it is taken first and the packet offered again.
    if ((flags & kInputAcceptData) == 0 || output_incomplete_)
        return AVERROR(EAGAIN);
    const auto size = static_cast<uint32_t>(packet->size);
    std::unique_ptr<IMediaBuffer> buffer;
    // Audio bytes are copied into a buffer sized to the packet; video hands over a buffer built
    // over the packet's own span.
    if (audio_) {
        auto copy = std::make_unique<TTmpMemMediaBuffer>(size);
        uint8_t* data = nullptr;
        (void)copy->GetBufferAndLength(&data, nullptr);
        std::memcpy(data, packet->data, size);
        buffer = std::move(copy);
    } else {
        buffer = std::make_unique<TSaveMemMediaBuffer>(std::span(packet->data, size));
    }
    // SetLength marks all packet bytes as valid input.
    if (buffer->SetLength(size) != THResult::Ok) {
        ffmpeg::AvLogText(nullptr, 0, "Error allocating MediaBuffer for input\n");
        return AVERROR(ENOMEM);
    }
    // Every packet is offered as a sync point. Only NotAccepting is turned into EAGAIN here; the
    // packet count goes up for any other result.
    const THResult result = object_->ProcessInput(*buffer, kInputSyncPoint);
    if (result == THResult::NotAccepting)
        return AVERROR(EAGAIN);
    ++packets_;
    return 0;
}

// One ProcessOutput call per ReceiveFrame. EAGAIN means the caller should send more input.
int TWmBridgeDecoder::ReceiveFrame(AVFrame& frame) {
    uint32_t status = 0;
    std::unique_ptr<IMediaBuffer> buffer;
    if (audio_)
        buffer = std::make_unique<TTmpMemMediaBuffer>(output_size_);
    else
        buffer = std::make_unique<TSaveMemMediaBuffer>(std::span(video_output_));
    const THResult result = object_->ProcessOutput(*buffer, &status);
    // This flag is set only on success with the incomplete bit, and it blocks SendPacket until a
    // later call returns without it.
    output_incomplete_ = result == THResult::Ok && (status & kOutputIncomplete) != 0;
    // False means nothing is ready: EOF after a null packet, otherwise a request for more input.
    if (result == THResult::False)
        return draining_ ? AVERROR_EOF : AVERROR(EAGAIN);
    if (result != THResult::Ok) {
        // A decode error is logged with the count of packets sent and reported as EAGAIN, so
        // decoding goes on with the next packet.
        ffmpeg::AvLogFmt(nullptr, 0, "Error decoding WMV frame %d\n", {packets_});
        return AVERROR(EAGAIN);
    }
    uint8_t* data = nullptr;
    uint32_t length = 0;
    (void)buffer->GetBufferAndLength(&data, &length);
    // Video ignores data and reads the pixels from video_output_, which backs the buffer just
    // filled.
    return audio_ ? MakeAudioFrame(frame, data, length) : MakeVideoFrame(frame, length);
}

// Output shorter than a whole picture gives no frame. Rows are copied one by one because the
// frame's linesize can be wider than width x 3; a width of 320 copies 960 bytes a row.
int TWmBridgeDecoder::MakeVideoFrame(AVFrame& frame, uint32_t length) {
    if (length < static_cast<uint32_t>(width_ * height_ * 3))
        return AVERROR(EAGAIN);
    frame.format = AV_PIX_FMT_BGR24;
    frame.width = width_;
    frame.height = height_;
    int err = Av().av_frame_get_buffer(&frame, 0);
    if (err < 0)
        return err;
    const size_t row = static_cast<size_t>(width_) * 3;
    for (int y = 0; y < height_; ++y)
        std::memcpy(frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0],
                    video_output_.data() + static_cast<size_t>(y) * row, row);
    return 0;
}

// The sample count is the whole blocks in the output. Stereo output of 8192 bytes has 4-byte
// blocks, giving 2048 samples; a trailing part of a block is dropped.
int TWmBridgeDecoder::MakeAudioFrame(AVFrame& frame, const uint8_t* data, uint32_t length) {
    const uint32_t block = static_cast<uint32_t>(channels_) * 2;
    if (length < block)
        return AVERROR(EAGAIN);
    // Samples keep the wave order of the channels, which is FFmpeg's own.
    frame.format = AV_SAMPLE_FMT_S16;
    frame.sample_rate = sample_rate_;
    frame.nb_samples = static_cast<int>(length / block);
    // The default layout for the channel count is used.
    Av().av_channel_layout_default(&frame.ch_layout, channels_);
    int err = Av().av_frame_get_buffer(&frame, 0);
    if (err < 0)
        return err;
    // S16 is interleaved, so all samples go into the single plane data[0].
    std::memcpy(frame.data[0], data, static_cast<size_t>(frame.nb_samples) * block);
    return 0;
}

// Both flags are cleared so that, after a seek or a finished drain, packets are taken again and
// EOF is no longer reported.
void TWmBridgeDecoder::Flush() {
    (void)object_->Flush();
    output_incomplete_ = false;
    draining_ = false;
}

}  // namespace arv::decoders
