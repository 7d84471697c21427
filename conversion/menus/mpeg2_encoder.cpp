// MPEG-2 encoding of pictures the program draws itself.

#include "conversion/menus/mpeg2_encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "conversion/dvd/dvd_mux.h"
#include "conversion/dvd/mpeg2_video_packets.h"
#include "conversion/dvd/vobu_collection.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/file_cluster_stream.h"
#include "core/format.h"
#include "core/stream.h"

namespace arv {

namespace {

using ffmpeg::Av;
using Clock = std::chrono::steady_clock;

// Rounds up to the next multiple of 4 by adding 3 and clearing the two low bits, so 717 becomes
// 720 and 720 stays 720.
int RoundUp4(long v) {
    return static_cast<int>((v + 3) & ~3L);
}

// Turns a steady-clock duration into fractional seconds, used for the drawing time and the whole
// run's time.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// "start,end,q" texts into the codec's rate-control overrides.
void SetRcOverrides(AVCodecContext& c, const std::vector<std::string>& texts) {
    // Each text must give three numbers with 0 <= start < end, or it is skipped. A q of 1 or more
    // is a fixed quantizer, truncated (so "10,20,3.7" gives qscale 3). A smaller q becomes a
    // quality factor of -q/100 (so "0,50,-20" gives 0.2).
    std::vector<RcOverride> list;
    for (const auto& text : texts) {
        int start = 0, end = 0;
        double q = 0;
        if (std::sscanf(text.c_str(), "%d,%d,%lf", &start, &end, &q) != 3 || start < 0 ||
            start >= end)
            continue;
        RcOverride o{};
        o.start_frame = start;
        o.end_frame = end;
        if (q >= 1) {
            o.qscale = static_cast<int>(q);
            o.quality_factor = 1.0f;
        } else {
            o.qscale = 0;
            o.quality_factor = static_cast<float>(-q / 100);
        }
        list.push_back(o);
    }
    // With no valid text the context's override fields are left as they were.
    if (list.empty())
        return;
    // The list is copied into an av_malloc'd array because it is stored in the codec context. If
    // the allocation fails, the overrides are silently dropped.
    auto* array = static_cast<RcOverride*>(Av().av_malloc(list.size() * sizeof(RcOverride)));
    if (!array)
        return;
    std::copy(list.begin(), list.end(), array);
    c.rc_override = array;
    c.rc_override_count = static_cast<int>(list.size());
}

}  // namespace

// What one Encode call holds while it runs.
struct TFFMpeg_encoder::Run {
    // The multiplexer writes every video, subpicture and sequence-end packet of the run into the
    // output stream and the store.
    TDvdMux mux;
    std::unique_ptr<TFileClusterRWStream> output;
    std::unique_ptr<ffmpeg::TFFmpegEncoder> codec;
    ffmpeg::TPictureConverter converter;
    ffmpeg::FramePtr picture;
    ffmpeg::PacketPtr packet;
    TBitmap32 bitmap;
    // Keyed by frame number and kept for the whole run, so an end frame shared by several mixed
    // frames is drawn and converted only once.
    std::map<int, ffmpeg::FramePtr> mix_ends;  // converted pictures of mixed frames' ends
    // Frame length in 90 kHz ticks: 90000 / 25 = 3600 for PAL, 90000 * 1001 / 30000 = 3003 for
    // NTSC; Encode sets it from the standard.
    int64_t frame_ticks = 3600;
    // One frame when the encoder uses B pictures, zero otherwise; it shifts every display time so
    // none comes before its decoding time.
    int64_t delay = 0;  // frames by which display follows decoding
    // Pictures written so far in coding order. It gives each picture's decoding time and the
    // sequence end's time.
    int64_t encoded = 0;
    TMpeg2VideoPackets video_packets;
    // Written as the vob_id of every packet of the run.
    uint16_t cell = 1;
    bool failed = false;
};

// Without a store the encoder makes one of its own, copying the palette into it if one is given.
// Reset runs only after store_ is set, because its SetAspect call writes store_->wide.
TFFMpeg_encoder::TFFMpeg_encoder(TVobuCollection* store, const TDVDPalette* palette) {
    if (store) {
        store_ = store;
    } else {
        own_store_ = std::make_unique<TVobuCollection>();
        if (palette)
            own_store_->palette = *palette;
        store_ = own_store_.get();
    }
    Reset();
}

TFFMpeg_encoder::~TFFMpeg_encoder() = default;

void TFFMpeg_encoder::Reset() {
    // The five callbacks are saved here and restored at the end, so Reset returns every parameter
    // to its default but keeps the callbacks.
    const TFrameDrawer drawer = on_draw_frame;
    const TSubpictureSource source = on_subpicture;
    const TVideoFormatEvent format = on_video_format;
    const TPreviewEvent preview = on_preview;
    const TProgressEvent progress = on_progress;
    still_mode = false;
    square_pixels = false;
    pixel_scale = drawing_scale = 1.0f;
    pad_top = pad_bottom = pad_left = pad_right = 0;
    intra_only = closed_gop = false;
    still_from = -1;
    fixed_quantizer = 0;
    b_frames = 2;
    qmin = 1;
    qmax = 31;
    lambda_min = mb_lambda_min = 118;
    lambda_max = mb_lambda_max = 3658;
    max_qdiff = 3;
    qblur = qcompress = 0.5f;
    rc_equation = "tex^qComp";
    rc_overrides.clear();
    buffer_aggressivity = 1.0f;
    initial_complexity = 0;
    i_quant_factor = -0.8f;
    i_quant_offset = 0;
    b_quant_factor = b_quant_offset = 1.25f;
    intra_quant_bias = inter_quant_bias = 999999;
    motion_estimation = 5;
    intra_dc_precision = 8;
    top_field_first = -1;
    // The audio fields are set before SetVideoBitrate because its cap is worked out from them:
    // 9100000 - 1 * 384000 = 8716000, above the 6000000 asked for.
    audio_streams = 1;
    audio_bit_rate = 384000;
    threads = 1;
    frame_count_ = 0;
    duration_ = 0;
    sub_languages_.clear();
    SetAspect(4.0 / 3.0);
    SetVideoBitrate(6000000);
    buffer_size = 0x1C0000;
    mux_packet_size = 2048;
    mux_rate = 10080000;
    mux_preload = mux_max_delay = 0.5f;
    // Last, so the frame size, rate and group length follow the PAL standard.
    SetPalStandard(true);
    on_draw_frame = drawer;
    on_subpicture = source;
    on_video_format = format;
    on_preview = preview;
    on_progress = progress;
}

void TFFMpeg_encoder::SetStandard(std::string_view name) {
    // The name is compared in lower case, so "PAL" and "Ntsc" are accepted. Any other name throws.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "pal")
        SetPalStandard(true);
    else if (lower == "ntsc")
        SetPalStandard(false);
    else
        throw Exception("Incorrect video standard set");
}

// Sets 720x576 at 25/1 with groups of 12, or 720x480 at 30000/1001 with groups of 15. duration_ is
// not recomputed here, so SetFrameCount should come after this call.
void TFFMpeg_encoder::SetPalStandard(bool pal) {
    pal_ = pal;
    width_ = 720;
    height_ = pal ? 576 : 480;
    rate_num_ = pal ? 25 : 30000;
    rate_den_ = pal ? 1 : 1001;
    gop_size = pal ? 12 : 15;
}

void TFFMpeg_encoder::SetAspect(double aspect) {
    // Any aspect above 1.5 marks the store wide: 16/9 (about 1.78) is wide, 4/3 (about 1.33) is
    // not.
    aspect_ = aspect;
    if (store_)
        store_->wide = aspect > 1.5;
}

void TFFMpeg_encoder::SetVideoBitrate(int64_t rate) {
    // The cap is the 9100000 total less the audio streams' rates. It is taken when this is called,
    // so later changes to the audio fields do not re-cap the rate. A negative cap is treated as
    // zero.
    const int64_t maximum =
        std::max<int64_t>(0, 9100000 - static_cast<int64_t>(audio_streams) * audio_bit_rate);
    bit_rate_ = std::clamp<int64_t>(rate, 0, maximum);
    // The tolerance is always the cap itself, not the chosen rate.
    bit_rate_tolerance_ = maximum;
}

void TFFMpeg_encoder::SetFrameCount(int n) {
    // Negative counts become zero. The duration is in seconds at the current rate: 250 PAL frames
    // give 10 s, 300 NTSC frames give 300 * 1001 / 30000 = 10.01 s.
    frame_count_ = std::max(0, n);
    duration_ = static_cast<double>(frame_count_) * rate_den_ / rate_num_;
}

void TFFMpeg_encoder::SetSubpictureStreams(int n) {
    // Clamped to 0..32. Growing keeps the languages already set and adds empty ones.
    sub_languages_.resize(static_cast<size_t>(std::clamp(n, 0, 32)));
}

void TFFMpeg_encoder::SetSubpictureLanguage(int index, std::string_view code) {
    // Out-of-range indexes are ignored.
    if (index < 0 || index >= static_cast<int>(sub_languages_.size()))
        return;
    std::string lang;
    // Only the first two characters are kept, with ASCII capitals lowered, so "ENG" gives "en". A
    // code shorter than two characters leaves the language empty.
    if (code.size() >= 2) {
        for (int i = 0; i < 2; ++i) {
            char c = code[static_cast<size_t>(i)];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            lang += c;
        }
    }
    sub_languages_[static_cast<size_t>(index)] = lang;
}

void TFFMpeg_encoder::SetOutputFile(const std::filesystem::path& file, int64_t capacity) {
    // Any earlier files are forgotten. The output becomes this single file of the given capacity,
    // in its own folder.
    output_.Clear();
    output_.SetPath(file.parent_path().string() + "/");
    output_.AddFile(file, capacity);
}

int TFFMpeg_encoder::DrawingWidth() const {
    int w;
    // With square pixels the width is the padded frame width. Otherwise it is the height stretched
    // to the aspect: 576 * 4/3 = 768 for PAL 4:3, and 576 * 16/9 = 1024 for wide.
    if (square_pixels)
        w = 720 + pad_left + pad_right;
    else
        w = RoundUp4(std::lrint(height_ * pixel_scale * aspect_));
    // The drawing scale is applied last and rounded up to a multiple of 4 again.
    return RoundUp4(std::lrint(w * drawing_scale));
}

int TFFMpeg_encoder::DrawingHeight() const {
    int h;
    if (square_pixels)
        h = RoundUp4(std::lrint((720 + pad_left + pad_right) * pixel_scale / aspect_));
    else
        h = height_ + pad_top + pad_bottom;
    return RoundUp4(std::lrint(h * drawing_scale));
}

std::unique_ptr<TVobuCollection> TFFMpeg_encoder::DetachStore() {
    // Only an owned store is handed over. store_ is then cleared, so a later Encode fails with "No
    // multiplexer store". With a store given by the caller this returns null and keeps using it.
    if (own_store_)
        store_ = nullptr;
    return std::move(own_store_);
}

// Opens the video encoder of run for frames of width x height, its time codes
// counted from first_frame.
bool TFFMpeg_encoder::OpenCodec(Run& run, int frame_w, int frame_h, int64_t first_frame) {
    // Every setting is made in the callback, on the context the encoder object creates. Any
    // exception from that construction is logged and turns into false.
    try {
        run.codec = std::make_unique<ffmpeg::TFFmpegEncoder>("mpeg2video", [&](AVCodecContext& c) {
            c.thread_count = threads;
            c.bit_rate = bit_rate_;
            c.bit_rate_tolerance = static_cast<int>(bit_rate_tolerance_);
            c.rc_max_rate = kMaxVideoRate;
            c.rc_buffer_size = buffer_size;
            c.rc_initial_buffer_occupancy = buffer_size * 3 / 4;
            // One time-base unit per frame, so a frame's pts is simply its frame number.
            c.time_base = AVRational{rate_den_, rate_num_};
            c.framerate = AVRational{rate_num_, rate_den_};
            c.width = frame_w;
            c.height = frame_h;
            // The sample aspect stretches the frame to the display aspect: 576 * (4/3) / 720 =
            // 16/15 for PAL 4:3.
            c.sample_aspect_ratio = Av().av_d2q(frame_h * aspect_ / frame_w, 255);
            c.pix_fmt = AV_PIX_FMT_YUV420P;
            // Intra-only means no groups and no B pictures. Otherwise at most two B pictures are
            // used, whatever b_frames asks.
            c.gop_size = intra_only ? 0 : gop_size;
            c.max_b_frames = intra_only ? 0 : std::min(b_frames, 2);
            // As the titles: no joint refinement of the B pictures' two vectors.
            c.bidir_refine = 0;
            c.qmin = qmin;
            c.qmax = qmax;
            c.max_qdiff = max_qdiff;
            c.qblur = qblur;
            c.qcompress = qcompress;
            c.i_quant_factor = i_quant_factor;
            c.i_quant_offset = i_quant_offset;
            c.b_quant_factor = b_quant_factor;
            c.b_quant_offset = b_quant_offset;
            // The codec counts DC precision above 8 bits, so the usual 8 becomes 0.
            c.intra_dc_precision = intra_dc_precision - 8;
            c.mb_lmin = mb_lambda_min;
            c.mb_lmax = mb_lambda_max;
            // A positive fixed quantizer switches to constant quantizer, with the quality given in
            // lambda units.
            if (fixed_quantizer > 0) {
                c.flags |= AV_CODEC_FLAG_QSCALE;
                c.global_quality = FF_QP2LAMBDA * fixed_quantizer;
            }
            // Options of the encoder itself; an unknown one is left at its default.
            void* priv = c.priv_data;
            Av().av_opt_set_int(priv, "lmin", lambda_min, 0);
            Av().av_opt_set_int(priv, "lmax", lambda_max, 0);
            Av().av_opt_set(priv, "rc_eq", rc_equation.c_str(), 0);
            Av().av_opt_set_double(priv, "rc_init_cplx", initial_complexity, 0);
            Av().av_opt_set_double(priv, "rc_buf_aggressivity", buffer_aggressivity, 0);
            SetRcOverrides(c, rc_overrides);
            // A reopened encoder starts its group time codes at first_frame, so the time codes
            // carry on from the frames already written.
            if (first_frame > 0)
                Av().av_opt_set(
                    priv, "gop_timecode",
                    ffmpeg::GopTimeCodeText(first_frame, AVRational{rate_num_, rate_den_}).c_str(),
                    0);
            if (closed_gop) {
                c.flags |= AV_CODEC_FLAG_CLOSED_GOP;
                // The very high scene-change threshold stops the encoder from putting extra intra
                // pictures into the closed groups.
                Av().av_opt_set_int(priv, "sc_threshold", 1000000000, 0);
            }
        });
    } catch (const std::exception& e) {
        LogFmt(EVT_ERROR, "%s: Invalid encoding parameters", {std::string(e.what())});
        return false;
    }
    return true;
}

bool TFFMpeg_encoder::Encode(int cell) {
    // The output file and a store are needed first; without either nothing is opened.
    if (output_.Count() == 0) {
        Log(EVT_ERROR, "Output file is not set");
        return false;
    }
    if (!store_) {
        Log(EVT_ERROR, "No multiplexer store");
        return false;
    }
    const auto started = Clock::now();
    drawing_seconds = 0;
    repeated_frames = 0;
    Run run;
    run.cell = static_cast<uint16_t>(cell);
    run.frame_ticks = pal_ ? 3600 : 3003;
    // The encoded frame includes the padding. The drawing is converted to width_ x height_ inside
    // it.
    const int frame_w = width_ + pad_left + pad_right;
    const int frame_h = height_ + pad_top + pad_bottom;

    // Set-up: the multiplexer over the output file, then the video encoder.
    store_->frame_rate = pal_ ? 25 : 30;
    run.mux.SetOnLog(OnLog());
    run.mux.SetParameters(pal_ ? "pal" : "ntsc", store_);
    // Stream 0 is the video; subpicture stream s is stream 1 + s, and the store learns each
    // stream's language too.
    std::vector<TMuxStreamInfo> streams(1 + sub_languages_.size());
    for (size_t s = 0; s < sub_languages_.size(); ++s) {
        streams[1 + s].codec = TMuxCodec::Subpicture;
        streams[1 + s].language = sub_languages_[s];
        store_->SetSubpictureLanguage(static_cast<int>(s), sub_languages_[s]);
    }
    if (!OpenCodec(run, frame_w, frame_h, 0))
        return false;
    // Read after opening, because the context holds the B-picture setting actually used.
    run.delay = run.codec->Context()->max_b_frames > 0 ? 1 : 0;

    try {
        run.output = output_.OpenWriteStream();
        // The preload is passed in microseconds: 0.5 becomes 500000.
        run.mux.WriteHeader(*run.output, output_[0].FileName(), streams,
                            static_cast<int64_t>(mux_preload * 1000000));
    } catch (const std::exception& e) {
        LogFmt(EVT_ERROR, "%s: Invalid encoding parameters", {std::string(e.what())});
        return false;
    }

    run.picture = ffmpeg::NewFrame();
    run.picture->format = AV_PIX_FMT_YUV420P;
    run.picture->width = frame_w;
    run.picture->height = frame_h;
    run.packet = ffmpeg::NewPacket();
    if (Av().av_frame_get_buffer(run.picture.get(), 0) < 0) {
        Log(EVT_ERROR, "Could not allocate the picture");
        return false;
    }
    // The bitmap the drawer fills is the drawing size, not the frame size. For PAL 4:3 it is
    // 768x576, scaled to 720x576 when converted.
    run.bitmap.SetSize(DrawingWidth(), DrawingHeight());

    if (on_video_format) {
        // The aspect is given as a fraction with a denominator of at most 100, so 4/3 is 4 and 3;
        // the size given leaves out the padding.
        AVRational a = Av().av_d2q(aspect_, 100);
        on_video_format(width_, height_, a.num, a.den, store_->frame_rate);
    }

    const bool completed = EncodeFrames(run, cell);

    // The trailer is written even when the frames failed. Its own failure only marks the run as
    // failed.
    try {
        run.mux.WriteTrailer();
    } catch (const std::exception& e) {
        LogFmt(EVT_ERROR, "Cannot finish the menu stream: %s", {std::string(e.what())});
        run.failed = true;
    }
    // The stream is closed before returning. The result is true only when no frame stopped the run
    // and nothing failed.
    run.output.reset();
    elapsed_seconds = Seconds(Clock::now() - started);
    return completed && !run.failed;
}

// Draws the frame and converts it into run.picture; true when the picture is
// complete (false when the drawer stopped the encoding).
bool TFFMpeg_encoder::DrawAndConvert(Run& run, int frame, bool& stop) {
    const auto draw_start = Clock::now();
    // The drawer may set stop; then nothing is converted and false is returned.
    if (on_draw_frame)
        on_draw_frame(*this, frame, stop, run.bitmap);
    // The time spent in the drawer is totalled for the progress text's share of drawing.
    drawing_seconds += Seconds(Clock::now() - draw_start);
    if (stop)
        return false;
    // The encoder may still hold a reference to the picture's buffers, so a private copy is made
    // before it is written again.
    if (Av().av_frame_make_writable(run.picture.get()) < 0)
        throw Exception("picture not writable");
    ffmpeg::TPictureRef source;
    source.data[0] = reinterpret_cast<uint8_t*>(run.bitmap.Bits().data());
    // RGB32 has 4 bytes per pixel, so each source row is width * 4 bytes.
    source.linesize[0] = run.bitmap.Width() * 4;
    ffmpeg::TPictureRef target = ffmpeg::TPictureRef::Of(*run.picture);
    // The conversion target starts after the top and left padding. The whole picture's borders are
    // filled with video-range black (Y 16, U and V 128).
    if (pad_top || pad_left) {
        target = ffmpeg::CropPicture(target, AV_PIX_FMT_YUV420P, pad_top, pad_left);
        ffmpeg::FillPictureBorders(ffmpeg::TPictureRef::Of(*run.picture), AV_PIX_FMT_YUV420P,
                                   run.picture->width, run.picture->height, pad_top, pad_bottom,
                                   pad_left, pad_right, {16, 128, 128});
    }
    // The bitmap at drawing size is scaled and converted into the unpadded width_ x height_ area
    // of the target.
    if (!run.converter.Convert(source, run.bitmap.Width(), run.bitmap.Height(), AV_PIX_FMT_RGB32,
                               target, width_, height_, AV_PIX_FMT_YUV420P))
        throw Exception("picture conversion failed");
    return true;
}

// Mixes run.picture from the two frames the frame lies between, drawing and
// converting each of them once; false when the drawer stopped the encoding.
bool TFFMpeg_encoder::Mix(Run& run, const TFrameMix& mix, bool& stop) {
    const AVFrame& picture = *run.picture;
    std::array<const AVFrame*, 2> ends{};
    for (size_t i = 0; i < ends.size(); ++i) {
        const int frame = i == 0 ? mix.from : mix.to;
        auto it = run.mix_ends.find(frame);
        if (it == run.mix_ends.end()) {
            // Drawing into run.picture overwrites it, so each end is copied into a frame of its
            // own before the other end is drawn.
            if (!DrawAndConvert(run, frame, stop))
                return false;
            ffmpeg::FramePtr kept = ffmpeg::NewFrame();
            kept->format = picture.format;
            kept->width = picture.width;
            kept->height = picture.height;
            if (Av().av_frame_get_buffer(kept.get(), 0) < 0 ||
                Av().av_frame_copy(kept.get(), &picture) < 0)
                throw Exception("picture not kept");
            it = run.mix_ends.emplace(frame, std::move(kept)).first;
        }
        ends[i] = it->second.get();
    }
    // Mixing writes into run.picture, which the encoder may still reference.
    if (Av().av_frame_make_writable(run.picture.get()) < 0)
        throw Exception("picture not writable");
    ffmpeg::MixPictures(ffmpeg::TPictureRef::Of(*ends[0]), ffmpeg::TPictureRef::Of(*ends[1]),
                        ffmpeg::TPictureRef::Of(*run.picture), picture.width, picture.height,
                        mix.weight);
    return true;
}

// The group of pictures a still from still_from to the end of the sequence is
// encoded in once: the first closed group the encoder opens on the still.
std::optional<TRepeatedGroup> TFFMpeg_encoder::PlanRepeatedGroup() const {
    // A kept group is used only for a still starting inside the sequence, with closed groups and
    // not intra-only.
    if (still_from < 0 || still_from >= frame_count_ || !closed_gop || intra_only)
        return std::nullopt;
    // The second argument is the frame rate rounded to whole frames per second: 25 for PAL, and
    // (30000 + 500) / 1001 = 30 for NTSC.
    return TRepeatedGroup(still_from, (rate_num_ + rate_den_ / 2) / rate_den_);
}

bool TFFMpeg_encoder::EncodeFrames(Run& run, int cell) {
    const int64_t T = run.frame_ticks;
    const auto started = Clock::now();
    bool stop = false;

    // A packet of display number picture, written as the next in coding order.
    auto write_picture = [&](std::span<const uint8_t> data, int64_t picture) {
        TMuxPacket out =
            run.video_packets.Picture(data, (picture + run.delay) * T, run.encoded * T, T);
        out.side.cell_id = 1;
        out.side.vob_id = run.cell;
        try {
            run.mux.WritePacket(out);
        } catch (const std::exception& e) {
            // A picture missing from the sequence fails it.
            LogFmt(EVT_ERROR, "Menu packet not written: %s", {std::string(e.what())});
            run.failed = true;
        }
        // Counted even when writing failed, so the later decoding times stay in order.
        ++run.encoded;
    };
    std::optional<TRepeatedGroup> group = PlanRepeatedGroup();
    auto write_packet = [&](AVPacket& p) {
        const std::span<const uint8_t> data(p.data, static_cast<size_t>(p.size));
        // While a group is planned, each packet the encoder gives out is offered to it with its
        // display number (the pts is a frame number) and key flag.
        if (group)
            group->Keep(data, p.pts, (p.flags & AV_PKT_FLAG_KEY) != 0);
        write_picture(data, p.pts);
    };
    bool codec_open = true;
    auto encode = [&](const AVFrame* picture) {
        const int err = run.codec->Encode(picture, *run.packet, write_packet);
        if (err < 0)
            throw Exception("the encoder failed: " + ffmpeg::AvErrorText(err));
        // A null picture drains the encoder; after that it takes no more frames until it is
        // reopened.
        if (picture == nullptr)
            codec_open = false;
    };
    // Gives out what the encoder holds; false (logged, the run failed) when it cannot.
    auto drain = [&] {
        try {
            encode(nullptr);
            return true;
        } catch (const std::exception& e) {
            LogFmt(EVT_ERROR, "Cannot finish cell %d: %s", {cell, std::string(e.what())});
            run.failed = true;
            codec_open = false;  // an encoder that failed to drain takes nothing more
            return false;
        }
    };
    // Frames in [repeat_from, repeat_end) are the kept group written again.
    int64_t repeat_from = 0, repeat_end = 0;

    int frame = 0;
    bool picture_ready = false;  // run.picture holds the last frame drawn
    // Ends on a stop, a failure, or the last frame. After a break, frame is the frame that was not
    // finished.
    for (; !stop && !run.failed && frame < frame_count_; ++frame) {
        if (on_progress) {
            std::string text;
            // The first 11 frames show only the count. Later ones also show frames per second and
            // the share of time spent drawing. Progress runs from 0 to 65536.
            if (frame < 11) {
                text = Format("encoding frame %d / %d", {frame + 1, frame_count_});
            } else {
                const double elapsed = Seconds(Clock::now() - started);
                const double fps = elapsed > 0 ? frame / elapsed : 0;
                const double video = elapsed > 0 ? drawing_seconds * 100 / elapsed : 0;
                text = Format(
                    "encoding frame %d / %d - Fps %.2f - build time video %2.2f%%, "
                    "audio %2.2f%%",
                    {frame + 1, frame_count_, fps, video, 0.0});
            }
            on_progress(static_cast<int>(int64_t{frame} * 65536 / frame_count_), text);
        }
        try {
            // Subpictures first: a unit shown from this frame to the end of the sequence.
            for (size_t s = 0; s < sub_languages_.size() && on_subpicture; ++s) {
                std::optional<TEncoderSubpicture> sub;
                on_subpicture(*this, frame, sub);
                if (!sub)
                    continue;
                // A unit that could not be made leaves the frame without its
                // buttons: the sequence is not what was asked for.
                if (sub->unit.empty())
                    throw Exception(
                        Format("the subpicture of frame %d could not be encoded", {frame}));
                TMuxPacket out;
                // The unit starts one frame after the frame's display time and lasts to the
                // sequence end: with 250 frames, one from frame 0 lasts 250 * T.
                out.pts = out.dts = (frame + run.delay) * T + T;
                out.duration = (frame_count_ - frame) * T;
                out.data = sub->unit;
                out.stream_index = static_cast<int>(1 + s);
                out.side.kind = TPacketKind::Subpicture;
                // DVD subpicture stream ids run from 0x20, one per stream, which matches the
                // 32-stream limit.
                out.side.stream_id = static_cast<uint8_t>(0x20 + s);
                out.side.cell_id = 1;
                out.side.vob_id = run.cell;
                out.side.menu_page = sub->menu_page;
                run.mux.WritePacket(out);
            }

            // A frame the caller reports unchanged reuses run.picture without drawing, but only
            // after a picture has been made.
            const bool unchanged =
                frame > 0 && picture_ready && frame_unchanged && frame_unchanged(frame);
            if (frame >= repeat_from && frame < repeat_end) {
                // The drawer is still asked when the caller no longer vouches for
                // the frame: that is how it stops the sequence.
                if (!unchanged && !DrawAndConvert(run, frame, stop))
                    break;
                // At the start of each group-length block the kept packets are written again, with
                // display numbers counted from this frame. The encoder is not fed these frames.
                if ((frame - repeat_from) % group->Length() == 0)
                    for (const TRepeatedGroup::TPacket& p : group->MovedTo(frame))
                        write_picture(p.data, frame + p.picture);
                ++repeated_frames;
                if (on_preview)
                    on_preview(*run.picture, frame);
                continue;
            }
            // After the repeated groups, the drained encoder is opened again, with its time codes
            // continuing from this frame.
            if (!codec_open) {
                // What follows the repeated groups starts an encoder of its own.
                if (!OpenCodec(run, run.picture->width, run.picture->height, frame)) {
                    run.failed = true;  // logged; the frames after would be missing
                    break;
                }
                codec_open = true;
            }
            if (!unchanged) {
                const std::optional<TFrameMix> mix = frame_mix ? frame_mix(frame) : std::nullopt;
                // picture_ready takes the result, so a stopped draw leaves no picture to reuse.
                picture_ready = mix ? Mix(run, *mix, stop) : DrawAndConvert(run, frame, stop);
            }
            if (stop)
                break;
            if (on_preview)
                on_preview(*run.picture, frame);
            run.picture->pts = frame;
            run.picture->interlaced_frame = 0;
            // The default of -1 gives bottom field first.
            run.picture->top_field_first = top_field_first > 0 ? 1 : 0;
            encode(run.picture.get());
            if (group && group->Complete() && repeat_end == 0) {
                // Whole groups that fit in the frames after this one. If the group is complete at
                // frame 74 with a length of 25 and there are 260 frames, (260 - 74 - 1) / 25 = 7:
                // frames 75..249 repeat the group, and 250..259 are encoded again.
                const int64_t whole =
                    group->Repeatable() ? (frame_count_ - frame - 1) / group->Length() : 0;
                if (whole > 0) {
                    // The encoder gives out what it holds (a short group after the
                    // kept one); the kept group then stands for whole groups.
                    if (!drain())
                        break;
                    repeat_from = frame + 1;
                    repeat_end = repeat_from + whole * group->Length();
                } else {
                    // A group that cannot be repeated is dropped, so later packets are no longer
                    // kept.
                    group.reset();
                }
            }
        } catch (const std::exception& e) {
            LogFmt(EVT_ERROR, "Frame %d of cell %d not encoded: %s",
                   {frame, cell, std::string(e.what())});
            run.failed = true;
            break;
        }
    }

    // The frames the encoder still holds, then the sequence end code.
    if (codec_open && !drain())
        return !stop;
    try {
        // The end code comes after the last picture in coding order, shifted by the delay.
        TMuxPacket end = run.video_packets.SequenceEnd((run.encoded + run.delay) * T, T);
        end.side.cell_id = 1;
        end.side.vob_id = run.cell;
        run.mux.WritePacket(end);
    } catch (const std::exception& e) {
        LogFmt(EVT_ERROR, "Cannot finish cell %d: %s", {cell, std::string(e.what())});
        run.failed = true;
    }
    // Only a stop is reported here; failures are reported through run.failed.
    return !stop;
}

bool TStill_Encoder::EncodeStill(const std::filesystem::path& file_name, const TBitmap32* shown,
                                 TVobuCollection& store, bool wide, bool pal,
                                 const TLogMessageEvent& on_log) {
    // Kept in the member so the drawer reads it, which means the bitmap must live until encoding
    // ends.
    picture = shown;
    TFFMpeg_encoder encoder(&store);
    encoder.SetOnLog(on_log);
    // Reset keeps the log callback set just above and returns every parameter to its default
    // before the still's settings.
    encoder.Reset();
    encoder.square_pixels = true;
    // With one audio stream after Reset, this is capped to 8716000.
    encoder.SetVideoBitrate(9000000);
    // Set before SetFrameCount, so the one-frame duration uses this standard's rate.
    encoder.SetPalStandard(pal);
    encoder.SetAspect(wide ? 16.0 / 9.0 : 4.0 / 3.0);
    encoder.still_mode = true;
    encoder.intra_only = true;
    encoder.closed_gop = true;
    encoder.SetSubpictureStreams(0);
    encoder.SetOutputFile(file_name);
    encoder.SetFrameCount(1);
    // The drawing is 720x540 (4:3) or 720x408 (wide) because of square pixels. It is cleared to
    // black, and the whole shown bitmap is scaled over it.
    encoder.on_draw_frame = [this](TFFMpeg_encoder&, int, bool&, TBitmap32& bitmap) {
        if (!picture || picture->Empty()) {
            bitmap.Clear(Color32(0, 0, 0));
            return;
        }
        bitmap.Clear(Color32(0, 0, 0));
        picture->DrawTo(bitmap, TRect{0, 0, bitmap.Width(), bitmap.Height()},
                        TRect{0, 0, picture->Width(), picture->Height()});
    };
    // The still is written as the cell after those already in the store.
    return encoder.Encode(static_cast<int>(store.cells.size()) + 1);
}

}  // namespace arv
