#pragma once
// One titleset's transcoding: reads its packets in order, repairs timestamp
// jumps, decodes, fits the pictures into the DVD frame (letterbox, scale, frame
// duplication and dropping), encodes MPEG-2 (with soft pulldown where needed)
// and AC3 (or copies DVD-legal AC3 and DTS), marks chapters on key frames and
// hands every packet with its side record to the DVD multiplexer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "conversion/ac3_frame_queue.h"
#include "conversion/audio_resampler.h"
#include "conversion/conversion_decisions.h"
#include "conversion/dvd/dvd_mux.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/soft_pulldown.h"
#include "conversion/titleset_source.h"
#include "core/file_cluster_stream.h"

namespace arv {

class AvConverter;

// Timestamp repair of one output stream: gaps above 30 s are closed, and every
// later time of the stream moves back by the gaps met before it.
struct TStreamTiming {
    int64_t last = AV_NOPTS_VALUE;  // last raw packet time
    int discontinuities = 0;
    // (raw time from which it applies, total shift) in rising order.
    std::vector<std::pair<int64_t, int64_t>> shifts;
    int64_t Shift(int64_t raw) const;
};

// The titleset-wide memory of discontinuities, so that every stream shifts by
// the gap the first one met.
struct TGapState {
    int count = 0;
    int64_t gap = 0;
};

// Applies the gap rule to one packet time; returns the jump that was closed (0
// for none) and logs through log.
int64_t CloseGap(TStreamTiming& timing, TGapState& state, int64_t raw, int stream, bool no_gap_fix,
                 const TLoggingObject& log);

class TTranscoder {
  public:
    TTranscoder(AvConverter& converter, TTitlesetSource& titleset, int index, bool pal,
                bool pulldown_candidate);
    ~TTranscoder();
    int Run();

  private:
    struct TVideoOut;
    struct TAudioOut;

    int SetUp();
    void WriteHeader();
    bool Packet(const TTitlesetSource::TRead& read, AVPacket& packet);
    void EndOfFile(int file);
    void Finish();

    bool DecodeVideo(int file, const AVPacket* packet);
    void OutputVideoFrame(int file, AVFrame& frame);
    void EncodeVideo(const AVFrame* frame);
    void WriteVideoPacket(AVPacket& packet);
    void Progress();

    bool DecodeAudio(int slot, int file, const AVPacket* packet);
    void OutputAudio(TAudioOut& a, int slot, const AVFrame& frame, int file, int stream);
    void PushAudio(TAudioOut& a, std::span<const int16_t> samples, int count);
    void EncodeAudio(TAudioOut& a, int slot, bool last);
    void CopyAudio(int slot, int file, const AVPacket& packet);

    int64_t Base() const { return 2 * frame90_; }

    AvConverter& conv_;
    TTitlesetSource& ts_;
    int index_;
    bool pal_;
    bool pulldown_candidate_;
    int64_t frame90_;  // one output frame in 90 kHz ticks

    std::unique_ptr<TFileClusterRWStream> output_;
    TDvdMux mux_;
    std::unique_ptr<TVideoOut> video_;
    std::vector<std::unique_ptr<TAudioOut>> audio_;  // by slot; [0] unused
    std::vector<TStreamTiming> timing_;              // by slot
    TGapState gaps_;
    int64_t packet_count_ = 0;
    int64_t start_ms_ = 0;
    int64_t video_bytes_ = 0;
    int64_t encoded_duration_ = 0;  // 90 kHz
    int64_t peak_rate_ = 0;
};

}  // namespace arv
