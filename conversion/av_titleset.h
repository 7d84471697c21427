#pragma once
// One output title: its input files read one after another, one input stream
// record per stream with the user's choices, its external subtitle files, the
// multiplexer store of the title and its subpicture palette. The transcoding
// loop pulls packets from it in time order.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/av_input_file.h"
#include "conversion/conversion_decisions.h"
#include "conversion/dvd/vobu_collection.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/type_setting.h"

namespace arv {

// Stream ids of the packets handed to the multiplexer.
inline constexpr uint8_t kVideoStreamId = 0xC0;
inline constexpr uint8_t kFirstAudioStreamId = 0x80;
inline constexpr uint8_t kFirstSubpictureStreamId = 0x20;
// Stream delays above this are refused: such a file is badly multiplexed.
inline constexpr int64_t kMaxSyncDelay = 90 * 1'000'000LL;

// What the titleset needs of a project's external subtitle entry: its reader
// kind, and the user's choices applied to a reader made for it.
class TExternalSubtitleEntry {
  public:
    virtual ~TExternalSubtitleEntry() = default;
    virtual E_SubtitleFileFormat SubtitleFormat() const = 0;
    virtual void ApplyToSubtitleFile(TAbstractSubtitleFile* reader) const = 0;
};

// One stream of a titleset with the user's choices and its timing state. A
// stream of an external subtitle file has no demuxer stream: what it is lives
// here, never in the input's demuxer context, which belongs to the demuxer.
struct TAV_Input_Stream {
    TAv_input_file* input_file = nullptr;
    AVStream* stream = nullptr;  // the demuxer's; null for an external stream
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::string language;   // ISO 639-2 code, empty when unknown
    int source_index = -1;  // in the input file's demuxer; -1 for an external stream
    int index = -1;         // in the titleset
    int file_index = -1;    // of its input file in the titleset
    uint8_t stream_id = 0;
    bool discard = true;
    bool decoder_opened = false;
    bool decode_needed = true;
    // The same stream of the preceding and of the following file.
    TAV_Input_Stream* previous = nullptr;
    TAV_Input_Stream* next = nullptr;
    int64_t delay = 0;  // microseconds

    // Timing state, microseconds.
    int64_t first_timestamp = AV_NOPTS_VALUE;
    int64_t last_timestamp = AV_NOPTS_VALUE;  // last accepted
    int64_t current_time = 0;
    int64_t next_time = 0;  // expected time of the next packet
    int64_t duration = 0;   // of the last packet
    int64_t gap_offset = 0;
    int64_t packets_read = 0;
    int discontinuities = 0;
    bool has_timestamp = false;
    bool has_duration = false;
    int64_t decoded_audio_bytes = 0;

    bool auto_gain = false;
    float max_gain = 0;  // dB
    // The multiplexer can carry the stream's frames as they are (for DTS:
    // frames of 1006, 2012 or 2013 bytes).
    bool frames_carried = true;
    // A stream its file brought while it was read (a recording across a
    // programme change): where in its file it starts (microseconds).
    int64_t appeared = AV_NOPTS_VALUE;
    // A stream of its file's new programme continues it: its later packets
    // are left.
    bool replaced = false;
    // Where the stream this one continues stopped (its timing's time): what
    // this one shows before is decoded only, so nothing is shown twice.
    int64_t shown_after = AV_NOPTS_VALUE;

    AVMediaType Kind() const { return kind; }
    bool External() const { return stream == nullptr; }
    // A stream of another programme than its file's picture (a multiplex of
    // several programmes): it stays off the disc.
    bool OtherProgramme() const {
        return !External() && appeared == AV_NOPTS_VALUE &&
               !input_file->InPictureProgramme(source_index);
    }
};

using Tav_input_file_array = std::vector<std::unique_ptr<TAv_input_file>>;
using TAv_Input_Stream_Array = std::vector<std::unique_ptr<TAV_Input_Stream>>;

class Tav_titleset : public TLoggingObject {
  public:
    Tav_titleset();
    ~Tav_titleset() override;

    // Opens the parts and appends them as the next file; rates above 0 force
    // the frame rate, a negative duration takes the container's. Null (with
    // the error logged) when the file does not open.
    TAv_input_file* AddInputFile(const TFileCluster& parts, int rateNum,
                                 TAv_input_file* predecessor, int rateDen, int64_t duration);
    // A reader for the entry's format, prepared by the entry and tied to the
    // last added file; nothing for an unknown format.
    void AddExternalSubtitle(const TExternalSubtitleEntry& entry);
    void SetTypeSettings(const TTypeSettingList& styles) { styles_ = styles; }

    // Loads the external subtitles' frames and adds one subtitle stream per
    // active source stream. A file that cannot be read is logged and left out,
    // and the title goes on without it.
    [[nodiscard]] bool PrepareSubtitles(bool pal);
    // Offsets of every stream turned into delays from the earliest one.
    void ComputeSyncDelays();
    // Ids of the streams kept → how many have no predecessor.
    int AssignStreamIds();
    // The next packet in time order. Null when every file ended. A file that
    // ends returns its candidate stream with fileEnded set and packet empty.
    // Pictures and sound a transport stream brings while it is read join the
    // titleset (a recording across a programme change): once the stream of
    // their kind before them is seen to stop, they continue that one
    // (previous); else they are discarded.
    TAV_Input_Stream* ReadNextPacket(AVPacket& packet, int64_t& jump, bool& fileEnded);
    // Logs that a stream the file brought while read is left out from where it
    // starts, and why.
    void LeaveOutNewStream(TAV_Input_Stream& s, std::string_view reason);

    int64_t GetDuration() const;
    int64_t GetExpectedDuration() const;
    // Of the audio tracks that go to the disc (streams kept), each counted once,
    // in the user's audio format.
    int64_t GetAudioBitrate(TAudioFormat format = TAudioFormat::Automatic) const;
    int64_t GetAudioSize(TAudioFormat format = TAudioFormat::Automatic) const;
    // The output audio track that first opens is copied only when every file
    // feeding it can go to the disc as it is, in one format the user's format
    // keeps; else it is encoded.
    static bool CopiesAudioTrack(const TAV_Input_Stream& first,
                                 TAudioFormat format = TAudioFormat::Automatic);
    int64_t GetInputBytes() const;
    int64_t GetBytesRead() const;
    void AddGeneratedDuration(int64_t ticks90k) { generated_duration_ += ticks90k * 100 / 9; }
    int64_t GeneratedDuration() const { return generated_duration_; }
    void ReleaseSubtitles();

    int InputFileCount() const { return static_cast<int>(files_.size()); }
    TAv_input_file& InputFile(int i) { return *files_.at(static_cast<size_t>(i)); }
    bool FileEnded(int i) const { return ended_.at(static_cast<size_t>(i)); }
    int StreamCount() const { return static_cast<int>(streams_.size()); }
    TAV_Input_Stream& Stream(int i) { return *streams_.at(static_cast<size_t>(i)); }
    TAv_input_file* LastAddedFile() const { return last_added_; }

    TVobuCollection& Vobus() { return vobus_; }
    TDVDPalette& Palette() { return vobus_.palette; }
    TSubtitleFileList& SubtitleFiles() { return subtitle_files_; }
    TSubtitleFrameList& SubtitleFrames() { return frames_; }
    TTypeSettingList& TypeSettings() { return styles_; }

    int ThreadCount() const { return thread_count_; }
    void SetThreadCount(int n) { thread_count_ = n < 1 ? 1 : n; }
    double SourceAspect() const { return source_aspect_; }
    float SourceFrameRate() const { return source_rate_; }
    int SourceRateNum() const { return source_rate_num_; }
    int SourceRateDen() const { return source_rate_den_; }
    int64_t StartTime() const { return start_time_; }
    int VideoCount() const { return video_count_; }
    int AudioCount() const { return audio_count_; }
    int SubpictureCount() const { return subpicture_count_; }

  private:
    TAV_Input_Stream& AddStream(TAv_input_file& file, int fileIndex);
    void LoadTrackPalette(const AVCodecParameters& track);
    TAV_Input_Stream* FindStream(const TAv_input_file& file, int streamIndex);
    TAV_Input_Stream* NextCandidate();
    void UpdateTiming(TAV_Input_Stream& s, const AVPacket& packet, int64_t& jump);
    // A stream that packet's file brought while it was read: its record, and
    // the stream it may continue waits for its first packets (null: the
    // packet is left).
    TAV_Input_Stream* AddNewStream(TAv_input_file& file, const AVPacket& packet);
    // Keeps or leaves a packet of a stream whose following is not decided yet,
    // or of a stream that was followed; true when the packet was taken.
    bool HoldForFollower(TAV_Input_Stream& s, AVPacket& packet);
    // The waiting stream continues the one before it: linked, on its clock,
    // and its held packets come next.
    void Follow(size_t waiting);
    // The file ended: what still waits continues the streams that stopped.
    bool FollowAtEnd(int fileIndex);
    void FollowOnItsClock(TAV_Input_Stream& s, const TAV_Input_Stream& o,
                          const std::vector<ffmpeg::PacketPtr>& held);
    // Marks a packet of a continuing stream that the stream before it showed
    // already as decoded only.
    static void HideOverlap(TAV_Input_Stream& s, AVPacket& packet);
    int FileIndexOf(const TAv_input_file* file) const;
    // Calls fn for each kept audio stream with the first stream of its track.
    void ForEachKeptAudio(
        const std::function<void(const TAV_Input_Stream&, const TAV_Input_Stream&)>& fn) const;

    TVobuCollection vobus_;
    Tav_input_file_array files_;
    std::vector<bool> ended_;
    TAv_Input_Stream_Array streams_;
    TSubtitleFileList subtitle_files_;
    std::vector<TAv_input_file*> subtitle_inputs_;  // the file each subtitle file is tied to
    TSubtitleFrameList frames_;
    TTypeSettingList styles_;
    int thread_count_ = 1;
    double source_aspect_ = 0;
    float source_rate_ = 0;
    int source_rate_num_ = 0;
    int source_rate_den_ = 1;
    int64_t start_time_ = 0;
    int video_count_ = 0;
    int audio_count_ = 0;
    int subpicture_count_ = 0;
    TAv_input_file* last_added_ = nullptr;
    // Streams a file brought while read that wait to see the stream of their
    // kind before them stop, with their first packets; and packets of
    // streams that began to follow, to be read next.
    struct TWaitingStream {
        TAV_Input_Stream* stream;
        TAV_Input_Stream* followed;
        std::vector<ffmpeg::PacketPtr> held;
        int followed_packets = 0;  // of the followed stream, since the first held
        // The programme moved the followed stream to this one's PID: it goes
        // on in this one whatever it still leaves in the multiplex.
        bool moved = false;
    };
    std::vector<TWaitingStream> waiting_;
    std::deque<std::pair<TAV_Input_Stream*, ffmpeg::PacketPtr>> released_;
    // The step of the clock of the last programme change (of a file) that
    // went back.
    struct TClockStep {
        int file = -1;
        int64_t step = 0;
    } clock_step_;
    int file_counter_ = 0;
    bool have_video_source_ = false;
    int64_t generated_duration_ = 0;
};

using Tav_titlesetList = std::vector<std::unique_ptr<Tav_titleset>>;

}  // namespace arv
