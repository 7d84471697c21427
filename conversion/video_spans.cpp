// Video encoded in parallel spans and joined in order.

#include "conversion/video_spans.h"

#include <algorithm>
#include <cmath>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/helper_priority.h"
#include "platform/byte_order.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

namespace {

// The floor stays under the lambda the model gives, so the encoder's own rate
// control keeps room to spend more on a harder span (3/4 measured closest to
// the target at 3 to 8 Mbit/s).
constexpr double kFloorShare = 0.75;

}  // namespace

namespace {

// The lambda the encoder gave the picture, from the packet's quality side
// data; 0 when it has none.
double PictureLambda(const AVPacket& packet) {
    size_t size = 0;
    const uint8_t* stats = Av().av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &size);
    if (stats == nullptr || size < 4)
        return 0;
    return static_cast<double>(GetLE32(stats));
}

}  // namespace

TSpanOutput TSpanOutput::Of(std::span<const ffmpeg::PacketPtr> packets) {
    TSpanOutput out;
    double lambdas = 0;
    for (const auto& p : packets) {
        out.sizes.push_back(p->size);
        out.bytes += p->size;
        lambdas += PictureLambda(*p);
    }
    if (!packets.empty())
        out.mean_lambda = lambdas / static_cast<double>(packets.size());
    return out;
}

// ---------------------------------------------------------------------------
// Decoder buffer

int64_t TVbvModel::After(int64_t start, std::span<const int> sizes, int* underflows) const {
    // Per picture period the buffer takes between the minimum and the peak
    // rate's share, never more than its room; the same steps as the encoder's
    // own rate control, so a level at least as high as it assumed never
    // underflows where it did not.
    const auto most = static_cast<int64_t>(static_cast<double>(max_rate) / frame_rate);
    const auto least =
        std::min(most, static_cast<int64_t>(static_cast<double>(min_rate) / frame_rate));
    int64_t level = start;
    for (const int bytes : sizes) {
        level -= int64_t{bytes} * 8;
        if (level < 0 && underflows != nullptr)
            ++*underflows;
        level += std::clamp(buffer_bits - level - 1, least, most);
    }
    return level;
}

// ---------------------------------------------------------------------------
// Bit budget

TSpanBudget::TSpanBudget(int64_t bit_rate, double frame_rate, int64_t expected_pictures)
    : bit_rate_(bit_rate), frame_rate_(frame_rate), expected_pictures_(expected_pictures) {}

int64_t TSpanBudget::BitsOf(int64_t rate, int64_t pictures) const {
    return static_cast<int64_t>(static_cast<double>(rate) * static_cast<double>(pictures) /
                                frame_rate_);
}

int64_t TSpanBudget::Target(int64_t pictures) {
    int64_t rate = bit_rate_;
    const int64_t left_pictures = expected_pictures_ - pictures_;
    // Near the end (or past a wrong guess of the length) the average holds.
    if (expected_pictures_ > 0 && left_pictures > pictures) {
        const int64_t left_bits = BitsOf(bit_rate_, expected_pictures_) - spent_bits_;
        rate = static_cast<int64_t>(static_cast<double>(left_bits) * frame_rate_ /
                                    static_cast<double>(left_pictures));
        // One span never swings far: the rest of the title evens it out.
        rate = std::clamp(rate, bit_rate_ / 2, bit_rate_ * 3 / 2);
    }
    spent_bits_ += BitsOf(rate, pictures);
    pictures_ += pictures;
    return rate;
}

void TSpanBudget::Finished(int64_t target_rate, int64_t pictures, int64_t bytes) {
    Finished(target_rate, pictures, pictures, bytes);
}

void TSpanBudget::Finished(int64_t target_rate, int64_t targeted_pictures, int64_t pictures,
                           int64_t bytes) {
    spent_bits_ += bytes * 8 - BitsOf(target_rate, targeted_pictures);
    pictures_ += pictures - targeted_pictures;
}

void TSpanLambdas::Finished(int64_t pictures, int64_t bits, double mean_lambda) {
    if (pictures <= 0 || bits <= 0 || !(mean_lambda > 0))
        return;
    const double sample = static_cast<double>(bits) / static_cast<double>(pictures) * mean_lambda;
    // Recent spans weigh most: the pictures change along the title.
    bits_lambda_ = bits_lambda_ > 0 ? (bits_lambda_ + sample) / 2 : sample;
}

void TSpanLambdas::Finished(const TSpanOutput& span) {
    Finished(static_cast<int64_t>(span.sizes.size()), span.bytes * 8, span.mean_lambda);
}

int TSpanLambdas::FloorFor(int64_t bit_rate, double frame_rate) const {
    if (!(bits_lambda_ > 0) || bit_rate <= 0 || !(frame_rate > 0))
        return 0;
    const double bits_per_picture = static_cast<double>(bit_rate) / frame_rate;
    return static_cast<int>(
        std::clamp(bits_lambda_ * kFloorShare / bits_per_picture, 0.0, double{FF_LAMBDA_MAX}));
}

// ---------------------------------------------------------------------------
// Spans

struct TSpanEncoding::TSpan {
    int64_t first_index = 0;
    int64_t pictures = 0;
    std::vector<TSpanPicture> items;
    int64_t target_rate = 0;
    int64_t assumed_occupancy = 0;
    std::vector<ffmpeg::PacketPtr> packets;
    bool done = false;
};

TSpanEncoding::TSpanEncoding(const TSpanSetup& setup, TSpanEncoderFactory factory,
                             std::function<void(ffmpeg::PacketPtr)> on_packet,
                             std::function<void(int)> on_failure)
    : setup_(setup),
      factory_(std::move(factory)),
      on_packet_(std::move(on_packet)),
      on_failure_(std::move(on_failure)),
      budget_(setup.bit_rate, setup.vbv.frame_rate, setup.expected_pictures),
      occupancy_(setup.vbv.buffer_bits * 3 / 4) {
    for (int i = 0; i < std::max(1, setup_.encoders); ++i)
        workers_.emplace_back([this] { EncodeLoop(); });
    joiner_ = std::thread([this] { JoinLoop(); });
}

TSpanEncoding::~TSpanEncoding() {
    Cancel();
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
    if (joiner_.joinable())
        joiner_.join();
}

int TSpanEncoding::Reencoded() const {
    std::lock_guard lock(mutex_);
    return reencoded_;
}

bool TSpanEncoding::Add(TSpanPicture picture) {
    std::unique_lock lock(mutex_);
    if (!filling_) {
        changed_.wait(lock, [this] {
            return stopped_ || open_.size() < static_cast<size_t>(std::max(1, setup_.open_spans));
        });
        if (stopped_)
            return false;
        filling_ = std::make_shared<TSpan>();
        filling_->first_index = picture.first_index;
        open_.push_back(filling_);
    }
    if (stopped_)
        return false;
    filling_->pictures += picture.copies;
    filling_->items.push_back(std::move(picture));
    if (filling_->pictures >= setup_.span_pictures)
        Dispatch();
    return true;
}

// Hands the span being filled to the encoders (the mutex is held). A span next
// in line starts from the buffer level really left; the others from the level
// the title started with, checked when they are joined.
void TSpanEncoding::Dispatch() {
    TSpan& span = *filling_;
    span.target_rate = budget_.Target(span.pictures);
    span.assumed_occupancy =
        open_.front() == filling_ ? Level() : std::min(Level(), setup_.vbv.buffer_bits * 3 / 4);
    (void)ready_.Push(std::move(filling_));
    filling_.reset();
}

// The level after the last joined span, as an encoder takes it (a level of 0
// would tell it to take its default).
int64_t TSpanEncoding::Level() const {
    return std::clamp<int64_t>(occupancy_, 1, std::max<int64_t>(1, setup_.vbv.buffer_bits));
}

void TSpanEncoding::Finish() {
    {
        std::lock_guard lock(mutex_);
        if (filling_)
            Dispatch();
        finished_ = true;
    }
    changed_.notify_all();
    ready_.Close();
    for (auto& t : workers_)
        t.join();
    joiner_.join();
}

void TSpanEncoding::Cancel() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    ready_.Cancel();
    changed_.notify_all();
}

void TSpanEncoding::Fail(int error) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
    }
    ready_.Cancel();
    changed_.notify_all();
    on_failure_(error);
}

void TSpanEncoding::EncodeLoop() {
    StepBehindPacingThreads();
    while (std::optional<std::shared_ptr<TSpan>> span = ready_.Pop()) {
        if (const int err = EncodeSpan(**span, (*span)->assumed_occupancy); err < 0) {
            Fail(err);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            (*span)->done = true;
        }
        changed_.notify_all();
    }
}

int TSpanEncoding::EncodeSpan(TSpan& span, int64_t initial_occupancy) {
    span.packets.clear();
    try {
        int floor = 0;
        {
            std::lock_guard lock(mutex_);
            floor = lambdas_.FloorFor(span.target_rate, setup_.vbv.frame_rate);
        }
        std::unique_ptr<ffmpeg::TFFmpegEncoder> encoder =
            factory_(TSpanRate{span.target_rate, initial_occupancy, span.first_index, floor});
        ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
        auto keep = [&span](AVPacket& p) {
            ffmpeg::PacketPtr copy(Av().av_packet_clone(&p));
            if (!copy)
                throw EOutOfMemory();
            span.packets.push_back(std::move(copy));
        };
        for (TSpanPicture& item : span.items) {
            AVFrame& picture = *item.picture;
            for (int k = 0; k < item.copies; ++k) {
                if (stopped_)
                    return 0;
                picture.pts = item.first_index + k;
                picture.pict_type =
                    ForcedPictureType(item.opens_gop, item.chapters, item.first_index, k);
                if (const int err = encoder->Encode(&picture, *packet, keep); err < 0)
                    return err;
            }
        }
        return encoder->Encode(nullptr, *packet, keep);
    } catch (const EOutOfMemory&) {
        return AVERROR(ENOMEM);
    } catch (const std::exception&) {
        // The encoder would not open with the span's rate: the title's own
        // opened with the same settings, so only resources can be short.
        return AVERROR(ENOMEM);
    }
}

void TSpanEncoding::JoinLoop() {
    for (;;) {
        std::shared_ptr<TSpan> span;
        int64_t start = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] {
                return stopped_ || (!open_.empty() && open_.front()->done) ||
                       (finished_ && open_.empty());
            });
            if (stopped_ || open_.empty())
                return;
            span = open_.front();
            start = Level();
        }
        // Encoded from a fuller buffer than there is: encode it again from the
        // real level, so no picture arrives late at the join.
        if (span->assumed_occupancy > start) {
            {
                std::lock_guard lock(mutex_);
                ++reencoded_;
            }
            if (const int err = EncodeSpan(*span, start); err < 0) {
                Fail(err);
                return;
            }
            if (stopped_)
                return;
        }
        const TSpanOutput out = TSpanOutput::Of(span->packets);
        const int64_t end = setup_.vbv.After(start, out.sizes);
        for (auto& p : span->packets)
            on_packet_(std::move(p));
        {
            std::lock_guard lock(mutex_);
            occupancy_ = end;
            budget_.Finished(span->target_rate, span->pictures, out.bytes);
            lambdas_.Finished(out);
            open_.pop_front();
        }
        changed_.notify_all();
    }
}

}  // namespace arv
