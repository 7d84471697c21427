#pragma once
// The video half of a titleset's conversion after decoding, on threads of its
// own: scaler workers (each with its own libswscale context) fit decoded
// pictures into the DVD frame, and one encoder worker takes them back in order
// and encodes MPEG-2. The conversion thread decodes, decides how often each
// picture is shown, and takes the encoded packets back to multiplex them, so
// the multiplexer, the cells and every event stay on that thread.
//
// Frames in flight are limited (a byte budget over the picture sizes), so a 4K
// source holds no more than a few pictures between decoder and encoder.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "conversion/bounded_queue.h"
#include "conversion/conversion_decisions.h"
#include "conversion/dvd_picture_pool.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/sd_picture_converter.h"
#include "conversion/video_result.h"
#include "conversion/video_spans.h"

namespace arv {

// One decoded picture and what to make of it.
struct TVideoJob {
    ffmpeg::FramePtr frame;  // a reference of the decoder's picture
    TPads pads;
    int quarter_turns = 0;     // clockwise, to stand the picture upright
    int copies = 1;            // encoded this many times (frame duplication)
    int64_t first_index = 0;   // output index of the first copy
    bool opens_gop = false;    // the first copy starts a group (a new file)
    bool keep_fields = false;  // interlacing flags given below (no pulldown)
    int interlaced = 0;
    int top_field_first = 0;
    TChapterPictures chapters;  // where the file's chapters start
};

struct TVideoPipelineSetup {
    int width = 720, height = 576;
    std::array<uint8_t, 3> pad_colour{16, 128, 128};
    int scalers = 1;
    bool previews = false;
    // Pictures between the conversion thread and the encoder at most.
    int max_in_flight = 4;
    // With more than one encoder the title is encoded in parallel spans, each
    // by an encoder of the factory's; the given encoder is then left unused.
    TSpanSetup spans;
    TSpanEncoderFactory span_encoder;
};

class TVideoPipeline {
  public:
    // encoder must outlive the pipeline; it is used by the encoder worker only.
    TVideoPipeline(ffmpeg::TFFmpegEncoder& encoder, const TVideoPipelineSetup& setup);
    ~TVideoPipeline();
    TVideoPipeline(const TVideoPipeline&) = delete;
    TVideoPipeline& operator=(const TVideoPipeline&) = delete;

    // Waits while too many pictures are in flight; false once the workers stopped
    // on a failure (its result waits in the results).
    bool Push(TVideoJob job);
    // No more pictures: the encoder is drained, then the results end.
    void Finish();
    // A result if one is ready; with wait, until one comes or the results end.
    std::optional<TVideoResult> Take(bool wait);

    // How many scaler workers suit a machine of this many threads.
    static int ScalersFor(int threads);
    // How many pictures of this size may be in flight.
    static int InFlightFor(int width, int height, int bytes_per_sample);
    // How many span encoders suit a machine of this many threads, fed by a
    // decoder of decoder_threads: a decoder of few threads (big pictures)
    // keeps few encoders busy, and each idle one would still hold its spans.
    static int SpanEncodersFor(int threads, int decoder_threads);
    // Pictures per span and spans open at once: whole groups of gop_size, the
    // open spans' pictures within a fixed memory budget, and several rounds of
    // spans in a title of spans.expected_pictures.
    static void SizeSpans(TSpanSetup& spans, int gop_size, int width, int height);
    // How many of a machine's threads the decoder of pictures this size may
    // use: each frame thread holds pictures of its own, so 4K sources get few.
    static int DecoderThreadsFor(int threads, int width, int height, int bytes_per_sample);

  private:
    struct TScaled {
        int64_t sequence = 0;
        ffmpeg::FramePtr picture;
        TVideoJob job;
    };
    void ScaleLoop();
    [[nodiscard]] bool ScaleOne(TSdPictureConverter& scaler, TScaled& item);
    void EncodeLoop();
    void Hand(AVPacket& packet);
    [[nodiscard]] bool EncodeScaled(TScaled& scaled, ffmpeg::PacketPtr& packet);
    [[nodiscard]] bool SpanScaled(TScaled& scaled);
    void Preview(const AVFrame& picture);
    void Fail(TVideoResult failure);
    void Release();

    ffmpeg::TFFmpegEncoder& encoder_;
    const TVideoPipelineSetup setup_;
    TDvdPicturePool pictures_;       // the scalers' fitted pictures
    TBoundedQueue<TScaled> jobs_;    // sequence-numbered, for the scalers
    TBoundedQueue<TScaled> scaled_;  // back from the scalers, in any order
    TBoundedQueue<TVideoResult> results_;
    TPreviewSlot preview_;
    std::mutex flight_mutex_;
    std::condition_variable flight_room_;
    int in_flight_ = 0;
    std::atomic<bool> failed_{false};
    int64_t next_sequence_ = 0;
    std::atomic<int> scalers_running_{0};
    std::vector<std::thread> scalers_;
    std::unique_ptr<TSpanEncoding> spans_;  // null: one encoder
    std::thread encoder_thread_;
};

}  // namespace arv
