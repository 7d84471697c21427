#pragma once
// Video encoded in parallel spans: the title's pictures are cut into spans of a
// few groups, each span is encoded by a fresh MPEG-2 encoder on one of several
// workers (its first picture opens a closed group), and the spans' packets are
// joined in order. The title's bit budget is shared out span by span, and the
// decoder buffer stays continuous at the joins: a span whose encoder assumed a
// fuller buffer than its predecessor left is encoded again from the real level.
//
// Spans are cut as pictures come, and only a few are open at once, so memory
// holds a bounded number of DVD-sized pictures.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "conversion/bounded_queue.h"
#include "conversion/chapter_pictures.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"

namespace arv {

// What one span's encoder is opened with.
struct TSpanRate {
    int64_t bit_rate = 0;           // average target of the span
    int64_t initial_occupancy = 0;  // decoder buffer at its first picture, bits
    int64_t first_picture = 0;      // output index of its first picture (GOP time codes)
    // The lowest lambda its pictures may take; 0 leaves the encoder's own. A
    // fresh encoder starts near its lowest quantizer and a span ends before its
    // rate control settles, so the floor comes from the spans before it.
    int lambda_floor = 0;
    // Bits its rate control lets the output stray from its average; 0: the title's.
    int64_t tolerance = 0;
};

// What a span's encoded pictures come to: their sizes in bytes, their sum and
// the mean lambda the encoder gave them.
struct TSpanOutput {
    std::vector<int> sizes;
    int64_t bytes = 0;
    double mean_lambda = 0;

    static TSpanOutput Of(std::span<const ffmpeg::PacketPtr> packets);
};

// What finished spans tell of the title: bits times lambda per picture stays
// about the same for the same pictures, so the lambda that gives a span its
// target follows from it.
class TSpanLambdas {
  public:
    // A finished span's pictures, bits and mean lambda.
    void Finished(int64_t pictures, int64_t bits, double mean_lambda);
    void Finished(const TSpanOutput& span);
    // The floor for a span of that target rate; 0 before any span finished.
    int FloorFor(int64_t bit_rate, double frame_rate) const;

  private:
    double bits_lambda_ = 0;  // per picture, averaged over recent spans
};


using TSpanEncoderFactory =
    std::function<std::unique_ptr<ffmpeg::TFFmpegEncoder>(const TSpanRate&)>;

// The decoder buffer as the encoder's rate control keeps it (variable rate:
// it fills at the peak rate until full, each picture leaves it whole).
struct TVbvModel {
    int64_t buffer_bits = 0;
    int64_t max_rate = 0, min_rate = 0;  // bits per second
    double frame_rate = 25;

    // The level after pictures of these sizes (bytes) starting from start;
    // underflows counts pictures that were not whole in time.
    int64_t After(int64_t start, std::span<const int> sizes, int* underflows = nullptr) const;
};

// The title's bits shared between spans: a span's target is what is left of
// the budget over what is left of the title, so spans that took more (or
// less) than their share are balanced by the ones cut after them.
class TSpanBudget {
  public:
    // expected_pictures 0: the title's length is unknown and every span gets
    // the average.
    TSpanBudget(int64_t bit_rate, double frame_rate, int64_t expected_pictures);
    // The average rate for the next span of this many pictures; it counts as
    // spent until Finished.
    int64_t Target(int64_t pictures);
    void Finished(int64_t target_rate, int64_t pictures, int64_t bytes);
    // A span targeted for one number of pictures that came out with another.
    void Finished(int64_t target_rate, int64_t targeted_pictures, int64_t pictures, int64_t bytes);

  private:
    int64_t BitsOf(int64_t rate, int64_t pictures) const;

    int64_t bit_rate_;
    double frame_rate_;
    int64_t expected_pictures_;
    int64_t spent_bits_ = 0;  // finished spans, as encoded, and open spans, as targeted
    int64_t pictures_ = 0;    // in those spans
};

// One picture of a span (a picture encoded copies times from first_index).
struct TSpanPicture {
    ffmpeg::FramePtr picture;
    int copies = 1;
    int64_t first_index = 0;
    bool opens_gop = false;
    TChapterPictures chapters;
};

struct TSpanSetup {
    int encoders = 1;        // one: no spans, the title is encoded in one run
    int span_pictures = 30;  // a span closes once it holds this many
    int open_spans = 3;      // spans cut but not yet joined, at most
    int64_t bit_rate = 5000000;
    int64_t expected_pictures = 0;
    TVbvModel vbv;
};

class TSpanEncoding {
  public:
    // on_packet gets the joined packets in order, on a worker thread; on_failure
    // the encoder's error code once (then no more packets come).
    TSpanEncoding(const TSpanSetup& setup, TSpanEncoderFactory factory,
                  std::function<void(ffmpeg::PacketPtr)> on_packet,
                  std::function<void(int)> on_failure);
    ~TSpanEncoding();
    TSpanEncoding(const TSpanEncoding&) = delete;
    TSpanEncoding& operator=(const TSpanEncoding&) = delete;

    // Takes the next picture in order; waits while too many spans are open.
    // False once the work stopped (a failure or Cancel).
    bool Add(TSpanPicture picture);
    // No more pictures: waits until every span is encoded and joined.
    void Finish();
    // Stops the workers where they are.
    void Cancel();

    // Spans encoded a second time because their predecessor left less in the
    // decoder buffer than they assumed.
    int Reencoded() const;

  private:
    struct TSpan;
    void Dispatch();
    int64_t Level() const;
    void EncodeLoop();
    // -> 0, or the encoder's error code.
    [[nodiscard]] int EncodeSpan(TSpan& span, int64_t initial_occupancy);
    void JoinLoop();
    void Fail(int error);

    const TSpanSetup setup_;
    const TSpanEncoderFactory factory_;
    const std::function<void(ffmpeg::PacketPtr)> on_packet_;
    const std::function<void(int)> on_failure_;
    TSpanBudget budget_;
    TSpanLambdas lambdas_;  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<TSpan>> open_;  // cut, not yet joined, in order
    std::shared_ptr<TSpan> filling_;
    bool finished_ = false;
    std::atomic<bool> stopped_{false};
    int reencoded_ = 0;
    int64_t occupancy_;  // decoder buffer after the last joined span
    TBoundedQueue<std::shared_ptr<TSpan>> ready_;
    std::vector<std::thread> workers_;
    std::thread joiner_;
};

}  // namespace arv
