// What the project tree shows, computed from the project alone.
#include "app/project/project_tree_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/project/auto_target.h"
#include "conversion/dvd/dvd_languages.h"
#include "conversion/menus/user_chapters.h"
#include "core/date_format.h"
#include "core/date_time.h"
#include "core/various_utils.h"

namespace arv::app {

namespace {

// Durations in this file are in microseconds.
constexpr int64_t kUsPerSecond = 1'000'000;
// Bytes a second of the disc takes on the medium, for the status line's size.
constexpr int64_t kBytesPerSecond = 384'000;

// Any count below 2 takes the singular, so 0 streams reads "0 stream".
std::string Plural(const TTextStorage& t, int count, const char* one, const char* many) {
    return t.Lookup(count < 2 ? one : many);
}

// Directory and extension dropped: "a/b/movie.srt" gives "movie".
std::string FileStem(const std::string& name) {
    return std::filesystem::path(name).stem().string();
}

// Keeps the extension: "a/b/back.png" gives "back.png".
std::string FileNameOf(const std::string& name) {
    return std::filesystem::path(name).filename().string();
}

// "[en], [fr]"
void AppendLanguage(std::string& list, const std::string& language) {
    // Languages are bracketed and comma-separated; an empty language still yields "[]".
    if (!list.empty())
        list += ", ";
    list += "[" + language + "]";
}

// Kept in the segment's stream order. A group-0 index in SubtitleStreamText counts positions in
// this list, not in the segment's stream list.
std::vector<const Tsegment_stream*> InternalSubtitles(const TVideoSegmentstorage& segment) {
    std::vector<const Tsegment_stream*> streams;
    for (const auto& stream : segment.Streams())
        if (stream->stream_type() == ST_SUBTITLE)
            streams.push_back(stream.get());
    return streams;
}

const TAvFileCluster* FirstSource(const TVideoSegmentstorage& segment) {
    // Null for a segment without source files; callers then read a default-constructed cluster.
    return segment.FileSet().Empty() ? nullptr : &segment.FileSet()[0];
}

std::string AspectText(const TTextStorage& t, float aspect) {
    // 1.7778 gives "(16:9)": den 9 rounds 16.0002 to 16, and no fraction with a denominator of 56
    // or less lies closer.
    const TFraction f = NearestFraction(aspect);
    return t.Format("Aspect ratio: %1.4f (%d:%d)", {aspect, f.num, f.den});
}

std::string AutomaticSizeText(const TTextStorage& t, float aspect) {
    // Values above 1.5 read as wide, so 1.7778 gives 16:9 and 1.3333 or exactly 1.5 give 4:3.
    return t.Format("Automatic size: %s",
                    {t.Lookup(aspect > 1.5f ? "WideScreen (16:9)" : "FullScreen (4:3)")});
}

}  // namespace

const std::vector<std::string>& ProjectTreeEnglish() {
    // Built once on first call; function-local static initialisation runs once even with several
    // threads.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = {
            "Menu - \"%s\"",
            "Title : \"%s\"",
            "Background : \"%s\"",
            "Auto start playback",
            "Loop Playback",
            "Sequential playback",
            "Title Font : %s, size %d",
            "Items Font : %s, size %d",
            "%s - (~ %d min.)",
            "Audio (%d %s)",
            "stream",
            "streams",
            "%d Subtitle %s - %d internal, %d external",
            "Chapter (%d %s)",
            "entry",
            "entries",
            "Menu text: \"%s\"",
            "Source Details",
            "[%s] - %s",
            " - ",
            "compressed dynamic, Max. gain %d dB",
            "%s, Internal",
            "No internal subtitle stream",
            "%s %s, External %s",
            "SRT",
            "SUB/IDX",
            "SSA/ASS",
            "%s[%s] language",
            "%d entries",
            "\"%s\" rendering style",
            "<DVD Default>",
            "#%.2d - %d:%.2d",
            "Index error...",
            "Input file type: %s",
            "Estimated Frame rate: %.2f",
            "Duration: %s",
            "Aspect ratio: %1.4f (%d:%d)",
            "Automatic size: %s",
            "WideScreen (16:9)",
            "FullScreen (4:3)",
            "Stream count: %d",
            "(click once on a selected stream to change its Offset)",
            "#%d - %s, Offset %d ms",
            "Number of video segments: %d",
            "Drag & drop video files to the list or click the add button",
            "%d video(s), ~ %s - %s on media",
            "Select a file to obtains details",
            "Excerpt from the subtitle file with the selected codepage:",
            "hours",
            "hour",
            "minutes",
            "minute",
            "seconds",
            "second",
            "Play Audio",
            "Stop Audio",
            "Edit menu title",
            "Type the text that will appear as menu title",
            "Edit menu entry",
            "Type the text that will appear in menu",
            "There is no available decoder for this audio format.",
            "During conversion, this audio track will be voided.",
            "Select a subtitle file",
            "Subtitle font settings",
            "Styles",
            "Chapter duration",
            "ms",
            "OK",
            "Cancel",
        };
        // The auto-target texts come after this file's own lines and before the two lines added
        // last.
        const auto& target = AutoTargetTextsEnglish();
        l.insert(l.end(), target.begin(), target.end());
        // Later lines go last: a pack replaces lines by their place.
        l.insert(l.end(),
                 {"The audio device can't play this stream", "See the log for more details."});
        return l;
    }();
    return lines;
}

int64_t SegmentDuration(const TVideoSegmentstorage& segment) {
    int64_t total = 0;
    // A source's negative user duration counts as zero, so the total never goes below zero.
    for (const auto& source : segment.FileSet())
        total += std::max<int64_t>(0, source->duration_from_user());
    return total;
}

int64_t SegmentMinutes(const TVideoSegmentstorage& segment) {
    // Adding 30 s rounds to the nearest minute: 89 s gives 1 and 90 s gives 2. The floor of 1
    // keeps an empty segment at "~ 1 min.".
    const int64_t minutes = (SegmentDuration(segment) + 30 * kUsPerSecond) / (60 * kUsPerSecond);
    return std::max<int64_t>(1, minutes);
}

std::string FormatDuration(int64_t microseconds, bool milliseconds) {
    // Microseconds are turned into a fraction of a day for the date formatter, with negative
    // values shown as zero; 90,500,000 µs shows as "00:01:30.500" with milliseconds.
    const TDateTime days =
        static_cast<double>(std::max<int64_t>(0, microseconds)) / 1000.0 / kMsPerDay;
    return FormatDateTime(milliseconds ? "hh:nn:ss.zzz" : "hh:nn:ss", days);
}

TFraction NearestFraction(double value) {
    TFraction best{0, 1};
    // Zero, negative, NaN or infinite input returns 0/1.
    if (!(value > 0) || !std::isfinite(value))
        return best;
    // Starting from the error of 0/1 means a candidate must beat it. The 1e-12 margin keeps the
    // smallest denominator on ties, so 16/9 wins over 32/18.
    double best_error = value;
    for (int den = 1; den <= 100; ++den) {
        // The numerator is capped at 100 before rounding, so values above 100 come out as 100/1.
        const int num = static_cast<int>(std::lround(std::min(value * den, 100.0)));
        // Values so small that every denominator up to 100 rounds to 0 skip all candidates and
        // return 0/1.
        if (num < 1)
            continue;
        const double error = std::abs(value - static_cast<double>(num) / den);
        if (error < best_error - 1e-12) {
            best_error = error;
            best = {num, den};
        }
    }
    return best;
}

std::string MenuRootText(const TTextStorage& t, const TMenuStorage& menu) {
    return t.Format("Menu - \"%s\"", {menu.title()});
}

std::string MenuChildText(const TTextStorage& t, const TMenuStorage& menu, int child) {
    // An unknown child index yields an empty text.
    switch (child) {
        case MC_TITLE:
            return t.Format("Title : \"%s\"", {menu.title()});
        case MC_BACKGROUND:
            // Only the background's file name is shown, not its folder.
            return t.Format("Background : \"%s\"", {FileNameOf(menu.background())});
        case MC_AUTO_PLAY:
            return t.Lookup("Auto start playback");
        case MC_LOOP:
            return t.Lookup("Loop Playback");
        case MC_SEQUENTIAL:
            return t.Lookup("Sequential playback");
        case MC_TITLE_FONT:
            return t.Format("Title Font : %s, size %d",
                            {menu.Title_Font().Name(), menu.Title_Font().Size()});
        case MC_ITEMS_FONT:
            return t.Format("Items Font : %s, size %d",
                            {menu.Items_Font().Name(), menu.Items_Font().Size()});
        default:
            return {};
    }
}

std::string SegmentRootText(const TTextStorage& t, const TVideoSegmentstorage& segment) {
    // The minute count comes from SegmentMinutes, so it is rounded and at least 1.
    return t.Format("%s - (~ %d min.)", {segment.friendly_name(), SegmentMinutes(segment)});
}

std::string SegmentChildText(const TTextStorage& t, const TVideoSegmentstorage& segment,
                             int child) {
    switch (child) {
        case SC_AUDIO: {
            const int count = segment.AudioStreamCount();
            return t.Format("Audio (%d %s)", {count, Plural(t, count, "stream", "streams")});
        }
        case SC_SUBTITLES: {
            // The plural follows the sum of internal and external streams, not either part alone.
            const int internal = segment.SubtitleStreamCount();
            const int external = segment.External_Subts().TotalStreamCount();
            const int total = internal + external;
            return t.Format("%d Subtitle %s - %d internal, %d external",
                            {total, Plural(t, total, "stream", "streams"), internal, external});
        }
        case SC_CHAPTERS: {
            const int count = segment.Chapters().Count();
            return t.Format("Chapter (%d %s)", {count, Plural(t, count, "entry", "entries")});
        }
        case SC_MENU_TEXT:
            return t.Format("Menu text: \"%s\"", {segment.friendly_name()});
        case SC_DETAILS:
            return t.Lookup("Source Details");
        default:
            return {};
    }
}

namespace {

// A stream's description without the language tag of its source ("[eng] ").
std::string_view WithoutLanguageTag(std::string_view description) {
    // "[eng] AC3 5.1" gives "AC3 5.1". A '[' without a following "] " is kept, and leading spaces
    // are trimmed in every case.
    if (description.starts_with('[')) {
        const size_t end = description.find("] ");
        if (end != std::string_view::npos)
            description.remove_prefix(end + 2);
    }
    while (description.starts_with(' '))
        description.remove_prefix(1);
    return description;
}

}  // namespace

// The result is the bare codec without a language, the bracketed language without a codec, or
// "[lang] - codec" when both are present.
std::string AudioStreamText(const TTextStorage& t, const Tsegment_stream& stream) {
    const std::string codec(WithoutLanguageTag(stream.description()));
    // A stream without a language shows no empty brackets.
    std::string text;
    if (stream.language().empty())
        text = codec;
    else if (codec.empty())
        text = "[" + stream.language() + "]";
    else
        text = t.Format("[%s] - %s", {stream.language(), codec});
    // The dynamic-compression note is appended to whichever form was chosen.
    if (stream.compress_audio())
        text += t.Lookup(" - ") +
                t.Format("compressed dynamic, Max. gain %d dB", {stream.compress_audio_maxgain()});
    return text;
}

std::string SubtitleGroupText(const TTextStorage& t, const TVideoSegmentstorage& segment,
                              int group) {
    // Group 0 is the internal subtitles; group n from 1 up is external file n-1, and a group past
    // the last file yields an empty text.
    if (group == 0) {
        const auto internal = InternalSubtitles(segment);
        if (internal.empty())
            return t.Lookup("No internal subtitle stream");
        std::string languages;
        for (const Tsegment_stream* stream : internal)
            AppendLanguage(languages, stream->language());
        return t.Format("%s, Internal", {languages});
    }
    const auto& files = segment.External_Subts();
    if (group - 1 >= files.Count())
        return {};
    const TExternal_Subt& file = files[group - 1];
    // Any format other than SUB/IDX or SSA, including an unknown one, is labelled SRT.
    const char* kind = file.Format() == SFF_SUBIDX ? "SUB/IDX"
                       : file.Format() == SFF_SSA  ? "SSA/ASS"
                                                   : "SRT";
    std::string languages;
    for (const auto& stream : file.Streams())
        AppendLanguage(languages, stream->language());
    return t.Format("%s %s, External %s", {languages, FileStem(file.filename()), t.Lookup(kind)});
}

namespace {

// The style a text stream is drawn with: its own, or for a stream without
// one the first of the list; nothing when there is none.
std::string StyleText(const TTextStorage& t, const TExternal_Subt& file, const std::string& style) {
    // An empty stream style falls back to the first entry of the segment's shared list; with no
    // list, or an empty list, nothing is shown.
    std::string name = style;
    if (name.empty())
        if (const TTypeSettingList* styles = file.StyleList(); styles && styles->Count() > 0)
            name = styles->GetItem(0).Name();
    if (name.empty())
        return {};
    return ", " + t.Format("\"%s\" rendering style", {name});
}

}  // namespace

std::string SubtitleStreamText(const TTextStorage& t, const TVideoSegmentstorage& segment,
                               int group, int index) {
    std::string code;
    std::string extra;
    // This stays -1 for internal streams, so IsDefaultSubtitle is asked about the internal
    // default.
    int file = -1;
    if (group == 0) {
        const auto internal = InternalSubtitles(segment);
        if (index < 0 || index >= static_cast<int>(internal.size()))
            return {};
        code = internal[static_cast<size_t>(index)]->language();
    } else {
        const auto& files = segment.External_Subts();
        if (group - 1 >= files.Count() || index < 0 || index >= files[group - 1].Streams().Count())
            return {};
        file = group - 1;
        const TExternal_Subt& entry = files[file];
        const TExternal_Subt_Stream& stream = entry.Streams()[index];
        code = stream.language();
        // The frame count the reader found is shown as entries; SUB/IDX shows no rendering style.
        const std::string entries = t.Format("%d entries", {stream.FrameCount()});
        if (entry.Format() == SFF_SUBIDX)
            extra = ", " + entries;
        else
            extra = StyleText(t, entry, stream.Style()) + ", " + entries;
    }
    // The language's display name comes before its code.
    const std::string name(FindLanguageByCode(code).Name);
    std::string text = t.Format("%s[%s] language", {name, code}) + extra;
    // The default stream's text is prefixed, so it reads "<DVD Default> " followed by the
    // language.
    if (segment.IsDefaultSubtitle(file, index))
        text = t.Lookup("<DVD Default>") + " " + text;
    return text;
}

std::string ChapterText(const TTextStorage& t, const TVideoSegmentstorage& segment, int index) {
    // An out-of-range index shows "Index error..." rather than an empty text.
    if (index < 0 || index >= segment.Chapters().Count())
        return t.Lookup("Index error...");
    const Tchapter& chapter = segment.Chapters()[index];
    // The number is 1-based and zero-padded: index 0 at 1:05 reads "#01 - 1:05".
    return t.Format("#%.2d - %d:%.2d", {index + 1, chapter.Minutes(), chapter.Seconds()});
}

std::string SourceDetailText(const TTextStorage& t, const TVideoSegmentstorage& segment, int line) {
    // Lines from kDetailHeaderLines on list the segment's streams; the fixed lines before them
    // describe the first source.
    if (line >= kDetailHeaderLines) {
        const int s = line - kDetailHeaderLines;
        if (s >= segment.Streams().Count())
            return {};
        const Tsegment_stream& stream = segment.Streams()[s];
        // The offset is Pts_Offset plus delay, divided by 1000 toward zero and not clamped, unlike
        // StreamOffsetMs.
        return t.Format("#%d - %s, Offset %d ms", {s + 1, stream.description(),
                                                   (stream.Pts_Offset() + stream.delay()) / 1000});
    }
    // A default-constructed cluster stands in when the segment has no source files.
    static const TAvFileCluster kNoSource;
    const TAvFileCluster* found = FirstSource(segment);
    const TAvFileCluster& source = found ? *found : kNoSource;
    switch (line) {
        case 0:
            return t.Format("Input file type: %s", {source.file_type()});
        case 1:
            return t.Format("Estimated Frame rate: %.2f", {source.frame_rate()});
        case 2:
            return AutoTargetText(source.frame_rate(), source.real_frame_rate(),
                                  source.real_frame_rate_base(), &t);
        case 3:
            return t.Format("Duration: %s", {FormatDuration(SegmentDuration(segment), true)});
        case 4:
            return AspectText(t, source.aspect_ratio());
        case 5:
            return AutomaticSizeText(t, source.aspect_ratio());
        case 6:
            return t.Format("Stream count: %d", {segment.Streams().Count()}) + " " +
                   t.Lookup("(click once on a selected stream to change its Offset)");
        default:
            return {};
    }
}

TSegmentInfo SegmentInfo(const TTextStorage& t, const TVideo_segments_collection& segments) {
    int64_t total = 0;
    for (const auto& segment : segments)
        total += SegmentDuration(*segment);
    TSegmentInfo info;
    info.count = t.Format("Number of video segments: %d", {segments.Count()});
    info.duration = t.Format("Duration: %s", {FormatDuration(total, false)});
    // An empty project shows the drag-and-drop hint instead of the totals.
    if (segments.Empty())
        info.status = t.Lookup("Drag & drop video files to the list or click the add button");
    else
        info.status = t.Format("%d video(s), ~ %s - %s on media",
                               {segments.Count(), FormatDuration(total, false),
                                FormatByteSize(total / kUsPerSecond * kBytesPerSecond)});
    return info;
}

std::string FileDetailsText(const TTextStorage& t, const TVideoSegmentstorage* segment) {
    // With no segment selected, only the prompt is returned.
    if (segment == nullptr)
        return t.Lookup("Select a file to obtains details");
    static const TAvFileCluster kNoSource;
    const TAvFileCluster* found = FirstSource(*segment);
    const TAvFileCluster& source = found ? *found : kNoSource;
    std::string text = t.Format("Input file type: %s", {source.file_type()}) + "\n" +
                       t.Format("Duration: %s", {FormatDuration(SegmentDuration(*segment), true)}) +
                       "\n" + t.Format("Stream count: %d", {segment->Streams().Count()}) + "\n" +
                       AspectText(t, source.aspect_ratio()) + "\n" +
                       AutomaticSizeText(t, source.aspect_ratio());
    // Each stream's full description follows the summary, one per line.
    for (const auto& stream : segment->Streams())
        text += "\n" + stream->description();
    return text;
}

int64_t ProposedChapterSeconds(const TVideoSegmentstorage& segment, int64_t chapter_interval_ms) {
    const auto& chapters = segment.Chapters();
    // Chapter starts are read here in milliseconds, and with no chapters the proposal starts from
    // 0.
    const int64_t last = chapters.Empty() ? 0 : chapters[chapters.Count() - 1].start();
    const int64_t next = last + std::max<int64_t>(0, chapter_interval_ms);
    // A mark past the end of the title would be refused: the proposal stays
    // inside it, halfway between the last mark and the end.
    const int64_t end_ms = SegmentDuration(segment) / 1000;
    // With 600 s of title (end_ms 600,000), a last mark at 550,000 and a 300,000 ms interval, next
    // passes the end, so the proposal is (550,000 + 600,000) / 2 / 1000 = 575 s. If the last mark
    // is already at or past the end, the midpoint is taken from 0, giving 300 s.
    const int64_t proposed = end_ms > 0 && next >= end_ms
                                 ? ((last < end_ms ? last : 0) + end_ms) / 2 / 1000
                                 : next / 1000;
    // Never in the title's last second, where no chapter may start.
    const std::optional<int64_t> latest = LatestChapterSeconds(segment);
    // With no usable duration there is no limit; a limit of -1, where no second fits, is raised to
    // 0.
    return latest && proposed > *latest ? std::max<int64_t>(*latest, 0) : proposed;
}

std::optional<int64_t> LatestChapterSeconds(const TVideoSegmentstorage& segment) {
    // Without a positive duration no latest second exists.
    const int64_t duration = SegmentDuration(segment);
    if (duration <= 0)
        return std::nullopt;
    int64_t seconds = duration / kUsPerSecond;
    // The search walks back from the last whole second, passing the mark as seconds × 90,000. If
    // no second fits, it ends at -1.
    while (seconds >= 0 && !MarkFitsTitle(seconds * 90'000, duration))
        --seconds;
    return seconds;
}

int StreamOffsetMs(const Tsegment_stream& stream) {
    // The same sum as the details line, but clamped to ±kMaxStreamOffsetMs.
    const int64_t ms = (stream.Pts_Offset() + stream.delay()) / 1000;
    return static_cast<int>(std::clamp<int64_t>(ms, -kMaxStreamOffsetMs, kMaxStreamOffsetMs));
}

void SetStreamOffsetMs(Tsegment_stream& stream, int offset_ms) {
    // The inverse of StreamOffsetMs: the delay is set so that Pts_Offset plus delay equals the
    // clamped offset. With Pts_Offset 40,000 and 100 ms, the delay becomes 60,000.
    const int64_t ms = std::clamp(offset_ms, -kMaxStreamOffsetMs, kMaxStreamOffsetMs);
    stream.SetDelay(ms * 1000 - stream.Pts_Offset());
}

}  // namespace arv::app
