#pragma once
// What the project tree shows, computed from the project alone so that it can
// be checked without a window: node texts, the segment count and duration, the
// status line, the information panel, and the small sums its actions use (the
// proposed chapter position, the offset shown and stored by the delay editor).
// Every text goes through the tree's text table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "core/text_storage.h"

namespace arv::app {

// The English lines of the tree's text table, in their fixed order.
const std::vector<std::string>& ProjectTreeEnglish();

// Children of the menu node.
inline constexpr int kMenuChildCount = 7;
enum EMenuChild {
    MC_TITLE,
    MC_BACKGROUND,
    MC_AUTO_PLAY,
    MC_LOOP,
    MC_SEQUENTIAL,
    MC_TITLE_FONT,
    MC_ITEMS_FONT
};
// Children of a segment node.
inline constexpr int kSegmentChildCount = 5;
enum ESegmentChild { SC_AUDIO, SC_SUBTITLES, SC_CHAPTERS, SC_MENU_TEXT, SC_DETAILS };
// Source-detail lines before the one-per-stream lines.
inline constexpr int kDetailHeaderLines = 7;

// The segment's length: the sum of its sources' durations (microseconds).
int64_t SegmentDuration(const TVideoSegmentstorage& segment);
// Whole minutes, rounded to the nearest, at least 1.
int64_t SegmentMinutes(const TVideoSegmentstorage& segment);
// Microseconds as "hh:nn:ss" or, with milliseconds, "hh:nn:ss.zzz".
std::string FormatDuration(int64_t microseconds, bool milliseconds);

struct TFraction {
    int num = 0;
    int den = 1;
};
// The fraction with both terms up to 100 nearest to value (the smallest terms
// among equals).
TFraction NearestFraction(double value);

std::string MenuRootText(const TTextStorage& t, const TMenuStorage& menu);
std::string MenuChildText(const TTextStorage& t, const TMenuStorage& menu, int child);
std::string SegmentRootText(const TTextStorage& t, const TVideoSegmentstorage& segment);
std::string SegmentChildText(const TTextStorage& t, const TVideoSegmentstorage& segment, int child);
std::string AudioStreamText(const TTextStorage& t, const Tsegment_stream& stream);
// group 0: the internal subtitle streams; group f >= 1: external file f - 1.
std::string SubtitleGroupText(const TTextStorage& t, const TVideoSegmentstorage& segment,
                              int group);
std::string SubtitleStreamText(const TTextStorage& t, const TVideoSegmentstorage& segment,
                               int group, int index);
std::string ChapterText(const TTextStorage& t, const TVideoSegmentstorage& segment, int index);
std::string SourceDetailText(const TTextStorage& t, const TVideoSegmentstorage& segment, int line);

// "Number of video segments: %d", "Duration: hh:nn:ss" and the status line.
struct TSegmentInfo {
    std::string count;
    std::string duration;
    std::string status;
};
TSegmentInfo SegmentInfo(const TTextStorage& t, const TVideo_segments_collection& segments);
// The information panel's lines for one segment, or the hint without one.
std::string FileDetailsText(const TTextStorage& t, const TVideoSegmentstorage* segment);

// Where "Add Chapter" proposes the next mark, in seconds: one interval after
// the last mark, or halfway to the end when that lies past the title's end.
int64_t ProposedChapterSeconds(const TVideoSegmentstorage& segment, int64_t chapter_interval_ms);
// The last whole second a chapter of the segment may start at (a chapter
// needs the title's last second); nullopt while the title's length is unknown.
std::optional<int64_t> LatestChapterSeconds(const TVideoSegmentstorage& segment);

// The delay editor shows and takes the stream's whole offset in milliseconds.
inline constexpr int kMaxStreamOffsetMs = 30000;
int StreamOffsetMs(const Tsegment_stream& stream);
void SetStreamOffsetMs(Tsegment_stream& stream, int offset_ms);

}  // namespace arv::app
