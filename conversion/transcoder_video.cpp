// The video of one titleset's transcoding: its encoder and timing, decoding
// on the conversion thread or in parallel spans, placing each picture in the
// output (dropped, shown once or more), and writing the encoded pictures with
// their cells and chapters.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/av_converter.h"
#include "conversion/av_time.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/transcoder.h"
#include "conversion/transcoder_state.h"
#include "conversion/video_decode_spans.h"
#include "conversion/video_span_cutter.h"
#include "core/format.h"

namespace arv {

using ffmpeg::Av;

namespace {

// How often progress is looked at while the video workers' results are awaited.
constexpr std::chrono::milliseconds kProgressEvery{50};

// A title's program chain holds at most 99 programs, one per cell here: a
// chapter or the start of a file.
constexpr int kMaxTitleCells = 99;

// "m:ss.zzz" of a time in 90 kHz ticks, as chapters are logged.
std::string ChapterTimeText(int64_t ticks) {
    const int64_t ms = ticks / 90;
    return Format("%d:%.2d.%.3d", {static_cast<int>(ms / 60000), static_cast<int>(ms / 1000 % 60),
                                   static_cast<int>(ms % 1000)});
}

// Bottom-first sources say so; everything else is shown top field first.
bool TopFieldFirst(AVFieldOrder order) {
    return order != AV_FIELD_BB && order != AV_FIELD_BT;
}

// The picture of job shown copies times more from first_index, within no
// group of its own.
TVideoJob ShownAgain(const TVideoJob& job, int copies, int64_t first_index) {
    TVideoJob again{.frame = ffmpeg::NewFrame(),
                    .pads = job.pads,
                    .quarter_turns = job.quarter_turns,
                    .copies = copies,
                    .first_index = first_index,
                    .keep_fields = job.keep_fields,
                    .interlaced = job.interlaced,
                    .top_field_first = job.top_field_first,
                    .chapters = job.chapters};
    if (Av().av_frame_ref(again.frame.get(), job.frame.get()) < 0)
        throw EOutOfMemory();
    return again;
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

// Pictures a stream's decoder may hold back to put them in order; a stream
// its file brought while read tells none: the stream it continues does.
int ReorderDepth(const TAV_Input_Stream& s) {
    int depth = s.stream->codecpar->video_delay;
    for (const TAV_Input_Stream* p = s.previous; p != nullptr && p->input_file == s.input_file;
         p = p->previous)
        depth = std::max(depth, p->stream->codecpar->video_delay);
    return depth;
}

}  // namespace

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
    v.rate = options_.frame_rate;  // an MPEG-2 rate (ChoosePulldown)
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

bool TTranscoder::DecodeVideo(TAV_Input_Stream& s, const AVPacket* packet) {
    if (packet == nullptr && !decoders_.count(s.index))
        return true;
    ffmpeg::TDecoder* decoder = DecoderOf(s);
    return ffmpeg::DecodePacket(*decoder, packet, *video_->decoded,
                                [&](AVFrame& frame) { OutputVideoFrame(s, frame); });
}

const TShapeFit& TTranscoder::FitOf(const TAV_Input_Stream& s) {
    TVideoOut& v = *video_;
    if (v.fit_stream == &s)
        return v.fit;
    v.fit_stream = &s;
    const TAv_input_file& file = *s.input_file;
    const AVCodecParameters& par = *s.stream->codecpar;
    const int turns = file.QuarterTurns();
    // A new programme's picture has the shape its pictures are coded in.
    const double shape = s.source_index == file.MainVideoStream() ? file.DisplayAspect() : 0.0;
    v.fit = TShapeFit::Of(options_.frame_aspect, TDvdFrame{.width = v.width, .height = v.height},
                          shape, par, turns);
    if (v.pads_file != s.file_index) {
        v.pads_file = s.file_index;
        const TPads& p = v.fit.pads;
        if (p.Any())
            converter_.LogFmt(EVT_INFO,
                              "Padded source image : Left %d, Top %d, Right %d, Bottom %d",
                              {p.left, p.top, p.right, p.bottom});
    }
    return v.fit;
}

void TTranscoder::SayShape(const TShapeNote& shape) {
    TVideoOut& v = *video_;
    const bool first = !v.shown_shape;
    if (!first && v.shown_shape->pads == shape.pads)
        return;
    v.shown_shape = shape;
    if (first)
        return;  // the letterbox of the title's start is said with its file
    const TPads& p = shape.pads;
    converter_.LogFmt(
        EVT_INFO,
        "Stream #%d.%d is shown at %.2f:1 from %s: Padded source image : Left %d, Top %d, "
        "Right %d, Bottom %d",
        {shape.file_index, shape.source_index, shape.shape,
         FormatDurationHms(
             static_cast<int64_t>(static_cast<double>(shape.first_index) * v.frame_us)),
         p.left, p.top, p.right, p.bottom});
}

// Frame-rate sync: a picture is dropped, or shown once or more, so the video
// keeps to its timestamps; the pictures come in the order they are shown.
TTranscoder::TPlacement TTranscoder::PlaceVideoFrame(TAV_Input_Stream& s, int64_t timestamp) {
    TVideoOut& v = *video_;
    const int file = s.file_index;
    const bool new_file = v.last_file != file;
    int n = 1;
    int hold = 0;
    const int64_t t = TitleTime(s, timestamp);
    if (new_file) {
        const TAv_input_file& input = titleset_.InputFile(file);
        v.steady = PicturesKeepTheirLateness({input.FrameRateNum(), input.FrameRateDen()}, v.rate);
    }
    if (t != AV_NOPTS_VALUE) {
        const double pos =
            static_cast<double>(t) / v.frame_us - static_cast<double>(v.frames_written);
        // The pictures of a file go on from each other; its first picture
        // comes after nothing that says where the next one will be.
        const double step = !new_file && v.last_time != AV_NOPTS_VALUE
                                ? static_cast<double>(t - v.last_time) / v.frame_us
                                : 0;
        const TFramePlace place = PlaceOnFrames(pos, step);
        if (!place.shown) {
            n = 0;
        } else if (place.before > 0) {
            // The frames before the picture show the picture before it, which
            // lasts until then; a file's first picture has none and shows
            // itself from the first free frame.
            if (!new_file && CanShowLastPictureAgain(timestamp))
                hold = place.before;
            else
                n = place.before + 1;
        }
        v.last_time = t;
        // Repeating a picture over more than a title should hold answers a
        // broken time stamp: the picture is shown once instead; unless the
        // sound went on over the hole, whatever its length (a still screen).
        const int repeats = n + hold - 1;
        const bool sound_went_on = sound_read_ != AV_NOPTS_VALUE && SoundReaches(t, sound_read_);
        if (repeats > 0 && !sound_went_on &&
            static_cast<double>(repeats) * v.frame_us > static_cast<double>(kMaxFilledGap)) {
            if (!v.long_gap_reported)
                converter_.LogFmt(EVT_WARNING,
                                  "Video frame at %.2f ms: a gap of %.2f ms is not filled, its "
                                  "time stamps are broken",
                                  {static_cast<double>(t) / 1000.0, repeats * v.frame_us / 1000.0});
            v.long_gap_reported = true;
            n = 1;
            hold = 0;
        }
    }
    if (n == 0) {
        ++converter_.dropped_;
        return TPlacement{.copies = 0, .first_index = v.frames_written};
    }
    if (n + hold > 1)
        converter_.duplicated_ += n + hold - 1;
    // Where the picture starts to show, on the frames' own clock: soft
    // pulldown moves each picture by less than a field either way, and none
    // of them for good. The sound waiting for it may go.
    if (t != AV_NOPTS_VALUE) {
        v.lateness.Note(t,
                        std::llround(static_cast<double>(v.frames_written + hold) * v.frame_us) - t,
                        v.steady);
        ReleaseAllSound(false);
    }
    (void)FitOf(s);
    if (new_file) {
        v.file_starts.emplace_back(v.frames_written, file);
        v.last_file = file;
        v.chapter_pictures = ChapterPicturesOf(file);
    }
    // A new file opens a group of its own (its VOB starts there).
    const TPlacement placed{.copies = n,
                            .first_index = v.frames_written + hold,
                            .opens_gop = new_file && v.frames_written > 0,
                            .chapters = v.chapter_pictures,
                            .hold = hold};
    v.frames_written += hold + n;
    return placed;
}

bool TTranscoder::CanShowLastPictureAgain(int64_t timestamp) const {
    const TVideoOut& v = *video_;
    // A span shows its last picture again for a decision that no picture of
    // its own meets: one tick after that picture, before this one.
    if (v.spans)
        return v.decided_span >= 0 && v.decided_pts != AV_NOPTS_VALUE &&
               timestamp > v.decided_pts + 1;
    return v.last_job.frame != nullptr;
}

void TTranscoder::ShowLastPictureAgain(int copies, int64_t first_index) {
    TVideoOut& v = *video_;
    if (!v.pipeline->Push(ShownAgain(v.last_job, copies, first_index)))
        TakeVideoResults(true);  // ends on the failure that stopped the workers
    TakeVideoResults(false);
}

void TTranscoder::CloseWaitingSpan() {
    TVideoOut& v = *video_;
    if (v.closing_span >= 0)
        v.spans->Close(v.closing_span);
    v.closing_span = -1;
}

void TTranscoder::OutputVideoFrame(TAV_Input_Stream& s, AVFrame& frame) {
    TVideoOut& v = *video_;
    const TPlacement placed = PlaceVideoFrame(s, frame.best_effort_timestamp);
    if (placed.copies == 0)
        return;
    if (placed.hold > 0)
        ShowLastPictureAgain(placed.hold, placed.first_index - placed.hold);
    TVideoJob job;
    job.frame = ffmpeg::NewFrame();
    if (Av().av_frame_ref(job.frame.get(), &frame) < 0) {
        converter_.LogFmt(EVT_ERROR, "Cannot allocate YUV420P picture of size (%dx%d)",
                          {v.width, v.height});
        throw TTranscodeError{kTranscodeNoPicture};
    }
    job.pads = FitOf(s).PadsOf(frame);
    SayShape(TShapeNote{.first_index = placed.first_index,
                        .shape = FitOf(s).ShapeOf(frame),
                        .pads = job.pads,
                        .file_index = s.file_index,
                        .source_index = s.source_index});
    job.quarter_turns = s.input_file->QuarterTurns();
    job.copies = placed.copies;
    job.first_index = placed.first_index;
    job.opens_gop = placed.opens_gop;
    job.chapters = placed.chapters;
    job.keep_fields = !v.pulldown;
    job.interlaced = frame.interlaced_frame;
    job.top_field_first =
        options_.top_field_first >= 0 ? options_.top_field_first : frame.top_field_first;
    // Kept until the next picture or the file's end, when it may be shown for
    // longer.
    v.last_job = ShownAgain(job, 0, 0);
    if (!v.pipeline->Push(std::move(job)))
        TakeVideoResults(true);  // ends on the failure that stopped the workers
    TakeVideoResults(false);
}

void TTranscoder::NoteVideoEnd(const TAV_Input_Stream& s, const AVPacket& packet) {
    TVideoOut& v = *video_;
    if ((packet.flags & AV_PKT_FLAG_DISCARD) != 0)
        return;
    // A cover picture has no time of its own: it stands for its whole file.
    if ((s.stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
        v.still = true;
        const int64_t length = s.input_file->GetDuration();
        if (length > 0)
            v.shown_until = std::max(v.shown_until == AV_NOPTS_VALUE ? 0 : v.shown_until,
                                     file_offset_[static_cast<size_t>(s.file_index)] + length);
        return;
    }
    const int64_t t = TitleTime(s, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    if (t == AV_NOPTS_VALUE)
        return;
    const int64_t duration = packet.duration > 0
                                 ? StreamTimeToMicroseconds(packet.duration, s.stream->time_base)
                                 : s.input_file->FrameDuration();
    if (v.shown_until == AV_NOPTS_VALUE || t + duration > v.shown_until) {
        v.shown_from = t;
        v.shown_until = t + duration;
    }
}

int64_t TTranscoder::HoldCopies() const {
    const TVideoOut& v = *video_;
    if (v.shown_until == AV_NOPTS_VALUE || v.frames_written == 0)
        return 0;
    const double written = static_cast<double>(v.frames_written) * v.frame_us;
    // A last picture that was not shown at its time has a broken time stamp.
    if (!v.still && written + v.frame_us < static_cast<double>(v.shown_from))
        return 0;
    // The last picture lasts until the frame nearest its end.
    const double behind =
        static_cast<double>(v.shown_until) / v.frame_us - static_cast<double>(v.frames_written);
    const int copies = PlaceOnFrames(behind, 0).before;
    // Beyond what a title should hold a picture, a time stamp is broken.
    if (copies < 1 ||
        (!v.still && static_cast<double>(copies) * v.frame_us > static_cast<double>(kMaxFilledGap)))
        return 0;
    return copies;
}

void TTranscoder::HoldLastPicture() {
    TVideoOut& v = *video_;
    const int64_t copies = HoldCopies();
    v.shown_until = AV_NOPTS_VALUE;
    v.still = false;
    if (copies > 0 && v.last_job.frame) {
        const int n = static_cast<int>(std::min<int64_t>(copies, INT_MAX));
        ShowLastPictureAgain(n, v.frames_written);
        v.frames_written += n;
    }
    v.last_job = TVideoJob{};
}

// ---------------------------------------------------------------------------
// Video decoded in parallel spans

// The packet goes to the span that decodes it; the pictures now known to be
// next in show order are placed, and each placement goes to its span.
void TTranscoder::CutVideo(TAV_Input_Stream& s, const AVPacket& packet) {
    TVideoOut& v = *video_;
    if (v.cutter_stream != &s) {
        EndVideoSpans();
        // Spans of a few seconds: each fresh encoder settles its rate within one.
        const int min_pictures = 4 * GopSize(v.rate);
        v.cutter = std::make_unique<TSpanCutter>(min_pictures, ReorderDepth(s) + 2, v.next_span);
        v.cutter_stream = &s;
        v.last_pts = AV_NOPTS_VALUE;
        v.hidden_pts.clear();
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
    if ((packet.flags & AV_PKT_FLAG_DISCARD) != 0)
        v.hidden_pts.insert(pts);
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
    // The last picture shown stays until its time ends: a decision after it
    // that no decoded picture meets shows it again.
    const auto last = std::find_if(v.steps.rbegin(), v.steps.rend(), [](const auto& step) {
        return step.kind == TSpanCutter::TStepKind::Decide;
    });
    if (last != v.steps.rend()) {
        const TSpanCutter::TStep hold{
            .kind = TSpanCutter::TStepKind::Decide, .span = last->span, .pts = last->pts + 1};
        v.hold_pts = hold.pts;
        v.steps.insert(last.base(), hold);
    }
    ApplySpanSteps(*v.cutter_stream, nullptr);
    CloseWaitingSpan();
    v.decided_span = -1;
    v.decided_pts = AV_NOPTS_VALUE;
    v.shown_until = AV_NOPTS_VALUE;
    v.still = false;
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
                CloseWaitingSpan();  // its decoder may be the one this span waits for
                going = v.spans->Open(step.span, *s.stream->codecpar, FitOf(s),
                                      s.input_file->QuarterTurns(), s.file_index, s.source_index);
                break;
            case Kind::Send:
                going = packet == nullptr || v.spans->Send(step.span, *packet);
                break;
            case Kind::SendKey:
                going = !v.key || v.spans->Send(step.span, *v.key);
                break;
            case Kind::Decide: {
                if (step.pts == v.hold_pts && packet == nullptr) {
                    const int64_t copies = HoldCopies();
                    v.spans->Decide(step.span, TFrameDecision{.pts = step.pts,
                                                              .copies = static_cast<int>(copies),
                                                              .first_index = v.frames_written,
                                                              .chapters = v.chapter_pictures});
                    v.frames_written += copies;
                    v.hold_pts = AV_NOPTS_VALUE;
                    break;
                }
                if (v.hidden_pts.erase(step.pts) > 0) {
                    v.spans->Decide(step.span, TFrameDecision{.pts = step.pts,
                                                              .copies = 0,
                                                              .first_index = v.frames_written});
                    break;
                }
                const TPlacement placed = PlaceVideoFrame(s, step.pts);
                if (placed.hold > 0)
                    v.spans->Decide(v.decided_span,
                                    TFrameDecision{.pts = v.decided_pts + 1,
                                                   .copies = placed.hold,
                                                   .first_index = placed.first_index - placed.hold,
                                                   .chapters = placed.chapters});
                CloseWaitingSpan();
                v.spans->Decide(step.span, TFrameDecision{.pts = step.pts,
                                                          .copies = placed.copies,
                                                          .first_index = placed.first_index,
                                                          .opens_gop = placed.opens_gop,
                                                          .chapters = placed.chapters});
                v.decided_span = step.span;
                v.decided_pts = step.pts;
                break;
            }
            case Kind::Close:
                // Its last picture may yet be shown again before the next one.
                CloseWaitingSpan();
                v.closing_span = step.span;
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
        if (r->shape)
            SayShape(*r->shape);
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

TPictureClock TTranscoder::PictureClock() const {
    return TPictureClock{.frame90 = frame90_, .pulldown = video_->pulldown.get()};
}

// The output index of the file's first picture.
int64_t TTranscoder::FileFirstPicture(int file) const {
    int64_t first_index = 0;
    for (const auto& [first, fi] : video_->file_starts)
        if (fi == file)
            first_index = first;
    return first_index;
}

// The 90 kHz time of a picture from the start of its file.
int64_t TTranscoder::TimeInFile(int file, int64_t picture) const {
    const TPictureClock clock = PictureClock();
    return clock.TimeOf(picture) - clock.TimeOf(FileFirstPicture(file));
}

// The picture a chapter mark of the file (90 kHz from its start) starts on.
int64_t TTranscoder::ChapterPicture(int file, int64_t mark) const {
    return PictureClock().ChapterPicture(FileFirstPicture(file), mark);
}

// The pictures the file's chapters start on (its first starts with the file).
TChapterPictures TTranscoder::ChapterPicturesOf(int file) const {
    TUserChapterList& chapters = titleset_.InputFile(file).Chapters();
    std::vector<int64_t> pictures;
    for (size_t i = 1; i < chapters.Count(); ++i)
        pictures.push_back(ChapterPicture(file, chapters[i].mark));
    return TChapterPictures(std::move(pictures));
}

// Files follow each other in one VOB on one clock (players lose their way where
// a VOB id change restarts the clock); each file opens a cell at its first key
// frame, and each chapter opens one on its picture, or on the first key frame
// after it that can start it.
void TTranscoder::OpenCellsAtKeyFrame(int file, int64_t dts, int64_t picture) {
    TVideoOut& v = *video_;
    TUserChapterList& chapters = titleset_.InputFile(file).Chapters();
    if (file + 1 != v.vob) {
        v.vob = file + 1;
        ++v.cell;
    }
    const int64_t local = TimeInFile(file, picture);
    // A chapter opens neither between the two fields of a pulled-down frame nor
    // while a subtitle is on screen (a player jumping there would miss it).
    const bool even_fields = PictureClock().StartsFrame(picture);
    const bool clear_of_subtitles = !SubtitleShownAt(dts);
    const TUserChapter* next = chapters.Next();
    if (next == nullptr || local <= 0 || !even_fields || !clear_of_subtitles ||
        v.cell >= kMaxTitleCells)
        return;
    const int64_t planned = ChapterPicture(file, next->mark);
    if (picture < planned)
        return;
    const TUserChapter& c = chapters.StartNext(local);
    ++v.cell;
    converter_.LogFmt(EVT_INFO, "Chapter #%d start at %s", {c.number, ChapterTimeText(local)});
    if (picture > planned)
        converter_.LogFmt(EVT_WARNING,
                          "Chapter #%d starts after its mark %s: a subtitle was on screen there",
                          {c.number, ChapterTimeText(c.mark)});
}

// Chapters that never started, with the reason, once the title's pictures are
// all written; a run of them left out for one reason in one line.
void TTranscoder::SayChaptersLeftOut() {
    const TVideoOut& v = *video_;
    for (int file = 0; file < titleset_.InputFileCount(); ++file) {
        TUserChapterList& chapters = titleset_.InputFile(file).Chapters();
        // The file's pictures end where the next file's start.
        int64_t end = v.frames_written;
        for (const auto& [first, fi] : v.file_starts)
            if (fi > file)
                end = std::min(end, first);
        auto why_left_out = [&](const TUserChapter& c) -> std::string {
            if (ChapterPicture(file, c.mark) >= end)
                return "the file's pictures end at " + ChapterTimeText(TimeInFile(file, end));
            if (v.cell >= kMaxTitleCells)
                return Format("a DVD title holds at most %d chapters", {kMaxTitleCells});
            return "a subtitle is on screen from there to the end of the file";
        };
        for (size_t i = 1; i < chapters.Count(); ++i) {
            if (chapters[i].actual_start)
                continue;
            const std::string why = why_left_out(chapters[i]);
            size_t last = i;
            while (last + 1 < chapters.Count() && !chapters[last + 1].actual_start &&
                   why_left_out(chapters[last + 1]) == why)
                ++last;
            if (last == i)
                converter_.LogFmt(EVT_WARNING, "Chapter #%d at %s is left out: %s",
                                  {chapters[i].number, ChapterTimeText(chapters[i].mark), why});
            else
                converter_.LogFmt(
                    EVT_WARNING, "Chapters #%d to #%d (%s to %s) are left out: %s",
                    {chapters[i].number, chapters[last].number, ChapterTimeText(chapters[i].mark),
                     ChapterTimeText(chapters[last].mark), why});
            i = last;
        }
    }
}

// Why the pictures of a stream its file brought while read cannot continue
// the title's (empty when they can).
std::string TTranscoder::VideoFollowProblem(const TAV_Input_Stream& s) const {
    if (video_->decode_in_spans && !SpanDecodable(s))
        return "its pictures can't be decoded as those before them";
    try {
        (void)ffmpeg::TFormatRegistry::Instance().OpenDecoder(*s.stream->codecpar, 1);
    } catch (const std::exception& e) {
        return "its pictures can't be decoded: " + std::string(e.what());
    }
    return {};
}

}  // namespace arv
