#include "conversion/transcoder.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "conversion/av_converter.h"
#include "conversion/av_time.h"
#include "conversion/dvd/mpeg2_video_packets.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/track_subtitles.h"
#include "conversion/video_decode_spans.h"
#include "conversion/video_span_cutter.h"
#include "core/file_cluster_stream.h"
#include "subtitles/spu_resize.h"
#include "subtitles/subtitle_frames.h"

namespace arv {

using ffmpeg::Av;

namespace {

constexpr AVRational kMicroseconds{1, 1'000'000};
constexpr AVRational k90kHz{1, 90000};
// Audio packets put off while spans are cut, at most (in bytes).
constexpr int64_t kDeferredAudioBytes = 8 << 20;
// How often progress is looked at while the video workers' results are awaited.
constexpr std::chrono::milliseconds kProgressEvery{50};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A subtitle codec that gives text, which our renderer draws.
bool IsTextSubtitle(AVCodecID codec) {
    const AVCodecDescriptor* d = Av().avcodec_descriptor_get(codec);
    return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0 &&
           Av().avcodec_find_decoder(codec) != nullptr;
}

// Bottom-first sources say so; everything else is shown top field first.
bool TopFieldFirst(AVFieldOrder order) {
    return order != AV_FIELD_BB && order != AV_FIELD_BT;
}

// Bytes per sample of a stream's decoded pictures: 2 beyond 8 bits.
int SampleBytes(const AVCodecParameters& source) {
    const AVPixFmtDescriptor* format =
        Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source.format));
    return format != nullptr && format->comp[0].depth > 8 ? 2 : 1;
}

// Coded pictures of these codecs in these containers each make one picture
// shown at the packet's time, and key frames are marked: what cutting the
// title into spans of its own decoders relies on.
bool SpanDecodable(const TAV_Input_Stream& s) {
    static constexpr AVCodecID kCodecs[] = {
        AV_CODEC_ID_H264,       AV_CODEC_ID_HEVC,  AV_CODEC_ID_MPEG2VIDEO,
        AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_VP8,
        AV_CODEC_ID_VP9,        AV_CODEC_ID_AV1,   AV_CODEC_ID_MJPEG};
    static constexpr std::string_view kFormats[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm",
                                                    "mpegts", "flv"};
    const AVCodecID codec = s.stream->codecpar->codec_id;
    const std::string format = s.input_file->GetFormatName();
    return std::find(std::begin(kCodecs), std::end(kCodecs), codec) != std::end(kCodecs) &&
           std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

// A failure that ends the titleset with a result code.
struct TTranscodeError {
    int code;
};

}  // namespace

int64_t TStreamTiming::Shift(int64_t raw) const {
    int64_t shift = 0;
    for (const auto& [from, total] : shifts) {
        if (raw < from)
            break;
        shift = total;
    }
    return shift;
}

int64_t CloseGap(TStreamTiming& timing, TGapState& state, int64_t raw, int stream, bool no_gap_fix,
                 const TLoggingObject& log) {
    if (timing.last == AV_NOPTS_VALUE || raw == AV_NOPTS_VALUE)
        return 0;
    int64_t jump = raw - timing.last;
    if (jump <= kGapThreshold)
        return 0;
    if (!no_gap_fix) {
        ++timing.discontinuities;
        if (timing.discontinuities > state.count) {
            ++state.count;
            state.gap = jump;
            log.LogFmt(EVT_WARNING,
                       "Discontinuity #%d in stream#%d: %s of gap. This is frequent from TV source "
                       "(ADVs time)",
                       {state.count, stream, FormatDurationHms(jump)});
        } else {
            log.LogFmt(EVT_INFO, "Discontinuity #%d in stream#%d: %s of gap, %.1f ms of gap delta",
                       {timing.discontinuities, stream, FormatDurationHms(jump),
                        static_cast<double>(jump - state.gap) / 1000.0});
            jump = state.gap;
        }
    }
    const int64_t total = timing.shifts.empty() ? 0 : timing.shifts.back().second;
    timing.shifts.emplace_back(raw, total + jump);
    return jump;
}

struct TTranscoder::TVideoOut {
    std::unique_ptr<ffmpeg::TFFmpegEncoder> encoder;
    AVRational rate{25, 1};
    double frame_us = 40000;
    int width = 720, height = 576;
    TPads pads;
    int pads_file = -1;
    ffmpeg::FramePtr decoded = ffmpeg::NewFrame();
    std::unique_ptr<TPulldown> pulldown;
    bool pattern_built = false;
    bool top_field_first = true;
    int64_t frames_written = 0;
    std::vector<std::pair<int64_t, int>> file_starts;  // (first frame index, file)
    int last_file = -1;
    TMpeg2VideoPackets packetizer;
    int vob = 0;   // file number of the last key frame
    int cell = 0;  // cell (chapter) of the title, counted over its files
    int64_t packets = 0;
    int span_encoders = 1;  // more than one: encoded in parallel spans
    bool long_gap_reported = false;
    bool decode_in_spans = false;
    // Decoded in parallel spans (null: one decoder on the conversion thread): the
    // cutter of the file being read, the last key frame it saw and the steps of
    // the last packet.
    std::unique_ptr<TSpanCutter> cutter;
    TAV_Input_Stream* cutter_stream = nullptr;
    int next_span = 0;
    ffmpeg::PacketPtr key;
    int64_t last_pts = AV_NOPTS_VALUE;
    std::vector<TSpanCutter::TStep> steps;
    int64_t expected_pictures = 0;
    int64_t encoded_at_progress = 0;  // pictures the spans had encoded at the last report
    // Scaling and encoding on their own threads; they use the encoder and the
    // options, so they go first.
    std::unique_ptr<TSpanDecoding> spans;
    std::unique_ptr<TVideoPipeline> pipeline;

    int64_t Fields(int64_t index) const {
        return index >= 0 ? pulldown->FieldsOf(0, index) : 2 * index;
    }
};

struct TTranscoder::TAudioOut {
    bool copy = false;
    int slot = 0;
    int channels = 2;
    std::unique_ptr<ffmpeg::TFFmpegEncoder> encoder;
    std::unique_ptr<TAc3FrameQueue> queue;
    SwrContext* pre = nullptr;  // sample format and more than 5.1 channels
    AVChannelLayout pre_layout{};
    int pre_format = -1, pre_rate = 0;
    TAv_audio_resampler resampler;
    int64_t queued = 0;  // samples at 48 kHz given to the encoder
    bool started = false;
    int64_t tolerance = -1;
    bool long_gap_reported = false;
    int64_t copied_end = AV_NOPTS_VALUE;  // 90 kHz, where the last copied packet ends
    std::vector<int16_t> s16, out;
    ffmpeg::FramePtr decoded = ffmpeg::NewFrame();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    ffmpeg::PacketPtr encoded = ffmpeg::NewPacket();  // the encoder's output, reused
    int64_t packets = 0;

    ~TAudioOut() {
        if (pre)
            Av().swr_free(&pre);
        Av().av_channel_layout_uninit(&pre_layout);
    }
};

TTranscoder::TTranscoder(AvConverter& converter, Tav_titleset& titleset, int index, bool pal,
                         bool pulldown_candidate)
    : converter_(converter),
      options_(converter.Job().options),
      titleset_(titleset),
      index_(index),
      pal_(pal),
      pulldown_candidate_(pulldown_candidate),
      frame90_(pal ? 3600 : 3003) {
    mux_.SetOnLog(converter_.OnLog());
}

TTranscoder::~TTranscoder() {
    // The span encoders open their encoders from the slots and the options: a
    // run that ends early (an abort, a read error) stops them before those go.
    if (video_) {
        video_->pipeline.reset();
        video_->spans.reset();
    }
}

int TTranscoder::SetUp() {
    ResetRunState();
    if (int r = AssignOutputSlots(); r != kTranscodeOk)
        return r;
    if (int r = SetUpVideo(); r != kTranscodeOk)
        return r;
    for (int slot = 1; slot < static_cast<int>(slots_.size()); ++slot) {
        if (slots_[static_cast<size_t>(slot)].kind == AVMEDIA_TYPE_SUBTITLE) {
            converter_.LogFmt(EVT_INFO, "Output Stream#%d - subtitle (%s)",
                              {slot, slots_[static_cast<size_t>(slot)].first->language});
            continue;
        }
        if (int r = SetUpAudio(slot); r != kTranscodeOk)
            return r;
    }
    LogSyncDelays();
    return kTranscodeOk;
}

void TTranscoder::ResetRunState() {
    for (int f = 0; f < titleset_.InputFileCount(); ++f)
        titleset_.InputFile(f).Chapters().Reset();
    timing_.assign(static_cast<size_t>(titleset_.StreamCount()), TStreamTiming{});
    file_offset_.assign(static_cast<size_t>(titleset_.InputFileCount()) + 1, 0);
    slot_of_.assign(static_cast<size_t>(titleset_.StreamCount()), -1);
    slots_.assign(1, TSlot{AVMEDIA_TYPE_VIDEO, nullptr});
    audio_.clear();
}

// Streams the run cannot carry are dropped before any is numbered, so the
// disc's audio and subpicture numbers follow each other without gaps. A DVD
// title has room for 8 audio and 32 subpicture tracks: the first ones that can
// be converted take them, and the rest are left out before any decoder opens.
void TTranscoder::DropStreamsNotConverted() {
    int audio_tracks = 0;
    int subpicture_tracks = 0;
    std::string left_out;
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset_.Stream(i);
        if (s.Kind() == AVMEDIA_TYPE_VIDEO && s.source_index != s.input_file->MainVideoStream()) {
            converter_.LogFmt(EVT_WARNING,
                              "Discarding video stream #%d - I already have one video stream with "
                              "bigger resolution",
                              {i});
            s.discard = true;
        }
        if (s.Kind() == AVMEDIA_TYPE_SUBTITLE && s.codec != AV_CODEC_ID_DVD_SUBTITLE &&
            !IsTextSubtitle(s.codec) && !s.discard) {
            converter_.LogFmt(
                EVT_WARNING,
                "Discarding subtitle stream #%d - I don't have a decoder for that format", {i});
            s.discard = true;
        }
        if (s.discard)
            continue;
        if (s.Kind() != AVMEDIA_TYPE_VIDEO && s.Kind() != AVMEDIA_TYPE_AUDIO &&
            s.Kind() != AVMEDIA_TYPE_SUBTITLE) {
            converter_.LogFmt(EVT_WARNING, "Unknown input Stream #%d - Will be discarded", {i});
            s.discard = true;
            continue;
        }
        const bool opens_track = s.previous == nullptr || s.previous->discard;
        if (s.Kind() == AVMEDIA_TYPE_VIDEO || !opens_track)
            continue;
        const bool audio = s.Kind() == AVMEDIA_TYPE_AUDIO;
        int& tracks = audio ? audio_tracks : subpicture_tracks;
        if (tracks == (audio ? TVobuCollection::kMaxAudio : TVobuCollection::kMaxSubpictures)) {
            left_out += (left_out.empty() ? "#" : ", #") + std::to_string(s.file_index) + "." +
                        std::to_string(s.source_index);
            s.discard = true;
            continue;
        }
        // Audio that opens a track and is decoded needs its decoder now: a
        // track dropped later would leave its number empty on the disc.
        if (audio && !Tav_titleset::CopiesAudioTrack(s) && DecoderOf(s) == nullptr)
            continue;  // dropped: no decoder opens
        ++tracks;
    }
    if (!left_out.empty())
        converter_.LogFmt(EVT_WARNING,
                          "A DVD title holds %d audio and %d subtitle streams: input streams %s "
                          "left out",
                          {TVobuCollection::kMaxAudio, TVobuCollection::kMaxSubpictures, left_out});
}

// Output streams: the video, then audio and subpictures in stream order; a
// stream of a later file continues the stream of the file before it.
int TTranscoder::AssignOutputSlots() {
    DropStreamsNotConverted();
    titleset_.AssignStreamIds();
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset_.Stream(i);
        if (s.discard)
            continue;
        if (s.Kind() == AVMEDIA_TYPE_VIDEO) {
            slot_of_[static_cast<size_t>(i)] = 0;
            if (slots_[0].first == nullptr)
                slots_[0].first = &s;
            continue;
        }
        const TAV_Input_Stream* root = &s;
        while (root->previous != nullptr && !root->previous->discard)
            root = root->previous;
        if (root != &s && slot_of_[static_cast<size_t>(root->index)] >= 0) {
            slot_of_[static_cast<size_t>(i)] = slot_of_[static_cast<size_t>(root->index)];
            continue;
        }
        slot_of_[static_cast<size_t>(i)] = static_cast<int>(slots_.size());
        slots_.push_back(TSlot{s.Kind(), &s});
    }
    // A decoder is kept only for a stream that has an output to feed.
    std::erase_if(decoders_,
                  [&](const auto& d) { return slot_of_[static_cast<size_t>(d.first)] < 0; });
    if (slots_[0].first == nullptr) {
        converter_.Log(EVT_ERROR, "No decodable video stream found. Can't convert.");
        return kTranscodeDecoderOpen;
    }
    audio_.resize(slots_.size());
    return kTranscodeOk;
}

int TTranscoder::SetUpVideo() {
    video_ = std::make_unique<TVideoOut>();
    TVideoOut& v = *video_;
    v.width = options_.width;
    v.height = options_.height;
    const int span_decoders = SpanDecodersFor();
    v.decode_in_spans = span_decoders > 1;
    TAV_Input_Stream& first = *slots_[0].first;
    try {
        DecoderOf(first);
    } catch (const TTranscodeError& e) {
        converter_.Log(EVT_ERROR, "No decodable video stream found. Can't convert.");
        return e.code;
    }
    // The spans open decoders of their own; this one only showed that they can.
    if (v.decode_in_spans)
        decoders_.erase(first.index);
    ChooseVideoTiming();
    const AVCodecParameters& source = *first.stream->codecpar;
    v.span_encoders = v.decode_in_spans ? span_decoders
                      : !options_.parallel_spans
                          ? 1
                          : TVideoPipeline::SpanEncodersFor(
                                options_.thread_count, TVideoPipeline::DecoderThreadsFor(
                                                           options_.thread_count, source.width,
                                                           source.height, SampleBytes(source)));
    if (int r = OpenVideoEncoder(); r != kTranscodeOk)
        return r;
    if (v.decode_in_spans)
        StartSpanDecoding(span_decoders);
    else
        StartVideoPipeline();
    return kTranscodeOk;
}

// Scaler workers by the machine's threads, and pictures in flight by the
// source's picture size, so a 4K source holds only a few.
void TTranscoder::StartVideoPipeline() {
    TVideoOut& v = *video_;
    const AVCodecParameters& source = *slots_[0].first->stream->codecpar;
    const int sample_bytes = SampleBytes(source);
    TVideoPipelineSetup setup;
    setup.width = v.width;
    setup.height = v.height;
    setup.pad_colour = options_.pad_colour;
    setup.scalers = TVideoPipeline::ScalersFor(options_.thread_count);
    setup.previews = converter_.Job().preview_pictures;
    setup.max_in_flight = TVideoPipeline::InFlightFor(source.width, source.height, sample_bytes);
    if (v.span_encoders > 1) {
        setup.spans = TitleSpans();
        setup.spans.encoders = v.span_encoders;
        TVideoPipeline::SizeSpans(setup.spans, GopSize(v.rate), v.width, v.height);
        setup.span_encoder = [this](const TSpanRate& span) { return NewVideoEncoder(&span); };
    }
    v.pipeline = std::make_unique<TVideoPipeline>(*v.encoder, setup);
}

// The title's rate, length and decoder buffer, which its spans share.
TSpanSetup TTranscoder::TitleSpans() const {
    const TVideoOut& v = *video_;
    const AVCodecContext& c = *v.encoder->Context();
    return TSpanSetup{.bit_rate = c.bit_rate,
                      .expected_pictures = static_cast<int64_t>(
                          static_cast<double>(titleset_.GetExpectedDuration()) / v.frame_us),
                      .vbv = TVbvModel{.buffer_bits = c.rc_buffer_size,
                                       .max_rate = c.rc_max_rate,
                                       .min_rate = c.rc_min_rate,
                                       .frame_rate = av_q2d(v.rate)}};
}

int TTranscoder::SpanDecodersFor() const {
    if (!options_.parallel_spans || options_.thread_count < 2)
        return 1;
    int spans = options_.thread_count;
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        const TAV_Input_Stream& s = titleset_.Stream(i);
        if (slot_of_[static_cast<size_t>(i)] != 0)
            continue;
        if (!SpanDecodable(s))
            return 1;
        const AVCodecParameters& p = *s.stream->codecpar;
        spans = std::min(spans, TSpanDecoding::SpansFor(options_.thread_count, p.width, p.height,
                                                        SampleBytes(p)));
    }
    return spans;
}

// Each span decodes, fits and encodes its pictures on threads of its own; the
// title's rate and buffer are shared out as the spans are joined.
void TTranscoder::StartSpanDecoding(int spans) {
    TVideoOut& v = *video_;
    TSpanDecodingSetup setup;
    setup.frame =
        TDvdFrame{.width = v.width, .height = v.height, .pad_colour = options_.pad_colour};
    setup.keep_fields = !v.pulldown;
    setup.top_field_first = options_.top_field_first;
    setup.spans = spans;
    // A thread more for each span's encoder while the spans leave processors free.
    setup.encoder_threads = spans < options_.thread_count;
    setup.previews = converter_.Job().preview_pictures;
    setup.rate = TitleSpans();
    setup.decoder = [](const AVCodecParameters& p) {
        return ffmpeg::TFormatRegistry::Instance().OpenDecoder(p, 1);
    };
    setup.encoder = [this](const TSpanRate& span) { return NewVideoEncoder(&span); };
    setup.pause_gate = [this] { converter_.PauseGate(); };
    setup.while_waiting = [this] {
        PumpAudio();
        TakeVideoResults(false);
    };
    v.expected_pictures = setup.rate.expected_pictures;
    v.spans = std::make_unique<TSpanDecoding>(std::move(setup));
}

// The output rate, and soft pulldown where the source rate needs it.
void TTranscoder::ChooseVideoTiming() {
    TVideoOut& v = *video_;
    v.rate = NearestMpeg2Rate(options_.frame_rate);
    v.frame_us = 1e6 * v.rate.den / v.rate.num;
    const bool pulldown = PulldownNeeded(pulldown_candidate_, pal_, v.rate);
    const double target = pal_ ? 25.0 : 30000.0 / 1001.0;
    const double source_rate =
        static_cast<double>(options_.frame_rate.num) / options_.frame_rate.den;
    if (pulldown) {
        try {
            v.pulldown =
                std::make_unique<TPulldown>(target, static_cast<double>(v.rate.num) / v.rate.den);
        } catch (const std::exception& e) {
            converter_.LogFmt(EVT_WARNING, "%s", {std::string(e.what())});
        }
    }
    titleset_.Vobus().film = v.pulldown != nullptr;
    if (v.pulldown)
        converter_.LogFmt(EVT_INFO, "Video Stream #%d Pulldown : %.3f -> %.2f Fps",
                          {0, static_cast<double>(v.rate.num) / v.rate.den, target});
    else
        converter_.LogFmt(EVT_INFO,
                          "Video Stream #%d framerate : %.2f Fps (source %.2f Fps), no pulldown",
                          {0, static_cast<double>(v.rate.num) / v.rate.den, source_rate});
    v.top_field_first = TopFieldFirst(slots_[0].first->stream->codecpar->field_order);
}

int TTranscoder::OpenVideoEncoder() {
    TVideoOut& v = *video_;
    if (Av().avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO) == nullptr) {
        converter_.LogFmt(EVT_ERROR, "Unsupported encoder for output stream #%d", {0});
        return kTranscodeNoEncoder;
    }
    try {
        v.encoder = NewVideoEncoder(nullptr);
    } catch (const std::exception& e) {
        converter_.LogFmt(
            EVT_ERROR,
            "Error while opening encoder for stream #%d - maybe incorrect parameters such "
            "as bit_rate, frame_rate, frame_rate_base, width or height",
            {0});
        converter_.LogFmt(EVT_ERROR, "%s", {std::string(e.what())});
        return kTranscodeEncoderOpen;
    }
    converter_.LogFmt(EVT_INFO, "Output Stream#%d - %s", {0, std::string("mpeg2video")});
    return kTranscodeOk;
}

// The title's MPEG-2 encoder, or with span one of a span: the span's own
// average and buffer level, its share of the threads, and GOP time codes that
// go on from the pictures before it.
std::unique_ptr<ffmpeg::TFFmpegEncoder> TTranscoder::NewVideoEncoder(const TSpanRate* span) const {
    const TVideoOut& v = *video_;
    const TConverterOptions& o = options_;
    const AVFieldOrder order = slots_[0].first->stream->codecpar->field_order;
    const bool interlaced =
        !v.pulldown && order != AV_FIELD_UNKNOWN && order != AV_FIELD_PROGRESSIVE;
    return std::make_unique<ffmpeg::TFFmpegEncoder>("mpeg2video", [&](AVCodecContext& c) {
        c.width = v.width;
        c.height = v.height;
        c.time_base = {v.rate.den, v.rate.num};
        c.framerate = v.rate;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        // The rate control needs room between the average and the peak.
        c.bit_rate = std::min(o.video_bit_rate, o.rc_max_rate * 95 / 100);
        c.bit_rate_tolerance = static_cast<int>(o.bit_rate_tolerance);
        c.rc_max_rate = o.rc_max_rate;
        c.rc_min_rate = o.rc_min_rate;
        c.rc_buffer_size = o.rc_buffer_size;
        c.rc_initial_buffer_occupancy = o.rc_buffer_size * 3 / 4;
        c.gop_size = GopSize(v.rate);
        c.max_b_frames = 2;
        // B pictures keep the forward and backward vectors their searches found:
        // refining both together costs a tenth of the conversion's work for no
        // picture quality the eye or SSIM sees.
        c.bidir_refine = 0;
        c.qmin = std::max(1, o.qmin);
        c.qmax = o.qmax;
        // Without its lambda floor the encoder never goes below quantizer 2.
        c.mb_lmin = o.mb_lmin;
        c.mb_lmax = o.mb_lmax;
        Av().av_opt_set_int(c.priv_data, "lmin", o.lmin, 0);
        Av().av_opt_set_int(c.priv_data, "lmax", o.lmax, 0);
        c.max_qdiff = o.max_qdiff;
        c.qblur = o.qblur;
        c.qcompress = o.qcompress;
        c.b_quant_factor = o.b_quant_factor;
        c.b_quant_offset = o.b_quant_offset;
        c.i_quant_factor = o.i_quant_factor;
        c.i_quant_offset = o.i_quant_offset;
        c.sample_aspect_ratio =
            Av().av_d2q(static_cast<double>(v.height) * o.frame_aspect / v.width, 255);
        c.thread_count = o.thread_count;
        if (interlaced) {
            c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c.field_order = v.top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
        }
        if (span != nullptr) {
            c.bit_rate = std::min(span->bit_rate, o.rc_max_rate * 95 / 100);
            c.rc_initial_buffer_occupancy = static_cast<int>(span->initial_occupancy);
            c.thread_count = std::max(1, o.thread_count / v.span_encoders);
            if (span->tolerance > 0)
                c.bit_rate_tolerance =
                    static_cast<int>(std::min<int64_t>(span->tolerance, INT_MAX));
            const std::string code = ffmpeg::GopTimeCodeText(span->first_picture, v.rate);
            Av().av_opt_set(c.priv_data, "gop_timecode", code.c_str(), 0);
            // A floor above the ceiling (a low rate the pictures cannot reach)
            // would stop the encoder's rate control: it stays at the ceiling.
            const int floor = std::min(span->lambda_floor, o.lmax);
            if (floor > o.lmin) {
                c.mb_lmin = std::max(c.mb_lmin, std::min(floor, c.mb_lmax));
                Av().av_opt_set_int(c.priv_data, "lmin", floor, 0);
            }
        }
    });
}

void TTranscoder::LogSyncDelays() {
    for (int i = 0; i < titleset_.StreamCount(); ++i)
        if (slot_of_[static_cast<size_t>(i)] >= 0 && titleset_.Stream(i).delay != 0)
            converter_.LogFmt(EVT_INFO, "Stream #%d Sync. delay : %3.2f ms",
                              {i, static_cast<double>(titleset_.Stream(i).delay) / 1000.0});
}

int TTranscoder::SetUpAudio(int slot) {
    const AVCodecParameters& p = *slots_[static_cast<size_t>(slot)].first->stream->codecpar;
    auto a = std::make_unique<TAudioOut>();
    a->slot = slot;
    a->copy = Tav_titleset::CopiesAudioTrack(*slots_[static_cast<size_t>(slot)].first);
    a->channels = std::clamp(p.ch_layout.nb_channels, 1, 6);
    a->tolerance = AudioSyncTolerance(p.codec_id);
    if (a->copy) {
        converter_.LogFmt(EVT_INFO, "Output Stream#%d - %s (Copy)",
                          {slot, std::string(Av().avcodec_get_name(p.codec_id))});
        audio_[static_cast<size_t>(slot)] = std::move(a);
        return kTranscodeOk;
    }
    if (Av().avcodec_find_encoder(AV_CODEC_ID_AC3) == nullptr) {
        converter_.LogFmt(EVT_ERROR, "Unsupported encoder for output stream #%d", {slot});
        return kTranscodeNoEncoder;
    }
    const int channels = a->channels;
    try {
        a->encoder = std::make_unique<ffmpeg::TFFmpegEncoder>("ac3", [&](AVCodecContext& c) {
            c.sample_fmt = AV_SAMPLE_FMT_FLTP;
            c.sample_rate = 48000;
            Av().av_channel_layout_default(&c.ch_layout, channels);
            c.bit_rate = Ac3BitRate(channels);
            c.time_base = {1, 48000};
        });
    } catch (const std::exception& e) {
        converter_.LogFmt(EVT_ERROR,
                          "Error while opening encoder for stream #%d - maybe incorrect parameters "
                          "such as bit_rate, frame_rate, frame_rate_base, width or height",
                          {slot});
        return kTranscodeEncoderOpen;
    }
    a->queue = std::make_unique<TAc3FrameQueue>(channels, 48000);
    // The sound level follows the stream's own choice of automatic gain.
    const TAV_Input_Stream& first = *slots_[static_cast<size_t>(slot)].first;
    a->resampler.auto_gain = first.auto_gain;
    if (first.auto_gain) {
        a->resampler.GainCurve().MakeRamp(-100, first.max_gain);
        converter_.LogFmt(EVT_INFO, "Output Stream#%d - %s, Automatic gain control %.1f dB",
                          {slot, std::string("ac3"), static_cast<double>(first.max_gain)});
    } else {
        converter_.LogFmt(EVT_INFO, "Output Stream#%d - %s, no automatic gain control",
                          {slot, std::string("ac3")});
    }
    audio_[static_cast<size_t>(slot)] = std::move(a);
    return kTranscodeOk;
}

void TTranscoder::WriteHeader() {
    const TConverterOptions& o = options_;
    TFileCluster& cluster = converter_.output_;
    output_ = cluster.OpenWriteStream();
    mux_.SetParameters(o.standard, &titleset_.Vobus());
    std::vector<TMuxStreamInfo> infos(slots_.size());
    for (size_t slot = 1; slot < slots_.size(); ++slot) {
        const TAV_Input_Stream& s = *slots_[slot].first;
        TMuxStreamInfo& info = infos[slot];
        info.language = s.language;
        if (slots_[slot].kind == AVMEDIA_TYPE_SUBTITLE) {
            info.codec = TMuxCodec::Subpicture;
            continue;
        }
        const TAudioOut& a = *audio_[slot];
        info.codec = a.copy && s.codec == AV_CODEC_ID_DTS ? TMuxCodec::Dts : TMuxCodec::Ac3;
        info.channels = a.channels;
        info.sample_rate = 48000;
    }
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_1.VOB", index_ + 1);
    mux_.WriteHeader(*output_, std::filesystem::path(cluster.Path()) / name, std::move(infos),
                     o.mux_preload_us);
}

// One packet's work. A packet that does not decode, or a failure that leaves
// the output sound, is logged and the work goes on with the next packet.
template <typename Work>
void TTranscoder::GuardPacket(const TAV_Input_Stream& s, int64_t number, const Work& work) {
    try {
        if (!work())
            converter_.LogFmt(EVT_WARNING, "Error while decoding stream #%d.%d",
                              {s.file_index, s.source_index});
    } catch (const TTranscodeError&) {
        throw;
    } catch (const EWriteError&) {
        throw;  // the output is broken: nothing later can be written
    } catch (const std::bad_alloc&) {
        throw TTranscodeError{OutOfMemory()};
    } catch (const EOutOfMemory&) {
        throw TTranscodeError{OutOfMemory()};
    } catch (const std::exception& e) {
        converter_.LogFmt(EVT_ERROR, "Exception [%s] while reading packet #%d - Skipped",
                          {std::string(e.what()), number});
    }
}

int TTranscoder::Run() {
    start_ms_ = NowMs();
    int result = SetUp();
    if (result != kTranscodeOk)
        return result;
    try {
        WriteHeader();
    } catch (const std::exception& e) {
        converter_.Log(EVT_ERROR,
                       "Could not write header for output file (incorrect codec paramters?)");
        converter_.LogFmt(EVT_ERROR, "%s", {std::string(e.what())});
        return kTranscodeHeader;
    }
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    try {
        while (!converter_.AbortRequested()) {
            converter_.PauseGate();
            if (converter_.AbortRequested())
                break;
            int64_t jump = 0;
            bool file_ended = false;
            TAV_Input_Stream* s = titleset_.ReadNextPacket(*packet, jump, file_ended);
            if (s == nullptr)
                break;
            if (file_ended) {
                EndOfFile(s->file_index);
                continue;
            }
            GuardPacket(*s, packet_count_, [&] { return ProcessPacket(*s, jump, *packet); });
            ++packet_count_;
            Av().av_packet_unref(packet.get());
        }
        if (!converter_.AbortRequested())
            Finish();
        // The last pictures take a while to encode: an abort meanwhile counts too.
        if (converter_.AbortRequested()) {
            converter_.Log(EVT_ERROR, "Conversion aborted by user");
            return kTranscodeAborted;
        }
    } catch (const TTranscodeError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();  // while the last pictures were taken
    } catch (const EOutOfMemory&) {
        return OutOfMemory();
    } catch (const EWriteError& e) {
        converter_.LogFmt(
            EVT_ERROR, "Cannot write \"%s\": %s",
            {output_ ? output_->CurrentPartName() : std::string(), std::string(e.what())});
        return kTranscodeWriteError;
    }
    // A copied track that lost frames would play with holes.
    if (titleset_.Vobus().statistics.audio_frames_dropped > 0) {
        converter_.LogFmt(EVT_ERROR, "%d audio frames could not be written to the disc",
                          {titleset_.Vobus().statistics.audio_frames_dropped});
        return kTranscodeEncodeError;
    }
    if (video_->packets == 0) {
        converter_.Log(
            EVT_ERROR,
            "The input file contains no image and no sound. Maybe the file is corrupted or "
            "unsupported.");
        return kTranscodeNothingEncoded;
    }
    for (size_t slot = 1; slot < slots_.size(); ++slot)
        if (audio_[slot] && audio_[slot]->packets == 0)
            converter_.LogFmt(
                EVT_WARNING,
                "Stream #%d has produced NO data (empty). Result may miss some stream(s).",
                {static_cast<int>(slot)});
    return kTranscodeOk;
}

int64_t TTranscoder::TitleTime(const TAV_Input_Stream& s, int64_t timestamp) const {
    if (timestamp == AV_NOPTS_VALUE || s.first_timestamp == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    const int64_t raw = StreamTimeToMicroseconds(timestamp, s.stream->time_base);
    return raw - s.first_timestamp - timing_[static_cast<size_t>(s.index)].Shift(raw) + s.delay +
           file_offset_[static_cast<size_t>(s.file_index)];
}

bool TTranscoder::ProcessPacket(TAV_Input_Stream& s, int64_t jump, AVPacket& packet) {
    const int slot = slot_of_[static_cast<size_t>(s.index)];
    if (slot < 0)
        return true;
    // Timestamp jumps of more than 30 s: the stream and every later time of it
    // move back by the gap.
    const AVMediaType kind = s.Kind();
    if ((kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_VIDEO) && jump > kGapThreshold) {
        const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        const int64_t raw = StreamTimeToMicroseconds(ts, s.stream->time_base);
        TStreamTiming& timing = timing_[static_cast<size_t>(s.index)];
        timing.last = raw - jump;
        const int64_t closed =
            CloseGap(timing, gaps_, raw, s.index, converter_.Job().no_gap_fix, converter_);
        s.gap_offset += closed;
        s.current_time -= closed;
        s.next_time -= closed;
        s.last_timestamp -= closed;
    }
    if (kind == AVMEDIA_TYPE_VIDEO) {
        if (!video_->decode_in_spans)
            return DecodeVideo(s, &packet);
        CutVideo(s, packet);
        return true;
    }
    if (kind == AVMEDIA_TYPE_AUDIO) {
        TAudioOut& a = *audio_[static_cast<size_t>(slot)];
        if (a.copy) {
            CopyPacket(s, packet);
            return true;
        }
        if (video_->decode_in_spans) {
            DeferAudio(s, packet);
            return true;
        }
        return DecodeAudio(s, &packet);
    }
    if (kind == AVMEDIA_TYPE_SUBTITLE) {
        if (s.codec != AV_CODEC_ID_DVD_SUBTITLE)
            return DecodeSubtitle(s, packet);
        CopyPacket(s, packet);
    }
    return true;
}

ffmpeg::TDecoder* TTranscoder::DecoderOf(TAV_Input_Stream& s) {
    auto it = decoders_.find(s.index);
    if (it != decoders_.end())
        return it->second.get();
    const AVCodecParameters& par = *s.stream->codecpar;
    const int threads = s.Kind() == AVMEDIA_TYPE_VIDEO && !video_->decode_in_spans
                            ? TVideoPipeline::DecoderThreadsFor(options_.thread_count, par.width,
                                                                par.height, SampleBytes(par))
                            : 1;
    try {
        auto decoder = ffmpeg::TFormatRegistry::Instance().OpenDecoder(par, threads);
        s.decoder_opened = true;
        return decoders_.emplace(s.index, std::move(decoder)).first->second.get();
    } catch (const std::exception& e) {
        if (s.Kind() == AVMEDIA_TYPE_VIDEO) {
            converter_.LogFmt(EVT_ERROR, "Error while opening decoder for stream #%d.%d",
                              {s.file_index, s.source_index});
            converter_.LogFmt(EVT_ERROR, "%s", {std::string(e.what())});
            throw TTranscodeError{kTranscodeDecoderOpen};
        }
        converter_.LogFmt(EVT_WARNING,
                          "Unsupported decoder (id=%d) for input stream #%d.%d, discarding stream",
                          {static_cast<int>(s.codec), s.file_index, s.source_index});
        s.discard = true;
        slot_of_[static_cast<size_t>(s.index)] = -1;
        return nullptr;
    }
}

void TTranscoder::EndOfFile(int file) {
    PumpAudio();
    // A read error would cut the title short as if the file ended there.
    TAv_input_file& input = titleset_.InputFile(file);
    if (input.ReadFailed()) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        Av().av_strerror(input.LastResult(), reason, sizeof reason);
        converter_.LogFmt(EVT_ERROR, "Cannot read \"%s\": %s",
                          {input.Files().Count() > 0 ? input.Files()[0].FileName() : std::string(),
                           std::string(reason)});
        throw TTranscodeError{kTranscodeReadError};
    }
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset_.Stream(i);
        if (video_->cutter_stream == &s)
            EndVideoSpans();
        if (s.file_index != file || !decoders_.count(i))
            continue;
        if (s.Kind() == AVMEDIA_TYPE_VIDEO)
            DecodeVideo(s, nullptr);
        else if (s.Kind() == AVMEDIA_TYPE_AUDIO)
            DecodeAudio(s, nullptr);
        decoders_.erase(i);
    }
    // The next file starts where the pictures of this one end.
    file_offset_[static_cast<size_t>(file) + 1] =
        static_cast<int64_t>(static_cast<double>(video_->frames_written) * video_->frame_us);
    // An input that shrank under us was not read to its end.
    const TFileCluster& parts = titleset_.InputFile(file).OpenedFiles();
    for (int p = 0; p < parts.Count(); ++p) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(parts[p].FileName(), ec);
        if (ec || static_cast<int64_t>(size) < parts[p].FileSize()) {
            converter_.LogFmt(EVT_ERROR, "Input file \"%s\" can't be read any more",
                              {parts[p].FileName()});
            throw TTranscodeError{kTranscodeReadError};
        }
    }
}

void TTranscoder::Finish() {
    TVideoOut& v = *video_;
    if (v.spans) {
        PumpAudio();
        EndVideoSpans();
        v.spans->Finish();
    } else {
        v.pipeline->Finish();
    }
    TakeVideoResults(true);
    if (v.packets > 0) {
        TMuxPacket p = v.packetizer.SequenceEnd(
            TimeLead() + (v.pulldown ? v.Fields(v.frames_written) * frame90_ / 2
                                     : v.frames_written * frame90_),
            0);
        SetVobAndCell(p);
        mux_.WritePacket(p);
    }
    // The pictures have been written with every subtitle due while they show:
    // what is left starts after the video, and the title is as long as its video.
    if (const int late = titleset_.SubtitleFrames().FramesLeft(); late > 0)
        converter_.LogFmt(
            EVT_WARNING, "%d subtitle entries start after the end of the video - left out", {late});
    for (size_t slot = 1; slot < slots_.size(); ++slot)
        if (audio_[slot] && !audio_[slot]->copy)
            EncodeAudio(*audio_[slot], true);
    mux_.WriteTrailer();
    output_.reset();
}

// ---------------------------------------------------------------------------
// Video

bool TTranscoder::DecodeVideo(TAV_Input_Stream& s, const AVPacket* packet) {
    if (packet == nullptr && !decoders_.count(s.index))
        return true;
    ffmpeg::TDecoder* decoder = DecoderOf(s);
    return ffmpeg::DecodePacket(*decoder, packet, *video_->decoded,
                                [&](AVFrame& frame) { OutputVideoFrame(s, frame); });
}

// The letterbox of a file's pictures, logged when a file needs one.
const TPads& TTranscoder::PadsOf(int file) {
    TVideoOut& v = *video_;
    if (v.pads_file != file) {
        v.pads_file = file;
        v.pads = ComputeLetterbox(options_.frame_aspect, titleset_.InputFile(file).DisplayAspect(),
                                  v.width, v.height);
        if (v.pads.Any())
            converter_.LogFmt(EVT_INFO,
                              "Padded source image : Left %d, Top %d, Right %d, Bottom %d",
                              {v.pads.left, v.pads.top, v.pads.right, v.pads.bottom});
    }
    return v.pads;
}

// Frame-rate sync: a picture is dropped, or shown once or more, so the video
// keeps to its timestamps; the pictures come in the order they are shown.
TTranscoder::TPlacement TTranscoder::PlaceVideoFrame(TAV_Input_Stream& s, int64_t timestamp) {
    TVideoOut& v = *video_;
    const int file = s.file_index;
    int n = 1;
    const int64_t t = TitleTime(s, timestamp);
    if (t != AV_NOPTS_VALUE) {
        const double pos =
            static_cast<double>(t) / v.frame_us - static_cast<double>(v.frames_written);
        n = FrameSyncCount(pos, converter_.duplicated_, converter_.dropped_);
        // Repeating a picture over more than a title should hold answers a
        // broken time stamp: the picture is shown once instead.
        if (n > 1 && static_cast<double>(n - 1) * v.frame_us > static_cast<double>(kMaxFilledGap)) {
            if (!v.long_gap_reported)
                converter_.LogFmt(EVT_WARNING,
                                  "Video frame at %.2f ms: a gap of %.2f ms is not filled, its "
                                  "time stamps are broken",
                                  {static_cast<double>(t) / 1000.0, (n - 1) * v.frame_us / 1000.0});
            v.long_gap_reported = true;
            n = 1;
        }
    }
    if (n == 0) {
        ++converter_.dropped_;
        return TPlacement{.copies = 0, .first_index = v.frames_written};
    }
    if (n > 1)
        converter_.duplicated_ += n - 1;
    (void)PadsOf(file);
    const bool new_file = v.last_file != file;
    if (new_file) {
        v.file_starts.emplace_back(v.frames_written, file);
        v.last_file = file;
    }
    // A new file opens a group of its own (its VOB starts there).
    const TPlacement placed{.copies = n,
                            .first_index = v.frames_written,
                            .opens_gop = new_file && v.frames_written > 0};
    v.frames_written += n;
    return placed;
}

void TTranscoder::OutputVideoFrame(TAV_Input_Stream& s, AVFrame& frame) {
    TVideoOut& v = *video_;
    const TPlacement placed = PlaceVideoFrame(s, frame.best_effort_timestamp);
    if (placed.copies == 0)
        return;
    TVideoJob job;
    job.frame = ffmpeg::NewFrame();
    if (Av().av_frame_ref(job.frame.get(), &frame) < 0) {
        converter_.LogFmt(EVT_ERROR, "Cannot allocate YUV420P picture of size (%dx%d)",
                          {v.width, v.height});
        throw TTranscodeError{kTranscodeNoPicture};
    }
    job.pads = v.pads;
    job.quarter_turns = s.input_file->QuarterTurns();
    job.copies = placed.copies;
    job.first_index = placed.first_index;
    job.opens_gop = placed.opens_gop;
    job.keep_fields = !v.pulldown;
    job.interlaced = frame.interlaced_frame;
    job.top_field_first =
        options_.top_field_first >= 0 ? options_.top_field_first : frame.top_field_first;
    if (!v.pipeline->Push(std::move(job)))
        TakeVideoResults(true);  // ends on the failure that stopped the workers
    TakeVideoResults(false);
}

// ---------------------------------------------------------------------------
// Video decoded in parallel spans

// The packet goes to the span that decodes it; the pictures now known to be
// next in show order are placed, and each placement goes to its span.
void TTranscoder::CutVideo(TAV_Input_Stream& s, const AVPacket& packet) {
    TVideoOut& v = *video_;
    if (v.cutter_stream != &s) {
        EndVideoSpans();
        const AVCodecParameters& p = *s.stream->codecpar;
        // Spans of a few seconds: each fresh encoder settles its rate within one.
        const int min_pictures = 4 * GopSize(v.rate);
        v.cutter = std::make_unique<TSpanCutter>(min_pictures, p.video_delay + 2, v.next_span);
        v.cutter_stream = &s;
        v.last_pts = AV_NOPTS_VALUE;
    }
    int64_t pts = packet.pts;
    if (pts == AV_NOPTS_VALUE) {
        // Without a time of its own a picture follows the one coded before it.
        const int64_t step = packet.duration > 0
                                 ? packet.duration
                                 : Av().av_rescale_q(s.input_file->FrameDuration(), {1, 1'000'000},
                                                     s.stream->time_base);
        pts = packet.dts != AV_NOPTS_VALUE && s.stream->codecpar->video_delay == 0 ? packet.dts
              : v.last_pts != AV_NOPTS_VALUE ? v.last_pts + step
                                             : 0;
    }
    v.last_pts = pts;
    v.steps.clear();
    v.cutter->Add(pts, (packet.flags & AV_PKT_FLAG_KEY) != 0, v.steps);
    ApplySpanSteps(s, &packet);
    if (packet.flags & AV_PKT_FLAG_KEY) {
        if (!v.key)
            v.key = ffmpeg::NewPacket();
        Av().av_packet_unref(v.key.get());
        if (Av().av_packet_ref(v.key.get(), &packet) < 0)
            throw EOutOfMemory();
    }
    TakeVideoResults(false);
}

// The file's pictures end: its spans place what they hold and close.
void TTranscoder::EndVideoSpans() {
    TVideoOut& v = *video_;
    if (!v.cutter)
        return;
    v.steps.clear();
    v.cutter->End(v.steps);
    ApplySpanSteps(*v.cutter_stream, nullptr);
    v.next_span = v.cutter->NextSpan();
    v.cutter.reset();
    v.cutter_stream = nullptr;
    v.key.reset();
}

void TTranscoder::ApplySpanSteps(TAV_Input_Stream& s, const AVPacket* packet) {
    TVideoOut& v = *video_;
    using Kind = TSpanCutter::TStepKind;
    for (const TSpanCutter::TStep& step : v.steps) {
        bool going = true;
        switch (step.kind) {
            case Kind::Open:
                going = v.spans->Open(step.span, *s.stream->codecpar, PadsOf(s.file_index),
                                      s.input_file->QuarterTurns(), s.file_index, s.source_index);
                break;
            case Kind::Send:
                going = packet == nullptr || v.spans->Send(step.span, *packet);
                break;
            case Kind::SendKey:
                going = !v.key || v.spans->Send(step.span, *v.key);
                break;
            case Kind::Decide: {
                const TPlacement placed = PlaceVideoFrame(s, step.pts);
                v.spans->Decide(step.span, TFrameDecision{.pts = step.pts,
                                                          .copies = placed.copies,
                                                          .first_index = placed.first_index,
                                                          .opens_gop = placed.opens_gop});
                break;
            }
            case Kind::Close:
                v.spans->Close(step.span);
                break;
        }
        if (!going)
            TakeVideoResults(true);  // ends on the failure that stopped the workers
    }
}

// Multiplexes what the video workers have encoded; with wait, everything until
// they end. A failure of theirs ends the titleset.
void TTranscoder::TakeVideoResults(bool wait) {
    TVideoOut& v = *video_;
    // A pause holds the titleset here too, while the workers' last pictures
    // come; after an abort nothing more is waited for.
    converter_.PauseGate();
    if (wait)
        PumpAudio();
    while (!(wait && converter_.AbortRequested())) {
        std::optional<TVideoResult> r;
        if (v.spans) {
            // The spans' progress goes on while their results are awaited.
            r = v.spans->TakeFor(wait ? kProgressEvery : std::chrono::milliseconds(0));
            if (!r) {
                ReportSpanProgress();
                if (wait && !v.spans->Ended())
                    continue;
                break;
            }
        } else if (!(r = v.pipeline->Take(wait))) {
            break;
        }
        switch (r->failure) {
            case TVideoResult::Failure::None:
                break;
            case TVideoResult::Failure::Picture:
                converter_.LogFmt(EVT_ERROR, "Cannot allocate YUV420P picture of size (%dx%d)",
                                  {v.width, v.height});
                throw TTranscodeError{kTranscodeNoPicture};
            case TVideoResult::Failure::Scaler:
                converter_.LogFmt(
                    EVT_ERROR, "Cannot allocate image rescaler from (%dx%d) to (%dx%d) flags %d",
                    {r->source_width, r->source_height, v.width, v.height, SWS_BICUBIC});
                throw TTranscodeError{kTranscodeNoPicture};
            case TVideoResult::Failure::Encoder:
                FailEncoding("Video", r->error);
            case TVideoResult::Failure::Decoder:
                converter_.LogFmt(EVT_ERROR, "Error while opening decoder for stream #%d.%d",
                                  {r->file_index, r->source_index});
                throw TTranscodeError{kTranscodeDecoderOpen};
        }
        if (r->decode_error)
            converter_.LogFmt(EVT_WARNING, "Error while decoding stream #%d.%d",
                              {r->file_index, r->source_index});
        if (r->packet)
            WriteVideoPacket(*r->packet);
        if (r->preview && converter_.OnPreviewPicture)
            converter_.OnPreviewPicture(converter_, *r->preview);
        ReportSpanProgress();
        converter_.PauseGate();
    }
    ReportSpanProgress();
}

// Spans encode far ahead of what is joined: progress follows what they
// encoded, a group of pictures at a time.
void TTranscoder::ReportSpanProgress() {
    TVideoOut& v = *video_;
    if (v.spans && v.spans->EncodedPictures() >= v.encoded_at_progress + GopSize(v.rate)) {
        v.encoded_at_progress = v.spans->EncodedPictures();
        Progress();
    }
}

// Files follow each other in one VOB; the cell is the current one of the video.
void TTranscoder::SetVobAndCell(TMuxPacket& p) const {
    p.side.vob_id = 1;
    p.side.cell_id = static_cast<uint16_t>(std::max(video_->cell, 1));
}

// Going on would write a title with holes, or fail again at once.
int TTranscoder::OutOfMemory() {
    converter_.LogFmt(EVT_ERROR, "Not enough memory to convert packet #%d", {packet_count_});
    return kTranscodeNoBuffer;
}

// An encoder that refuses a frame ends the titleset: its output would miss pictures.
void TTranscoder::FailEncoding(const char* kind, int err) {
    converter_.LogFmt(EVT_ERROR, "%s encoder failed: %s",
                      {std::string(kind), ffmpeg::AvErrorText(err)});
    throw TTranscodeError{kTranscodeEncodeError};
}

void TTranscoder::WriteVideoPacket(AVPacket& packet) {
    TVideoOut& v = *video_;
    int64_t pts, dts, duration;
    if (v.pulldown) {
        if (!v.pattern_built) {
            v.pulldown->BuildPattern(v.top_field_first ? 1 : 0);
            v.pattern_built = true;
        }
        v.pulldown->RewritePulldownFlags(
            std::span<uint8_t>(packet.data, static_cast<size_t>(packet.size)));
        pts = TimeLead() + v.Fields(packet.pts) * frame90_ / 2;
        dts = TimeLead() + v.Fields(packet.dts) * frame90_ / 2;
        duration = v.pulldown->FieldsOf(packet.pts, 1) * frame90_ / 2;
    } else {
        pts = TimeLead() + packet.pts * frame90_;
        dts = TimeLead() + packet.dts * frame90_;
        duration = frame90_;
    }
    // The file of the picture (and so its VOB).
    int file = 0;
    for (const auto& [first, f] : v.file_starts)
        if (packet.pts >= first)
            file = f;
    TMuxPacket p = v.packetizer.Picture(
        std::span<const uint8_t>(packet.data, static_cast<size_t>(packet.size)), pts, dts,
        duration);
    const bool key = p.side.StartsGop();
    if (key)
        OpenCellsAtKeyFrame(file, dts, packet.pts);
    SetVobAndCell(p);
    mux_.WritePacket(p);
    ++v.packets;
    video_bytes_ += packet.size;
    encoded_duration_ += duration;
    titleset_.AddGeneratedDuration(duration);
    WriteSubtitles(dts + duration);
    if (key && !v.spans)
        Progress();
}

// The 90 kHz time of a picture from the start of its file.
int64_t TTranscoder::TimeInFile(int file, int64_t picture) const {
    const TVideoOut& v = *video_;
    int64_t first_index = 0;
    for (const auto& [first, fi] : v.file_starts)
        if (fi == file)
            first_index = first;
    auto shown_at = [&](int64_t index) {
        return v.pulldown ? v.Fields(index) * frame90_ / 2 : index * frame90_;
    };
    return shown_at(picture) - shown_at(first_index);
}

// Files follow each other in one VOB on one clock (players lose their way where
// a VOB id change restarts the clock); each file opens a cell at its first key
// frame, and so does each chapter that is due.
void TTranscoder::OpenCellsAtKeyFrame(int file, int64_t dts, int64_t picture) {
    TVideoOut& v = *video_;
    TAv_input_file& f = titleset_.InputFile(file);
    if (file + 1 != v.vob) {
        v.vob = file + 1;
        ++v.cell;
    }
    const int64_t local = TimeInFile(file, picture);
    // A chapter opens neither between the two fields of a pulled-down frame nor
    // while a subtitle is on screen (a player jumping there would miss it).
    const bool even_fields = !v.pulldown || v.Fields(picture) % 2 == 0;
    const bool clear_of_subtitles = !SubtitleShownAt(dts);
    if (even_fields && clear_of_subtitles && f.Chapters().NextChapterDue(local) &&
        f.Chapters().Current()) {
        TUserChapter& c = *f.Chapters().Current();
        c.actual_start = local;
        ++v.cell;
        const int64_t ms = local / 90;
        converter_.LogFmt(EVT_INFO, "Chapter #%d start at %d:%d.%.3d",
                          {c.number, static_cast<int>(ms / 60000), static_cast<int>(ms / 1000 % 60),
                           static_cast<int>(ms % 1000)});
    }
}

// Subpicture units whose time has come, between the pictures.
void TTranscoder::WriteSubtitles(int64_t until) {
    TSubtitleFrameList& frames = titleset_.SubtitleFrames();
    // Drawing a unit takes a while: an abort is seen between two.
    while (frames.GetNextPts() != INT64_MAX && TimeLead() + frames.GetNextPts() <= until &&
           !converter_.AbortRequested()) {
        TSpuPacket unit;
        if (frames.BuildNextPacket(unit) <= 0)
            continue;
        const int index = unit.stream_index;
        if (index < 0 || index >= titleset_.StreamCount() ||
            slot_of_[static_cast<size_t>(index)] < 0)
            continue;
        const TAV_Input_Stream& s = titleset_.Stream(index);
        if (s.Kind() != AVMEDIA_TYPE_SUBTITLE)
            continue;
        TMuxPacket p;
        // A track inside the video has its delay in its frames' times already.
        p.pts = p.dts = TimeLead() + unit.pts + (s.External() ? s.delay * 9 / 100 : 0);
        p.duration = unit.duration;
        p.data = unit.Data();
        p.stream_index = slot_of_[static_cast<size_t>(index)];
        p.side.kind = TPacketKind::Subpicture;
        p.side.stream_id = s.stream_id;
        SetVobAndCell(p);
        WriteSubpicture(p);
    }
}

void TTranscoder::WriteSubpicture(const TMuxPacket& p) {
    if (p.duration > 0)
        subtitles_shown_.emplace_back(p.pts, p.pts + p.duration);
    mux_.WritePacket(p);
}

// Units may be written ahead of the pictures (tracks inside the file), so each
// one's time on screen is kept until it has passed.
bool TTranscoder::SubtitleShownAt(int64_t time) {
    std::erase_if(subtitles_shown_, [time](const auto& shown) { return shown.second <= time; });
    return std::any_of(subtitles_shown_.begin(), subtitles_shown_.end(),
                       [time](const auto& shown) { return shown.first <= time; });
}

void TTranscoder::Progress() {
    const TVideoOut& v = *video_;
    const int64_t titleset_bytes = titleset_.GetInputBytes();
    int64_t read = titleset_.GetBytesRead();
    int64_t pictures = v.frames_written;
    // The spans read ahead of what they encoded: the input counts as far as
    // the pictures encoded reach into the title.
    if (v.spans) {
        pictures = v.spans->EncodedPictures();
        if (v.expected_pictures > 0)
            read = std::min(read, static_cast<int64_t>(static_cast<double>(titleset_bytes) *
                                                       static_cast<double>(pictures) /
                                                       static_cast<double>(v.expected_pictures)));
    }
    const int64_t done = converter_.done_bytes_ + read;
    if (converter_.OnProgress)
        converter_.OnProgress(converter_, converter_.total_bytes_, titleset_bytes, done);
    if (!converter_.OnStatusText)
        return;
    std::string format(kEncodingStatusFormat);
    if (converter_.OnStatusFormat)
        converter_.OnStatusFormat(converter_, format);
    // Both divisors are at least one, so the first key frame reports sensibly.
    const int64_t elapsed = std::max<int64_t>(1, NowMs() - start_ms_);
    const double fps = 1000.0 * static_cast<double>(pictures) / static_cast<double>(elapsed);
    const double speed = fps * v.rate.den / v.rate.num;
    const int64_t kbits = video_bytes_ * 8 * 90 / std::max<int64_t>(1, encoded_duration_);
    converter_.OnStatusText(converter_, SafeFormat(format, {pictures, fps, speed, kbits}));
}

// ---------------------------------------------------------------------------
// Audio

// While spans decode the video, the conversion thread first reads on and cuts
// the spans, so that all of them start early; the audio it read waits, in the
// order read, until the thread waits for the spans (or holds too much of it).
void TTranscoder::DeferAudio(TAV_Input_Stream& s, const AVPacket& packet) {
    ffmpeg::PacketPtr ref(Av().av_packet_clone(&packet));
    if (!ref)
        throw EOutOfMemory();
    deferred_audio_bytes_ += ref->size;
    deferred_audio_.push_back(TDeferredAudio{&s, std::move(ref), packet_count_});
    if (deferred_audio_bytes_ > kDeferredAudioBytes)
        PumpAudio();
}

void TTranscoder::PumpAudio() {
    while (!deferred_audio_.empty()) {
        TDeferredAudio d = std::move(deferred_audio_.front());
        deferred_audio_.pop_front();
        deferred_audio_bytes_ -= d.packet->size;
        GuardPacket(*d.stream, d.number, [&] { return DecodeAudio(*d.stream, d.packet.get()); });
    }
}

bool TTranscoder::DecodeAudio(TAV_Input_Stream& s, const AVPacket* packet) {
    const int slot = slot_of_[static_cast<size_t>(s.index)];
    if (slot < 0 || (packet == nullptr && !decoders_.count(s.index)))
        return true;
    ffmpeg::TDecoder* decoder = DecoderOf(s);
    if (decoder == nullptr)
        return false;
    TAudioOut& a = *audio_[static_cast<size_t>(slot)];
    const bool ok = ffmpeg::DecodePacket(*decoder, packet, *a.decoded,
                                         [&](AVFrame& frame) { OutputAudio(a, s, frame); });
    EncodeAudio(a, false);
    return ok;
}

void TTranscoder::OutputAudio(TAudioOut& a, TAV_Input_Stream& s, const AVFrame& frame) {
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0)
        return;
    const int in_channels = frame.ch_layout.nb_channels;
    // Any sample format (16, 20, 24-bit, float) and layout to interleaved 16-bit,
    // with more than 5.1 channels folded down to 5.1.
    if (!a.pre || a.pre_format != frame.format || a.pre_rate != frame.sample_rate ||
        Av().av_channel_layout_compare(&a.pre_layout, &frame.ch_layout) != 0) {
        if (a.pre)
            Av().swr_free(&a.pre);
        Av().av_channel_layout_uninit(&a.pre_layout);
        Av().av_channel_layout_copy(&a.pre_layout, &frame.ch_layout);
        a.pre_format = frame.format;
        a.pre_rate = frame.sample_rate;
        AVChannelLayout out_layout{};
        AVChannelLayout in_layout{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            Av().av_channel_layout_default(&in_layout, in_channels);
        else
            Av().av_channel_layout_copy(&in_layout, &frame.ch_layout);
        Av().av_channel_layout_default(&out_layout, std::min(in_channels, 6));
        if (in_channels <= 6)
            Av().av_channel_layout_copy(&out_layout, &in_layout);
        const int err = Av().swr_alloc_set_opts2(
            &a.pre, &out_layout, AV_SAMPLE_FMT_S16, frame.sample_rate, &in_layout,
            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        const bool ready = err >= 0 && Av().swr_init(a.pre) >= 0;
        a.resampler.SetChannelOrder(out_layout);
        const bool setup = ready && a.resampler.Setup(a.channels, std::min(in_channels, 6),
                                                      frame.sample_rate, 48000);
        Av().av_channel_layout_uninit(&in_layout);
        Av().av_channel_layout_uninit(&out_layout);
        if (!setup) {
            if (a.pre)
                Av().swr_free(&a.pre);
            throw Exception("audio resampler can't be initialized");
        }
    }
    const int work_channels = std::min(in_channels, 6);
    a.s16.resize(static_cast<size_t>(frame.nb_samples + 256) * work_channels);
    uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(a.s16.data())};
    const int got =
        Av().swr_convert(a.pre, out_planes, frame.nb_samples + 256,
                         const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (got <= 0)
        return;

    // Keep audio on the video clock: silence before a late start, and where the
    // audio lags its timestamps by more than its codec's tolerance.
    const int64_t t = TitleTime(s, frame.best_effort_timestamp);
    if (t != AV_NOPTS_VALUE) {
        const int64_t produced_us = a.queued * 1'000'000 / 48000;
        const int64_t gap = t - produced_us;
        if (!a.started) {
            a.started = true;
            if (t + static_cast<int64_t>(frame.nb_samples) * 1'000'000 / frame.sample_rate <= 0)
                return;  // wholly before the picture
            if (gap > 0 && GapFillable(a, produced_us, gap))
                PushSilence(a, gap);
        } else if (!converter_.Job().no_gap_fix && a.tolerance >= 0 && gap > a.tolerance &&
                   GapFillable(a, produced_us, gap)) {
            converter_.LogFmt(EVT_INFO, "Stream #%d - Audio sync at %.2f ms: %.2f ms added",
                              {a.slot, produced_us / 1000.0, gap / 1000.0});
            PushSilence(a, gap);
        }
    } else {
        a.started = true;
    }
    const int produced = a.resampler.Convert(
        std::span<const int16_t>(a.s16.data(), static_cast<size_t>(got) * work_channels), got,
        a.out);
    if (produced > 0)
        PushAudio(
            a, std::span<const int16_t>(a.out.data(), static_cast<size_t>(produced) * a.channels),
            produced);
}

// A gap longer than a title should hold is a broken time stamp: it is left
// unfilled, said once per stream.
bool TTranscoder::GapFillable(TAudioOut& a, int64_t at_us, int64_t gap_us) {
    if (gap_us <= kMaxFilledGap)
        return true;
    if (!a.long_gap_reported)
        converter_.LogFmt(EVT_WARNING,
                          "Stream #%d - Audio sync at %.2f ms: a gap of %.2f ms is not filled, its "
                          "time stamps are broken",
                          {a.slot, at_us / 1000.0, gap_us / 1000.0});
    a.long_gap_reported = true;
    return false;
}

void TTranscoder::PushSilence(TAudioOut& a, int64_t gap_us) {
    std::vector<int16_t> silence(static_cast<size_t>(gap_us * 48000 / 1'000'000) *
                                 static_cast<size_t>(a.channels));
    PushAudio(a, silence, static_cast<int>(silence.size() / static_cast<size_t>(a.channels)));
}

void TTranscoder::PushAudio(TAudioOut& a, std::span<const int16_t> samples, int count) {
    if (count <= 0)
        return;
    a.queue->Push(samples, count);
    a.queued += count;
}

void TTranscoder::EncodeAudio(TAudioOut& a, bool last) {
    if (!a.encoder)
        return;
    auto write = [&](AVPacket& packet) {
        TMuxPacket p;
        p.pts = p.dts = TimeLead() + Av().av_rescale(packet.pts, 90000, 48000);
        p.duration = Av().av_rescale(packet.duration, 90000, 48000);
        p.data = std::span<const uint8_t>(packet.data, static_cast<size_t>(packet.size));
        p.stream_index = a.slot;
        p.side.kind = TPacketKind::Audio;
        p.side.stream_id = slots_[static_cast<size_t>(a.slot)].first->stream_id;
        SetVobAndCell(p);
        mux_.WritePacket(p);
        ++a.packets;
    };
    auto encode = [&](const AVFrame* frame) {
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
    const int slot = slot_of_[static_cast<size_t>(s.index)];
    const TAV_Input_Stream& first = *slots_[static_cast<size_t>(slot)].first;
    const int64_t t = TitleTime(s, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    if (t == AV_NOPTS_VALUE)
        return;
    TMuxPacket p;
    p.pts = p.dts = TimeLead() + t * 9 / 100;
    if (p.pts < 0)
        return;
    p.duration = Av().av_rescale_q(packet.duration, s.stream->time_base, k90kHz);
    p.data = std::span<const uint8_t>(packet.data, static_cast<size_t>(packet.size));
    p.stream_index = slot;
    const bool audio = s.Kind() == AVMEDIA_TYPE_AUDIO;
    // A subpicture drawn for another frame height is re-laid for ours.
    std::vector<uint8_t> resized;
    const int source_height = s.input_file->Height();
    if (!audio && source_height > 0 && source_height != video_->height) {
        resized = ResizeSpuUnit(p.data, p.pts, source_height, video_->height, converter_.OnLog());
        if (resized.empty())
            return;  // logged
        p.data = resized;
    }
    p.side.kind = audio ? TPacketKind::Audio : TPacketKind::Subpicture;
    p.side.stream_id = first.stream_id;
    SetVobAndCell(p);
    if (audio) {
        // A packet far after the one before it carries a broken time stamp: it
        // is left out, as a decoded stream leaves such a gap unfilled.
        TAudioOut& a = *audio_[static_cast<size_t>(slot)];
        if (a.copied_end != AV_NOPTS_VALUE && p.pts > a.copied_end &&
            !GapFillable(a, (a.copied_end - TimeLead()) * 100 / 9,
                         (p.pts - a.copied_end) * 100 / 9))
            return;
        a.copied_end = p.pts + p.duration;
        mux_.WritePacket(p);
        ++a.packets;
    } else {
        WriteSubpicture(p);
    }
}

// ---------------------------------------------------------------------------
// Text subtitles inside the video file

bool TTranscoder::DecodeSubtitle(TAV_Input_Stream& s, const AVPacket& packet) {
    auto& decoder = text_decoders_[s.index];
    if (!decoder) {
        try {
            decoder = std::make_unique<ffmpeg::TFFmpegDecoder>(*s.stream->codecpar);
            decoder->Context()->pkt_timebase = s.stream->time_base;
        } catch (const std::exception& e) {
            converter_.LogFmt(EVT_WARNING,
                              "Subtitle stream #%d.%d can't be decoded - discarded: %s",
                              {s.file_index, s.source_index, std::string(e.what())});
            text_decoders_.erase(s.index);
            s.discard = true;
            slot_of_[static_cast<size_t>(s.index)] = -1;
            return false;
        }
        track_styles_[s.index] =
            TrackStyles(*s.stream->codecpar, titleset_.TypeSettings(), 720, pal_ ? 572 : 476);
    }
    AVSubtitle sub{};
    int got = 0;
    if (Av().avcodec_decode_subtitle2(decoder->Context(), &sub, &got,
                                      const_cast<AVPacket*>(&packet)) < 0)
        return false;
    if (!got)
        return true;
    const int64_t t = TitleTime(s, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    int64_t duration_ms = 0;
    if (packet.duration > 0)
        duration_ms = Av().av_rescale_q(packet.duration, s.stream->time_base, {1, 1000});
    else if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
        duration_ms = sub.end_display_time - sub.start_display_time;
    const int64_t shown_after_us = static_cast<int64_t>(sub.start_display_time) * 1000;
    TTrackTextEvent event = TrackTextEvent(sub);
    Av().avsubtitle_free(&sub);
    if (t == AV_NOPTS_VALUE || duration_ms <= 0 || event.lines.empty())
        return true;  // nothing to show, or no time to show it at
    OutputSubtitle(s, std::move(event), t + shown_after_us, duration_ms);
    return true;
}

// One text event of a track inside the video joins the titleset's subtitle
// frames, drawn by our renderer as an external SRT line is when its time comes
// (with the events of its track that overlap it).
void TTranscoder::OutputSubtitle(const TAV_Input_Stream& s, TTrackTextEvent event, int64_t start_us,
                                 int64_t duration_ms) {
    if (start_us < 0)
        return;
    auto frame = std::make_unique<TTextSubtitleFrame>(nullptr);
    frame->Lines = std::move(event.lines);
    frame->StyleName = std::move(event.style);
    frame->TrackStyles = track_styles_[s.index];
    frame->TextIsWide = true;
    frame->Palette = &titleset_.Palette();
    frame->OnLog = [this](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
        converter_.LogFmt(severity, fmt, args);
    };
    frame->Start = start_us / 1000;
    frame->Duration = duration_ms;
    titleset_.SubtitleFrames().AddAssignedFrame(std::move(frame), s.index);
}

}  // namespace arv
