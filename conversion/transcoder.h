#pragma once
// One titleset's transcoding: reads its packets in order, repairs timestamp
// jumps, decodes, fits the pictures into the DVD frame (letterbox, scale, frame
// duplication and dropping), encodes MPEG-2 (with soft pulldown where needed)
// and AC3 (or copies DVD-legal AC3 and DTS), marks chapters on key frames and
// hands every packet with its side record to the DVD multiplexer.
// Its stages are defined by file: transcoder_run.cpp (set-up, the packet loop,
// the end), transcoder_video.cpp, transcoder_audio.cpp and
// transcoder_subtitles.cpp; transcoder_state.h holds what they share.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion/audio_frame_queue.h"
#include "conversion/audio_resampler.h"
#include "conversion/av_titleset.h"
#include "conversion/conversion_decisions.h"
#include "conversion/converter_options.h"
#include "conversion/dvd/dvd_mux.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/soft_pulldown.h"
#include "conversion/sound_timing.h"
#include "conversion/track_subtitles.h"
#include "conversion/video_pipeline.h"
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
    TTranscoder(AvConverter& converter, Tav_titleset& titleset, int index, bool pal,
                bool pulldown_candidate);
    ~TTranscoder();
    [[nodiscard]] int Run();

  private:
    struct TVideoOut;
    struct TAudioOut;

    // One output stream: the first input stream of a chain linked over the files.
    struct TSlot {
        AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
        TAV_Input_Stream* first = nullptr;
    };

    // Set-up phases; each returns a TTranscodeResult.
    [[nodiscard]] int SetUp();
    void ResetRunState();
    void DropStreamsNotConverted();
    [[nodiscard]] int AssignOutputSlots();
    [[nodiscard]] int SetUpVideo();
    void ChooseVideoTiming();
    [[nodiscard]] int OpenVideoEncoder();
    std::unique_ptr<ffmpeg::TFFmpegEncoder> NewVideoEncoder(const TSpanRate* span) const;
    [[nodiscard]] int SetUpAudio(int slot);
    // The rules of a track's sound times, for its first stream.
    [[nodiscard]] TSoundTiming SoundTimingOf(const TAV_Input_Stream& s, bool copy) const;
    // The track's encoder and the queue that feeds it; raises when it won't open.
    void OpenAudioEncoder(TAudioOut& a, const TAudioEncoding& encoding);
    // A copied track whose next stream can't be copied goes on encoded in its
    // format from where the copied sound ends; why not when it can't.
    std::string EncodeTrackOn(TAudioOut& a, const TAV_Input_Stream& s);
    void NoteNtscAudio() const;
    void LogSyncDelays();
    void AlignFilesToFrames();
    void WriteHeader();

    // False when the packet could not be decoded (logged by the caller).
    bool ProcessPacket(TAV_Input_Stream& s, int64_t jump, AVPacket& packet);
    // Whether the jump in the stream's times its last packet made is a hole
    // of its own: sound missing while the pictures went on, or pictures
    // missing while the sound went on.
    [[nodiscard]] bool OwnHole(const TAV_Input_Stream& s) const;
    // The stream's last accepted time on the title's clock (its gaps closed
    // so far), or AV_NOPTS_VALUE.
    [[nodiscard]] int64_t ReachedTime(const TAV_Input_Stream& s) const;
    // Raises read to the stream's last accepted time.
    void NoteRead(const TAV_Input_Stream& s, int64_t& read) const;
    // The output slot of a stream; a stream the titleset took while read
    // gets its slot with its first packet.
    int SlotOf(TAV_Input_Stream& s);
    // The slot of the stream a new stream continues, when its output can take
    // it (else it is left out: -1); the stream it continues ends there.
    int FollowingSlot(TAV_Input_Stream& s);
    // The stream's decoder gives what it holds and goes.
    void FlushStream(TAV_Input_Stream& s);
    // Notes how far into its file a packet reaches.
    void NoteFileReach(const TAV_Input_Stream& s, const AVPacket& packet);
    // Says when the file ended before the length it states.
    void ReportEarlyEnd(int file);
    void EndOfFile(int file);
    void Finish();
    // The stream's decoder, opened on first use; null when the stream was dropped.
    ffmpeg::TDecoder* DecoderOf(TAV_Input_Stream& s);
    // A time of the stream on the titleset clock (microseconds), or AV_NOPTS_VALUE.
    int64_t TitleTime(const TAV_Input_Stream& s, int64_t timestamp) const;

    // Where a picture of the stream shown at timestamp goes in the output.
    struct TPlacement {
        int copies = 0;  // 0: dropped
        int64_t first_index = 0;
        bool opens_gop = false;
        TChapterPictures chapters;  // where the file's chapters start
        // Copies of the picture before it, which stays on screen until this
        // one's time: the frames just before first_index.
        int hold = 0;
    };
    TPlacement PlaceVideoFrame(TAV_Input_Stream& s, int64_t timestamp);
    // Whether the picture shown last can be shown again before the one at
    // timestamp.
    bool CanShowLastPictureAgain(int64_t timestamp) const;
    // Copies of the picture shown last, from first_index on (one decoder).
    void ShowLastPictureAgain(int copies, int64_t first_index);
    // The span whose close waits for the next picture placed (which may
    // still show the span's last picture again) closes now.
    void CloseWaitingSpan();
    // How the stream's pictures keep their shape; the letterbox is logged
    // when a file needs one.
    const TShapeFit& FitOf(const TAV_Input_Stream& s);
    // Says where the pictures' shape changes within the title.
    void SayShape(const TShapeNote& shape);
    bool DecodeVideo(TAV_Input_Stream& s, const AVPacket* packet);
    void OutputVideoFrame(TAV_Input_Stream& s, AVFrame& frame);
    void StartVideoPipeline();
    // Parallel spans of decoders: how many suit the titleset's video (below 2: none).
    int SpanDecodersFor() const;
    TSpanSetup TitleSpans() const;
    void StartSpanDecoding(int spans);
    void CutVideo(TAV_Input_Stream& s, const AVPacket& packet);
    std::string VideoFollowProblem(const TAV_Input_Stream& s) const;
    // Notes where the picture of a video packet stops being shown.
    void NoteVideoEnd(const TAV_Input_Stream& s, const AVPacket& packet);
    // Copies of the last picture that show it until its time ends (0: none).
    int64_t HoldCopies() const;
    // The file's last picture is shown for its own time (a still, for as long
    // as its file).
    void HoldLastPicture();
    void EndVideoSpans();
    void ApplySpanSteps(TAV_Input_Stream& s, const AVPacket* packet);
    void TakeVideoResults(bool wait);
    void ReportSpanProgress();
    [[noreturn]] void FailEncoding(const char* kind, int err);
    [[nodiscard]] int OutOfMemory();
    void SetVobAndCell(TMuxPacket& p) const;
    void WriteVideoPacket(AVPacket& packet);
    void OpenCellsAtKeyFrame(int file, int64_t dts, int64_t picture);
    int64_t FileFirstPicture(int file) const;
    TPictureClock PictureClock() const;
    int64_t TimeInFile(int file, int64_t picture) const;
    int64_t ChapterPicture(int file, int64_t mark) const;
    TChapterPictures ChapterPicturesOf(int file) const;
    void SayChaptersLeftOut();
    void WriteSubtitles(int64_t until);
    // Hands a subpicture unit to the multiplexer and notes when it leaves the screen.
    void WriteSubpicture(const TMuxPacket& p);
    bool SubtitleShownAt(int64_t time);
    void Progress();

    template <typename Work>
    void GuardPacket(const TAV_Input_Stream& s, int64_t number, const Work& work);
    void DeferAudio(TAV_Input_Stream& s, const AVPacket& packet);
    void PumpAudio();
    bool DecodeAudio(TAV_Input_Stream& s, const AVPacket* packet);
    void OutputAudio(TAudioOut& a, TAV_Input_Stream& s, const AVFrame& frame);
    // The sound that waits for its pictures goes out once they are shown
    // (with all, at once), each frame at its place; of every stream.
    void ReleaseSound(TAudioOut& a, bool all);
    void ReleaseAllSound(bool all);
    void SayAudioSync(const TAudioOut& a, const TSoundTiming::TPlace& place) const;
    void PlaceAudioSamples(TAudioOut& a, const TSoundTiming::TPlace& place);
    void WriteCopiedAudio(TAudioOut& a, const TSoundTiming::TPlace& place);
    void PushSilence(TAudioOut& a, int64_t gap_us);
    void PushAudio(TAudioOut& a, std::span<const int16_t> samples, int count);
    void EncodeAudio(TAudioOut& a, bool last);
    void CopyPacket(TAV_Input_Stream& s, const AVPacket& packet);

    bool DecodeSubtitle(TAV_Input_Stream& s, const AVPacket& packet);
    void OutputSubtitle(const TAV_Input_Stream& s, TTrackTextEvent event, int64_t start_us,
                        int64_t duration_ms);

    // Where the title's first picture is shown on the 90 kHz clock: two frames of lead.
    int64_t TimeLead() const { return 2 * frame90_; }

    AvConverter& converter_;
    const TConverterOptions& options_;
    Tav_titleset& titleset_;
    int index_;
    bool pal_;
    bool pulldown_candidate_;
    int64_t frame90_;  // one output frame in 90 kHz ticks

    std::unique_ptr<TFileClusterRWStream> output_;
    TDvdMux mux_;
    std::unique_ptr<TVideoOut> video_;
    std::vector<TSlot> slots_;                       // [0] the video
    std::vector<int> slot_of_;                       // by titleset stream; -1 not converted
    std::vector<std::unique_ptr<TAudioOut>> audio_;  // by slot
    std::map<int, std::unique_ptr<ffmpeg::TDecoder>> decoders_;             // by titleset stream
    std::map<int, std::unique_ptr<ffmpeg::TFFmpegDecoder>> text_decoders_;  // by titleset stream
    std::map<int, std::shared_ptr<TTypeSettingList>> track_styles_;         // by titleset stream
    std::vector<TStreamTiming> timing_;                                     // by titleset stream
    std::vector<int64_t> file_offset_;  // where each file starts, microseconds
    std::vector<int64_t> file_lead_;    // each file's streams moved on to a frame, microseconds
    std::vector<int64_t> file_reach_;   // how far into each file its packets reached, microseconds
    TGapState gaps_;
    int64_t pictures_read_ = AV_NOPTS_VALUE;  // title microseconds the pictures read reach
    int64_t sound_read_ = AV_NOPTS_VALUE;     // and the sound read
    int64_t packet_count_ = 0;
    int64_t start_ms_ = 0;
    int64_t video_bytes_ = 0;
    int64_t encoded_duration_ = 0;                              // 90 kHz
    std::vector<std::pair<int64_t, int64_t>> subtitles_shown_;  // 90 kHz, from and until
    // Audio read while spans are cut, decoded later in the order read.
    struct TDeferredAudio {
        TAV_Input_Stream* stream;
        ffmpeg::PacketPtr packet;
        int64_t number;  // the packet's place in the reading, for the log
    };
    std::deque<TDeferredAudio> deferred_audio_;
    int64_t deferred_audio_bytes_ = 0;
};

}  // namespace arv
