// The project model: names, chapters, the default subtitle under every
// mutator, complete copies, moves, languages of input streams, and a round
// trip of a whole project through its published properties.
#include <gtest/gtest.h>

#include <functional>

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "app/project/project_properties.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Appends a source to the segment's FileSet whose single cluster entry carries the given name, and
// returns it by reference so callers can set further fields on the same object.
TAvFileCluster& AddSource(TVideoSegmentstorage& segment, const std::string& name) {
    TAvFileCluster& f = segment.FileSet().Add();
    f.Cluster().Add().SetFileName(name);
    return f;
}

// The expected name drops the folder, the leading space and only the last extension ("
// holiday.part1.avi" gives "holiday.part1"); an explicit name wins over the file name until the
// last segment goes.
TEST(ProjectName, FallsBackToTheFirstSourceThenToNewProject) {
    TVideo_segments_collection project;
    EXPECT_EQ(project.Project_Name(), "New Project");
    TVideoSegmentstorage& s = project.Add();
    AddSource(s, "/some/folder/ holiday.part1.avi");
    EXPECT_EQ(project.Project_Name(), "holiday.part1");
    project.SetProject_Name("Summer");
    EXPECT_EQ(project.Project_Name(), "Summer");
    // Removing the only segment brings back "New Project" even though a name was set explicitly.
    project.Delete(0);
    EXPECT_EQ(project.Project_Name(), "New Project");
}

TEST(ProjectName, SurvivesRemovingOneOfSeveralSegments) {
    TVideo_segments_collection project;
    project.Add();
    project.Add();
    project.SetProject_Name("Kept");
    // With one segment left, the explicit name is kept.
    project.Delete(1);
    EXPECT_EQ(project.Project_Name(), "Kept");
}

// Collects each chapter's start in iteration order, so a comparison checks both the values and
// their order.
std::vector<int64_t> Starts(const TChapter_collection& chapters) {
    std::vector<int64_t> v;
    for (const auto& c : chapters)
        v.push_back(c->start());
    return v;
}

TEST(Chapters, AddChaptersStartsOneIntervalAfterTheLastMark) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    // On an empty list the first mark lies one interval after zero: 300000, 600000, 900000.
    s.Chapters().AddChapters(3, 300000);
    EXPECT_EQ(Starts(s.Chapters()), (std::vector<int64_t>{300000, 600000, 900000}));
    TVideoSegmentstorage& t = project.Add();
    t.Chapters().Add().SetStart(1000);
    // With an existing mark at 1000, the new marks continue from it: 301000, 601000, 901000.
    t.Chapters().AddChapters(3, 300000);
    EXPECT_EQ(Starts(t.Chapters()), (std::vector<int64_t>{1000, 301000, 601000, 901000}));
}

TEST(Chapters, AddChapterKeepsTheOrderAndRefusesZero) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    // Zero and negative starts are rejected, so the list stays empty.
    s.Chapters().AddChapter(0);
    s.Chapters().AddChapter(-5);
    EXPECT_EQ(s.Chapters().Count(), 0);
    s.Chapters().AddChapter(5000);
    s.Chapters().AddChapter(9000);
    // Added out of order, the marks come back sorted ascending.
    s.Chapters().AddChapter(1000);
    EXPECT_EQ(Starts(s.Chapters()), (std::vector<int64_t>{1000, 5000, 9000}));
    // Moving the first mark (1000) to 10000 re-sorts the list, so it ends up last.
    s.Chapters().SetChapterStart(0, 10000);
    EXPECT_EQ(Starts(s.Chapters()), (std::vector<int64_t>{5000, 9000, 10000}));
    // A start of 10000 reads as 0 minutes 10 seconds, so starts are milliseconds.
    EXPECT_EQ(s.Chapters()[2].Minutes(), 0);
    EXPECT_EQ(s.Chapters()[2].Seconds(), 10);
}

// A segment with audio, two subtitle streams of its own (en, fr) and two
// external files of two (de, fr) and three (it, es, en) streams.
void Populate(TVideoSegmentstorage& s) {
    // Streams are appended in call order: video at 0, audio at 1, subtitles at 2 and 3.
    // Own-subtitle indexes count subtitle streams only, so "fr" is own subtitle 1.
    auto own = [&](EStreamType type, const char* lang) {
        Tsegment_stream& st = s.Streams().Add();
        st.SetStream_type(type);
        st.SetLanguage(lang);
    };
    own(ST_VIDEO, "");
    own(ST_AUDIO, "en");
    own(ST_SUBTITLE, "en");
    own(ST_SUBTITLE, "fr");
    // Each external stream's source id is its position within its file, starting at 0.
    for (auto langs : {std::vector<const char*>{"de", "fr"}, {"it", "es", "en"}}) {
        TExternal_Subt& f = s.External_Subts().Add();
        for (int i = 0; i < static_cast<int>(langs.size()); ++i) {
            TExternal_Subt_Stream& st = f.Streams().Add();
            st.SetLanguage(langs[static_cast<size_t>(i)]);
            st.SetSource_id(static_cast<uint8_t>(i));
        }
    }
}

// At most one default: one flagged external stream that the indexes name, or
// none flagged and the indexes naming one of the segment's own subtitle
// streams or nothing.
::testing::AssertionResult InvariantHolds(const TVideoSegmentstorage& s) {
    // Counts the flagged external streams and remembers the last one found, so a single flag can
    // be checked against the segment's default indexes.
    int flagged = 0;
    int file = -1;
    int index = -1;
    for (int f = 0; f < s.External_Subts().Count(); ++f)
        for (int i = 0; i < s.External_Subts()[f].Streams().Count(); ++i)
            if (s.External_Subts()[f].Streams()[i].DefaultStream()) {
                ++flagged;
                file = f;
                index = i;
            }
    // Two or more flags break the at-most-one-default rule.
    if (flagged > 1)
        return ::testing::AssertionFailure() << flagged << " streams flagged";
    // A flagged stream must be the one the file and stream indexes point at.
    if (flagged == 1 && (s.Default_Stt_file() != file || s.Default_Stt_Index() != index))
        return ::testing::AssertionFailure()
               << "flag on " << file << "/" << index << ", indexes " << s.Default_Stt_file() << "/"
               << s.Default_Stt_Index();
    // Without a flag, the file index must be -1, meaning the segment's own streams.
    if (flagged == 0 && s.Default_Stt_file() != -1)
        return ::testing::AssertionFailure()
               << "file index " << s.Default_Stt_file() << " without a flag";
    // Without a flag, the own index must lie from -1 to SubtitleStreamCount()-1; after Populate
    // that is -1..1.
    if (flagged == 0 &&
        (s.Default_Stt_Index() < -1 || s.Default_Stt_Index() >= s.SubtitleStreamCount()))
        return ::testing::AssertionFailure() << "own index " << s.Default_Stt_Index();
    return ::testing::AssertionSuccess();
}

// A named mutation, so a failing assertion can report the sequence of operations that led to it.
struct Operation {
    const char* name;
    std::function<void(TVideoSegmentstorage&)> run;
};

// Built fresh on each call. Several entries go out of range on purpose: own index 7 or -4 with
// only two own subtitles, and file 5 with only two files.
std::vector<Operation> Operations() {
    return {
        {"own default", [](auto& s) { s.SetDefaultSubtitle(-1, 1, true); }},
        {"own default off", [](auto& s) { s.SetDefaultSubtitle(-1, 1, false); }},
        {"own index out of range", [](auto& s) { s.SetDefaultSubtitle(-1, 7, true); }},
        {"own index below -1", [](auto& s) { s.SetDefaultSubtitle(-1, -4, true); }},
        {"external default", [](auto& s) { s.SetDefaultSubtitle(1, 2, true); }},
        {"external out of range", [](auto& s) { s.SetDefaultSubtitle(5, 0, true); }},
        {"flag a stream",
         [](auto& s) { s.External_Subts()[0].Streams()[1].SetDefaultStream(true); }},
        {"clear a flag",
         [](auto& s) { s.External_Subts()[1].Streams()[2].SetDefaultStream(false); }},
        {"select fr", [](auto& s) { s.SelectSubtitleByLanguage("fr"); }},
        {"select es", [](auto& s) { s.SelectSubtitleByLanguage("es"); }},
        {"select xx", [](auto& s) { s.SelectSubtitleByLanguage("xx"); }},
        {"delete first file", [](auto& s) { s.External_Subts().DeleteItems({0}); }},
        {"delete second file", [](auto& s) { s.External_Subts().Delete(1); }},
        {"delete both files",
         [](auto& s) {
             // Removes both external files in one call.
             s.External_Subts().DeleteItems({0, 1});
         }},
        {"delete an external stream", [](auto& s) { s.External_Subts()[1].Streams().Delete(0); }},
        {"delete own subtitle", [](auto& s) { s.Streams().Delete(3); }},
        {"clear own streams", [](auto& s) { s.Streams().Clear(); }},
        {"clear default flags", [](auto& s) { s.External_Subts().ClearDefaultFlags(); }},
        {"assign from a copy",
         [](auto& s) {
             // Copies into a segment of another project and back again, so both directions of
             // Assign must keep the invariant.
             TVideo_segments_collection other;
             TVideoSegmentstorage& copy = other.Add();
             copy.Assign(s);
             s.Assign(copy);
         }},
        {"move a file", [](auto& s) { s.External_Subts().Move(1, 0); }},
    };
}

// Runs each of the three starting states through each ordered pair of the 20 operations,
// rebuilding the segment each time and checking the invariant after every step.
TEST(DefaultSubtitle, InvariantHoldsUnderEveryMutator) {
    const std::vector<Operation> starts = {
        {"no default", [](auto&) {}},
        {"own default", [](auto& s) { s.SetDefaultSubtitle(-1, 1, true); }},
        {"external default", [](auto& s) { s.SetDefaultSubtitle(1, 2, true); }},
    };
    for (const auto& start : starts)
        for (const auto& op : Operations())
            for (const auto& then : Operations()) {
                TVideo_segments_collection project;
                TVideoSegmentstorage& s = project.Add();
                Populate(s);
                start.run(s);
                ASSERT_TRUE(InvariantHolds(s)) << start.name;
                op.run(s);
                ASSERT_TRUE(InvariantHolds(s)) << start.name << ", " << op.name;
                // The second operation runs only while Populate's shape is intact, because several
                // operations use fixed positions (Streams().Delete(3),
                // External_Subts()[1].Streams()[2]) that earlier deletions can take away.
                if (s.External_Subts().Count() == 2 &&
                    s.External_Subts()[1].Streams().Count() == 3 && s.Streams().Count() == 4) {
                    then.run(s);
                    ASSERT_TRUE(InvariantHolds(s))
                        << start.name << ", " << op.name << ", " << then.name;
                }
            }
}

TEST(DefaultSubtitle, FlagMovesAndClears) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    Populate(s);
    s.External_Subts()[0].Streams()[1].SetDefaultStream(true);
    EXPECT_TRUE(s.IsDefaultSubtitle(0, 1));
    // Flagging a second stream clears the first flag, so at most one flag exists.
    s.External_Subts()[1].Streams()[0].SetDefaultStream(true);
    EXPECT_FALSE(s.External_Subts()[0].Streams()[1].DefaultStream());
    EXPECT_TRUE(s.IsDefaultSubtitle(1, 0));
    // Clearing the only flag leaves no default at all rather than falling back to an own stream.
    s.External_Subts()[1].Streams()[0].SetDefaultStream(false);
    EXPECT_TRUE(s.IsDefaultSubtitle(-1, -1));
    EXPECT_TRUE(s.NoDefaultSubtitle());
}

TEST(DefaultSubtitle, SelectByLanguagePrefersOwnStreams) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    Populate(s);
    // "fr" exists both as own subtitle 1 and in external file 0; the own stream wins.
    EXPECT_TRUE(s.SelectSubtitleByLanguage("fr"));
    EXPECT_TRUE(s.IsDefaultSubtitle(-1, 1));
    // "es" exists only as stream 1 of external file 1, so that stream gets the flag.
    EXPECT_TRUE(s.SelectSubtitleByLanguage("es"));
    EXPECT_TRUE(s.IsDefaultSubtitle(1, 1));
    EXPECT_TRUE(s.External_Subts()[1].Streams()[1].DefaultStream());
    // The match is case-sensitive: "FR" finds nothing, returns false and clears the current
    // default.
    EXPECT_FALSE(s.SelectSubtitleByLanguage("FR"));
    EXPECT_TRUE(s.IsDefaultSubtitle(-1, -1));
    // TotalStreamCount adds the streams of all files: 2 + 3 = 5.
    EXPECT_EQ(s.External_Subts().TotalStreamCount(), 5);
}

TEST(DefaultSubtitle, RemovingFilesRecomputesFromTheFlags) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    Populate(s);
    s.External_Subts()[1].Streams()[2].SetDefaultStream(true);
    // The default's file index follows the deletion, from 1 to 0, while the stream index stays 2.
    s.External_Subts().DeleteItems({0});
    // The flagged stream's file moved up one place.
    EXPECT_TRUE(s.IsDefaultSubtitle(0, 2));
    // Deleting the file that holds the flagged stream leaves no default.
    s.External_Subts().DeleteItems({0});
    EXPECT_TRUE(s.IsDefaultSubtitle(-1, -1));
}

TEST(DefaultSubtitle, SeveralFilesAreRemovedHighestFirst) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    for (const char* name : {"a.srt", "b.srt", "c.srt", "d.srt"})
        s.External_Subts().Add().SetFilename(name);
    // The indexes refer to the positions before any removal: removing 0 and 2 takes away a and c,
    // not a and d.
    s.External_Subts().DeleteItems({0, 2});
    ASSERT_EQ(s.External_Subts().Count(), 2);
    EXPECT_EQ(s.External_Subts()[0].filename(), "b.srt");
    EXPECT_EQ(s.External_Subts()[1].filename(), "d.srt");
}

TEST(Segments, SeveralAreRemovedHighestFirst) {
    TVideo_segments_collection project;
    for (const char* name : {"a", "b", "c", "d", "e"})
        project.Add().SetFriendly_name(name);
    // The duplicate 3 and the out-of-range 9 and -1 are ignored, so only a (0) and d (3) go.
    project.DeleteItems({3, 0, 3, 9, -1});
    ASSERT_EQ(project.Count(), 3);
    EXPECT_EQ(project[0].friendly_name(), "b");
    EXPECT_EQ(project[1].friendly_name(), "c");
    EXPECT_EQ(project[2].friendly_name(), "e");
    // With three segments, target 3 is out of range and throws EListError.
    EXPECT_THROW(project.Move(0, 3), EListError);
    EXPECT_EQ(project.Count(), 3);  // a refused move loses nothing
}

TEST(Segments, ReorderingMovesTheSegments) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& a = project.Add();
    // References are taken before the move and are checked afterwards to still name the same
    // objects.
    TVideoSegmentstorage& b = project.Add();
    a.SetFriendly_name("a");
    b.SetFriendly_name("b");
    Populate(a);
    a.SetDefaultSubtitle(-1, 1, true);
    AddSource(a, "a.avi").SetReal_frame_rate(30000);
    // Moves segment 0 to position 1.
    project.Move(0, 1);
    // Same objects, nothing copied or lost.
    EXPECT_EQ(&project[0], &b);
    EXPECT_EQ(&project[1], &a);
    EXPECT_TRUE(a.IsDefaultSubtitle(-1, 1));
    EXPECT_EQ(a.FileSet()[0].real_frame_rate(), 30000);
    // The external file's back pointer still points at a after the move.
    EXPECT_EQ(a.External_Subts()[0].Segment(), &a);
}

TEST(Segments, AssignCopiesEveryStoredValue) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& a = project.Add();
    Populate(a);
    a.SetFriendly_name("title");
    a.Streams()[1].SetCompress_audio(true);
    a.Streams()[1].SetCompress_audio_maxgain(12);
    TAvFileCluster& f = AddSource(a, "movie.avi");
    f.SetReal_frame_rate(24000);
    f.SetReal_frame_rate_base(1001);
    f.SetAspect_ratio(1.7777778f);
    a.SetDefaultSubtitle(-1, 1, true);

    TVideoSegmentstorage& b = project.Add();
    // b is a second segment in the same project. The checks cover stream flags, frame-rate fields,
    // aspect ratio, cluster file names and the own default.
    b.Assign(a);
    EXPECT_EQ(b.friendly_name(), "title");
    EXPECT_TRUE(b.Streams()[1].compress_audio());
    EXPECT_EQ(b.Streams()[1].compress_audio_maxgain(), 12);
    EXPECT_EQ(b.FileSet()[0].real_frame_rate(), 24000);
    EXPECT_EQ(b.FileSet()[0].real_frame_rate_base(), 1001);
    EXPECT_FLOAT_EQ(b.FileSet()[0].aspect_ratio(), 1.7777778f);
    EXPECT_EQ(b.FileSet()[0].Cluster()[0].FileName(), "movie.avi");
    EXPECT_TRUE(b.IsDefaultSubtitle(-1, 1));

    // Switching a to an external default and assigning again must replace b's own default and set
    // the flag on the matching external stream.
    a.SetDefaultSubtitle(1, 2, true);
    b.Assign(a);
    EXPECT_TRUE(b.IsDefaultSubtitle(1, 2));
    EXPECT_TRUE(b.External_Subts()[1].Streams()[2].DefaultStream());
}

TEST(Sources, PreviousInGroupInput) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    TAvFileCluster& first = AddSource(s, "a.avi");
    TAvFileCluster& second = AddSource(s, "b.avi");
    // Both sources share group 3. The second is given group index 1, the first keeps its default
    // index.
    first.SetGroupID(3);
    second.SetGroupID(3);
    second.SetGroupIndex(1);
    TAv_input_file input;
    first.SetInput(&input);
    // The second source finds the input of the earlier group member; the first has no earlier
    // member and gets null.
    EXPECT_EQ(second.PreviousInGroupInput(), &input);
    EXPECT_EQ(first.PreviousInGroupInput(), nullptr);
    // 86'400'000'000 µs is one day, so half of it reads as 0.5, which shows DurationAsDateTime
    // counts in days.
    second.SetDuration_from_user(86'400'000'000LL / 2);
    EXPECT_DOUBLE_EQ(second.DurationAsDateTime(), 0.5);
}

// Loads FFmpeg and creates a fresh format context per test; avformat_free_context in TearDown also
// frees the streams added to it.
class InputStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        test::LoadFFmpegForTest();
        context_ = ffmpeg::Av().avformat_alloc_context();
    }
    void TearDown() override { ffmpeg::Av().avformat_free_context(context_); }
    // Adds a stream to the context with the given media type and codec, and sets the "language"
    // metadata tag only when one is given.
    AVStream* NewStream(AVMediaType type, AVCodecID codec, const char* language) {
        AVStream* st = ffmpeg::Av().avformat_new_stream(context_, nullptr);
        st->codecpar->codec_type = type;
        st->codecpar->codec_id = codec;
        if (language)
            ffmpeg::Av().av_dict_set(&st->metadata, "language", language, 0);
        return st;
    }
    AVFormatContext* context_ = nullptr;
};

// Three-letter tags map to two-letter codes. A missing, "und" or unknown tag keeps the default
// language passed in ("it"), and attachments map to ST_UNKNOWN.
TEST_F(InputStreams, LanguageCodesAndDescriptions) {
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    struct Case {
        AVMediaType type;
        const char* tag;
        EStreamType expectedType;
        const char* expectedLanguage;
    };
    const std::vector<Case> cases = {
        {AVMEDIA_TYPE_AUDIO, "eng", ST_AUDIO, "en"},
        {AVMEDIA_TYPE_AUDIO, "fre", ST_AUDIO, "fr"},
        {AVMEDIA_TYPE_SUBTITLE, "ger", ST_SUBTITLE, "de"},
        {AVMEDIA_TYPE_AUDIO, nullptr, ST_AUDIO, "it"},
        // Codes the table does not know keep the default language.
        {AVMEDIA_TYPE_AUDIO, "und", ST_AUDIO, "it"},
        {AVMEDIA_TYPE_AUDIO, "qqq", ST_AUDIO, "it"},
        {AVMEDIA_TYPE_VIDEO, nullptr, ST_VIDEO, "it"},
        {AVMEDIA_TYPE_DATA, nullptr, ST_DATA, "it"},
        {AVMEDIA_TYPE_ATTACHMENT, nullptr, ST_UNKNOWN, "it"},
    };
    for (const auto& c : cases) {
        AVStream* st = NewStream(c.type, AV_CODEC_ID_NONE, c.tag);
        // The returned stream keeps the FFmpeg stream's index, so it can be matched back to the
        // input.
        Tsegment_stream& added = s.Streams().AddInputStream(*st, "it");
        EXPECT_EQ(added.stream_index(), st->index);
        EXPECT_EQ(added.stream_type(), c.expectedType);
        EXPECT_EQ(added.language(), c.expectedLanguage) << (c.tag ? c.tag : "(none)");
        if (c.tag) {
            // A tagged stream's description starts with the bracketed tag and a space, e.g. "[eng]
            // ".
            EXPECT_EQ(added.description().rfind(std::string("[") + c.tag + "] ", 0), 0u)
                << added.description();
        }
    }
}

TEST(Menu, DefaultsAndChangeNotice) {
    TMenuStorage menu;
    EXPECT_TRUE(menu.present());
    EXPECT_EQ(menu.title(), "Menu");
    EXPECT_EQ(menu.entries_per_pages(), 4);
    EXPECT_EQ(menu.Items_Font().Name(), "Tahoma");
    EXPECT_EQ(menu.Items_Font().Size(), 18);
    EXPECT_TRUE(menu.Items_Font().Bold());
    EXPECT_EQ(menu.Title_Font().Size(), 24);
    EXPECT_EQ(menu.Title_Font().Style(), fsBold | fsUnderline);
    EXPECT_EQ(menu.buttons_normal_color(), 0x0000FFFF);
    int changes = 0;
    // OnChange fires only when a setter changes the stored value: setting the current values
    // (present true, 4 per page) counts nothing, while the two real changes count 2.
    menu.OnChange = [&](const TMenuStorage&) { ++changes; };
    menu.SetPresent(true);
    menu.SetEntries_per_pages(4);
    EXPECT_EQ(changes, 0);
    menu.SetPresent(false);
    menu.SetEntries_per_pages(6);
    EXPECT_EQ(changes, 2);
}

// Values differ per segment so a mixup between the two shows after loading. The chapter interval
// 60000+n gives segment 1 the marks 60001, 120002 and 180003, and the defaults are external (1,2)
// for segment 0 and own (-1,1) for segment 1.
void BuildProject(TVideo_segments_collection& project, TMenuStorage& menu) {
    project.SetProject_Name("Trip");
    for (int n = 0; n < 2; ++n) {
        TVideoSegmentstorage& s = project.Add();
        s.SetFriendly_name("Title " + std::to_string(n));
        Populate(s);
        TAvFileCluster& f = AddSource(s, "/videos/trip" + std::to_string(n) + ".avi");
        f.Cluster()[0].SetFileSize(123456789);
        f.Cluster().Add().SetFileName("/videos/trip.avi.001");
        f.Cluster()[1].SetCluster_offset(123456789);
        // Negative start timestamps check that the sign survives saving.
        f.SetStart_Pts(-33366);
        f.SetStart_Dts(-66733);
        f.SetSync_Ok(true);
        f.SetGroupID(7);
        f.SetDuration_from_file(5'000'000'000LL);
        f.SetDuration_from_user(4'000'000'000LL);
        f.SetReal_frame_rate(30000);
        f.SetReal_frame_rate_base(1001);
        f.SetAspect_ratio(2.35f);
        f.SetFrame_rate(29.97003f);
        f.SetFile_type("avi");
        s.Streams()[1].SetDelay(-120000);
        s.Streams()[1].SetPts_Offset(40000);
        s.Streams()[1].SetCompress_audio(true);
        s.Streams()[1].SetCompress_audio_maxgain(9);
        s.Streams()[2].SetDescription("[eng] Subtitle: dvd_subtitle");
        s.Chapters().AddChapters(3, 60000 + n);
        s.External_Subts()[0].SetFilename("/subs/a.srt");
        s.External_Subts()[0].SetFormat(SFF_SRT);
        s.External_Subts()[1].SetFormat(SFF_SUBIDX);
        s.External_Subts()[1].Streams()[1].SetUser_delay(250000);
        s.External_Subts()[1].Streams()[1].SetDiscard(true);
        // The style is only a name; loading must resolve it through the type setting list to the
        // entry of the same name and its font.
        s.External_Subts()[0].Streams()[0].SetStyle("Big");
        s.External_Subts().type_setting_list().Add().SetName("Big");
        s.External_Subts().type_setting_list().GetItem(0).Font().SetName("DejaVu Sans");
        if (n == 0)
            s.SetDefaultSubtitle(1, 2, true);
        else
            s.SetDefaultSubtitle(-1, 1, true);
    }
    menu.SetTitle("Our trip");
    menu.SetEntries_per_pages(6);
    menu.Title_Font().SetName("DejaVu Serif");
    menu.Title_Font().SetColor(0x00123456);
    menu.SetButtons_action_color(0x00ABCDEF);
    menu.SetLoop_playback(false);
}

// Compares two trees by name, text and child order. On a mismatch, `where` gets the path from the
// root down to the differing node, ending with the two differing names separated by " / ".
bool SameTree(const TPropertyNode& a, const TPropertyNode& b, std::string& where) {
    if (a.Name != b.Name || a.Text != b.Text || a.Children.size() != b.Children.size()) {
        where = a.Name + " / " + b.Name;
        return false;
    }
    for (size_t i = 0; i < a.Children.size(); ++i)
        if (!SameTree(a.Children[i], b.Children[i], where)) {
            where = a.Name + "." + where;
            return false;
        }
    return true;
}

TEST(ProjectProperties, RoundTrip) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    BuildProject(project, menu);
    // Saves the project, loads it into new objects, saves again and compares the two trees, so any
    // property that is saved but not loaded back shows up.
    TPropertyNode saved = SaveProject(project, menu);

    TVideo_segments_collection restored;
    TMenuStorage restoredMenu;
    LoadProject(saved, restored, restoredMenu);
    std::string where;
    EXPECT_TRUE(SameTree(saved, SaveProject(restored, restoredMenu), where)) << where;

    ASSERT_EQ(restored.Count(), 2);
    EXPECT_EQ(restored.Project_Name(), "Trip");
    const TVideoSegmentstorage& s = restored[0];
    EXPECT_TRUE(s.IsDefaultSubtitle(1, 2));
    EXPECT_TRUE(s.External_Subts()[1].Streams()[2].DefaultStream());
    EXPECT_TRUE(restored[1].IsDefaultSubtitle(-1, 1));
    EXPECT_TRUE(InvariantHolds(s));
    EXPECT_TRUE(InvariantHolds(restored[1]));
    EXPECT_EQ(s.FileSet()[0].Cluster().Count(), 2);
    EXPECT_EQ(s.FileSet()[0].Cluster()[1].Cluster_offset(), 123456789);
    EXPECT_EQ(s.FileSet()[0].start_Pts(), -33366);
    EXPECT_FLOAT_EQ(s.FileSet()[0].aspect_ratio(), 2.35f);
    // The frame rate is compared exactly, so the float must survive its text form without loss.
    EXPECT_EQ(s.FileSet()[0].frame_rate(), 29.97003f);
    EXPECT_EQ(s.FileSet()[0].real_frame_rate_base(), 1001);
    EXPECT_EQ(s.Streams()[1].compress_audio_maxgain(), 9);
    EXPECT_EQ(s.Streams()[2].stream_type(), ST_SUBTITLE);
    EXPECT_EQ(Starts(restored[1].Chapters()), (std::vector<int64_t>{60001, 120002, 180003}));
    EXPECT_EQ(s.External_Subts()[1].Format(), SFF_SUBIDX);
    EXPECT_EQ(s.External_Subts()[1].Streams()[1].user_delay(), 250000);
    EXPECT_EQ(s.External_Subts()[0].Streams()[0].GetStyle()->Font().Name(), "DejaVu Sans");
    EXPECT_EQ(restoredMenu.title(), "Our trip");
    EXPECT_EQ(restoredMenu.entries_per_pages(), 6);
    EXPECT_EQ(restoredMenu.Title_Font().Name(), "DejaVu Serif");
    EXPECT_EQ(restoredMenu.Title_Font().Color(), 0x00123456);
    EXPECT_EQ(restoredMenu.Items_Font(), menu.Items_Font());
    EXPECT_FALSE(restoredMenu.loop_playback());
}

TEST(ProjectProperties, LoadingSortsChaptersAndIgnoresStrangeValues) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    // The chapters are added out of order, 9000 before 3000.
    project.Add().Chapters().Add().SetStart(9000);
    project[0].Chapters().Add().SetStart(3000);
    TPropertyNode saved = SaveProject(project, menu);
    // A value of the wrong kind and an unknown property are passed over.
    TPropertyNode& menuNode = saved.Children[0];
    ASSERT_EQ(menuNode.Name, "menu");
    for (auto& n : menuNode.Children)
        if (n.Name == "entries_per_pages")
            n.Text = "many";
    menuNode.Children.push_back({"no_such_property", "5", {}});
    TVideo_segments_collection restored;
    TMenuStorage restoredMenu;
    LoadProject(saved, restored, restoredMenu);
    EXPECT_EQ(Starts(restored[0].Chapters()), (std::vector<int64_t>{3000, 9000}));
    EXPECT_EQ(restoredMenu.entries_per_pages(), 4);
}

// The file holds two entries, which should load as one stream with frame count 2.
TEST(ExternalSubtitles, LoadStreamsFromAnSrtFile) {
    test::TempDir dir;
    const fs::path srt = dir / "movie.srt";
    test::WriteFile(srt,
                    "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> "
                    "00:00:04,000\nWorld\n\n");
    TVideo_segments_collection project;
    TVideoSegmentstorage& s = project.Add();
    TExternal_Subt& f = s.External_Subts().Add();
    f.SetFilename(srt.string());
    // The argument sets the language of newly found streams; source ids start at 0.
    ASSERT_TRUE(f.LoadStreams("nl"));
    EXPECT_EQ(f.Format(), SFF_SRT);
    ASSERT_EQ(f.Streams().Count(), 1);
    EXPECT_EQ(f.Streams()[0].language(), "nl");
    EXPECT_EQ(f.Streams()[0].source_id(), 0);
    EXPECT_EQ(f.Streams()[0].FrameCount(), 2u);
    // ContainsFile checks by path, so another name in the same folder is not found.
    EXPECT_TRUE(s.External_Subts().ContainsFile(srt));
    EXPECT_FALSE(s.External_Subts().ContainsFile(dir / "other.srt"));

    // Reloaded: the frame counts are refreshed, the choices stay.
    f.Streams()[0].SetLanguage("fr");
    // Reloading updates the stream but keeps the language the user changed.
    ASSERT_TRUE(f.LoadStreams("nl"));
    EXPECT_EQ(f.Streams().Count(), 1);
    EXPECT_EQ(f.Streams()[0].language(), "fr");
}

TEST(ExternalSubtitles, UnknownExtensionChangesNothing) {
    test::TempDir dir;
    const fs::path txt = dir / "movie.txt";
    test::WriteFile(txt, "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
    TVideo_segments_collection project;
    TExternal_Subt& f = project.Add().External_Subts().Add();
    f.SetFilename(txt.string());
    f.SetFormat(SFF_SSA);
    f.Streams().Add().SetLanguage("de");
    // An unknown extension makes LoadStreams fail and leaves the format, the streams and file use
    // untouched.
    EXPECT_FALSE(f.LoadStreams("en"));
    EXPECT_EQ(f.Format(), SFF_SSA);
    EXPECT_EQ(f.Streams().Count(), 1);
    EXPECT_FALSE(f.UsesFile(txt));
}

}  // namespace
}  // namespace arv
