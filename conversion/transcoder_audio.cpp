// The audio of one titleset's transcoding: its encoders (AC3, MPEG audio, LPCM), decoding (put off
// while spans are cut, then pumped in the order read), each frame placed where the sound's
// timing (TSoundTiming) puts it once its pictures are shown, and copying AC3, DTS and DVD
// subpicture packets as they are.

#include <algorithm>
#include <bit>
#include <span>
#include <string>
#include <vector>

#include "conversion/av_converter.h"
#include "conversion/av_time.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/transcoder.h"
#include "conversion/transcoder_state.h"
#include "subtitles/spu_resize.h"

namespace arv {

using ffmpeg::Av;

namespace {

// The MPEG system clock's time base, used in CopyPacket to bring a packet's duration from its
// stream's time base to 90 kHz ticks.
constexpr AVRational k90kHz{1, 90000};
// Audio packets put off while spans are cut, at most (in bytes).
constexpr int64_t kDeferredAudioBytes = 8 << 20;

// The speakers of a layout that names them; 0 for one of a count only.
uint64_t SpeakersOf(const AVChannelLayout& layout) {
    // Only a native-order layout carries a speaker mask; a custom or unspecified order gives 0,
    // which the callers read as "names no speakers".
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

// The channel count is the number of bits set in the mask, so the layout stays consistent: a mask
// with six bits gives a six-channel layout.
AVChannelLayout LayoutOf(uint64_t speakers) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_NATIVE;
    layout.nb_channels = std::popcount(speakers);
    layout.u.mask = speakers;
    return layout;
}

// The speakers a track of that many channels is encoded for: each source
// channel on its own speaker among those the encoder takes; 0 when the
// encoder lists none.
uint64_t ChooseSpeakers(const char* encoder, const AVChannelLayout& source, int channels) {
    // An encoder that isn't found leaves the list of taken layouts empty, and the function returns
    // 0.
    const AVCodec* codec = Av().avcodec_find_encoder_by_name(encoder);
    std::vector<uint64_t> taken;
    // The encoder's layout list ends at an entry with no channels; entries that are not in native
    // order give no mask and are skipped.
    for (const AVChannelLayout* l = codec ? codec->ch_layouts : nullptr; l && l->nb_channels; ++l)
        if (const uint64_t speakers = SpeakersOf(*l))
            taken.push_back(speakers);
    // With 0 the caller falls back on the default layout for the channel count.
    if (taken.empty())
        return 0;
    AVChannelLayout usual{};
    // The default layout for the channel count goes to EncodedSpeakers with the source's speakers
    // and the encoder's layouts.
    Av().av_channel_layout_default(&usual, channels);
    return EncodedSpeakers(SpeakersOf(source), channels, taken, SpeakersOf(usual));
}

}  // namespace

// Builds the slot's TAudioOut from the slot's first input stream. A copied track gets its timing
// but no encoder. audio_ gets the entry only on success; on any error the new output is dropped
// and the result code says why.
int TTranscoder::SetUpAudio(int slot) {
    const TAV_Input_Stream& first = *slots_[static_cast<size_t>(slot)].first;
    const AVCodecParameters& p = *first.stream->codecpar;
    auto a = std::make_unique<TAudioOut>();
    a->slot = slot;
    const TAudioFormat format = options_.audio_format;
    a->copy = Tav_titleset::CopiesAudioTrack(first, format);
    const TAudioEncoding encoding = AudioEncodingFor(format, p.ch_layout.nb_channels);
    // A copied stream keeps its own channel count, held between 1 and 6: a stream that reports 8
    // counts as 6, and one that reports 0 counts as 1.
    a->channels = a->copy ? std::clamp(p.ch_layout.nb_channels, 1, 6) : encoding.channels;
    a->codec = a->copy ? p.codec_id : encoding.codec;
    // The timing is built before the copy branch, so copied packets are placed by the same rules
    // as decoded sound.
    a->timing = SoundTimingOf(first, a->copy);
    if (a->copy) {
        converter_.LogFmt(EVT_INFO, "Output Stream#%d - %s (Copy)",
                          {slot, std::string(Av().avcodec_get_name(p.codec_id))});
        audio_[static_cast<size_t>(slot)] = std::move(a);
        return kTranscodeOk;
    }
    // Checked before opening, so a missing encoder gets its own result code rather than the
    // generic open error.
    if (Av().avcodec_find_encoder(encoding.codec) == nullptr) {
        converter_.LogFmt(EVT_ERROR, "Unsupported encoder for output stream #%d", {slot});
        return kTranscodeNoEncoder;
    }
    // OpenAudioEncoder raises on failure; every such failure maps to kTranscodeEncoderOpen with
    // the same generic message.
    try {
        OpenAudioEncoder(*a, encoding);
    } catch (const std::exception& e) {
        converter_.LogFmt(EVT_ERROR,
                          "Error while opening encoder for stream #%d - maybe incorrect parameters "
                          "such as bit_rate, frame_rate, frame_rate_base, width or height",
                          {slot});
        return kTranscodeEncoderOpen;
    }
    // The sound level follows the stream's own choice of automatic gain.
    a->resampler.auto_gain = first.auto_gain;
    if (first.auto_gain) {
        // The ramp's upper end is the stream's own max_gain, the value the log line reports in dB.
        a->resampler.GainCurve().MakeRamp(-100, first.max_gain);
        converter_.LogFmt(
            EVT_INFO, "Output Stream#%d - %s, Automatic gain control %.1f dB",
            {slot, std::string(encoding.encoder), static_cast<double>(first.max_gain)});
    } else {
        converter_.LogFmt(EVT_INFO, "Output Stream#%d - %s, no automatic gain control",
                          {slot, std::string(encoding.encoder)});
    }
    audio_[static_cast<size_t>(slot)] = std::move(a);
    return kTranscodeOk;
}

// Sound is kept at its times, unless the user keeps timestamp jumps as they are.
TSoundTiming TTranscoder::SoundTimingOf(const TAV_Input_Stream& s, bool copy) const {
    // With no_gap_fix the timing has no limit; otherwise its tolerance depends on the codec and on
    // the input file's container format name.
    return TSoundTiming(converter_.Job().no_gap_fix
                            ? TSoundTiming::kNoLimit
                            : SoundTimesTolerance(s.codec, s.input_file->GetFormatName()),
                        copy);
}

// The encoder and its frame queue are built from one layout, so the frames the queue hands out
// match what the encoder was opened for.
void TTranscoder::OpenAudioEncoder(TAudioOut& a, const TAudioEncoding& encoding) {
    // The speakers of the stream's first source, which the disc's stream keeps.
    const AVChannelLayout& source =
        slots_[static_cast<size_t>(a.slot)].first->stream->codecpar->ch_layout;
    // The speakers come from the slot's first stream only; later streams of the chain are fitted
    // to them in OutputAudio.
    a.speakers = ChooseSpeakers(encoding.encoder, source, a.channels);
    AVChannelLayout layout{};
    if (a.speakers != 0)
        layout = LayoutOf(a.speakers);
    else
        Av().av_channel_layout_default(&layout, a.channels);
    // A time base of 1/48000 makes the encoder's packet times count samples, which EncodeAudio
    // rescales by 90000/48000.
    a.encoder = std::make_unique<ffmpeg::TFFmpegEncoder>(encoding.encoder, [&](AVCodecContext& c) {
        c.sample_fmt = encoding.sample_format;
        c.sample_rate = 48000;
        c.ch_layout = layout;
        c.bit_rate = encoding.bit_rate;
        c.time_base = {1, 48000};
    });
    // The queue takes the encoder's layout, rate, sample format and frame size, so each frame it
    // pops can be encoded as it is.
    a.queue = std::make_unique<TAudioFrameQueue>(layout, 48000, encoding.sample_format,
                                                 encoding.frame_samples);
}

// While spans decode the video, the conversion thread first reads on and cuts
// the spans, so that all of them start early; the audio it read waits, in the
// order read, until the thread waits for the spans (or holds too much of it).
void TTranscoder::DeferAudio(TAV_Input_Stream& s, const AVPacket& packet) {
    // The packet is cloned so that it outlives the read loop's packet; a failed clone raises
    // EOutOfMemory.
    ffmpeg::PacketPtr ref(Av().av_packet_clone(&packet));
    if (!ref)
        throw EOutOfMemory();
    deferred_audio_bytes_ += ref->size;
    // packet_count_ is the packet's place in the reading, kept so a later decode error names the
    // right packet.
    deferred_audio_.push_back(TDeferredAudio{&s, std::move(ref), packet_count_});
    // Above 8 MiB waiting, everything deferred, this packet included, is decoded at once.
    if (deferred_audio_bytes_ > kDeferredAudioBytes)
        PumpAudio();
}

// Drains the deferred packets first in, first out. Each one is decoded under GuardPacket with the
// number it had when read, and the byte count drops as each leaves the queue.
void TTranscoder::PumpAudio() {
    while (!deferred_audio_.empty()) {
        TDeferredAudio d = std::move(deferred_audio_.front());
        deferred_audio_.pop_front();
        deferred_audio_bytes_ -= d.packet->size;
        GuardPacket(*d.stream, d.number, [&] { return DecodeAudio(*d.stream, d.packet.get()); });
    }
}

// A null packet asks for a flush. A stream that never opened a decoder has nothing to flush and
// gets none opened. A stream with no slot counts as a success.
bool TTranscoder::DecodeAudio(TAV_Input_Stream& s, const AVPacket* packet) {
    const int slot = slot_of_[static_cast<size_t>(s.index)];
    if (slot < 0 || (packet == nullptr && !decoders_.count(s.index)))
        return true;
    // DecoderOf opens the decoder on first use; null means the stream was dropped, and the false
    // result is logged by the caller.
    ffmpeg::TDecoder* decoder = DecoderOf(s);
    if (decoder == nullptr)
        return false;
    TAudioOut& a = *audio_[static_cast<size_t>(slot)];
    // Each frame the decoder gives, held in the track's decoded frame, goes to OutputAudio in
    // order.
    return ffmpeg::DecodePacket(*decoder, packet, *a.decoded,
                                [&](AVFrame& frame) { OutputAudio(a, s, frame); });
}

// Brings a decoded frame to interleaved 16-bit samples with at most six channels through the
// track's converter (pre). It records the frame's time and length in the track's timing, holds the
// samples and lets ReleaseSound place what may go.
void TTranscoder::OutputAudio(TAudioOut& a, TAV_Input_Stream& s, const AVFrame& frame) {
    // An empty frame, or one with no rate, adds no timing entry, so the timing and the held
    // samples stay in step.
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0)
        return;
    const int in_channels = frame.ch_layout.nb_channels;
    // Any sample format (16, 20, 24-bit, float) and layout to interleaved 16-bit,
    // with more than 5.1 channels folded down to 5.1.
    if (!a.pre || a.pre_format != frame.format || a.pre_rate != frame.sample_rate ||
        Av().av_channel_layout_compare(&a.pre_layout, &frame.ch_layout) != 0) {
        // What waits was converted for the resampler as it is.
        ReleaseSound(a, true);
        if (a.pre)
            Av().swr_free(&a.pre);
        Av().av_channel_layout_uninit(&a.pre_layout);
        Av().av_channel_layout_copy(&a.pre_layout, &frame.ch_layout);
        a.pre_format = frame.format;
        a.pre_rate = frame.sample_rate;
        AVChannelLayout out_layout{};
        AVChannelLayout in_layout{};
        // A layout with no order is taken as the default layout for its channel count.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            Av().av_channel_layout_default(&in_layout, in_channels);
        else
            Av().av_channel_layout_copy(&in_layout, &frame.ch_layout);
        // The output has at most six channels: an 8-channel frame is converted to the default
        // 6-channel layout.
        Av().av_channel_layout_default(&out_layout, std::min(in_channels, 6));
        // The encoder's speaker layout is used only when the working channel count equals the
        // track's; otherwise input of up to six channels keeps its own layout.
        if (a.speakers != 0 && std::min(in_channels, 6) == a.channels)
            out_layout = LayoutOf(a.speakers);  // each channel onto its own speaker
        else if (in_channels <= 6)
            Av().av_channel_layout_copy(&out_layout, &in_layout);
        // The input and output rates are the same; only the format and the layout change here, and
        // the resampler goes from the frame's rate to 48 kHz.
        const int err = Av().swr_alloc_set_opts2(
            &a.pre, &out_layout, AV_SAMPLE_FMT_S16, frame.sample_rate, &in_layout,
            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        const bool ready = err >= 0 && Av().swr_init(a.pre) >= 0;
        a.resampler.SetChannelOrder(out_layout);
        const bool setup = ready && a.resampler.Setup(a.channels, std::min(in_channels, 6),
                                                      frame.sample_rate, 48000);
        Av().av_channel_layout_uninit(&in_layout);
        Av().av_channel_layout_uninit(&out_layout);
        // The converter is freed on failure, so the next frame tries to build it again, after this
        // error has been raised.
        if (!setup) {
            if (a.pre)
                Av().swr_free(&a.pre);
            throw Exception("audio resampler can't be initialized");
        }
    }
    const int work_channels = std::min(in_channels, 6);
    TAudioOut::THeldSamples held;
    // There is room for 256 samples per channel beyond the frame's count, the same limit given to
    // swr_convert.
    held.samples.resize(static_cast<size_t>(frame.nb_samples + 256) * work_channels);
    uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(held.samples.data())};
    held.count =
        Av().swr_convert(a.pre, out_planes, frame.nb_samples + 256,
                         const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    // When nothing is converted, or the call fails, no timing entry is added and nothing is held.
    if (held.count <= 0)
        return;
    held.samples.resize(static_cast<size_t>(held.count) * work_channels);
    held.rate = frame.sample_rate;
    // Each file's sound starts exactly where its times say.
    const bool starts_stream = a.fed_by != &s;
    a.fed_by = &s;
    const int64_t t = TitleTime(s, frame.best_effort_timestamp);
    a.timing.Add({.time = t == AV_NOPTS_VALUE ? TSoundTiming::kNoTime : t,
                  .length = SamplesToMicroseconds(frame.nb_samples, frame.sample_rate),
                  .starts_stream = starts_stream});
    // The held blocks and the timing entries are added in the same order; PlaceAudioSamples takes
    // the front block for each place Next returns.
    a.held_samples.push_back(std::move(held));
    ReleaseSound(a, false);
}

// The sound whose pictures are shown (with all, all of it) goes where its
// times say, on the pictures' clock.
void TTranscoder::ReleaseSound(TAudioOut& a, bool all) {
    while (true) {
        // How much sound has gone out: for a copied track the end of the last packet written,
        // otherwise the queued 48 kHz samples, so 96,000 samples count as 2,000,000 µs.
        const int64_t produced = a.copy ? a.copied_end : SamplesToMicroseconds(a.queued, 48000);
        // Next decides against the video's lateness; it returns nothing when the next entry has to
        // wait (unless all is set).
        const auto place = a.timing.Next(video_->lateness, produced, all);
        if (!place)
            break;
        SayAudioSync(a, *place);
        if (a.copy)
            WriteCopiedAudio(a, *place);
        else
            PlaceAudioSamples(a, *place);
    }
    // Whatever full frames the queue now holds are encoded.
    if (!a.copy)
        EncodeAudio(a, false);
}

void TTranscoder::ReleaseAllSound(bool all) {
    // Slots with no audio output, such as the video's slot 0, hold null.
    for (auto& a : audio_)
        if (a)
            ReleaseSound(*a, all);
}

void TTranscoder::SayAudioSync(const TAudioOut& a, const TSoundTiming::TPlace& place) const {
    using TSaid = TSoundTiming::TSaid;
    auto ms = [](int64_t us) { return static_cast<double>(us) / 1000.0; };
    // Dropped sound is logged on its own, before what the place says; times are shown in
    // milliseconds, so 1,500 µs reads as 1.50.
    if (place.dropped > 0)
        converter_.LogFmt(EVT_INFO, "Stream #%d - Audio sync at %.2f ms: %.2f ms dropped",
                          {a.slot, ms(place.dropped_at), ms(place.dropped)});
    const char* text = nullptr;
    TSeverity severity = EVT_INFO;
    switch (place.said) {
        case TSaid::Nothing:
            return;
        case TSaid::Added:
            text = "Stream #%d - Audio sync at %.2f ms: %.2f ms added";
            break;
        case TSaid::GapKept:
            text =
                "Stream #%d - Audio sync at %.2f ms: a gap of %.2f ms is kept, silent where it "
                "is played";
            break;
        case TSaid::NotFilled:
            // A gap longer than a title should hold is a broken time stamp.
            text =
                "Stream #%d - Audio sync at %.2f ms: a gap of %.2f ms is not filled, its time "
                "stamps are broken";
            severity = EVT_WARNING;
            break;
    }
    converter_.LogFmt(severity, text, {a.slot, ms(place.at), ms(place.amount)});
}

// Takes the front held block for this place: the silence comes first, then the block without the
// cut part at its start.
void TTranscoder::PlaceAudioSamples(TAudioOut& a, const TSoundTiming::TPlace& place) {
    const TAudioOut::THeldSamples held = std::move(a.held_samples.front());
    a.held_samples.pop_front();
    if (place.silence > 0)
        PushSilence(a, place.silence);
    // The count is positive here, since OutputAudio holds no block of zero samples.
    const int channels = static_cast<int>(held.samples.size()) / held.count;
    // The cut goes from microseconds to samples at the block's own rate: 10,000 µs at 44,100 Hz
    // gives 441 samples, at most the whole block.
    const int skip =
        static_cast<int>(std::min<int64_t>(held.count, place.cut * held.rate / kMicroseconds));
    // A block that is cut whole adds nothing, though its silence has already been pushed.
    if (skip >= held.count)
        return;
    const int kept = held.count - skip;
    // The resampler writes a.channels channels at 48 kHz into a.out; what it produces need not
    // equal the samples kept.
    const int produced = a.resampler.Convert(
        std::span<const int16_t>(held.samples).subspan(static_cast<size_t>(skip) * channels), kept,
        a.out);
    if (produced > 0)
        PushAudio(
            a, std::span<const int16_t>(a.out.data(), static_cast<size_t>(produced) * a.channels),
            produced);
}

// Turns the gap into 48 kHz samples and pushes them in blocks of one second, encoding after each:
// 2.5 s gives 120,000 samples in blocks of 48,000, 48,000 and 24,000.
void TTranscoder::PushSilence(TAudioOut& a, int64_t gap_us) {
    // A hole of minutes goes to the encoder a second at a time.
    constexpr int64_t kBlock = 48'000;
    // A negative gap gives no samples and nothing is pushed.
    int64_t left = std::max<int64_t>(0, gap_us * 48000 / kMicroseconds);
    // One zeroed block, sized for the first push, serves for every block.
    const std::vector<int16_t> silence(static_cast<size_t>(std::min(left, kBlock)) *
                                       static_cast<size_t>(a.channels));
    while (left > 0) {
        const int64_t n = std::min(left, kBlock);
        PushAudio(a,
                  std::span<const int16_t>(silence).first(static_cast<size_t>(n) *
                                                          static_cast<size_t>(a.channels)),
                  static_cast<int>(n));
        EncodeAudio(a, false);
        left -= n;
    }
}

void TTranscoder::PushAudio(TAudioOut& a, std::span<const int16_t> samples, int count) {
    if (count <= 0)
        return;
    // queued counts every sample pushed and is what ReleaseSound measures the encoded sound by.
    a.queue->Push(samples, count);
    a.queued += count;
}

void TTranscoder::EncodeAudio(TAudioOut& a, bool last) {
    // A copied track has no encoder and nothing to encode.
    if (!a.encoder)
        return;
    auto write = [&](AVPacket& packet) {
        TMuxPacket p;
        // The packet's sample time plus encoded_from is rescaled to 90 kHz and moved on by the
        // lead: a pts of 1,536 samples becomes 2,880 ticks plus the lead.
        p.pts = p.dts = TimeLead() + Av().av_rescale(packet.pts + a.encoded_from, 90000, 48000);
        p.duration = Av().av_rescale(packet.duration, 90000, 48000);
        p.data = std::span<const uint8_t>(packet.data, static_cast<size_t>(packet.size));
        p.stream_index = a.slot;
        p.side.kind = TPacketKind::Audio;
        // The disc stream id is always the slot's first stream's, whatever file the sound came
        // from.
        p.side.stream_id = slots_[static_cast<size_t>(a.slot)].first->stream_id;
        SetVobAndCell(p);
        mux_.WritePacket(p);
        ++a.packets;
    };
    auto encode = [&](const AVFrame* frame) {
        // Any encoder error ends the conversion through FailEncoding, which doesn't return.
        const int err = a.encoder->Encode(frame, *a.encoded, write);
        if (err < 0)
            FailEncoding("Audio", err);
    };
    auto encode_queued = [&] {
        while (a.queue->Pop(*a.frame)) {
            encode(a.frame.get());
            Av().av_frame_unref(a.frame.get());
        }
    };
    encode_queued();
    // At the end the resampler gives out what it holds (only when a converter was built), the full
    // frames are encoded, then the last partial frame, and a null frame drains the encoder.
    if (last) {
        if (a.pre) {
            const int produced = a.resampler.Flush(a.out);
            if (produced > 0)
                PushAudio(a,
                          std::span<const int16_t>(a.out.data(),
                                                   static_cast<size_t>(produced) * a.channels),
                          produced);
        }
        encode_queued();
        if (a.queue->PopLast(*a.frame)) {
            encode(a.frame.get());
            Av().av_frame_unref(a.frame.get());
        }
        encode(nullptr);
    }
}

// AC3 and DTS frames and DVD subpicture units go to the disc as they are.
void TTranscoder::CopyPacket(TAV_Input_Stream& s, const AVPacket& packet) {
    // Before a cut file's start: not heard.
    if ((packet.flags & AV_PKT_FLAG_DISCARD) != 0)
        return;
    // Only streams that have a slot reach this point.
    const int slot = slot_of_[static_cast<size_t>(s.index)];
    const TAV_Input_Stream& first = *slots_[static_cast<size_t>(slot)].first;
    // The presentation time is used when there is one, else the decode time.
    const int64_t t = TitleTime(s, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    // A subpicture moved before the film's start is left out.
    if (t == AV_NOPTS_VALUE || (s.Kind() == AVMEDIA_TYPE_SUBTITLE && t < 0))
        return;
    TMuxPacket p;
    // Title microseconds become 90 kHz ticks by 9/100: 1,000,000 µs gives 90,000 ticks, then the
    // lead is added.
    p.pts = p.dts = TimeLead() + t * 9 / 100;
    // A packet that still comes before zero after the lead is left out.
    if (p.pts < 0)
        return;
    p.duration = Av().av_rescale_q(packet.duration, s.stream->time_base, k90kHz);
    p.data = std::span<const uint8_t>(packet.data, static_cast<size_t>(packet.size));
    p.stream_index = slot;
    const bool audio = s.Kind() == AVMEDIA_TYPE_AUDIO;
    // A subpicture drawn for another frame height is re-laid for ours.
    std::vector<uint8_t> resized;
    const int source_height = s.input_file->Height();
    // Only subpictures are resized, and only when the source's frame height is known and differs
    // from the output's; an empty result means the unit is dropped.
    if (!audio && source_height > 0 && source_height != video_->height) {
        resized = ResizeSpuUnit(p.data, p.pts, source_height, video_->height, converter_.OnLog());
        if (resized.empty())
            return;  // logged
        // p.data now points into resized, which lives until WriteSubpicture has been called.
        p.data = resized;
    }
    p.side.kind = audio ? TPacketKind::Audio : TPacketKind::Subpicture;
    p.side.stream_id = first.stream_id;
    if (audio) {
        TAudioOut& a = *audio_[static_cast<size_t>(slot)];
        // The clone keeps the packet's data while it waits for its pictures, and the mux record is
        // pointed at the clone's data instead of the read packet's.
        TAudioOut::THeldPacket held{.packet = ffmpeg::PacketPtr(Av().av_packet_clone(&packet)),
                                    .mux = p};
        if (!held.packet)
            throw EOutOfMemory();
        held.mux.data =
            std::span<const uint8_t>(held.packet->data, static_cast<size_t>(held.packet->size));
        const AVCodecParameters& par = *s.stream->codecpar;
        // The packet's length comes from its duration, else from the codec's frame size: 1,536
        // samples at 48,000 Hz give 32,000 µs; otherwise it is 0.
        held.length = packet.duration > 0
                          ? StreamTimeToMicroseconds(packet.duration, s.stream->time_base)
                      : par.frame_size > 0 && par.sample_rate > 0
                          ? SamplesToMicroseconds(par.frame_size, par.sample_rate)
                          : 0;
        const bool starts_stream = a.fed_by != &s;
        a.fed_by = &s;
        // The entry carries the packet's own time; the place Next returns later gives the time it
        // is written at.
        a.timing.Add({.time = t, .length = held.length, .starts_stream = starts_stream});
        a.held_packets.push_back(std::move(held));
        ReleaseSound(a, false);
        return;
    }
    SetVobAndCell(p);
    WriteSubpicture(p);
}

// Writes the front held packet at the start its place gives, not at its own time.
void TTranscoder::WriteCopiedAudio(TAudioOut& a, const TSoundTiming::TPlace& place) {
    TAudioOut::THeldPacket held = std::move(a.held_packets.front());
    a.held_packets.pop_front();
    TMuxPacket& p = held.mux;
    p.pts = p.dts = TimeLead() + place.start * 9 / 100;
    // A copied frame can't be shortened, so any cut drops the whole packet, and copied_end doesn't
    // move.
    if (place.cut > 0 || p.pts < 0)
        return;
    SetVobAndCell(p);
    mux_.WritePacket(p);
    // copied_end moves to the end of this packet, which is what ReleaseSound measures a copied
    // track by.
    a.copied_end = place.start + held.length;
    ++a.packets;
}

}  // namespace arv
