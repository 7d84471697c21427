#pragma once
// One opened input of a conversion: a file, or a cluster of numbered part files
// read as one stream, with its streams, the main video stream's geometry and
// rate, start offsets, duration and chapter marks. The main window also uses it
// alone to inspect a source, scan it, seek and decode preview pictures.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/clock_follower.h"
#include "conversion/clock_length.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/av_demuxer.h"
#include "conversion/ffmpeg/av_picture.h"
#include "conversion/menus/user_chapters.h"
#include "conversion/sd_picture_converter.h"
#include "conversion/ts_pmt_changes.h"
#include "core/file_cluster.h"
#include "core/log_consts.h"
#include "core/stream.h"

namespace arv {

// Audio streams an input keeps track of; a DVD title carries at most eight.
inline constexpr int kMaxInputAudioStreams = 8;
// Format name of the program's own DVD folder input.
inline constexpr std::string_view kIfoFormatName = "IFO/VOB/BUP";
// First bytes looked at when the file name does not name a format.
inline constexpr size_t kInputProbeBytes = 0x40000;

// The first pictures of a stream that carry no time of their own: none at all,
// or times a muxer made up for them (a tick apart, all within a fraction of a
// frame, before the first picture whose time moves on). They are shown one
// frame after another up to that picture.
struct TUntimedLead {
    int64_t count = 0;               // pictures without a time, from the first
    int64_t first = AV_NOPTS_VALUE;  // the time of the picture after them (stream time base)
    int64_t step = 0;                // one frame in the stream's time base

    // The time of the picture of that number (counted from 0), or
    // AV_NOPTS_VALUE when it has a time of its own.
    int64_t TimeOf(int64_t picture) const {
        return picture < count ? first - (count - picture) * step : AV_NOPTS_VALUE;
    }
};

// The untimed lead of a stream whose first pictures, in the order read, have
// the given times (stream time base; AV_NOPTS_VALUE for none) and whose frames
// last frame_us microseconds.
TUntimedLead FindUntimedLead(std::span<const int64_t> times, AVRational time_base,
                             int64_t frame_us);

// (Sender, scanned time in microseconds, total bytes, read position).
using TScanProgressEvent =
    std::function<void(const void* sender, int64_t scanned, int64_t total, int64_t position)>;

class TAv_input_file : public TLoggingObject {
  public:
    TAv_input_file();
    ~TAv_input_file() override;
    TAv_input_file(const TAv_input_file&) = delete;
    TAv_input_file& operator=(const TAv_input_file&) = delete;

    // Closes, then takes a copy of the parts.
    void SetFiles(const TFileCluster& parts);
    const TFileCluster& Files() const { return files_; }
    const TFileCluster& OpenedFiles() const { return opened_files_; }

    bool Open();
    void Close();
    bool IsOpen() const { return demuxer_ != nullptr; }

    // The next packet of any stream; the caller releases it. False at the end,
    // on a read error or an exception.
    bool ReadPacket(AVPacket& packet);
    // To time (microseconds) on any stream; a failure is a logged warning.
    bool Seek(int64_t time);
    // To timestamp in stream's own time base, at the key frame at or before
    // it; a failure is a logged warning.
    bool SeekBackTo(int stream, int64_t timestamp);
    // Once per opening; true when at least one decoder opened.
    bool OpenDecoders();
    void CloseDecoders();
    // Decodes a packet of the main video stream (null packet: drain). got tells
    // whether picture holds a YUV 4:2:0 picture of the main stream, upright.
    bool DecodeVideo(const AVPacket* packet, AVFrame& picture, bool& got);
    // The decoder of stream n after OpenDecoders, else null.
    ffmpeg::TDecoder* Decoder(int n) const;

    // Sizes of the first count packets of stream, read through a reader of its
    // own (this input's position stays); fewer when the input ends or has none.
    std::vector<int> FirstPacketSizes(int stream, int count) const;
    // Smallest time stamps per stream from the first packets; true when every
    // counted stream gave enough packets.
    bool ScanStartOffsets();
    // A packet of the main video stream, the given number of its pictures shown
    // (counted from 0), takes its time from the pictures after it when it has
    // none of its own.
    void GiveUntimedLeadTime(AVPacket& packet, int64_t picture);
    // Sum of the main video stream's packet durations (microseconds); an
    // estimate after a cancel.
    int64_t ScanDuration();
    void CancelScan() { cancel_ = true; }
    // Forgets a stop request that came after the last scan had ended, so the
    // next scan runs (call only while no scan runs).
    void ClearScanCancel() { cancel_ = false; }
    bool DurationScanned() const { return duration_scanned_; }
    bool StartOffsetsScanned() const { return offsets_scanned_; }
    TScanProgressEvent OnScanProgress;

    // The user's duration when set, else the container's (microseconds; a
    // negative value when neither is known).
    int64_t GetDuration() const;
    // A negative value unsets the user's duration.
    void SetDuration(int64_t duration);
    int64_t ContainerDuration() const { return container_duration_; }
    // The container's duration is the library's guess from the bit rate, not
    // a length the file states.
    bool DurationGuessed() const { return duration_guessed_; }
    double DurationAsDateTime() const;

    int GetStreamCount() const;
    AVStream* GetStream(int n) const;
    AVFormatContext* Context() const;
    // The reader of the opened input (null when closed).
    const ffmpeg::TDemuxer* Demuxer() const { return demuxer_.get(); }
    std::string GetFormatName() const;
    std::string GetStreamInfoText(int n) const;
    // The stream's "language" tag as the container gives it (empty when none).
    std::string GetStreamLanguage(int n) const;

    bool IsTransportStream() const { return is_ts_; }
    bool HasVideo() const { return has_video_; }
    int MainVideoStream() const { return main_video_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    AVPixelFormat PixelFormat() const { return pix_fmt_; }
    AVRational SampleAspect() const { return sample_aspect_; }
    // The shape the pictures are shown at: upright, once turned as below.
    double DisplayAspect() const { return display_aspect_; }
    // Clockwise quarter turns (0..3) that make the main video's pictures
    // upright, as its display matrix says (a phone held upright).
    int QuarterTurns() const { return quarter_turns_; }
    int FrameRateNum() const { return frame_rate_.num; }
    int FrameRateDen() const { return frame_rate_.den; }
    // Forces the frame rate (the frame duration stays).
    void SetFrameRate(int num, int den) { frame_rate_ = {num, den}; }
    float GetFrameRate() const;
    int64_t FrameDuration() const { return frame_duration_; }
    bool FilmSource() const { return film_source_; }
    int VideoStreamCount() const { return video_count_; }
    // Whether stream n belongs to the programme of the main video (every
    // stream does in a file of one programme).
    bool InPictureProgramme(int n) const;
    // The number of the first programme that holds stream n (-1: none).
    int ProgrammeOf(int n) const;
    // The stream whose place stream n takes where its programme moves its
    // picture and sound to new PIDs (-1: none). Such a stream is not one of
    // the file from its start: it is met where it is read, as a new
    // programme's stream is.
    int MovedFrom(int n) const;

    int AudioStreamCount() const { return static_cast<int>(audio_streams_.size()); }
    // Index of the n-th audio stream kept, or -1.
    int GetAudioStream(int n) const;
    int SubtitleStreamCount() const { return static_cast<int>(subtitle_streams_.size()); }
    int GetSubtitleStream(int n) const;
    int64_t AudioBitrateSum() const { return audio_bitrate_sum_; }

    int ThreadCount() const { return thread_count_; }
    void SetThreadCount(int n) { thread_count_ = n < 1 ? 1 : n; }
    int WorkaroundFlags() const { return workaround_flags_; }
    void SetWorkaroundFlags(int flags) { workaround_flags_ = flags; }

    int64_t StartTime() const { return start_time_; }
    int64_t StartPts() const { return start_pts_; }
    int64_t StartDts() const { return start_dts_; }
    void SetStartPts(int64_t v) { start_pts_ = v; }
    void SetStartDts(int64_t v) { start_dts_ = v; }
    // Offsets of each stream from the start (microseconds); 0 for a stream
    // index the input does not have.
    int64_t GetPtsOffset(int stream) const;
    void SetPtsOffset(int stream, int64_t value);
    int64_t GetDtsOffset(int stream) const;
    void SetDtsOffset(int stream, int64_t value);

    int FileNumber() const { return file_number_; }
    void SetFileNumber(int n) { file_number_ = n; }
    TUserChapterList& Chapters() { return chapters_; }

    // Read position in the opened parts; 0 when closed.
    int64_t ReadPosition() const;
    // Last library result code.
    int LastResult() const { return last_result_; }
    // The last failed ReadPacket met a read error, not the end of the input.
    bool ReadFailed() const { return read_failed_; }

  private:
    // The next packet as the demuxer gives it.
    bool ReadFromDemuxer(AVPacket& packet);
    // A transport stream's length across the jumps of its clock and its
    // programme changes.
    void MeasureRecording(const std::string& name);
    // A transport stream's clock is followed across its jumps while read.
    void FollowClock();
    void LogClockSteps();
    void TurnUpright(AVFrame& picture);
    bool OpenDemuxer(const std::string& name);
    // A reader of the given parts of its own, so this input's position stays;
    // null for a disc in a drive. Raises when the parts cannot be read.
    std::unique_ptr<ffmpeg::TDemuxer> OpenOwnReader() const;
    // The same, or null when the parts cannot be read (what says, in the
    // debug log, what goes without it).
    std::unique_ptr<ffmpeg::TDemuxer> TryOwnReader(std::string_view what) const;
    // The length of the input from its first time to its last, from the
    // duration its container states (microseconds).
    int64_t LengthFromFirstTime(int64_t stated) const;
    // The main video stream's untimed lead, found once per opening.
    const TUntimedLead& UntimedLead();
    // The main video stream's untimed lead from the times of its first pictures.
    TUntimedLead LeadOf(std::span<const int64_t> times) const;
    // Which of a transport stream's streams its programme moved to new PIDs.
    void FindMovedStreams();
    // The stream that played from the start in the place of stream n, which
    // may have moved once or more (n itself when it never moved).
    int FirstBeforeMoves(int n) const;
    void ExamineStreams();
    void ExamineVideo(int index, AVStream& stream);
    void ExamineAudio(int index, AVStream& stream);
    int64_t ToMicroseconds(int64_t ts, int stream) const;
    // The length of a transport stream whose programme changes, from the
    // length of its first programme and where that ends as read
    // (microseconds).
    int64_t LengthAcrossProgrammes(int64_t stated, int64_t first_end) const;
    // The main video's length across the jumps of its clock.
    TClockLength MeasurePictureClock() const;
    bool SeekTo(int stream, int64_t timestamp, int flags);

    TFileCluster files_;
    TFileCluster opened_files_;
    std::unique_ptr<ffmpeg::TDemuxer> demuxer_;
    TStream* read_stream_ = nullptr;  // owned by the demuxer
    // A transport stream's PIDs as every reader of it gives them (null for
    // other inputs).
    std::shared_ptr<TTsPidPlan> ts_plan_;
    int last_result_ = 0;
    bool read_failed_ = false;

    bool is_ts_ = false;
    bool has_video_ = false;
    bool duration_scanned_ = false;
    bool offsets_scanned_ = false;
    bool decoders_tried_ = false;
    bool decoders_opened_ = false;
    std::atomic<bool> cancel_ = false;

    std::optional<int64_t> user_duration_;
    int64_t container_duration_ = AV_NOPTS_VALUE;
    bool duration_guessed_ = false;

    int main_video_ = -1;
    bool main_still_ = false;  // the main video is a cover picture
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat pix_fmt_ = AV_PIX_FMT_NONE;
    AVRational frame_rate_{0, 1};
    AVRational sample_aspect_{1, 1};
    double display_aspect_ = 0;
    int quarter_turns_ = 0;
    int64_t frame_duration_ = 0;
    bool film_source_ = false;
    int video_count_ = 0;

    std::vector<int> audio_streams_;
    std::vector<int> subtitle_streams_;
    std::vector<bool> picture_programme_;  // by stream; empty: all
    std::vector<int> moved_from_;          // by stream; -1: none
    TClockFollower clock_;
    bool demuxer_ended_ = false;
    int64_t audio_bitrate_sum_ = 0;

    int thread_count_ = 1;
    int workaround_flags_ = 1;
    int64_t start_time_ = 0;
    int64_t start_pts_ = 0;
    int64_t start_dts_ = 0;
    std::vector<int64_t> pts_offsets_;
    std::vector<int64_t> dts_offsets_;
    std::optional<TUntimedLead> untimed_lead_;
    int file_number_ = 0;
    TUserChapterList chapters_;

    std::vector<std::unique_ptr<ffmpeg::TDecoder>> decoders_;
    ffmpeg::FramePtr decoded_;
    ffmpeg::FramePtr converted_;
    ffmpeg::FramePtr turned_;
    TSdPictureConverter converter_;
};

}  // namespace arv
