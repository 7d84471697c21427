#pragma once
// The input side of one titleset as the conversion run reads it: input files
// played one after another, their streams grouped into output slots (one video,
// then the audio tracks in order), and packets handed out with their times on
// one titleset clock in microseconds (each file starts where the previous one
// ended).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion/dvd/vobu_collection.h"
#include "conversion/ffmpeg/av_demuxer.h"
#include "conversion/menus/user_chapters.h"
#include "core/log_consts.h"

namespace arv {

// One output stream of the titleset.
struct TSourceSlot {
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    uint8_t stream_id = 0;  // 0xC0 video, 0x80 + n audio
    std::string language;   // two letters or empty
    // The first file's stream parameters decide what the output is.
    const AVCodecParameters* parameters = nullptr;
    bool automatic_gain = false;
    float max_gain_db = 12.0f;
};

struct TSourceFile {
    std::filesystem::path path;
    std::unique_ptr<ffmpeg::TDemuxer> demuxer;
    TStream* stream = nullptr;  // owned by the demuxer; its position is the read progress
    int64_t size = 0;
    int video_stream = -1;            // the largest video stream
    std::vector<int> slot_of_stream;  // -1: not converted
    int64_t start_us = 0;             // the container's first time
    int64_t offset_us = 0;            // where the file starts on the titleset clock
    int64_t end_us = 0;               // end of its last video (else any) packet
    int64_t duration_us = 0;
    double display_aspect = 4.0 / 3.0;
    AVRational frame_rate{25, 1};
    int number = 0;  // 1-based VOB id within the titleset
    TUserChapterList chapters;
    bool ended = false;
};

class TTitlesetSource : public TLoggingObject {
  public:
    explicit TTitlesetSource(std::string name) : name_(std::move(name)) {}

    // Opens a file and appends it; false (logged) when it cannot be read or
    // holds no video.
    bool AddInputFile(const std::filesystem::path& path);
    // A chapter mark every interval seconds in each file (0: one per file).
    void SetChapterInterval(double seconds);

    const std::string& Name() const { return name_; }
    int FileCount() const { return static_cast<int>(files_.size()); }
    TSourceFile& File(int i) { return *files_.at(static_cast<size_t>(i)); }
    int SlotCount() const { return static_cast<int>(slots_.size()); }
    const TSourceSlot& Slot(int i) const { return slots_.at(static_cast<size_t>(i)); }
    TSourceSlot& Slot(int i) { return slots_.at(static_cast<size_t>(i)); }

    double DisplayAspect() const { return files_.empty() ? 4.0 / 3.0 : files_[0]->display_aspect; }
    AVRational FrameRate() const {
        return files_.empty() ? AVRational{25, 1} : files_[0]->frame_rate;
    }
    int64_t GetDuration() const;
    int64_t GetInputBytes() const;
    int64_t GetBytesRead() const;
    // What the audio tracks will cost: bit/s and bytes over the duration.
    int64_t GetAudioBitrate() const;
    int64_t GetAudioSize() const;

    TVobuCollection& Store() { return store_; }
    int64_t generated_duration_us = 0;

    // Starts reading from the first file again (the run reads once).
    void Rewind();

    struct TRead {
        int file = -1;
        int slot = -1;  // -1 with file_ended or at the end
        bool file_ended = false;
        bool end = false;  // no file left
    };
    // The next packet of the current file; at the end of a file reports it once
    // (file_ended) and moves on to the next.
    TRead ReadNextPacket(AVPacket& packet);
    // A stream time of a file on the titleset clock (microseconds), or
    // AV_NOPTS_VALUE.
    int64_t TitleTime(int file, int stream, int64_t timestamp) const;

  private:
    void MarkChapters(TSourceFile& file) const;

    std::string name_;
    std::vector<std::unique_ptr<TSourceFile>> files_;
    std::vector<TSourceSlot> slots_;
    TVobuCollection store_;
    int current_ = 0;
    double chapter_interval_ = 0;
};

}  // namespace arv
