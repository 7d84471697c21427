#pragma once
// A title's video decoded, fitted and encoded in spans at once. A span is a
// run of whole groups of coded pictures (cut by TSpanCutter); it has a decoder
// of its own, one thread, which fits each picture into the DVD frame at the
// size the encoder takes, and an MPEG-2 encoder on a second thread. The spans'
// packets are joined in order, with the title's bit budget shared out span by
// span and the decoder buffer followed across the joins. Frame threading in
// one decoder costs extra work for every picture; spans decode on one thread
// each and scale with their number instead.
//
// The conversion thread reads the packets, decides where each picture goes (in
// the order pictures are shown) and hands both to the span. The span matches a
// decoded picture to its decision by its time: a picture decided but never
// decoded shows the one before it, and a decoded picture never decided is left
// out, so the span encodes the pictures the decisions count, whatever its
// decoder made of damaged input.
//
// Memory: coded packets waiting for the decoders are limited in bytes, spans
// decoding at once in number, and each holds its decoder's pictures and a few
// DVD-sized ones; a joined span keeps nothing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "conversion/bounded_queue.h"
#include "conversion/conversion_decisions.h"
#include "conversion/dvd_frame_fit.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/video_result.h"
#include "conversion/video_spans.h"

namespace arv {

// Where one shown picture goes: copies times from first_index (0: left out).
struct TFrameDecision {
    int64_t pts = 0;  // the picture's time, in its stream's time base
    int copies = 1;
    int64_t first_index = 0;
    bool opens_gop = false;  // the first copy starts a group
    TChapterPictures chapters;
};

using TSpanDecoderFactory =
    std::function<std::unique_ptr<ffmpeg::TDecoder>(const AVCodecParameters&)>;

struct TSpanDecodingSetup {
    TDvdFrame frame;
    bool keep_fields = false;  // pictures keep their interlacing flags (no pulldown)
    int top_field_first = -1;  // with keep_fields: -1 the picture's own, else this
    int spans = 2;             // decoding at once (at least 2)
    // Each span's encoder on a thread of its own; else the decoder's thread
    // encodes what it fits (when the spans alone fill the machine).
    bool encoder_threads = true;
    // Coded bytes waiting for the spans' decoders, at most.
    int64_t queued_bytes = 16 << 20;
    bool previews = false;
    TSpanSetup rate;  // bit rate, expected pictures and buffer model of the title
    TSpanDecoderFactory decoder;
    TSpanEncoderFactory encoder;
    std::function<void()> pause_gate;  // called by the workers before each picture
    // Called by the thread that opens spans and sends them packets while it
    // waits for a decoder or for room (it takes the results meanwhile).
    std::function<void()> while_waiting;
};

class TSpanDecoding {
  public:
    explicit TSpanDecoding(TSpanDecodingSetup setup);
    ~TSpanDecoding();
    TSpanDecoding(const TSpanDecoding&) = delete;
    TSpanDecoding& operator=(const TSpanDecoding&) = delete;

    // The span numbered span (numbers follow on from 0) of a stream of the given
    // parameters, file and stream number there, its pictures turned clockwise by
    // quarter_turns before they are fitted in the shape fit gives them: waits
    // until a decoder is free. False once the work stopped.
    bool Open(int span, const AVCodecParameters& stream, const TShapeFit& fit, int quarter_turns,
              int file_index, int source_index);
    // A new reference to packet goes to the span; waits while the decoders have
    // too much waiting. False once the work stopped.
    bool Send(int span, const AVPacket& packet);
    void Decide(int span, const TFrameDecision& decision);
    // Nothing more comes for the span.
    void Close(int span);
    // Every span is closed: the results end after the last one is joined.
    void Finish();
    // A result if one is ready; with wait, until one comes or the results end.
    std::optional<TVideoResult> Take(bool wait);
    // A result, waiting at most timeout; none when the time is up or at the end.
    std::optional<TVideoResult> TakeFor(std::chrono::milliseconds timeout);
    // Every result was taken and nothing more comes.
    bool Ended() const { return results_.Ended(); }

    // How many spans a machine of this many threads decodes at once for
    // pictures of this size; below 2 the title is better decoded in one.
    static int SpansFor(int threads, int width, int height, int bytes_per_sample);
    // Spans encoded again because the span before them left less in the
    // decoder buffer than they assumed, and some picture would have come late.
    int Redone() const;
    // Pictures the spans' encoders have taken so far, joined or not.
    int64_t EncodedPictures() const { return encoded_; }
    // Coded bytes the spans' encoders have made so far, joined or not.
    int64_t EncodedBytes() const { return encoded_bytes_; }

  private:
    struct TSpan;
    struct TMatch;
    using TSpanInput = std::variant<ffmpeg::PacketPtr, TFrameDecision>;

    TSpan* OpenSpan(int span);
    void StopKeeping(TSpan& span);
    [[nodiscard]] bool Redo(TSpan& span, int64_t level);
    void DecodeLoop(TSpan& span);
    [[nodiscard]] bool Match(TSpan& span, TMatch& match, bool last);
    [[nodiscard]] bool Emit(TSpan& span, TMatch& match, const AVFrame* source,
                            const TFrameDecision& decision);
    void EncodeLoop(TSpan& span);
    void Encoded(TSpan& span, int err);
    [[nodiscard]] int EncodeSpan(TSpan& span);
    [[nodiscard]] int EncodePicture(TSpan& span, TSpanPicture& item);
    [[nodiscard]] int DrainEncoder(TSpan& span);
    void KeepPacket(TSpan& span, AVPacket& packet);
    std::unique_ptr<ffmpeg::TFFmpegEncoder> OpenEncoder(TSpan& span, int64_t first_index);
    void JoinLoop();
    void JoinSpans();
    int64_t Level() const;
    void Fail(TVideoResult failure);
    template <typename Ready>
    void WaitWhileTaking(std::unique_lock<std::mutex>& lock, const Ready& ready);
    void Stop();

    const TSpanDecodingSetup setup_;
    TDvdPicturePool pictures_;  // every span's fitted pictures
    TBoundedQueue<TVideoResult> results_;
    TPreviewSlot preview_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<TSpan>> joining_;  // opened, not yet joined, in order
    std::map<int, TSpan*> open_;                  // not yet closed (the conversion thread's)
    int decoding_ = 0;                            // spans whose decoder still works
    int64_t queued_ = 0;                          // coded bytes waiting for the decoders
    int64_t kept_ = 0;                            // coded bytes the spans keep
    bool finished_ = false;
    bool failed_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<int> front_{0};  // the span joined next
    TSpanBudget budget_;
    TSpanLambdas lambdas_;
    int64_t occupancy_;          // decoder buffer after the last joined span
    int64_t last_pictures_ = 0;  // of the last span closed
    std::atomic<int64_t> encoded_{0};
    std::atomic<int64_t> encoded_bytes_{0};
    int redone_ = 0;
    std::thread joiner_;
};

}  // namespace arv
