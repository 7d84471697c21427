/*
 * Holds the project's data model: a segment collection owns the segments, and each segment owns
 * four collections (source files, streams, chapter marks, external subtitle files) plus the
 * position of its default subtitle. Each class has plain getters and setters and a static
 * Properties() list, which the project file code walks to store and restore the object; Assign
 * copies the stored values from one object to another. The stream and segment collections override
 * ItemsChanged: changing a segment's streams checks its default subtitle again, and emptying the
 * project forgets its name. Run-time state, such as the input opened for a source, sits beside the
 * stored values but is not published, so it is neither saved nor copied.
 */
#pragma once
// The project: an ordered list of video segments (one DVD title each) with
// their source files, streams, chapter marks and external subtitle files.
// Every stored value is a published property (Properties() of each class); the
// project file walks them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/project/owned_collection.h"
#include "app/project/project_subtitles.h"
#include "conversion/av_input_file.h"
#include "core/file_cluster.h"
#include "core/property_descriptor.h"

namespace arv {

// The numbers are positions in the names the project file writes for stream_type, and StreamTypeOf
// depends on them being the FFmpeg media type plus one. Reordering or renumbering them breaks
// both.
enum class EStreamType : uint8_t {
    ST_UNKNOWN = 0,
    ST_VIDEO = 1,
    ST_AUDIO = 2,
    ST_DATA = 3,
    ST_SUBTITLE = 4,
};
using enum EStreamType;

// The library's media type plus one; kinds without a stream type are unknown.
EStreamType StreamTypeOf(int mediaType);

class TVideoSegmentstorage;
class TVideo_segments_collection;

// One source file, possibly spread over numbered parts.
class TAvFileCluster {
  public:
    using Collection = TOwnedCollection<TAvFileCluster, TVideoSegmentstorage>;
    // collection_ is the file set that owns this source; PreviousInGroupInput searches it for
    // siblings.
    explicit TAvFileCluster(Collection* collection = nullptr) : collection_(collection) {}

    const TFileCluster& Cluster() const { return cluster_; }
    TFileCluster& Cluster() { return cluster_; }
    void SetCluster(const TFileCluster& v) { cluster_ = v; }
    // Stored start timestamps, limited to plus or minus 100 hours of microseconds when loaded.
    int64_t start_Pts() const { return start_pts_; }
    void SetStart_Pts(int64_t v) { start_pts_ = v; }
    int64_t start_Dts() const { return start_dts_; }
    void SetStart_Dts(int64_t v) { start_dts_ = v; }
    bool Sync_Ok() const { return sync_ok_; }
    void SetSync_Ok(bool v) { sync_ok_ = v; }
    // A source with GroupIndex k continues the source in the same GroupID whose index is k-1.
    // Neither value is limited on load.
    int32_t GroupID() const { return group_id_; }
    void SetGroupID(int32_t v) { group_id_ = v; }
    int32_t GroupIndex() const { return group_index_; }
    void SetGroupIndex(int32_t v) { group_index_ = v; }
    // Durations in microseconds (DurationAsDateTime divides by 1000 to get milliseconds), limited
    // to 0 to 100 hours on load.
    int64_t duration_from_file() const { return duration_from_file_; }
    void SetDuration_from_file(int64_t v) { duration_from_file_ = v; }
    int64_t duration_from_user() const { return duration_from_user_; }
    void SetDuration_from_user(int64_t v) { duration_from_user_ = v; }
    // The two terms of a forced frame rate. Loading sets both to 0 unless both are positive, so 0
    // and 0 means nothing is forced.
    int32_t real_frame_rate() const { return real_frame_rate_; }
    void SetReal_frame_rate(int32_t v) { real_frame_rate_ = v; }
    int32_t real_frame_rate_base() const { return real_frame_rate_base_; }
    void SetReal_frame_rate_base(int32_t v) { real_frame_rate_base_ = v; }
    // On load, aspect_ratio is limited to 0 to 10 and frame_rate to 0 to 1000.
    float aspect_ratio() const { return aspect_ratio_; }
    void SetAspect_ratio(float v) { aspect_ratio_ = v; }
    float frame_rate() const { return frame_rate_; }
    void SetFrame_rate(float v) { frame_rate_ = v; }
    const std::string& file_type() const { return file_type_; }
    void SetFile_type(std::string v) { file_type_ = std::move(v); }

    // Run time: the input opened for this source during a conversion (owned by
    // its titleset).
    TAv_input_file* Input() const { return input_; }
    // Not a published property, so this pointer is never saved and Assign does not copy it.
    void SetInput(TAv_input_file* input) { input_ = input; }

    // duration_from_user as a fraction of a day.
    double DurationAsDateTime() const;
    // The input of the source this one continues (same group, one index lower).
    TAv_input_file* PreviousInGroupInput() const;
    // Every stored value, the frame rate found in the input included.
    void Assign(const TAvFileCluster& other);

    // The order of this list is the order in which the values appear in the file.
    static const TPropertyList<TAvFileCluster>& Properties();

  private:
    Collection* collection_;
    TFileCluster cluster_;
    int64_t start_pts_ = 0;
    int64_t start_dts_ = 0;
    bool sync_ok_ = false;
    int32_t group_id_ = 0;
    int32_t group_index_ = 0;
    int64_t duration_from_file_ = 0;
    int64_t duration_from_user_ = 0;
    int32_t real_frame_rate_ = 0;
    int32_t real_frame_rate_base_ = 0;
    float aspect_ratio_ = 0;
    float frame_rate_ = 0;
    std::string file_type_;
    TAv_input_file* input_ = nullptr;
};

using TAvFileSet = TOwnedCollection<TAvFileCluster, TVideoSegmentstorage>;

// One stream of a segment's source, with the user's settings for it.
class Tsegment_stream {
  public:
    using Collection = TOwnedCollection<Tsegment_stream, TVideoSegmentstorage>;
    explicit Tsegment_stream(Collection* collection = nullptr) : collection_(collection) {}

    bool discard() const { return discard_; }
    void SetDiscard(bool v) { discard_ = v; }
    // AddInputStream fills this from the AVStream's index; it is limited to 0 to 65535 on load.
    int32_t stream_index() const { return stream_index_; }
    void SetStream_index(int32_t v) { stream_index_ = v; }
    int32_t file_index() const { return file_index_; }
    void SetFile_index(int32_t v) { file_index_ = v; }
    const std::string& description() const { return description_; }
    void SetDescription(std::string v) { description_ = std::move(v); }
    EStreamType stream_type() const { return stream_type_; }
    void SetStream_type(EStreamType v) { stream_type_ = v; }
    const std::string& language() const { return language_; }
    void SetLanguage(std::string v) { language_ = std::move(v); }
    // Microseconds, limited to plus or minus one minute on load, while the offsets and relative
    // times below allow 100 hours.
    int64_t delay() const { return delay_; }
    void SetDelay(int64_t v) { delay_ = v; }
    int64_t Pts_Offset() const { return pts_offset_; }
    void SetPts_Offset(int64_t v) { pts_offset_ = v; }
    int64_t Dts_Offset() const { return dts_offset_; }
    void SetDts_Offset(int64_t v) { dts_offset_ = v; }
    int64_t Relative_start_time() const { return relative_start_; }
    void SetRelative_start_time(int64_t v) { relative_start_ = v; }
    int64_t Relative_end_time() const { return relative_end_; }
    void SetRelative_end_time(int64_t v) { relative_end_ = v; }
    bool compress_audio() const { return compress_audio_; }
    void SetCompress_audio(bool v) { compress_audio_ = v; }
    // Limited to 0 to 40 on load.
    int32_t compress_audio_maxgain() const { return compress_maxgain_; }
    void SetCompress_audio_maxgain(int32_t v) { compress_maxgain_ = v; }

    // Every stored value, the audio compression and its gain included.
    void Assign(const Tsegment_stream& other);

    static const TPropertyList<Tsegment_stream>& Properties();

  private:
    Collection* collection_;
    bool discard_ = false;
    int32_t stream_index_ = 0;
    int32_t file_index_ = 0;
    std::string description_;
    EStreamType stream_type_ = ST_UNKNOWN;
    std::string language_;
    int64_t delay_ = 0;
    int64_t pts_offset_ = 0;
    int64_t dts_offset_ = 0;
    int64_t relative_start_ = 0;
    int64_t relative_end_ = 0;
    bool compress_audio_ = false;
    int32_t compress_maxgain_ = 0;
};

// The streams of one segment, owned by that segment.
class Tsegment_stream_collection : public TOwnedCollection<Tsegment_stream, TVideoSegmentstorage> {
  public:
    explicit Tsegment_stream_collection(TVideoSegmentstorage* owner) : TOwnedCollection(owner) {}

    // Appends the input stream: its index, description, type and language (a
    // language the table does not know, or none, gives defaultLanguage).
    Tsegment_stream& AddInputStream(const AVStream& stream, std::string_view defaultLanguage);

  protected:
    // Calls the owning segment's CheckDefaultSubtitle on every change.
    void ItemsChanged() override;
};

// A chapter mark at a time in milliseconds from the start of the segment.
class Tchapter {
  public:
    using Collection = TOwnedCollection<Tchapter, TVideoSegmentstorage>;
    explicit Tchapter(Collection* collection = nullptr) {}

    int64_t start() const { return start_; }
    void SetStart(int64_t v) { start_ = v; }
    double StartAsDateTime() const;
    // For example, start 125000 gives Minutes 2 and Seconds 5, since Seconds drops the whole
    // minutes first.
    int64_t Minutes() const { return start_ / 60'000; }
    int64_t Seconds() const { return start_ % 60'000 / 1000; }
    void Assign(const Tchapter& other) { start_ = other.start_; }

    static const TPropertyList<Tchapter>& Properties();

  private:
    int64_t start_ = 0;
};

class TChapter_collection : public TOwnedCollection<Tchapter, TVideoSegmentstorage> {
  public:
    explicit TChapter_collection(TVideoSegmentstorage* owner) : TOwnedCollection(owner) {}

    // Appends count marks, each interval after the one before, starting from the current last
    // mark.
    void AddChapters(int count, int64_t interval);
    void AddChapter(int64_t start);
    // Moves the mark, then sorts again, so index may name a different chapter afterwards.
    void SetChapterStart(int index, int64_t start);
    void SortByStart();
};

// One DVD title.
class TVideoSegmentstorage {
  public:
    using Collection = TOwnedCollection<TVideoSegmentstorage, TVideo_segments_collection>;
    // Builds the four collections with this segment as their owner.
    explicit TVideoSegmentstorage(Collection* collection = nullptr);
    // Copies go through Assign.
    TVideoSegmentstorage(const TVideoSegmentstorage&) = delete;
    TVideoSegmentstorage& operator=(const TVideoSegmentstorage&) = delete;

    const std::string& friendly_name() const { return friendly_name_; }
    void SetFriendly_name(std::string v) { friendly_name_ = std::move(v); }
    TAvFileSet& FileSet() { return file_set_; }
    const TAvFileSet& FileSet() const { return file_set_; }
    Tsegment_stream_collection& Streams() { return streams_; }
    const Tsegment_stream_collection& Streams() const { return streams_; }
    TChapter_collection& Chapters() { return chapters_; }
    const TChapter_collection& Chapters() const { return chapters_; }
    Texternal_subt_collection& External_Subts() { return external_subts_; }
    const Texternal_subt_collection& External_Subts() const { return external_subts_; }
    // -1 means the default subtitle is one of the segment's own streams; a value of 0 or more is
    // the position of the external subtitle file.
    int32_t Default_Stt_file() const { return default_stt_file_; }
    void SetDefault_Stt_file(int32_t v) { default_stt_file_ = v; }
    // -1 means there is no default. Otherwise it is the position among the segment's own subtitle
    // streams, or among the streams of the external file named above.
    int32_t Default_Stt_Index() const { return default_stt_index_; }
    void SetDefault_Stt_Index(int32_t v) { default_stt_index_ = v; }

    // n counts from zero among streams of that type only; the result is null when there are fewer.
    Tsegment_stream* GetAudioStream(int n);
    int AudioStreamCount() const;
    Tsegment_stream* GetSubtitleStream(int n);
    int SubtitleStreamCount() const;

    // Tests only the index, because an external default also sets the index to 0 or more.
    bool NoDefaultSubtitle() const { return default_stt_index_ < 0; }
    bool IsDefaultSubtitle(int file, int index) const {
        return default_stt_file_ == file && default_stt_index_ == index;
    }
    // file -1 means one of the segment's own streams; the .cpp describes how each case updates the
    // indexes.
    void SetDefaultSubtitle(int file, int index, bool on);
    // Returns true when a stream in that language became the default. When none matches, every
    // default is cleared.
    bool SelectSubtitleByLanguage(std::string_view code);
    // Brings the indexes back in line with the flags and the streams present
    // after streams or files were removed or replaced.
    void CheckDefaultSubtitle();

    // Name, the four collections and the default subtitle.
    void Assign(const TVideoSegmentstorage& other);

    static const TPropertyList<TVideoSegmentstorage>& Properties();

  private:
    Collection* collection_;
    std::string friendly_name_;
    TAvFileSet file_set_;
    Tsegment_stream_collection streams_;
    TChapter_collection chapters_;
    Texternal_subt_collection external_subts_;
    int32_t default_stt_file_ = -1;
    int32_t default_stt_index_ = -1;
};

class TVideo_segments_collection
    : public TOwnedCollection<TVideoSegmentstorage, TVideo_segments_collection> {
  public:
    // The collection is its own owner, so the segments it holds point back to it.
    TVideo_segments_collection() : TOwnedCollection(this) {}

    // The stored name; else the first source's file name without folder and
    // extension; else "New Project".
    std::string Project_Name() const;
    void SetProject_Name(std::string v) { project_name_ = std::move(v); }
    static const TPropertyList<TVideo_segments_collection>& Properties();

  protected:
    // Removing the last segment forgets the project's name.
    void ItemsChanged() override;

  private:
    // When this is empty, Project_Name derives the name.
    std::string project_name_;
};

}  // namespace arv
