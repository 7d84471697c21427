// Media buffers, types and objects, served by FFmpeg's decoders.

#include "conversion/decoders/media_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "conversion/dvd/dvd_languages.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/byte_order.h"
#include "core/stream.h"

namespace arv::decoders {

using ffmpeg::Av;

// ---- buffers ----

THResult TSaveMemMediaBuffer::SetLength(uint32_t length) {
    // A length equal to the memory's size is allowed, and so is zero. Only the recorded length
    // changes; the bytes are not touched.
    if (length > memory_.size())
        return THResult::InvalidArg;
    length_ = length;
    return THResult::Ok;
}

THResult TSaveMemMediaBuffer::GetMaxLength(uint32_t* length) const {
    if (length == nullptr)
        return THResult::Pointer;
    *length = static_cast<uint32_t>(memory_.size());
    return THResult::Ok;
}

// Either out-parameter may be null, so a caller can ask for just the pointer or just the length.
// Pointer is returned only when both are null.
THResult TSaveMemMediaBuffer::GetBufferAndLength(uint8_t** buffer, uint32_t* length) {
    if (buffer == nullptr && length == nullptr)
        return THResult::Pointer;
    if (buffer != nullptr)
        *buffer = memory_.data();
    if (length != nullptr)
        *length = length_;
    return THResult::Ok;
}

namespace {

// Samples per channel an audio output buffer holds: more than any WMA frame.
constexpr uint32_t kAudioOutputSamples = 16384;

// FourCC packs the code little-endian, so these compare against the subtype as it is stored. An
// unknown code makes SetInputType answer TypeNotAccepted.
std::optional<AVCodecID> VideoCodecOf(uint32_t fourcc) {
    if (fourcc == FourCC("WMV1"))
        return AV_CODEC_ID_WMV1;
    if (fourcc == FourCC("WMV2"))
        return AV_CODEC_ID_WMV2;
    if (fourcc == FourCC("WMV3"))
        return AV_CODEC_ID_WMV3;
    if (fourcc == FourCC("WVP2"))
        return AV_CODEC_ID_VC1IMAGE;
    return std::nullopt;
}

std::optional<AVCodecID> AudioCodecOf(uint32_t tag) {
    switch (tag) {
        case 0x160:
            return AV_CODEC_ID_WMAV1;
        case 0x161:
            return AV_CODEC_ID_WMAV2;
        case 0x162:
            return AV_CODEC_ID_WMAPRO;
        default:
            return std::nullopt;
    }
}

// One FFmpeg decoder behind the media object interface: video out as
// top-down BGR24, audio as interleaved 16-bit samples.
class TFFmpegMediaObject : public IMediaObject {
  public:
    explicit TFFmpegMediaObject(bool audio) : audio_(audio) {}

    THResult SetInputType(const TDmoMediaType& type) override;
    THResult SetOutputType(const TDmoMediaType& type) override;
    THResult GetInputSizeInfo(uint32_t* size, uint32_t* lookahead, uint32_t* alignment) override;
    THResult GetOutputSizeInfo(uint32_t* size, uint32_t* alignment) override;
    THResult GetInputStatus(uint32_t* flags) override;
    THResult ProcessInput(IMediaBuffer& buffer, uint32_t flags) override;
    THResult ProcessOutput(IMediaBuffer& buffer, uint32_t* status) override;
    THResult Discontinuity() override;
    THResult Flush() override;

  private:
    bool TakeFrame();
    uint32_t WriteVideo(uint8_t* out, uint32_t room);
    uint32_t WriteAudio(uint8_t* out, uint32_t room);

    // Fixed at construction. Each type, buffer size and write path branches on it, and
    // SetInputType and SetOutputType reject types of the other kind.
    bool audio_;
    std::unique_ptr<ffmpeg::TDecoder> decoder_;
    int width_ = 0, height_ = 0, channels_ = 0;
    bool output_set_ = false;
    // Holds at most one decoded frame between TakeFrame and ProcessOutput. has_pending_ says
    // whether it holds one.
    ffmpeg::FramePtr pending_ = ffmpeg::NewFrame();
    bool has_pending_ = false;
    ffmpeg::TPictureConverter converter_;
};

// Must succeed before SetOutputType, which needs decoder_ and the channel count or picture size
// recorded here. Any failure while building the decoder is reported as TypeNotAccepted.
THResult TFFmpegMediaObject::SetInputType(const TDmoMediaType& type) {
    if (type.audio != audio_)
        return THResult::TypeNotAccepted;
    ffmpeg::CodecParametersPtr par(Av().avcodec_parameters_alloc());
    if (!par)
        return THResult::Fail;
    std::span<const uint8_t> extra;
    if (audio_) {
        const auto codec = AudioCodecOf(type.subtype);
        if (!codec || type.format.size() < kWaveFormatSize)
            return THResult::TypeNotAccepted;
        // Wave format layout: channels at byte 2, sample rate at 4, bytes per second at 8, block
        // align at 12, bits per sample at 14, and extra size at 16. The extra data starts at 18.
        const uint8_t* w = type.format.data();
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = *codec;
        channels_ = GetLE16(w + 2);
        Av().av_channel_layout_default(&par->ch_layout, channels_);
        par->sample_rate = static_cast<int>(GetLE32(w + 4));
        par->bit_rate = int64_t{GetLE32(w + 8)} * 8;  // the field counts bytes
        par->block_align = GetLE16(w + 12);
        par->bits_per_coded_sample = GetLE16(w + 14);
        const size_t extraSize = GetLE16(w + 16);
        // Example: an extra size of 10 needs at least 28 bytes of format. Channel counts outside 1
        // to 8 are refused.
        if (kWaveFormatSize + extraSize > type.format.size() || channels_ < 1 || channels_ > 8)
            return THResult::TypeNotAccepted;
        extra = std::span(type.format).subspan(kWaveFormatSize, extraSize);
    } else {
        const auto codec = VideoCodecOf(type.subtype);
        if (!codec || type.format.size() < kVideoInfoHeaderSize)
            return THResult::TypeNotAccepted;
        // The bitmap header sits 48 bytes into the video-info header. Its 40 fixed bytes end at
        // offset 88, which is kVideoInfoHeaderSize.
        const uint8_t* bitmap = type.format.data() + 48;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = *codec;
        width_ = static_cast<int>(GetLE32(bitmap + 4));
        // A negative height marks a top-down picture, so the absolute value is kept. This accepts
        // both row orders.
        height_ = std::abs(static_cast<int32_t>(GetLE32(bitmap + 8)));
        par->width = width_;
        par->height = height_;
        par->codec_tag = GetLE32(bitmap + 16);
        const size_t headerSize = GetLE32(bitmap);
        // The bitmap header's own size covers its 40 fixed bytes plus the codec extra data.
        // Example: a size of 44 means 4 extra bytes at offsets 88 to 91, so the format must hold
        // at least 92 bytes.
        if (headerSize < 40 || 48 + headerSize > type.format.size() || width_ <= 0 ||
            height_ <= 0 || width_ > 8192 || height_ > 8192)
            return THResult::TypeNotAccepted;
        extra = std::span(type.format).subspan(kVideoInfoHeaderSize, headerSize - 40);
    }
    if (!extra.empty()) {
        // av_mallocz zeroes the buffer, so the padding FFmpeg reads past the extra data is zero.
        par->extradata =
            static_cast<uint8_t*>(Av().av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr)
            return THResult::Fail;
        std::memcpy(par->extradata, extra.data(), extra.size());
        par->extradata_size = static_cast<int>(extra.size());
    }
    try {
        decoder_ = std::make_unique<ffmpeg::TFFmpegDecoder>(*par);
    } catch (const Exception&) {
        return THResult::TypeNotAccepted;
    }
    return THResult::Ok;
}

THResult TFFmpegMediaObject::SetOutputType(const TDmoMediaType& type) {
    if (!decoder_ || type.audio != audio_)
        return THResult::TypeNotAccepted;
    if (audio_) {
        // Only 16-bit PCM with the input's channel count is accepted. The sample rate is not
        // compared.
        if (type.subtype != kWaveFormatPcm || type.format.size() < kWaveFormatSize ||
            GetLE16(type.format.data() + 14) != 16 || GetLE16(type.format.data() + 2) != channels_)
            return THResult::TypeNotAccepted;
    } else {
        // Top-down (negative height) 24-bit pictures of the input's size only.
        if (type.subtype != kSubtypeRgb24 || type.format.size() < kVideoInfoHeaderSize)
            return THResult::TypeNotAccepted;
        const uint8_t* bitmap = type.format.data() + 48;
        if (static_cast<int>(GetLE32(bitmap + 4)) != width_ ||
            static_cast<int32_t>(GetLE32(bitmap + 8)) != -height_ || GetLE16(bitmap + 14) != 24)
            return THResult::TypeNotAccepted;
    }
    // GetOutputSizeInfo, ProcessInput and ProcessOutput all fail until this is set.
    output_set_ = true;
    return THResult::Ok;
}

THResult TFFmpegMediaObject::GetInputSizeInfo(uint32_t* size, uint32_t* lookahead,
                                              uint32_t* alignment) {
    if (size == nullptr || lookahead == nullptr || alignment == nullptr)
        return THResult::Pointer;
    *size = 0;
    *lookahead = 0;
    *alignment = 1;
    return decoder_ ? THResult::Ok : THResult::Fail;
}

// Audio room is kAudioOutputSamples frames of 16-bit samples; for 2 channels that is 16384 × 2 × 2
// = 65536 bytes. Video room is one packed BGR24 picture; 640×480 needs 921600 bytes.
THResult TFFmpegMediaObject::GetOutputSizeInfo(uint32_t* size, uint32_t* alignment) {
    if (size == nullptr || alignment == nullptr)
        return THResult::Pointer;
    if (!output_set_)
        return THResult::Fail;
    *size = audio_ ? kAudioOutputSamples * static_cast<uint32_t>(channels_) * 2
                   : static_cast<uint32_t>(width_ * height_ * 3);
    *alignment = 1;
    return THResult::Ok;
}

// While a frame waits to be written, new input is refused. ProcessInput enforces this with
// NotAccepting, so the caller must drain output first.
THResult TFFmpegMediaObject::GetInputStatus(uint32_t* flags) {
    if (flags == nullptr)
        return THResult::Pointer;
    *flags = has_pending_ ? 0 : kInputAcceptData;
    return THResult::Ok;
}

// Pulls at most one frame from the decoder, and only when none is held. Any nonzero result from
// ReceiveFrame, such as needing more input or the end of draining, leaves nothing held.
bool TFFmpegMediaObject::TakeFrame() {
    if (!has_pending_)
        has_pending_ = decoder_->ReceiveFrame(*pending_) == 0;
    return has_pending_;
}

THResult TFFmpegMediaObject::ProcessInput(IMediaBuffer& buffer, uint32_t) {
    if (!output_set_)
        return THResult::Fail;
    if (has_pending_)
        return THResult::NotAccepting;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (buffer.GetBufferAndLength(&data, &length) != THResult::Ok)
        return THResult::Pointer;
    // The input is copied into a packet of its own, so the caller's buffer can be reused as soon
    // as this returns.
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    if (Av().av_new_packet(packet.get(), static_cast<int>(length)) < 0)
        return THResult::Fail;
    if (length > 0)
        std::memcpy(packet->data, data, length);
    const int err = decoder_->SendPacket(packet.get());
    if (err < 0 && err != AVERROR(EAGAIN))
        return THResult::Fail;
    // Ok means a frame is now held for ProcessOutput. False means the input was taken but no frame
    // has come out yet.
    return TakeFrame() ? THResult::Ok : THResult::False;
}

// After this, repeated ProcessOutput calls pull the frames the decoder still holds until TakeFrame
// finds none.
THResult TFFmpegMediaObject::Discontinuity() {
    if (!decoder_)
        return THResult::Fail;
    (void)decoder_->SendPacket(nullptr);
    return THResult::Ok;
}

// Drops the held frame along with the decoder's state, so output after a seek never mixes in
// pre-seek pictures.
THResult TFFmpegMediaObject::Flush() {
    if (decoder_)
        decoder_->Flush();
    if (has_pending_)
        Av().av_frame_unref(pending_.get());
    has_pending_ = false;
    return THResult::Ok;
}

uint32_t TFFmpegMediaObject::WriteVideo(uint8_t* out, uint32_t room) {
    const uint32_t size = static_cast<uint32_t>(width_ * height_ * 3);
    // Produces nothing when the buffer is too small or the decoder's picture size differs from the
    // size set on input. ProcessOutput then reports Fail.
    if (room < size || pending_->width != width_ || pending_->height != height_)
        return 0;
    ffmpeg::TPictureRef target;
    target.data[0] = out;
    // Rows are packed with no padding, width × 3 bytes apart, written top-down to match the
    // negative height SetOutputType requires.
    target.linesize[0] = width_ * 3;
    const bool ok = converter_.Convert(ffmpeg::TPictureRef::Of(*pending_), width_, height_,
                                       static_cast<AVPixelFormat>(pending_->format), target, width_,
                                       height_, AV_PIX_FMT_BGR24);
    return ok ? size : 0;
}

uint32_t TFFmpegMediaObject::WriteAudio(uint8_t* out, uint32_t room) {
    const AVFrame& f = *pending_;
    // Channels the frame has beyond the declared count are dropped. Declared channels the frame
    // lacks are written as silence.
    const int channels = std::min(f.ch_layout.nb_channels, channels_);
    // The size is counted with the declared channels. Example: 1024 samples in 2 channels take
    // 1024 × 2 × 2 = 4096 bytes.
    const uint32_t size = static_cast<uint32_t>(f.nb_samples * channels_ * 2);
    if (room < size)
        return 0;
    const auto format = static_cast<AVSampleFormat>(f.format);
    const bool planar = Av().av_sample_fmt_is_planar(format) != 0;
    auto sample = [&](int c, int i) -> int16_t {
        const int plane = planar ? c : 0;
        // A planar frame keeps channel c in plane c at index i. A packed frame interleaves all of
        // the frame's channels in plane 0.
        const int at = planar ? i : i * f.ch_layout.nb_channels + c;
        switch (format) {
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP: {
                const float v = reinterpret_cast<const float*>(f.extended_data[plane])[at];
                // Example: 0.5 becomes 16384. 1.0 gives 32768, which is clamped to 32767, while
                // -1.0 stays -32768.
                return static_cast<int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
            }
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                return reinterpret_cast<const int16_t*>(f.extended_data[plane])[at];
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P:
                // The top 16 bits of each 32-bit sample are kept.
                return static_cast<int16_t>(
                    reinterpret_cast<const int32_t*>(f.extended_data[plane])[at] >> 16);
            // Any other sample format is written as silence.
            default:
                return 0;
        }
    };
    auto* samples = reinterpret_cast<int16_t*>(out);
    for (int i = 0; i < f.nb_samples; ++i)
        for (int c = 0; c < channels_; ++c)
            samples[i * channels_ + c] = c < channels ? sample(c, i) : 0;
    return size;
}

THResult TFFmpegMediaObject::ProcessOutput(IMediaBuffer& buffer, uint32_t* status) {
    if (status == nullptr)
        return THResult::Pointer;
    *status = 0;
    if (!output_set_)
        return THResult::Fail;
    // When nothing is held, a frame is requested from the decoder here. This is how output drains
    // after Discontinuity.
    if (!TakeFrame())
        return THResult::False;
    uint8_t* out = nullptr;
    uint32_t room = 0;
    if (buffer.GetBufferAndLength(&out, nullptr) != THResult::Ok ||
        buffer.GetMaxLength(&room) != THResult::Ok)
        return THResult::Pointer;
    const uint32_t written = audio_ ? WriteAudio(out, room) : WriteVideo(out, room);
    // The frame is released even when writing failed, so a failed write loses that frame rather
    // than blocking every later call.
    Av().av_frame_unref(pending_.get());
    has_pending_ = false;
    if (written == 0)
        return THResult::Fail;
    (void)buffer.SetLength(written);
    // Another frame is fetched at once. When one exists, kOutputIncomplete tells the caller to
    // call again before giving more input.
    if (TakeFrame())
        *status |= kOutputIncomplete;
    return THResult::Ok;
}

class TFFmpegMediaObjectLibrary : public TMediaObjectLibrary {
  public:
    explicit TFFmpegMediaObjectLibrary(std::string_view classId) : class_id_(classId) {}
    // A library makes only the one class it was loaded for. An object for the WMA class decodes
    // audio; the others decode video.
    std::unique_ptr<IMediaObject> CreateObject(std::string_view classId) const override {
        if (classId != class_id_)
            return nullptr;
        return std::make_unique<TFFmpegMediaObject>(classId == kWmaDecoderClass);
    }

  private:
    std::string_view class_id_;
};

}  // namespace

std::unique_ptr<TMediaObjectLibrary> LoadMediaObjectLibrary(std::string_view fileName) {
    // The file name is compared without regard to case. Each known name gives a library for
    // exactly one class.
    static constexpr std::pair<std::string_view, std::string_view> kLibraries[] = {
        {"Wmvdmod.dll", kWmvDecoderClass},
        {"Wmvadvd.dll", kWvp2DecoderClass},
        {"Wmadmod.dll", kWmaDecoderClass}};
    for (const auto& [name, classId] : kLibraries)
        if (CompareTextIgnoreCase(fileName, name) == 0)
            return std::make_unique<TFFmpegMediaObjectLibrary>(classId);
    return nullptr;
}

}  // namespace arv::decoders
