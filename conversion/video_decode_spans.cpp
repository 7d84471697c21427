// A title's video decoded, fitted and encoded in spans at once.

#include "conversion/video_decode_spans.h"

#include <algorithm>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/helper_priority.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

namespace {

// What the spans decoding at once hold stays within this: a decoder's pictures
// (references, reordering, the pictures waiting for their places) come to about
// ten of the source's, and its encoder, scaler and queues to some 24 DVD pictures.
constexpr int64_t kSpansBytes = 180 << 20;
constexpr int64_t kDecoderPictures = 10;
constexpr int64_t kDvdPictures = 24;
// Fitted pictures between a span's decoder and its encoder.
constexpr size_t kPicturesToEncoder = 3;
// Decoded pictures waiting for their decisions, at most: decisions come within a
// reorder depth of coded pictures, so more means a decoder that makes pictures of
// no packet, and the oldest go.
constexpr size_t kHeldPictures = 64;
// A span that opens while the spans before it still encode cannot know the buffer
// level they leave; it assumes at most this share of the buffer (a full buffer
// is what the spans before it leave most of the time).
constexpr double kAssumedShare = 0.75;
// A span keeps its coded packets until it is joined, to be encoded again from a
// lower buffer level than it assumed; one of more bytes keeps none, and so does
// a span that would take the spans' kept packets beyond the second limit.
constexpr int64_t kKeptSpanBytes = 8 << 20;
constexpr int64_t kKeptBytes = 32 << 20;

// A span's encoder starts cold, near its lowest quantizer, and a span of a
// few seconds ends before a loose rate control has paid back what it overspent
// at its start: its output may stray from its average by a third of a second's
// bits (half a second's let short film spans end 2 % over).
int64_t Tolerance(int64_t bit_rate) {
    return bit_rate / 3;
}

// A new reference to the picture; an allocation that fails ends the span.
ffmpeg::FramePtr RefOf(const AVFrame& picture) {
    ffmpeg::FramePtr ref = ffmpeg::NewFrame();
    if (Av().av_frame_ref(ref.get(), &picture) < 0)
        throw EOutOfMemory();
    return ref;
}

}  // namespace

struct TSpanDecoding::TSpan {
    int number = 0;
    TShapeFit fit;
    // The shape of its first picture and where it changes (the decoder
    // thread's until it is joined).
    std::vector<TShapeNote> shapes;
    int quarter_turns = 0;
    int file_index = 0, source_index = 0;
    ffmpeg::CodecParametersPtr parameters;
    TBoundedQueue<TSpanInput> input;
    TBoundedQueue<TSpanPicture> pictures{kPicturesToEncoder};
    // Under the mutex.
    bool closed = false;
    int64_t decided = 0;  // pictures the decisions count (copies)
    bool done = false;    // encoded
    int64_t target_rate = 0, targeted_pictures = 0, assumed_occupancy = 0;
    int lambda_floor = 0;
    int64_t redo_occupancy = -1;  // encoded again from this level
    // What the span was given, while it can be given again.
    std::vector<TSpanInput> kept;
    int64_t kept_bytes = 0;
    bool keeps = true;
    // The encoder thread's until done.
    std::vector<ffmpeg::PacketPtr> packets;
    int64_t encoded = 0;
    int64_t encoded_bytes = 0;
    std::unique_ptr<ffmpeg::TFFmpegEncoder> encoding;
    ffmpeg::PacketPtr packet;
    int64_t first_encoded = 0;
    std::thread decoder, encoder;
};

// A span decoder's pictures and decisions not yet matched.
struct TSpanDecoding::TMatch {
    std::deque<ffmpeg::FramePtr> held;  // decoded, in the order they came
    std::deque<TFrameDecision> decisions;
    ffmpeg::FramePtr last;  // the last picture matched
    ffmpeg::FramePtr last_fitted;
    TSdPictureConverter scaler;
};

TSpanDecoding::TSpanDecoding(TSpanDecodingSetup setup)
    : setup_(std::move(setup)),
      pictures_(setup_.frame),
      budget_(setup_.rate.bit_rate, setup_.rate.vbv.frame_rate, setup_.rate.expected_pictures),
      occupancy_(setup_.rate.vbv.buffer_bits * 3 / 4) {
    joiner_ = std::thread([this] { JoinLoop(); });
}

TSpanDecoding::~TSpanDecoding() {
    Stop();
    if (joiner_.joinable())
        joiner_.join();
    // The joiner joins the threads of the spans it took; the rest end here.
    for (auto& span : joining_) {
        if (span->decoder.joinable())
            span->decoder.join();
        if (span->encoder.joinable())
            span->encoder.join();
    }
}

int TSpanDecoding::SpansFor(int threads, int width, int height, int bytes_per_sample) {
    const int64_t source =
        int64_t{std::max(1, width)} * std::max(1, height) * 3 / 2 * std::max(1, bytes_per_sample);
    const int64_t each = kDecoderPictures * source + kDvdPictures * 720 * 576 * 3 / 2;
    return static_cast<int>(std::clamp<int64_t>(kSpansBytes / each, 1, std::max(1, threads)));
}

int TSpanDecoding::Redone() const {
    std::lock_guard lock(mutex_);
    return redone_;
}

// ---------------------------------------------------------------------------
// The conversion thread's side

bool TSpanDecoding::Open(int number, const AVCodecParameters& stream, const TShapeFit& fit,
                         int quarter_turns, int file_index, int source_index) {
    auto span = std::make_unique<TSpan>();
    span->number = number;
    span->fit = fit;
    span->quarter_turns = quarter_turns;
    span->file_index = file_index;
    span->source_index = source_index;
    span->parameters.reset(Av().avcodec_parameters_alloc());
    if (!span->parameters || Av().avcodec_parameters_copy(span->parameters.get(), &stream) < 0)
        throw EOutOfMemory();
    TSpan* raw = span.get();
    {
        std::unique_lock lock(mutex_);
        const int most = std::max(2, setup_.spans);
        // Spans that wait to be joined hold their packets: one beyond those
        // decoding may wait.
        WaitWhileTaking(lock, [this, most] {
            return stopped_ || (decoding_ < most && static_cast<int>(joining_.size()) < most + 1);
        });
        if (stopped_)
            return false;
        ++decoding_;
        joining_.push_back(std::move(span));
        open_[number] = raw;
    }
    raw->decoder = std::thread([this, raw] { DecodeLoop(*raw); });
    if (setup_.encoder_threads)
        raw->encoder = std::thread([this, raw] { EncodeLoop(*raw); });
    return true;
}

// The span lets what it keeps go (the mutex is held): it cannot be encoded again.
void TSpanDecoding::StopKeeping(TSpan& span) {
    kept_ -= span.kept_bytes;
    span.keeps = false;
    span.kept.clear();
    span.kept_bytes = 0;
}

// Waits until ready, handing the waiting thread to while_waiting now and then
// (the mutex released meanwhile).
template <typename Ready>
void TSpanDecoding::WaitWhileTaking(std::unique_lock<std::mutex>& lock, const Ready& ready) {
    constexpr auto kTakeEvery = std::chrono::milliseconds(20);
    while (!ready()) {
        changed_.wait_for(lock, kTakeEvery);
        if (ready() || !setup_.while_waiting)
            continue;
        lock.unlock();
        setup_.while_waiting();
        lock.lock();
    }
}

TSpanDecoding::TSpan* TSpanDecoding::OpenSpan(int number) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(number);
    return it != open_.end() ? it->second : nullptr;
}

bool TSpanDecoding::Send(int number, const AVPacket& packet) {
    TSpan* span = OpenSpan(number);
    if (span == nullptr)
        return !stopped_;  // a span already closed takes nothing more
    ffmpeg::PacketPtr copy(Av().av_packet_clone(&packet));
    ffmpeg::PacketPtr kept(Av().av_packet_clone(&packet));
    if (!copy || !kept)
        throw EOutOfMemory();
    const int64_t bytes = copy->size;
    {
        std::unique_lock lock(mutex_);
        WaitWhileTaking(lock, [&] {
            return stopped_ || queued_ == 0 || queued_ + bytes <= setup_.queued_bytes;
        });
        if (stopped_)
            return false;
        queued_ += bytes;
        if (span->keeps &&
            (span->kept_bytes + bytes > kKeptSpanBytes || kept_ + bytes > kKeptBytes))
            StopKeeping(*span);
        if (span->keeps) {
            span->kept.emplace_back(std::move(kept));
            span->kept_bytes += bytes;
            kept_ += bytes;
        }
    }
    return span->input.Push(std::move(copy));
}

void TSpanDecoding::Decide(int number, const TFrameDecision& decision) {
    TSpan* span = OpenSpan(number);
    if (span == nullptr)
        return;
    {
        std::lock_guard lock(mutex_);
        span->decided += std::max(0, decision.copies);
        if (span->keeps)
            span->kept.emplace_back(decision);
    }
    (void)span->input.Push(decision);
}

void TSpanDecoding::Close(int number) {
    TSpan* span = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(number);
        if (it == open_.end())
            return;
        span = it->second;
        span->closed = true;
        last_pictures_ = span->decided;
        open_.erase(it);
    }
    changed_.notify_all();
    span->input.Close();
}

void TSpanDecoding::Finish() {
    std::vector<TSpan*> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& [number, span] : open_) {
            span->closed = true;
            left.push_back(span);
        }
        open_.clear();
        finished_ = true;
    }
    for (TSpan* span : left)
        span->input.Close();
    changed_.notify_all();
}

std::optional<TVideoResult> TSpanDecoding::Take(bool wait) {
    return preview_.Taken(wait ? results_.Pop() : results_.TryPop());
}

std::optional<TVideoResult> TSpanDecoding::TakeFor(std::chrono::milliseconds timeout) {
    return preview_.Taken(results_.PopFor(timeout));
}

// ---------------------------------------------------------------------------
// Failures

void TSpanDecoding::Fail(TVideoResult failure) {
    {
        std::lock_guard lock(mutex_);
        if (failed_)
            return;
        failed_ = true;
    }
    // The failure is queued before the results can end.
    (void)results_.Push(std::move(failure));
    Stop();
}

void TSpanDecoding::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& span : joining_) {
            span->input.Cancel();
            span->pictures.Cancel();
        }
    }
    changed_.notify_all();
}

// ---------------------------------------------------------------------------
// A span's decoder thread

void TSpanDecoding::DecodeLoop(TSpan& span) {
    StepBehindPacingThreads();
    try {
        std::unique_ptr<ffmpeg::TDecoder> decoder;
        try {
            decoder = setup_.decoder(*span.parameters);
        } catch (const std::exception&) {
            Fail(TVideoResult{.failure = TVideoResult::Failure::Decoder,
                              .file_index = span.file_index,
                              .source_index = span.source_index});
        }
        TMatch match;
        ffmpeg::FramePtr frame = ffmpeg::NewFrame();
        auto hold = [&](AVFrame& decoded) {
            match.held.push_back(RefOf(decoded));
            if (match.held.size() > kHeldPictures)
                match.held.pop_front();
        };
        bool going = decoder != nullptr;
        while (going) {
            std::optional<TSpanInput> item = span.input.Pop();
            if (!item)
                break;
            if (auto* packet = std::get_if<ffmpeg::PacketPtr>(&*item)) {
                {
                    std::lock_guard lock(mutex_);
                    queued_ -= (*packet)->size;
                }
                changed_.notify_all();
                setup_.pause_gate();
                if (stopped_)
                    break;
                if (!ffmpeg::DecodePacket(*decoder, packet->get(), *frame, hold))
                    (void)results_.Push(TVideoResult{.decode_error = true,
                                                     .file_index = span.file_index,
                                                     .source_index = span.source_index});
            } else {
                match.decisions.push_back(std::get<TFrameDecision>(*item));
            }
            going = Match(span, match, false);
        }
        if (going && !stopped_) {
            (void)ffmpeg::DecodePacket(*decoder, nullptr, *frame, hold);
            going = Match(span, match, true);
        }
        if (!setup_.encoder_threads && going && !stopped_)
            Encoded(span, DrainEncoder(span));
    } catch (const std::exception&) {
        // Only an allocation fails here.
        Fail(TVideoResult{.failure = TVideoResult::Failure::Picture});
    }
    span.pictures.Close();
    {
        std::lock_guard lock(mutex_);
        --decoding_;
    }
    changed_.notify_all();
}

// Pairs decoded pictures with decisions, both in the order shown; with last,
// the decoder is drained and what is left is settled. False after a failure.
bool TSpanDecoding::Match(TSpan& span, TMatch& match, bool last) {
    while (!match.decisions.empty()) {
        const TFrameDecision decision = match.decisions.front();
        if (match.held.empty()) {
            if (!last)
                return true;  // its picture may still come
            // Never decoded: the picture before it stays on screen.
            match.decisions.pop_front();
            if (!Emit(span, match, match.last.get(), decision))
                return false;
            continue;
        }
        AVFrame& picture = *match.held.front();
        const int64_t time = picture.best_effort_timestamp;
        if (time == AV_NOPTS_VALUE || time == decision.pts) {
            match.last = std::move(match.held.front());
            match.last_fitted.reset();
            match.held.pop_front();
            match.decisions.pop_front();
            if (!Emit(span, match, match.last.get(), decision))
                return false;
        } else if (time < decision.pts) {
            match.held.pop_front();  // decided nowhere (shown before the span)
        } else {
            // Its picture never came: the one before it (or, at the start, this
            // one) stands in.
            match.decisions.pop_front();
            if (!Emit(span, match, match.last ? match.last.get() : &picture, decision))
                return false;
        }
    }
    if (last)
        match.held.clear();
    return true;
}

// Fits the picture once, however often it is shown, and hands it to the encoder.
bool TSpanDecoding::Emit(TSpan& span, TMatch& match, const AVFrame* source,
                         const TFrameDecision& decision) {
    if (decision.copies <= 0)
        return true;
    ffmpeg::FramePtr fitted;
    if (source != nullptr && source == match.last.get() && match.last_fitted) {
        fitted = RefOf(*match.last_fitted);
    } else if (source != nullptr) {
        const TPads pads = span.fit.PadsOf(*source);
        if (span.shapes.empty() || span.shapes.back().pads != pads)
            span.shapes.push_back(TShapeNote{.first_index = decision.first_index,
                                             .shape = span.fit.ShapeOf(*source),
                                             .pads = pads,
                                             .file_index = span.file_index,
                                             .source_index = span.source_index});
        TFitFailure failure = TFitFailure::None;
        fitted =
            FitIntoDvdFrame(match.scaler, *source, pads, span.quarter_turns, pictures_, failure);
        if (!fitted) {
            Fail(TVideoResult::FitFailed(failure, *source));
            return false;
        }
        if (setup_.keep_fields) {
            fitted->interlaced_frame = source->interlaced_frame;
            fitted->top_field_first =
                setup_.top_field_first >= 0 ? setup_.top_field_first : source->top_field_first;
        }
        if (source == match.last.get())
            match.last_fitted = RefOf(*fitted);
    } else {
        // Nothing of the span decoded at all.
        fitted = BlankDvdFrame(pictures_);
    }
    if (!fitted) {
        Fail(TVideoResult{.failure = TVideoResult::Failure::Picture});
        return false;
    }
    if (setup_.previews && front_ == span.number && preview_.Claim())
        (void)results_.Push(TVideoResult{.preview = RefOf(*fitted)});
    TSpanPicture item{.picture = std::move(fitted),
                      .copies = decision.copies,
                      .first_index = decision.first_index,
                      .opens_gop = decision.opens_gop,
                      .chapters = decision.chapters};
    if (setup_.encoder_threads)
        return span.pictures.Push(std::move(item));
    if (const int err = EncodePicture(span, item); err < 0) {
        Fail(TVideoResult{.failure = TVideoResult::Failure::Encoder, .error = err});
        return false;
    }
    return !stopped_;
}

// ---------------------------------------------------------------------------
// A span's encoder thread

void TSpanDecoding::EncodeLoop(TSpan& span) {
    StepBehindPacingThreads();
    Encoded(span, EncodeSpan(span));
}

// The span's encoder is drained (err 0) or failed.
void TSpanDecoding::Encoded(TSpan& span, int err) {
    if (err < 0) {
        Fail(TVideoResult{.failure = TVideoResult::Failure::Encoder, .error = err});
        return;
    }
    if (stopped_)
        return;
    {
        std::lock_guard lock(mutex_);
        span.done = true;
    }
    changed_.notify_all();
}

// Pictures go to the encoder numbered from the span's first: its rate control
// counts the bits it may have spent by that number, and would take a span far
// into the title for one far behind its budget. The packets get their place
// in the title back.
int TSpanDecoding::EncodeSpan(TSpan& span) {
    while (std::optional<TSpanPicture> item = span.pictures.Pop())
        if (const int err = EncodePicture(span, *item); err < 0)
            return err;
    return DrainEncoder(span);
}

// -> 0, or the encoder's error code.
int TSpanDecoding::EncodePicture(TSpan& span, TSpanPicture& item) {
    try {
        if (!span.encoding) {
            span.first_encoded = item.first_index;
            span.encoding = OpenEncoder(span, item.first_index);
            span.packet = ffmpeg::NewPacket();
        }
        AVFrame& picture = *item.picture;
        for (int k = 0; k < item.copies; ++k) {
            setup_.pause_gate();
            if (stopped_)
                return 0;
            picture.pts = item.first_index - span.first_encoded + k;
            picture.pict_type =
                ForcedPictureType(item.opens_gop, item.chapters, item.first_index, k);
            if (const int err = span.encoding->Encode(
                    &picture, *span.packet, [this, &span](AVPacket& p) { KeepPacket(span, p); });
                err < 0)
                return err;
            ++span.encoded;
            ++encoded_;
        }
        return 0;
    } catch (const std::exception&) {
        // The encoder would not open with the span's rate (the title's own
        // opened with the same settings, so only resources can be short), or an
        // allocation failed.
        return AVERROR(ENOMEM);
    }
}

int TSpanDecoding::DrainEncoder(TSpan& span) {
    if (!span.encoding || stopped_)
        return 0;
    try {
        const int err = span.encoding->Encode(nullptr, *span.packet,
                                              [this, &span](AVPacket& p) { KeepPacket(span, p); });
        span.encoding.reset();
        return err;
    } catch (const std::exception&) {
        return AVERROR(ENOMEM);
    }
}

// A group begins: the thread that takes the results hears of it, to report
// the progress.
void TSpanDecoding::KeepPacket(TSpan& span, AVPacket& p) {
    if (p.flags & AV_PKT_FLAG_KEY)
        (void)results_.Push(TVideoResult{});
    ffmpeg::PacketPtr copy(Av().av_packet_clone(&p));
    if (!copy)
        throw EOutOfMemory();
    copy->pts += span.first_encoded;
    copy->dts += span.first_encoded;
    span.encoded_bytes += p.size;
    encoded_bytes_ += p.size;
    span.packets.push_back(std::move(copy));
}

// Opens the span's encoder once its number of pictures is known (the span is
// closed), or once its decoder waits for the encoder; on the decoder's own
// thread at once, with the number decided so far.
std::unique_ptr<ffmpeg::TFFmpegEncoder> TSpanDecoding::OpenEncoder(TSpan& span,
                                                                   int64_t first_index) {
    TSpanRate rate;
    {
        std::unique_lock lock(mutex_);
        if (span.redo_occupancy >= 0)
            return setup_.encoder(TSpanRate{.bit_rate = span.target_rate,
                                            .initial_occupancy = span.redo_occupancy,
                                            .first_picture = first_index,
                                            .lambda_floor = span.lambda_floor,
                                            .tolerance = Tolerance(span.target_rate)});
        while (setup_.encoder_threads && !stopped_ && !span.closed &&
               span.pictures.Size() < kPicturesToEncoder)
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        const int64_t pictures =
            span.closed ? span.decided : std::max(span.decided, last_pictures_);
        span.targeted_pictures = std::max<int64_t>(1, pictures);
        span.target_rate = budget_.Target(span.targeted_pictures);
        const int64_t level = Level();
        span.assumed_occupancy =
            joining_.front().get() == &span
                ? level
                : std::min(level,
                           static_cast<int64_t>(static_cast<double>(setup_.rate.vbv.buffer_bits) *
                                                kAssumedShare));
        span.lambda_floor = lambdas_.FloorFor(span.target_rate, setup_.rate.vbv.frame_rate);
        rate = TSpanRate{.bit_rate = span.target_rate,
                         .initial_occupancy = span.assumed_occupancy,
                         .first_picture = first_index,
                         .lambda_floor = span.lambda_floor,
                         .tolerance = Tolerance(span.target_rate)};
    }
    return setup_.encoder(rate);
}

// ---------------------------------------------------------------------------
// Joining

// Gives the span what it was given once more, with its encoder opened at level;
// false once the work stopped.
bool TSpanDecoding::Redo(TSpan& span, int64_t level) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        span.packets.clear();
        span.shapes.clear();
        encoded_ -= span.encoded;
        span.encoded = 0;
        encoded_bytes_ -= span.encoded_bytes;
        span.encoded_bytes = 0;
        span.done = false;
        span.redo_occupancy = level;
        span.input.Reopen();
        span.pictures.Reopen();
        ++decoding_;
        ++redone_;
        // What it kept goes in again, and is then only queued.
        for (TSpanInput& item : span.kept) {
            if (const auto* packet = std::get_if<ffmpeg::PacketPtr>(&item))
                queued_ += (*packet)->size;
            (void)span.input.Push(std::move(item));
        }
        StopKeeping(span);
        span.input.Close();
    }
    span.decoder = std::thread([this, &span] { DecodeLoop(span); });
    if (setup_.encoder_threads)
        span.encoder = std::thread([this, &span] { EncodeLoop(span); });
    return true;
}

int64_t TSpanDecoding::Level() const {
    return std::clamp<int64_t>(occupancy_, 1, std::max<int64_t>(1, setup_.rate.vbv.buffer_bits));
}

void TSpanDecoding::JoinLoop() {
    try {
        JoinSpans();
    } catch (const std::exception&) {
        // Only an allocation fails here.
        Fail(TVideoResult{.failure = TVideoResult::Failure::Picture});
    }
    results_.Close();
}

void TSpanDecoding::JoinSpans() {
    for (;;) {
        TSpan* span = nullptr;
        int64_t start = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] {
                return stopped_ || (!joining_.empty() && joining_.front()->done) ||
                       (finished_ && joining_.empty());
            });
            if (stopped_ || joining_.empty())
                break;
            span = joining_.front().get();
            start = Level();
        }
        const TSpanOutput out = TSpanOutput::Of(span->packets);
        int underflows = 0;
        const int64_t end = setup_.rate.vbv.After(start, out.sizes, &underflows);
        span->decoder.join();
        if (span->encoder.joinable())
            span->encoder.join();
        // Encoded from a fuller buffer than there is, and some picture would
        // come late: encoded again from the real level (a span that kept too
        // much to be given again is joined as it is).
        if (span->assumed_occupancy > start && underflows > 0 && span->redo_occupancy < 0 &&
            span->keeps) {
            if (!Redo(*span, start))
                break;
            continue;
        }
        for (const TShapeNote& shape : span->shapes)
            (void)results_.Push(TVideoResult{.shape = shape});
        for (auto& p : span->packets)
            (void)results_.Push(TVideoResult{.packet = std::move(p)});
        const int number = span->number;
        {
            std::lock_guard lock(mutex_);
            StopKeeping(*span);
            occupancy_ = end;
            budget_.Finished(span->target_rate, span->targeted_pictures, span->encoded, out.bytes);
            lambdas_.Finished(out);
            joining_.pop_front();  // span goes here
            front_ = joining_.empty() ? number + 1 : joining_.front()->number;
            // The span now first meets the level it assumed or a fuller one (an
            // encoder not yet opened assumes the level it meets): it will not be
            // encoded again, and lets go what it kept for that.
            if (!joining_.empty() && joining_.front()->assumed_occupancy <= Level() &&
                joining_.front()->redo_occupancy < 0)
                StopKeeping(*joining_.front());
        }
        changed_.notify_all();
    }
}

}  // namespace arv
