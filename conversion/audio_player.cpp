// Playing one audio stream of a source ("Play audio").

#include "conversion/audio_player.h"

#include <algorithm>
#include <vector>

#include "conversion/audio_out.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {

// Channels the ring plays; a wider layout is folded down by the resampler.
constexpr int kMaxChannels = 8;

// Any decoded sample format and layout to interleaved 16-bit at the source rate.
class TPcmConverter {
  public:
    // swr_free both frees the context and sets swr_ back to null.
    ~TPcmConverter() {
        if (swr_)
            Av().swr_free(&swr_);
    }
    // False when the resampler can't be made for the frame.
    bool Setup(const AVFrame& frame) {
        // The ring plays at most kMaxChannels channels, so a wider source is given that many
        // output channels and the resampler folds the rest in; the rate stays the source's, so
        // only the format and layout change.
        channels_ = std::min(frame.ch_layout.nb_channels, kMaxChannels);
        rate_ = frame.sample_rate;
        AVChannelLayout in{};
        AVChannelLayout out{};
        // An unspecified order carries only a channel count, so the default layout for that count
        // gives the resampler named positions to work with.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            Av().av_channel_layout_default(&in, frame.ch_layout.nb_channels);
        else
            Av().av_channel_layout_copy(&in, &frame.ch_layout);
        // Within the limit the output keeps the input's channels and order, so nothing is mixed;
        // above it, the default layout for kMaxChannels makes libswresample mix down.
        if (frame.ch_layout.nb_channels <= kMaxChannels)
            Av().av_channel_layout_copy(&out, &in);
        else
            Av().av_channel_layout_default(&out, channels_);
        const int err =
            Av().swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                     static_cast<AVSampleFormat>(frame.format), rate_, 0, nullptr);
        // Only a native-order layout has a speaker bitmask; any other order leaves 0, which the
        // player takes as all speakers.
        mask_ = out.order == AV_CHANNEL_ORDER_NATIVE ? out.u.mask : 0;
        // Both layouts are released on every path, including a failed allocation, before the
        // result is returned.
        Av().av_channel_layout_uninit(&in);
        Av().av_channel_layout_uninit(&out);
        return err >= 0 && Av().swr_init(swr_) >= 0;
    }
    std::span<const uint8_t> Convert(const AVFrame& frame) {
        // The extra 256 samples leave room for samples the resampler may hold back from earlier
        // frames.
        const int room = frame.nb_samples + 256;
        // pcm_ counts int16 elements, so interleaved S16 needs room × channels of them in a single
        // plane.
        pcm_.resize(static_cast<size_t>(room) * channels_);
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(pcm_.data())};
        const int got = Av().swr_convert(
            swr_, planes, room, const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (got <= 0)
            return {};
        // Bytes come from samples: 1024 converted samples of stereo give 1024 × 2 × 2 = 4096
        // bytes.
        return {planes[0], static_cast<size_t>(got) * channels_ * sizeof(int16_t)};
    }
    int Channels() const { return channels_; }
    int Rate() const { return rate_; }
    // The speakers of the converted samples, in their order (0: unknown).
    uint64_t Mask() const { return mask_; }

  private:
    SwrContext* swr_ = nullptr;
    uint64_t mask_ = 0;
    int channels_ = 0;
    int rate_ = 0;
    std::vector<int16_t> pcm_;
};

}  // namespace

TAVAudioStreamPlayer::TAVAudioStreamPlayer(const TFileCluster& files, int stream_number,
                                           std::string device, TLogMessageEvent on_log)
    : device_(device.empty() ? TMCI_Out::DefaultDevice() : std::move(device)),
      input_(std::make_unique<TAv_input_file>()) {
    // on_log is copied for the input first, then moved into the player, so both hear it.
    input_->SetOnLog(on_log);
    SetOnLog(std::move(on_log));
    input_->SetFiles(files);
    // An out-of-range stream number or an input that won't open leaves can_play_ false, so Play
    // never starts a worker.
    if (stream_number < 0 || stream_number >= kMaxInputAudioStreams || !input_->Open())
        return;
    stream_ = input_->GetAudioStream(stream_number);
    can_play_ = stream_ >= 0 && input_->OpenDecoders() && input_->Decoder(stream_) != nullptr;
}

// stop_ is set first so the worker leaves at its next packet; otherwise the join would wait for
// the whole stream.
TAVAudioStreamPlayer::~TAVAudioStreamPlayer() {
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TAVAudioStreamPlayer::Play() {
    if (!can_play_ || playing_)
        return;
    // A worker that has finished is still joinable, and assigning a new std::thread over a
    // joinable one would call std::terminate.
    if (worker_.joinable())
        worker_.join();  // the last run has ended
    stop_ = false;
    // playing_ is set before the thread exists, so a second Play call in the meantime returns
    // early.
    playing_ = true;
    bytes_played_ = 0;
    device_refused_ = false;
    if (OnStarted)
        OnStarted(*this);
    worker_ = std::thread([this] {
        PlayLoop();
        // playing_ is cleared before OnStopped, so a handler that calls Playing() sees false.
        playing_ = false;
        if (OnStopped)
            OnStopped(*this);
    });
}

void TAVAudioStreamPlayer::PlayLoop() {
    ffmpeg::TDecoder* decoder = input_->Decoder(stream_);
    if (!decoder)
        return;
    // Flushing drops any decoder state left over from a previous run before reading starts again
    // from the beginning.
    decoder->Flush();
    if (!input_->Seek(0))
        Log(EVT_WARNING, "Audio preview starts where the input is");
    // The device and the converter belong to this run; out's destructor waits until the queued
    // blocks have played before PlayLoop returns.
    TMCI_Out out(device_);
    TPcmConverter pcm;
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    bool failed = false;
    auto play = [&](AVFrame& decoded) {
        if (failed || decoded.nb_samples <= 0)
            return;
        // The device is opened on the first decoded frame, because the rate and channel layout are
        // only known once a frame exists.
        if (!out.IsOpen()) {
            // The device learns where each channel goes: FFmpeg's order is not ALSA's.
            const bool ready = pcm.Setup(decoded);
            const uint32_t speakers =
                pcm.Mask() != 0 ? TMCI_Out::SpeakerFlags(pcm.Mask()) : kAllSpeakers;
            if (!ready ||
                !out.Open(pcm.Rate(), pcm.Channels(), speakers, kBlocks, kSamplesPerBlock, 16)) {
                Log(EVT_WARNING, "The audio device can't play this stream");
                // failed makes play ignore later frames and also ends the read loop.
                failed = true;
                device_refused_ = true;
                return;
            }
        }
        out.Write(pcm.Convert(decoded));
    };
    AVPacket* packet = Av().av_packet_alloc();
    while (!failed && input_->ReadPacket(*packet)) {
        // Stop is checked after each packet is read; Reset drops the queued blocks so playback
        // ends without playing them out.
        if (stop_) {
            Av().av_packet_unref(packet);
            out.Reset();
            break;
        }
        if (packet->stream_index == stream_ &&
            !ffmpeg::DecodePacket(*decoder, packet, *frame, play))
            Log(EVT_WARNING, "Audio preview: a packet could not be decoded");
        Av().av_packet_unref(packet);
    }
    Av().av_packet_free(&packet);
    // A null packet drains the decoder's remaining frames, but only when the input ended on its
    // own.
    if (!stop_)
        (void)ffmpeg::DecodePacket(*decoder, nullptr, *frame, play);
    out.Flush();
    // The count includes the partial block queued by Flush just above.
    bytes_played_ = out.BytesWritten();
}

}  // namespace arv
