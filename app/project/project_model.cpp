// The project: its segments, sources, streams, chapters and subtitle files.
#include "app/project/project_model.h"

#include <algorithm>

#include "conversion/dvd/dvd_languages.h"
#include "conversion/stream_description.h"
#include "core/date_time.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"

namespace arv {

namespace {
// Copies the scalar published properties of one object into another.
template <class T>
void CopyStoredProperties(const TPropertyList<T>& list, const T& from, T& to) {
    // Copies only stored scalar properties that have both a getter and a setter. List (Object)
    // properties are skipped, so each Assign copies its own collections or cluster itself.
    for (const auto& d : list)
        if (d.Stored && d.Kind != TPropertyKind::Object && d.Get && d.Set)
            d.Set(to, d.Get(from));
}
}  // namespace

EStreamType StreamTypeOf(int mediaType) {
    // Shifts the FFmpeg type by one: AVMEDIA_TYPE_UNKNOWN (-1) becomes ST_UNKNOWN, video (0)
    // becomes ST_VIDEO, subtitle (3) becomes ST_SUBTITLE. Attachment (4) becomes 5, which is past
    // ST_SUBTITLE and falls back to ST_UNKNOWN.
    const int t = mediaType + 1;
    return t >= 0 && t <= static_cast<int>(ST_SUBTITLE) ? static_cast<EStreamType>(t) : ST_UNKNOWN;
}

// ---- TAvFileCluster

double TAvFileCluster::DurationAsDateTime() const {
    // Divides microseconds by 1000 to get milliseconds before the day division; for example,
    // 5,400,000,000 (90 minutes) becomes 5,400,000 ms.
    return static_cast<double>(duration_from_user_) / 1000.0 / kMsPerDay;
}

TAv_input_file* TAvFileCluster::PreviousInGroupInput() const {
    // Without an owning collection there are no siblings to search.
    if (collection_ == nullptr)
        return nullptr;
    for (const auto& other : *collection_)
        if (other->group_id_ == group_id_ && other->group_index_ == group_index_ - 1)
            return other->input_;
    return nullptr;
}

void TAvFileCluster::Assign(const TAvFileCluster& other) {
    // cluster_ is a list property, which CopyStoredProperties skips, so it is copied here.
    cluster_ = other.cluster_;
    // Every published value, so nothing (such as the frame rate found in the
    // input, which the converter needs) is left behind.
    CopyStoredProperties(Properties(), other, *this);
}

// ---- Tsegment_stream

void Tsegment_stream::Assign(const Tsegment_stream& other) {
    CopyStoredProperties(Properties(), other, *this);
}

Tsegment_stream& Tsegment_stream_collection::AddInputStream(const AVStream& stream,
                                                            std::string_view defaultLanguage) {
    Tsegment_stream& s = Add();
    s.SetStream_index(stream.index);
    std::string description = DescribeStream(stream);
    const std::string tag = StreamLanguageTag(stream);
    // Puts a tag of one to four characters in front, so "eng" gives "[eng] " followed by the
    // description. Longer tags leave the description plain but are still passed to
    // StreamLanguageOrDefault.
    if (!tag.empty() && tag.size() <= 4)
        description = "[" + tag + "] " + description;
    s.SetDescription(std::move(description));
    s.SetLanguage(StreamLanguageOrDefault(tag, defaultLanguage));
    s.SetStream_type(StreamTypeOf(stream.codecpar->codec_type));
    return s;
}

void Tsegment_stream_collection::ItemsChanged() {
    // Removing subtitle streams can leave default_stt_index_ at or past the subtitle count, so
    // every change checks the default again.
    if (GetOwner() != nullptr)
        GetOwner()->CheckDefaultSubtitle();
}

// ---- Chapters

double Tchapter::StartAsDateTime() const {
    // start_ is already in milliseconds, so there is no microsecond step as in DurationAsDateTime.
    return static_cast<double>(start_) / kMsPerDay;
}

void TChapter_collection::AddChapters(int count, int64_t interval) {
    // Starts from the last mark, which SortByStart keeps as the latest. For example, a last start
    // of 60000 with count 2 and interval 30000 adds 90000 and 120000.
    int64_t start = Empty() ? 0 : Last().start();
    for (int i = 0; i < count; ++i) {
        start += interval;
        Add().SetStart(start);
    }
}

void TChapter_collection::AddChapter(int64_t start) {
    // Starts of zero or less are ignored, so no mark is ever added at the very beginning.
    if (start <= 0)
        return;
    Add().SetStart(start);
    SortByStart();
}

void TChapter_collection::SetChapterStart(int index, int64_t start) {
    (*this)[index].SetStart(start);
    SortByStart();
}

void TChapter_collection::SortByStart() {
    // Ownership moves; the chapters stay where they are.
    for (int i = 1; i < Count(); ++i)
        for (int j = i; j > 0 && (*this)[j - 1].start() > (*this)[j].start(); --j)
            Move(j, j - 1);
}

// ---- TVideoSegmentstorage

TVideoSegmentstorage::TVideoSegmentstorage(Collection* collection)
    : collection_(collection),
      file_set_(this),
      streams_(this),
      chapters_(this),
      external_subts_(this) {}

namespace {
template <class Streams>
auto* NthOfType(Streams& streams, EStreamType type, int n) {
    for (auto& s : streams)
        if (s->stream_type() == type && n-- == 0)
            return s.get();
    // A typed null, so that both returns deduce the same pointer type, const or not.
    return static_cast<decltype(streams.begin()->get())>(nullptr);
}
int CountOfType(const Tsegment_stream_collection& streams, EStreamType type) {
    return static_cast<int>(std::count_if(streams.begin(), streams.end(),
                                          [&](const auto& s) { return s->stream_type() == type; }));
}
}  // namespace

Tsegment_stream* TVideoSegmentstorage::GetAudioStream(int n) {
    return NthOfType(streams_, ST_AUDIO, n);
}
int TVideoSegmentstorage::AudioStreamCount() const {
    return CountOfType(streams_, ST_AUDIO);
}
Tsegment_stream* TVideoSegmentstorage::GetSubtitleStream(int n) {
    return NthOfType(streams_, ST_SUBTITLE, n);
}
int TVideoSegmentstorage::SubtitleStreamCount() const {
    return CountOfType(streams_, ST_SUBTITLE);
}

void TVideoSegmentstorage::SetDefaultSubtitle(int file, int index, bool on) {
    // A file of 0 or more names an external stream: only its flag changes, and an out-of-range
    // file or index does nothing. The segment's indexes stay as they are until
    // CheckDefaultSubtitle runs.
    if (file >= 0) {
        if (file < external_subts_.Count() && index >= 0 &&
            index < external_subts_[file].Streams().Count())
            external_subts_[file].Streams()[index].SetDefaultStream(on);
        return;
    }
    // One of the segment's own streams: all external flags are cleared so that none outranks it in
    // CheckDefaultSubtitle.
    external_subts_.ClearDefaultFlags();
    default_stt_file_ = -1;
    // Off, or an index below -1, gives -1. CheckDefaultSubtitle then resets an index at or past
    // the count: index 3 with two subtitle streams becomes -1.
    default_stt_index_ = on ? std::max(index, -1) : -1;
    CheckDefaultSubtitle();
}

bool TVideoSegmentstorage::SelectSubtitleByLanguage(std::string_view code) {
    // Searches the segment's own streams first, with an exact match. n is the position among
    // subtitle streams, which is what default_stt_index_ holds.
    for (int n = 0; n < SubtitleStreamCount(); ++n)
        if (GetSubtitleStream(n)->language() == code) {
            SetDefaultSubtitle(-1, n, true);
            return true;
        }
    for (auto& file : external_subts_)
        for (auto& stream : file->Streams())
            if (stream->language() == code) {
                // An external match only raises that stream's flag; the other flags and the
                // indexes are not touched here.
                stream->SetDefaultStream(true);
                return true;
            }
    external_subts_.ClearDefaultFlags();
    default_stt_file_ = -1;
    default_stt_index_ = -1;
    return false;
}

void TVideoSegmentstorage::CheckDefaultSubtitle() {
    // A flagged external stream wins; the first one when several are flagged.
    for (auto& file : external_subts_)
        for (auto& stream : file->Streams())
            if (stream->DefaultStream()) {
                // Reads the positions first, then clears every flag and restores only this one, so
                // at most one external stream stays flagged.
                const int f = file->Index();
                const int i = stream->Index();
                external_subts_.ClearDefaultFlags();
                stream->StoreDefaultFlag(true);
                default_stt_file_ = f;
                default_stt_index_ = i;
                return;
            }
    // No external stream is flagged. A remembered external file has lost its flag, so it is
    // dropped, and an index of the segment's own streams outside -1 to count-1 is reset to none.
    if (default_stt_file_ >= 0 || default_stt_index_ >= SubtitleStreamCount() ||
        default_stt_index_ < -1) {
        default_stt_file_ = -1;
        default_stt_index_ = -1;
    }
}

void TVideoSegmentstorage::Assign(const TVideoSegmentstorage& other) {
    // Assigning a segment to itself does nothing.
    if (&other == this)
        return;
    friendly_name_ = other.friendly_name_;
    file_set_.Assign(other.file_set_);
    chapters_.Assign(other.chapters_);
    streams_.Assign(other.streams_);
    external_subts_.Assign(other.external_subts_);
    // The default subtitle travels too, whether it is one of our own streams
    // or an external one.
    default_stt_file_ = other.default_stt_file_;
    default_stt_index_ = other.default_stt_index_;
    // Checks the copied indexes against the copied streams and flags.
    CheckDefaultSubtitle();
}

// ---- TVideo_segments_collection

std::string TVideo_segments_collection::Project_Name() const {
    if (!project_name_.empty())
        return project_name_;
    // Each level is checked for emptiness before indexing, so a first segment without files, or a
    // first file without parts, falls through to "New Project".
    if (Count() > 0 && (*this)[0].FileSet().Count() > 0 &&
        (*this)[0].FileSet()[0].Cluster().Count() > 0) {
        const std::string& file = (*this)[0].FileSet()[0].Cluster()[0].FileName();
        // For example, "/videos/ Holiday.avi" gives "Holiday".
        return Trim(WideExtractFileBaseName(file));
    }
    return "New Project";
}

void TVideo_segments_collection::ItemsChanged() {
    // Only emptying the collection clears the name; other changes keep it.
    if (Empty())
        project_name_.clear();
}

}  // namespace arv
