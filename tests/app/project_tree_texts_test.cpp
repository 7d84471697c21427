// What the project tree shows and the sums behind its actions, from the
// project alone: counts and plurals, minutes, subtitle and chapter lines,
// source details, the status line and the stream offset.
#include <gtest/gtest.h>

#include "app/project/project_tree_texts.h"
#include "core/various_utils.h"

namespace arv::app {
namespace {

// Durations are in microseconds.
constexpr int64_t kSecond = 1'000'000;

// project must stay declared before segment, since segment is initialised from project.Add().
class TreeTexts : public ::testing::Test {
  protected:
    TTextStorage t{ProjectTreeEnglish()};
    TVideo_segments_collection project;
    TVideoSegmentstorage& segment = project.Add();

    Tsegment_stream& AddStream(EStreamType type, const std::string& language,
                               const std::string& description = "") {
        Tsegment_stream& s = segment.Streams().Add();
        s.SetStream_type(type);
        s.SetLanguage(language);
        s.SetDescription(description);
        return s;
    }
    TAvFileCluster& AddSource(int64_t duration) {
        TAvFileCluster& f = segment.FileSet().Add();
        f.SetDuration_from_user(duration);
        return f;
    }
};

// Zero and one take the singular ("0 entry", "1 stream"), two or more the plural.
TEST_F(TreeTexts, CountsTakeTheirPlural) {
    AddStream(ST_VIDEO, "");
    AddStream(ST_AUDIO, "en");
    EXPECT_EQ(SegmentChildText(t, segment, SC_AUDIO), "Audio (1 stream)");
    AddStream(ST_AUDIO, "fr");
    EXPECT_EQ(SegmentChildText(t, segment, SC_AUDIO), "Audio (2 streams)");
    EXPECT_EQ(SegmentChildText(t, segment, SC_CHAPTERS), "Chapter (0 entry)");
    segment.Chapters().AddChapters(2, 60000);
    EXPECT_EQ(SegmentChildText(t, segment, SC_CHAPTERS), "Chapter (2 entries)");
    AddStream(ST_SUBTITLE, "de");
    TExternal_Subt& file = segment.External_Subts().Add();
    file.Streams().Add();
    file.Streams().Add();
    // One internal and two external streams make 3 in all.
    EXPECT_EQ(SegmentChildText(t, segment, SC_SUBTITLES),
              "3 Subtitle streams - 1 internal, 2 external");
}

// Minutes round to the nearest with at least one: 29.5 s gives 1 rather than 0, 89 s (1.48 min)
// gives 1, 90 s (1.5 min) gives 2.
TEST_F(TreeTexts, SegmentMinutesRoundToTheNearestAndAreAtLeastOne) {
    segment.SetFriendly_name("clip");
    struct Case {
        int64_t duration;
        const char* text;
    } cases[] = {
        {0, "clip - (~ 1 min.)"},
        {29 * kSecond + kSecond / 2, "clip - (~ 1 min.)"},
        {89 * kSecond, "clip - (~ 1 min.)"},
        {90 * kSecond, "clip - (~ 2 min.)"},
        {3600 * kSecond, "clip - (~ 60 min.)"},
    };
    TAvFileCluster& source = AddSource(0);
    for (const Case& c : cases) {
        source.SetDuration_from_user(c.duration);
        EXPECT_EQ(SegmentRootText(t, segment), c.text) << c.duration;
    }
    // A title of several sources lasts as long as all of them.
    source.SetDuration_from_user(60 * kSecond);
    AddSource(60 * kSecond);
    // Two sources of 60 s each add up to 120 s, which shows as 2 minutes.
    EXPECT_EQ(SegmentRootText(t, segment), "clip - (~ 2 min.)");
}

TEST_F(TreeTexts, SubtitleLinesNameLanguagesFilesAndTheDefault) {
    // Group 0 is the internal subtitles; groups from 1 on are the external files in order.
    EXPECT_EQ(SubtitleGroupText(t, segment, 0), "No internal subtitle stream");
    AddStream(ST_SUBTITLE, "en");
    AddStream(ST_AUDIO, "en");
    AddStream(ST_SUBTITLE, "fr");
    EXPECT_EQ(SubtitleGroupText(t, segment, 0), "[en], [fr], Internal");

    TExternal_Subt& srt = segment.External_Subts().Add();
    srt.SetFilename("/films/holiday.de.srt");
    srt.SetFormat(SFF_SRT);
    TExternal_Subt_Stream& de = srt.Streams().Add();
    de.SetLanguage("de");
    de.SetStyle("Default");
    de.SetFrameCount(12);
    TExternal_Subt& idx = segment.External_Subts().Add();
    idx.SetFilename("/films/holiday.idx");
    idx.SetFormat(SFF_SUBIDX);
    idx.Streams().Add().SetLanguage("it");
    idx.Streams().Add().SetLanguage("es");
    // The file name loses its folder and its last extension, so "holiday.de.srt" shows as
    // "holiday.de".
    EXPECT_EQ(SubtitleGroupText(t, segment, 1), "[de] holiday.de, External SRT");
    EXPECT_EQ(SubtitleGroupText(t, segment, 2), "[it], [es] holiday, External SUB/IDX");

    EXPECT_EQ(SubtitleStreamText(t, segment, 0, 1), "Fran\u00e7ais[fr] language");
    EXPECT_EQ(SubtitleStreamText(t, segment, 1, 0),
              "German[de] language, \"Default\" rendering style, 12 entries");
    EXPECT_EQ(SubtitleStreamText(t, segment, 2, 1), "Espa\u00f1ol[es] language, 0 entries");
    // A stream without a style name: the list's first style, or nothing
    // (no empty quotes) without one.
    de.SetStyle("");
    EXPECT_EQ(SubtitleStreamText(t, segment, 1, 0), "German[de] language, 12 entries");
    // Once the style list has an entry, a stream with an empty style name shows the first entry's
    // name.
    segment.External_Subts().type_setting_list().Add().SetName("Karaoke");
    EXPECT_EQ(SubtitleStreamText(t, segment, 1, 0),
              "German[de] language, \"Karaoke\" rendering style, 12 entries");
    de.SetStyle("Default");

    segment.SetDefaultSubtitle(-1, 1, true);
    EXPECT_EQ(SubtitleStreamText(t, segment, 0, 1), "<DVD Default> Fran\u00e7ais[fr] language");
    de.SetDefaultStream(true);
    // Flagging an external stream takes the default mark away from the own stream.
    EXPECT_EQ(SubtitleStreamText(t, segment, 0, 1), "Fran\u00e7ais[fr] language");
    EXPECT_EQ(SubtitleStreamText(t, segment, 1, 0).rfind("<DVD Default> German[de]", 0), 0u);
}

TEST_F(TreeTexts, TheProposedMarkLiesInsideTheTitle) {
    // The title lasts 40 s.
    AddSource(40 * kSecond);
    // milliseconds of the marks there are, the interval, the proposal in seconds
    struct Case {
        std::vector<int64_t> marks;
        int64_t interval_ms;
        int64_t proposed;
    };
    // Read from the cases: a mark one interval after the last one is proposed while it fits (10 +
    // 15 = 25). With no marks, or only a mark past the end, a proposal past the end becomes half
    // the title (20). A 30 s mark with a 15 s interval (45 > 40) gives 35, halfway to the end.
    const Case cases[] = {
        {{}, 300000, 20},     {{}, 15000, 15},       {{30000}, 15000, 35},
        {{10000}, 15000, 25}, {{39000}, 300000, 38}, {{90000}, 300000, 20},
    };
    for (const Case& c : cases) {
        segment.Chapters().Clear();
        for (int64_t mark : c.marks)
            segment.Chapters().AddChapter(mark);
        EXPECT_EQ(ProposedChapterSeconds(segment, c.interval_ms), c.proposed)
            << c.marks.size() << " marks, interval " << c.interval_ms;
    }
}

TEST_F(TreeTexts, ChapterLinesAndTheProposedNextMark) {
    // With no source the title has no length, so the plain interval in seconds is proposed: 300.
    EXPECT_EQ(ProposedChapterSeconds(segment, 300000), 300);
    segment.Chapters().AddChapter(90'000);
    segment.Chapters().AddChapter(3'723'000);
    EXPECT_EQ(ChapterText(t, segment, 0), "#01 - 1:30");
    // Minutes do not wrap at an hour: 3723 s shows as 62:03.
    EXPECT_EQ(ChapterText(t, segment, 1), "#02 - 62:03");
    // Asking past the last chapter gives a text rather than a failure.
    EXPECT_EQ(ChapterText(t, segment, 2), "Index error...");
    // The proposal is the last mark plus the interval: 3723 + 300 = 4023.
    EXPECT_EQ(ProposedChapterSeconds(segment, 300000), 4023);
}

TEST_F(TreeTexts, AudioLinesWithAndWithoutLanguage) {
    // Untagged streams read alike; no empty brackets for a stream without a language.
    const std::pair<std::pair<const char*, const char*>, const char*> audio_lines[] = {
        {{"fr", "Audio: pcm_s16le, 48000 Hz"}, "[fr] - Audio: pcm_s16le, 48000 Hz"},
        {{"", "Audio: pcm_s16le, 48000 Hz"}, "Audio: pcm_s16le, 48000 Hz"},
        {{"de", "[ger] Audio: mp2"}, "[de] - Audio: mp2"},
        {{"de", ""}, "[de]"},
    };
    // A leading "[xxx] " tag in the description is replaced by the stream's two-letter code.
    for (const auto& [stream, line] : audio_lines) {
        Tsegment_stream& s = AddStream(ST_AUDIO, stream.first, stream.second);
        EXPECT_EQ(AudioStreamText(t, s), line) << stream.second;
    }
}

TEST_F(TreeTexts, SourceDetails) {
    // 5025.25 s shows as 01:23:45.250.
    TAvFileCluster& source = AddSource(5025 * kSecond + 250'000);
    source.SetFile_type("matroska,webm");
    source.SetFrame_rate(25.0f);
    source.SetAspect_ratio(16.0f / 9.0f);
    AddStream(ST_VIDEO, "", "Video: h264");
    Tsegment_stream& audio = AddStream(ST_AUDIO, "en", "[eng] Audio: ac3");
    // The shown offset is (PTS offset + delay) / 1000: (120000 - 20000) µs gives 100 ms; the video
    // stream has neither, so 0.
    audio.SetPts_Offset(120'000);
    audio.SetDelay(-20'000);
    audio.SetCompress_audio(true);
    audio.SetCompress_audio_maxgain(12);

    const char* expected[] = {
        "Input file type: matroska,webm",
        "Estimated Frame rate: 25.00",
        "Auto target: Pal 25 Fps, no pulldown required",
        "Duration: 01:23:45.250",
        "Aspect ratio: 1.7778 (16:9)",
        "Automatic size: WideScreen (16:9)",
        "Stream count: 2 (click once on a selected stream to change its Offset)",
        "#1 - Video: h264, Offset 0 ms",
        "#2 - [eng] Audio: ac3, Offset 100 ms",
    };
    for (int line = 0; line < 9; ++line)
        EXPECT_EQ(SourceDetailText(t, segment, line), expected[line]) << line;
    EXPECT_EQ(AudioStreamText(t, audio), "[en] - Audio: ac3 - compressed dynamic, Max. gain 12 dB");

    source.SetAspect_ratio(4.0f / 3.0f);
    EXPECT_EQ(SourceDetailText(t, segment, 4), "Aspect ratio: 1.3333 (4:3)");
    EXPECT_EQ(SourceDetailText(t, segment, 5), "Automatic size: FullScreen (4:3)");
    // The file details list type, duration, stream count, aspect and size, then each stream's raw
    // description without offsets.
    EXPECT_EQ(FileDetailsText(t, &segment),
              "Input file type: matroska,webm\nDuration: 01:23:45.250\nStream count: 2\n"
              "Aspect ratio: 1.3333 (4:3)\nAutomatic size: FullScreen (4:3)\n"
              "Video: h264\n[eng] Audio: ac3");
    EXPECT_EQ(FileDetailsText(t, nullptr), "Select a file to obtains details");
}

// Numerator and denominator stay at most 100: 2.35 gives 47/20, 250 is capped to 100/1, and zero
// or negative values give 0/1.
TEST(NearestFraction, TermsUpToOneHundred) {
    struct Case {
        double value;
        int num, den;
    } cases[] = {
        {4.0 / 3.0, 4, 3}, {16.0 / 9.0, 16, 9}, {2.35, 47, 20}, {1.85, 37, 20},
        {1.0, 1, 1},       {0.0, 0, 1},         {-2.0, 0, 1},   {250.0, 100, 1},
    };
    for (const Case& c : cases) {
        const TFraction f = NearestFraction(c.value);
        EXPECT_EQ(f.num, c.num) << c.value;
        EXPECT_EQ(f.den, c.den) << c.value;
    }
}

TEST_F(TreeTexts, StatusLineSumsTheSegments) {
    TVideo_segments_collection empty;
    const TSegmentInfo none = SegmentInfo(t, empty);
    EXPECT_EQ(none.count, "Number of video segments: 0");
    EXPECT_EQ(none.duration, "Duration: 00:00:00");
    EXPECT_EQ(none.status, "Drag & drop video files to the list or click the add button");

    // 90.7 s plus 3600 s is 3690.7 s, shown truncated as 01:01:30.
    AddSource(90 * kSecond + 700'000);
    project.Add().FileSet().Add().SetDuration_from_user(3600 * kSecond);
    const TSegmentInfo two = SegmentInfo(t, project);
    EXPECT_EQ(two.count, "Number of video segments: 2");
    EXPECT_EQ(two.duration, "Duration: 01:01:30");
    EXPECT_EQ(two.status,
              "2 video(s), ~ 01:01:30 - " + FormatByteSize(3690 * 384000) + " on media");
}

TEST_F(TreeTexts, StreamOffsetIsShownAndStoredInMilliseconds) {
    Tsegment_stream& s = AddStream(ST_AUDIO, "en");
    s.SetPts_Offset(120'000);
    // The shown offset is (PTS offset + delay) / 1000, here 120 ms.
    EXPECT_EQ(StreamOffsetMs(s), 120);
    // Setting the offset stores delay = ms × 1000 - PTS offset, so 0 ms gives a delay of -120000.
    SetStreamOffsetMs(s, 0);
    EXPECT_EQ(s.delay(), -120'000);
    EXPECT_EQ(StreamOffsetMs(s), 0);
    // Offsets are clamped to ±30000 ms before being stored.
    SetStreamOffsetMs(s, 45'000);  // kept within the editor's range
    EXPECT_EQ(s.delay(), 30'000'000 - 120'000);
    SetStreamOffsetMs(s, -45'000);
    EXPECT_EQ(s.delay(), -30'000'000 - 120'000);
    // A far offset from the input starts the editor at its limit.
    s.SetDelay(0);
    s.SetPts_Offset(90'000'000);
    // A 90 s PTS offset reads as the 30000 ms limit.
    EXPECT_EQ(StreamOffsetMs(s), 30'000);
}

}  // namespace
}  // namespace arv::app
