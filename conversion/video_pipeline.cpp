// Scaler and encoder workers for decoded video, on threads of their own.

#include "conversion/video_pipeline.h"

#include <algorithm>

#include "conversion/dvd_frame_fit.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/helper_priority.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

namespace {

// Decoded and scaled pictures held between decoder and encoder, at most.
constexpr int64_t kInFlightBytes = 64 << 20;
// Each frame thread of a decoder keeps a picture of its own beside the
// decoder's reference pictures: the threads' pictures together stay below this
// (a 4K 10-bit source then decodes on one thread, 1080p on up to ten).
constexpr int64_t kDecoderThreadBytes = 32 << 20;

int64_t SourcePictureBytes(int width, int height, int bytes_per_sample) {
    return int64_t{std::max(0, width)} * std::max(0, height) * 3 / 2 *
           std::max(1, bytes_per_sample);
}

}  // namespace

TVideoPipeline::TVideoPipeline(ffmpeg::TFFmpegEncoder& encoder, const TVideoPipelineSetup& setup)
    : encoder_(encoder),
      setup_(setup),
      pictures_(TDvdFrame{
          .width = setup_.width, .height = setup_.height, .pad_colour = setup_.pad_colour}),
      results_(0) {
    if (setup_.spans.encoders > 1 && setup_.span_encoder)
        spans_ = std::make_unique<TSpanEncoding>(
            setup_.spans, setup_.span_encoder,
            [this](ffmpeg::PacketPtr p) { results_.Push(TVideoResult{.packet = std::move(p)}); },
            [this](int err) {
                Fail(TVideoResult{.failure = TVideoResult::Failure::Encoder, .error = err});
            });
    const int scalers = std::max(1, setup_.scalers);
    scalers_running_ = scalers;
    for (int i = 0; i < scalers; ++i)
        scalers_.emplace_back([this] { ScaleLoop(); });
    encoder_thread_ = std::thread([this] { EncodeLoop(); });
}

TVideoPipeline::~TVideoPipeline() {
    // An abort or a failure of the run: the workers stop where they are.
    failed_ = true;
    jobs_.Cancel();
    scaled_.Cancel();
    flight_room_.notify_all();
    if (spans_)
        spans_->Cancel();
    for (auto& t : scalers_)
        t.join();
    encoder_thread_.join();
}

int TVideoPipeline::ScalersFor(int threads) {
    return std::clamp(threads / 3, 1, 3);
}

int TVideoPipeline::SpanEncodersFor(int threads, int decoder_threads) {
    // The decoder and the scalers keep about two threads busy.
    return threads < 2 ? 1 : std::clamp(std::min(threads - 2, decoder_threads + 1), 2, 6);
}

void TVideoPipeline::SizeSpans(TSpanSetup& spans, int gop_size, int width, int height) {
    constexpr int64_t kSpanBytes = 96 << 20;
    const int64_t picture = int64_t{width} * height * 3 / 2;
    // One span fills while the others encode.
    spans.open_spans = spans.encoders + 1;
    int64_t groups = kSpanBytes / spans.open_spans / std::max<int64_t>(1, picture * gop_size);
    // A short title still gets several rounds of spans, so its output (and the
    // progress that goes with it) starts before all of it was read.
    if (spans.expected_pictures > 0)
        groups = std::min(groups, spans.expected_pictures / (2 * spans.open_spans * gop_size));
    spans.span_pictures = gop_size * static_cast<int>(std::clamp<int64_t>(groups, 1, 4));
}

int TVideoPipeline::InFlightFor(int width, int height, int bytes_per_sample) {
    const int64_t each = SourcePictureBytes(width, height, bytes_per_sample) + 720 * 576 * 3 / 2;
    return static_cast<int>(std::clamp<int64_t>(kInFlightBytes / std::max<int64_t>(1, each), 2, 8));
}

int TVideoPipeline::DecoderThreadsFor(int threads, int width, int height, int bytes_per_sample) {
    const int64_t picture =
        std::max<int64_t>(1, SourcePictureBytes(width, height, bytes_per_sample));
    return static_cast<int>(
        std::clamp<int64_t>(kDecoderThreadBytes / picture, 1, std::max(1, threads)));
}

bool TVideoPipeline::Push(TVideoJob job) {
    {
        std::unique_lock lock(flight_mutex_);
        flight_room_.wait(lock, [this] { return failed_ || in_flight_ < setup_.max_in_flight; });
        if (failed_)
            return false;
        ++in_flight_;
    }
    return jobs_.Push(TScaled{next_sequence_++, nullptr, std::move(job)});
}

void TVideoPipeline::Finish() {
    jobs_.Close();
}

std::optional<TVideoResult> TVideoPipeline::Take(bool wait) {
    return preview_.Taken(wait ? results_.Pop() : results_.TryPop());
}

void TVideoPipeline::Release() {
    {
        std::lock_guard lock(flight_mutex_);
        --in_flight_;
    }
    flight_room_.notify_one();
}

void TVideoPipeline::Fail(TVideoResult failure) {
    failed_ = true;
    results_.Push(std::move(failure));
    if (spans_)
        spans_->Cancel();
    jobs_.Cancel();
    scaled_.Cancel();
    std::lock_guard lock(flight_mutex_);
    flight_room_.notify_all();
}

void TVideoPipeline::ScaleLoop() {
    StepBehindPacingThreads();
    TSdPictureConverter scaler;
    try {
        while (auto item = jobs_.Pop())
            if (!ScaleOne(scaler, *item) || !scaled_.Push(std::move(*item)))
                break;
    } catch (const std::exception&) {
        // Only an allocation fails here; the conversion thread reports it.
        Fail(TVideoResult{.failure = TVideoResult::Failure::Picture});
    }
    // The last scaler out tells the encoder that nothing more comes.
    if (--scalers_running_ == 0)
        scaled_.Close();
}

// Fits the job's picture into the DVD frame; false after a failure (reported).
bool TVideoPipeline::ScaleOne(TSdPictureConverter& scaler, TScaled& item) {
    const AVFrame& frame = *item.job.frame;
    TFitFailure failure = TFitFailure::None;
    ffmpeg::FramePtr picture =
        FitIntoDvdFrame(scaler, frame, item.job.pads, item.job.quarter_turns, pictures_, failure);
    if (!picture) {
        Fail(TVideoResult::FitFailed(failure, frame));
        return false;
    }
    if (item.job.keep_fields) {
        picture->interlaced_frame = item.job.interlaced;
        picture->top_field_first = item.job.top_field_first;
    }
    // The decoder's picture goes back to its pool as soon as it is scaled.
    item.job.frame.reset();
    item.picture = std::move(picture);
    return true;
}

void TVideoPipeline::EncodeLoop() {
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    std::map<int64_t, TScaled> waiting;  // scaled out of order
    int64_t next = 0;
    bool ok = true;
    try {
        while (ok) {
            std::optional<TScaled> item = scaled_.Pop();
            if (!item)
                break;
            waiting.emplace(item->sequence, std::move(*item));
            for (auto it = waiting.find(next); ok && it != waiting.end(); it = waiting.find(next)) {
                ok = spans_ ? SpanScaled(it->second) : EncodeScaled(it->second, packet);
                waiting.erase(it);
                ++next;
                Release();
            }
        }
        if (ok && !failed_ && !spans_) {
            const int err = encoder_.Encode(nullptr, *packet, [this](AVPacket& p) { Hand(p); });
            if (err < 0)
                Fail(TVideoResult{.failure = TVideoResult::Failure::Encoder, .error = err});
        }
    } catch (const std::exception&) {
        // Only an allocation fails here; the conversion thread reports it.
        Fail(TVideoResult{.failure = TVideoResult::Failure::Encoder, .error = AVERROR(ENOMEM)});
    }
    // The spans' last packets, or their failure, come before the end.
    if (spans_)
        spans_->Finish();
    results_.Close();
}

// The packet goes back to the conversion thread; a copy that cannot be made
// fails the encoding rather than leave a picture out.
void TVideoPipeline::Hand(AVPacket& packet) {
    ffmpeg::PacketPtr copy(Av().av_packet_clone(&packet));
    if (!copy)
        throw EOutOfMemory();
    results_.Push(TVideoResult{.packet = std::move(copy)});
}

bool TVideoPipeline::EncodeScaled(TScaled& scaled, ffmpeg::PacketPtr& packet) {
    AVFrame& picture = *scaled.picture;
    for (int k = 0; k < scaled.job.copies; ++k) {
        picture.pts = scaled.job.first_index + k;
        picture.pict_type =
            ForcedPictureType(scaled.job.opens_gop, scaled.job.chapters, scaled.job.first_index, k);
        const int err = encoder_.Encode(&picture, *packet, [this](AVPacket& p) { Hand(p); });
        if (err < 0) {
            Fail(TVideoResult{.failure = TVideoResult::Failure::Encoder, .error = err});
            return false;
        }
    }
    Preview(picture);
    return true;
}

// The picture joins the span being cut; its previews go back at once.
bool TVideoPipeline::SpanScaled(TScaled& scaled) {
    Preview(*scaled.picture);
    return spans_->Add(TSpanPicture{.picture = std::move(scaled.picture),
                                    .copies = scaled.job.copies,
                                    .first_index = scaled.job.first_index,
                                    .opens_gop = scaled.job.opens_gop,
                                    .chapters = scaled.job.chapters});
}

void TVideoPipeline::Preview(const AVFrame& picture) {
    if (!setup_.previews)
        return;
    ffmpeg::FramePtr preview = ffmpeg::NewFrame();
    if (Av().av_frame_ref(preview.get(), &picture) >= 0 && preview_.Claim())
        results_.Push(TVideoResult{.preview = std::move(preview)});
}

}  // namespace arv
